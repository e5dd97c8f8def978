#pragma once
// Filler-word removal from a finished transcript. Pure functions, safe from any thread.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace noru {

// The words removed in every language, in the order their passes run.
inline constexpr std::array<std::string_view, 13> BUILTIN_FILLER_WORDS{
    "uh", "uhm", "umm", "uhh", "uhhh", "ehh", "ehm", "ahm", "hmm", "hm", "mmm", "хм", "ммм"};

// The built-in words followed by the extras of `language`'s primary subtag ("en", "de" and
// "fr", compared exactly); no language, or another one, adds nothing.
std::vector<std::string> builtin_filler_words(std::optional<std::string_view> language);

// Removes each word of `words` (one case-insensitive whole-word pass per word, in order, with
// one comma or full stop right after it) and capitalises what follows a removed sentence
// opener. The spaces around a removed word stay. A word whose pattern does not compile is
// skipped.
std::string remove_filler_words(std::string_view text, const std::vector<std::string>& words);

// Appends `piece` to `out`; when `capitalize_next` is set, the first letter or digit of the
// piece takes its full upper-case mapping and the flag clears (a piece without one leaves it
// set).
void append_capitalizing(std::string& out, std::string_view piece, bool& capitalize_next);

}  // namespace noru
