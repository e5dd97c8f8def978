#pragma once
// Minisign public keys and signatures, read strictly and checked with Ed25519.
//
// A public key file is two lines: an untrusted comment, then the base64 of "Ed", the 8-byte
// key id and the 32-byte Ed25519 key. A signature file is four: an untrusted comment; the
// base64 of the algorithm ("Ed": the file itself is signed, "ED": its BLAKE2b-512 hash is),
// the key id and the 64-byte signature; "trusted comment: " and its text; the base64 of the
// global signature over the signature followed by the trusted comment's text.
//
// Every refusal is InvalidInput with a message saying what is wrong. Plain values and pure
// functions: use from any thread.

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace noru::shell::minisign {

using KeyId = std::array<std::uint8_t, 8>;

struct PublicKey {
  KeyId key_id{};
  std::array<std::uint8_t, 32> key{};
};

enum class Algorithm {
  Ed25519,        // "Ed": the signature covers the file's bytes
  HashedEd25519,  // "ED": the signature covers the file's BLAKE2b-512 hash
};

struct Signature {
  Algorithm algorithm = Algorithm::HashedEd25519;
  KeyId key_id{};
  std::array<std::uint8_t, 64> signature{};
  std::string trusted_comment;  // the text after "trusted comment: "
  std::array<std::uint8_t, 64> global_signature{};
};

// The key id as minisign prints it: 16 upper-case hex digits, most significant byte first.
std::string key_id_text(const KeyId& id);

// The key file's second line alone (56 base64 characters).
Result<PublicKey> parse_public_key(std::string_view base64_line);
// The key file's text: both lines, each ended by "\n" or "\r\n" (the last one may be open).
Result<PublicKey> parse_public_key_file(std::string_view text);
// The key file's text as one base64 text, as the configuration carries it (152 characters).
Result<PublicKey> decode_public_key_file(std::string_view base64);

// The signature file's text, lines ended as for the key file.
Result<Signature> parse_signature_file(std::string_view text);
// The signature file as one base64 text, as a release manifest carries it.
Result<Signature> decode_signature_file(std::string_view base64);

// Checks that `signature` was made by `key` over `message` and that its trusted comment is
// the signed one.
Status verify(const PublicKey& key, const Signature& signature,
              std::span<const std::uint8_t> message);
// The same over a file's content, read in chunks for the hashed form. A read failure is Io.
Status verify_file(const PublicKey& key, const Signature& signature,
                   const std::filesystem::path& file);

}  // namespace noru::shell::minisign
