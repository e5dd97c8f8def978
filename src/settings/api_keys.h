#pragma once
// The stored form of a provider's API key. The store never holds a key as plain text: it
// holds "dpapi:" and the base64 of the key protected with the user's data protection, which
// only the same user on the same computer can turn back. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>

namespace noru {

// "" stays "". When protecting fails the result is "" (the key is not stored) and an error
// is logged, without the key.
std::string protect_api_key(std::string_view plain);

// "" stays "". A text without the "dpapi:" prefix is a plain key (from an older store) and
// comes back as it is; a protected one that cannot be turned back (another user's, damaged)
// reads as "", as if no key had been entered.
std::string unprotect_api_key(std::string_view stored);
// The same, with none for a protected text that cannot be turned back (the warning is logged).
std::optional<std::string> try_unprotect_api_key(std::string_view stored);

}  // namespace noru
