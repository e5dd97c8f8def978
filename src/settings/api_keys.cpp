/*
 * Turns an API key into the text kept in the settings store and back again. Protecting runs the
 * key through DPAPI, encodes the resulting blob as base64 and puts a prefix in front; unprotecting
 * undoes these steps in reverse order. The prefix alone decides whether a stored text is decoded
 * or handed back unchanged. Failures are logged without the key and returned as an empty string or
 * as no value.
 */
#include "settings/api_keys.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "core/log/log.h"
#include "settings/settings.h"
#include "win32/dpapi.h"

namespace noru {
namespace {

// Stored texts already carry this prefix; with another value here they would pass for plain keys
// and come back still encoded.
constexpr std::string_view kProtectedPrefix = "dpapi:";
constexpr std::string_view kBase64Alphabet =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// DPAPI allocates its output with LocalAlloc, so the blob must be released with LocalFree, not
// delete.
struct LocalFreeDeleter {
  void operator()(BYTE* p) const { LocalFree(p); }
};
using LocalBytes = std::unique_ptr<BYTE, LocalFreeDeleter>;

std::string encode_base64(const BYTE* data, std::size_t size) {
  std::string out;
  // Rounds up to whole groups: 4 bytes need (4 + 2) / 3 * 4 = 8 characters.
  out.reserve((size + 2) / 3 * 4);
  for (std::size_t i = 0; i < size; i += 3) {
    // The first byte goes highest in the 24 bits; bytes past the end stay zero and show as '='.
    // The single byte 0x4D becomes "TQ==".
    std::uint32_t group = std::uint32_t(data[i]) << 16;
    if (i + 1 < size) group |= std::uint32_t(data[i + 1]) << 8;
    if (i + 2 < size) group |= data[i + 2];
    out += kBase64Alphabet[(group >> 18) & 63];
    out += kBase64Alphabet[(group >> 12) & 63];
    out += i + 1 < size ? kBase64Alphabet[(group >> 6) & 63] : '=';
    out += i + 2 < size ? kBase64Alphabet[group & 63] : '=';
  }
  return out;
}

// Strict: whole groups of four, padding only at the very end.
std::optional<std::string> decode_base64(std::string_view text) {
  if (text.size() % 4 != 0) return std::nullopt;
  // Characters outside the alphabet map to -1, and so does '=', which is let through only by the
  // padding test below.
  std::array<int, 256> value{};
  value.fill(-1);
  for (std::size_t i = 0; i < kBase64Alphabet.size(); ++i)
    value[static_cast<unsigned char>(kBase64Alphabet[i])] = static_cast<int>(i);

  std::string out;
  out.reserve(text.size() / 4 * 3);
  for (std::size_t i = 0; i < text.size(); i += 4) {
    const bool is_last = i + 4 == text.size();
    int padding = 0;
    std::uint32_t group = 0;
    for (std::size_t j = 0; j < 4; ++j) {
      const char c = text[i + j];
      int v = value[static_cast<unsigned char>(c)];
      // Once one '=' was seen only another may follow: "TQ==" passes, "TQ=A" is refused.
      if (c == '=' && is_last && j >= 2) {
        ++padding;
        v = 0;
      } else if (v < 0 || padding > 0) {
        return std::nullopt;
      }
      group = (group << 6) | static_cast<std::uint32_t>(v);
    }
    out += static_cast<char>((group >> 16) & 0xff);
    if (padding < 2) out += static_cast<char>((group >> 8) & 0xff);
    if (padding < 1) out += static_cast<char>(group & 0xff);
  }
  return out;
}

}  // namespace

std::string protect_api_key(std::string_view plain) {
  if (plain.empty()) return {};
  std::string bytes(plain);
  DATA_BLOB in{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
    // NOTE: never the key itself, nor any part of it.
    NORU_ERROR(kSettingsTarget, "Couldn't protect an API key (error {:#x}); it is stored empty",
               GetLastError());
    return {};
  }
  LocalBytes blob(out.pbData);
  return std::string(kProtectedPrefix) + encode_base64(blob.get(), out.cbData);
}

std::string unprotect_api_key(std::string_view stored) {
  return try_unprotect_api_key(stored).value_or(std::string());
}

std::optional<std::string> try_unprotect_api_key(std::string_view stored) {
  // An empty text lacks the prefix too, so it gives an empty key, not none.
  if (!stored.starts_with(kProtectedPrefix)) return std::string(stored);
  auto bytes = decode_base64(stored.substr(kProtectedPrefix.size()));
  if (!bytes) {
    NORU_WARN(kSettingsTarget, "A stored API key is damaged; it reads as empty");
    return std::nullopt;
  }
  DATA_BLOB in{static_cast<DWORD>(bytes->size()), reinterpret_cast<BYTE*>(bytes->data())};
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    NORU_WARN(kSettingsTarget,
              "A stored API key can't be unprotected (error {:#x}); it reads as empty",
              GetLastError());
    return std::nullopt;
  }
  LocalBytes plain(out.pbData);
  // The length is passed because the decrypted bytes carry no terminating zero.
  return std::string(reinterpret_cast<const char*>(plain.get()), out.cbData);
}

}  // namespace noru
