/*
 * Decodes minisign keys and signatures from text and checks them with OpenSSL. Parsing goes from
 * the outer base64, where there is one, to lines, then to the inner base64 and its fixed byte
 * layout, and stops at the first mismatch. Verification compares key ids, takes the message itself
 * or its BLAKE2b-512 hash as the signature's algorithm says, and then needs two Ed25519 checks to
 * pass: one over those bytes, one over the signature joined with its trusted comment. Nothing is
 * shared between calls except OpenSSL's per-thread error queue, which is emptied after use.
 */
#include "shell/updater/minisign.h"

#include <openssl/err.h>
#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <optional>
#include <vector>

#include <fmt/format.h>

namespace noru::shell::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
// Two algorithm bytes, eight of key id, then the key or signature. The 42 bytes of a key make 56
// base64 characters without padding; the 74 of a signature make 100 with one '='.
constexpr std::size_t kPublicKeyBytes = 2 + 8 + 32;
constexpr std::size_t kSignatureBytes = 2 + 8 + 64;
constexpr std::size_t kChunkBytes = 1 << 16;

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

// The six-bit value of a character, or -1 outside the alphabet. '=' also gives -1, so padding
// anywhere but at the very end is refused.
int base64_value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  return -1;
}

// Standard base64 with padding, nothing else: no blanks, no line breaks, and the bits that
// padding leaves over are zero, so each byte string has exactly one accepted text.
std::optional<std::vector<std::uint8_t>> base64_decode(std::string_view text) {
  // Past this check the text has at least four characters, which makes the look at the second-last
  // one valid.
  if (text.empty() || text.size() % 4 != 0) return std::nullopt;
  std::size_t pad = 0;
  if (text.back() == '=') pad = text[text.size() - 2] == '=' ? 2 : 1;
  std::vector<std::uint8_t> out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool is_last = i + 4 == text.size();
    // The number of characters in this group that carry data; the rest must be '='.
    const std::size_t used = is_last ? 4 - pad : 4;
    std::uint32_t bits = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      int v = 0;
      if (j < used) {
        v = base64_value(text[i + j]);
        if (v < 0) return std::nullopt;
      } else if (text[i + j] != '=') {
        return std::nullopt;
      }
      // Padding shifts in as zero, so a group always fills 24 bits and its bytes sit at fixed
      // places.
      bits = bits << 6 | static_cast<std::uint32_t>(v);
    }
    // With two '=' just the top 8 of the 24 bits are data. "QQ==" gives 0x410000 and decodes to
    // 'A'; "QR==" gives 0x411000, whose low bits are not zero, and is refused.
    if (is_last && pad == 2 && (bits & 0xFFFF) != 0) return std::nullopt;
    if (is_last && pad == 1 && (bits & 0xFF) != 0) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(bits >> 16));
    if (used > 2) out.push_back(static_cast<std::uint8_t>(bits >> 8));
    if (used > 3) out.push_back(static_cast<std::uint8_t>(bits));
  }
  return out;
}

// Splits a file's text into lines ended by "\n" or "\r\n"; the last one may be open. A
// carriage return anywhere else is an error (none).
std::optional<std::vector<std::string_view>> split_lines(std::string_view text) {
  // The lines are views into `text`, so they are valid just as long as the caller's buffer. A
  // final line break adds no empty line: "a\nb" and "a\nb\n" both give two.
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // One carriage return is dropped, and just before a line feed. "a\r\r\n" and an open last line
    // "a\r" still hold one afterwards and are refused.
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.find('\r') != std::string_view::npos) return std::nullopt;
    lines.push_back(line);
  }
  return lines;
}

// The case of the second letter decides between the file and its hash. Needs at least two bytes,
// so the caller checks the size first.
std::optional<Algorithm> algorithm_of(const std::vector<std::uint8_t>& bytes) {
  if (bytes[0] == 'E' && bytes[1] == 'd') return Algorithm::Ed25519;
  if (bytes[0] == 'E' && bytes[1] == 'D') return Algorithm::HashedEd25519;
  return std::nullopt;
}

// Shows two bytes for an error message, with anything outside printable ASCII escaped: 'E' and 7
// become "E\x07".
std::string printable_pair(std::uint8_t a, std::uint8_t b) {
  auto shown = [](std::uint8_t c) {
    return c >= 0x20 && c < 0x7F ? fmt::format("{}", static_cast<char>(c))
                                 : fmt::format("\\x{:02x}", c);
  };
  return shown(a) + shown(b);
}

tl::unexpected<Error> bad_key(std::string_view why) {
  return fail(ErrorKind::InvalidInput, "invalid minisign public key: {}", why);
}
tl::unexpected<Error> bad_signature(std::string_view why) {
  return fail(ErrorKind::InvalidInput, "invalid minisign signature: {}", why);
}

// One Ed25519 check. OpenSSL's error queue is per thread; it is emptied so that a refusal
// leaves nothing behind for the next caller on this thread.
bool ed25519_verifies(const PublicKey& key, std::span<const std::uint8_t> signature,
                      std::span<const std::uint8_t> message) {
  // May be null on failure, as may the context; the chain below then stops early and the answer is
  // false.
  Pkey pkey(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  MdCtx ctx(EVP_MD_CTX_new());
  // The digest argument is null because Ed25519 does its own hashing and OpenSSL takes the message
  // in one call. Results are compared with 1 since OpenSSL can also return negative values for
  // errors, which would count as true.
  const bool ok = pkey && ctx &&
                  EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) == 1 &&
                  EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                                   message.size()) == 1;
  ERR_clear_error();
  return ok;
}

// An id merely names a key, so a match proves nothing yet. Checking it first lets a wrong key be
// reported by both ids instead of as a signature mismatch.
Status check_key_id(const PublicKey& key, const Signature& signature) {
  if (signature.key_id == key.key_id) return {};
  return fail(ErrorKind::InvalidInput, "the signature was made with key {}, not with key {}",
              key_id_text(signature.key_id), key_id_text(key.key_id));
}

// The signature over `signed_bytes` (the file, or its hash), then the global signature.
Status verify_signed(const PublicKey& key, const Signature& signature,
                     std::span<const std::uint8_t> signed_bytes) {
  if (!ed25519_verifies(key, signature.signature, signed_bytes))
    return fail(ErrorKind::InvalidInput, "the signature does not match the file");
  // The 64 signature bytes followed by the comment's text, without its prefix. This ties the
  // comment to this one signature: a comment taken from another signature file fails here.
  std::vector<std::uint8_t> global(signature.signature.begin(), signature.signature.end());
  global.insert(global.end(), signature.trusted_comment.begin(), signature.trusted_comment.end());
  if (!ed25519_verifies(key, signature.global_signature, global))
    return fail(ErrorKind::InvalidInput, "the signature's trusted comment does not verify");
  return {};
}

// Hashes data piece by piece. A failed step clears `is_ok_`, later steps are then skipped, and the
// failure surfaces in `finish`, so callers need not check each `update`. Call `finish` once, last.
class Blake2b512 {
 public:
  Blake2b512() : ctx_(EVP_MD_CTX_new()) {
    is_ok_ = ctx_ && EVP_DigestInit_ex(ctx_.get(), EVP_blake2b512(), nullptr) == 1;
  }
  void update(std::span<const std::uint8_t> bytes) {
    is_ok_ = is_ok_ && EVP_DigestUpdate(ctx_.get(), bytes.data(), bytes.size()) == 1;
  }
  Result<std::array<std::uint8_t, 64>> finish() {
    std::array<std::uint8_t, 64> digest{};
    unsigned int size = 0;
    // The size is checked as well, because the digest is returned as a full 64-byte array.
    is_ok_ = is_ok_ && EVP_DigestFinal_ex(ctx_.get(), digest.data(), &size) == 1 && size == 64;
    ERR_clear_error();
    if (!is_ok_) return fail(ErrorKind::Internal, "BLAKE2b-512 is not available");
    return digest;
  }

 private:
  MdCtx ctx_;
  bool is_ok_ = false;
};

}  // namespace

std::string key_id_text(const KeyId& id) {
  std::string text;
  // The id is stored least significant byte first, so it is walked backwards: bytes 01 02 03 04 05
  // 06 07 08 print as "0807060504030201".
  for (auto it = id.rbegin(); it != id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

Result<PublicKey> parse_public_key(std::string_view base64_line) {
  auto bytes = base64_decode(base64_line);
  if (!bytes) return bad_key("the key line is not base64");
  // Must come before the bytes are indexed and copied: the offsets below rely on exactly 42.
  if (bytes->size() != kPublicKeyBytes)
    return bad_key(fmt::format("the key holds {} bytes, not {}", bytes->size(), kPublicKeyBytes));
  // Keys have the one tag "Ed"; "ED" is valid in signatures alone.
  if ((*bytes)[0] != 'E' || (*bytes)[1] != 'd')
    return bad_key(
        fmt::format("unsupported algorithm \"{}\"", printable_pair((*bytes)[0], (*bytes)[1])));
  PublicKey key;
  // Bytes 2 to 9 are the key id, 10 to 41 the key.
  std::copy(bytes->begin() + 2, bytes->begin() + 10, key.key_id.begin());
  std::copy(bytes->begin() + 10, bytes->end(), key.key.begin());
  return key;
}

Result<PublicKey> parse_public_key_file(std::string_view text) {
  auto lines = split_lines(text);
  if (!lines) return bad_key("a line holds a carriage return");
  if (lines->size() != 2) return bad_key("a key file has two lines");
  if (!(*lines)[0].starts_with(kUntrustedPrefix))
    return bad_key("the first line is not an untrusted comment");
  return parse_public_key((*lines)[1]);
}

Result<PublicKey> decode_public_key_file(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes) return bad_key("the key file is not base64");
  // The parser works on views into `bytes`, which lives until the call returns; the key it gives
  // back holds copies.
  return parse_public_key_file(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Result<Signature> parse_signature_file(std::string_view text) {
  auto lines = split_lines(text);
  if (!lines) return bad_signature("a line holds a carriage return");
  if (lines->size() != 4) return bad_signature("a signature file has four lines");
  const auto& l = *lines;
  if (!l[0].starts_with(kUntrustedPrefix))
    return bad_signature("the first line is not an untrusted comment");
  auto sig = base64_decode(l[1]);
  if (!sig) return bad_signature("the signature line is not base64");
  // Guards the two algorithm bytes read next and the copies at offsets 2 and 10.
  if (sig->size() != kSignatureBytes)
    return bad_signature(
        fmt::format("the signature holds {} bytes, not {}", sig->size(), kSignatureBytes));
  auto algorithm = algorithm_of(*sig);
  if (!algorithm)
    return bad_signature(
        fmt::format("unsupported algorithm \"{}\"", printable_pair((*sig)[0], (*sig)[1])));
  if (!l[2].starts_with(kTrustedPrefix))
    return bad_signature("the third line is not a trusted comment");
  auto global = base64_decode(l[3]);
  if (!global) return bad_signature("the global signature line is not base64");
  // The global signature is bare, with no algorithm or key id in front, hence 64 bytes and not 74.
  if (global->size() != 64)
    return bad_signature(
        fmt::format("the global signature holds {} bytes, not 64", global->size()));

  Signature out;
  out.algorithm = *algorithm;
  std::copy(sig->begin() + 2, sig->begin() + 10, out.key_id.begin());
  std::copy(sig->begin() + 10, sig->end(), out.signature.begin());
  // The prefix is cut off because the global signature covers the text alone. The text is copied,
  // since the line is a view into the input.
  out.trusted_comment = std::string(l[2].substr(kTrustedPrefix.size()));
  std::copy(global->begin(), global->end(), out.global_signature.begin());
  return out;
}

Result<Signature> decode_signature_file(std::string_view base64) {
  auto bytes = base64_decode(base64);
  if (!bytes) return bad_signature("the signature file is not base64");
  return parse_signature_file(
      std::string_view(reinterpret_cast<const char*>(bytes->data()), bytes->size()));
}

Status verify(const PublicKey& key, const Signature& signature,
              std::span<const std::uint8_t> message) {
  if (auto st = check_key_id(key, signature); !st) return st;
  if (signature.algorithm == Algorithm::Ed25519) return verify_signed(key, signature, message);
  // The hashed form: the signature covers the 64-byte digest, so that is passed on in place of the
  // message.
  Blake2b512 hash;
  hash.update(message);
  auto digest = hash.finish();
  if (!digest) return tl::unexpected(std::move(digest.error()));
  return verify_signed(key, signature, *digest);
}

Status verify_file(const PublicKey& key, const Signature& signature,
                   const std::filesystem::path& file) {
  // Done before the file is opened, so a wrong key is reported even when the file is missing.
  if (auto st = check_key_id(key, signature); !st) return st;
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(ErrorKind::Io, "cannot open {}", file.string());
  auto read_error = [&] { return fail(ErrorKind::Io, "cannot read {}", file.string()); };
  std::vector<std::uint8_t> chunk(kChunkBytes);
  // Returns the number of bytes read. The last short read sets the stream's fail state but still
  // counts its bytes, and the read after it gives 0: a file of 100000 bytes yields 65536, 34464,
  // 0.
  auto read_chunk = [&]() -> std::streamsize {
    in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size()));
    return in.gcount();
  };

  if (signature.algorithm == Algorithm::Ed25519) {
    // The plain form signs the whole file at once, so the whole file is read.
    std::vector<std::uint8_t> all;
    while (const std::streamsize n = read_chunk())
      all.insert(all.end(), chunk.begin(), chunk.begin() + n);
    // Reaching the end also sets the fail bit, so `bad` is what tells a real read error from a
    // finished file. Without this check a partly read file would be reported as a signature
    // mismatch.
    if (in.bad()) return read_error();
    return verify_signed(key, signature, all);
  }
  Blake2b512 hash;
  while (const std::streamsize n = read_chunk())
    hash.update(std::span(chunk.data(), static_cast<std::size_t>(n)));
  if (in.bad()) return read_error();
  // An empty file is no special case: no `update` happens and the digest of zero bytes is checked.
  auto digest = hash.finish();
  if (!digest) return tl::unexpected(std::move(digest.error()));
  return verify_signed(key, signature, *digest);
}

}  // namespace noru::shell::minisign
