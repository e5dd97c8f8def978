/*
 * Answers Unicode questions about code points and trims, splits and case-maps UTF-8 text. ASCII
 * takes a short path throughout, and other characters go through the UTF-8 decoder, then a fixed
 * white space list or ICU. Trimming and splitting return views into the caller's text, so that
 * text must outlive them, and they treat invalid bytes as text. Case mapping returns new strings
 * in which invalid bytes have become U+FFFD.
 */
#include "core/unicode/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/stringpiece.h>
#include <unicode/uchar.h>
#include <unicode/utypes.h>

#include <cstdint>
#include <limits>

#include "core/utf/ascii.h"
#include "core/utf/utf.h"

namespace noru::unicode {
namespace {

using utf::Decoded;

// Plain char may be signed, which would make bytes from 0x80 up negative and break the range
// checks.
unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

constexpr bool is_ascii_white_space(unsigned char b) {
  return b == ' ' || (b >= 0x09 && b <= 0x0D);
}

// The code point that ends exactly at the end of `s`, if the bytes there are valid UTF-8.
Decoded decode_last(std::string_view s) {
  // `s` must not be empty, or `end - 1` wraps around. The scan goes back over at most four bytes,
  // the longest UTF-8 sequence.
  std::size_t end = s.size();
  std::size_t lowest = end >= 4 ? end - 4 : 0;
  std::size_t start = end - 1;
  while (start > lowest && (byte_at(s, start) & 0xC0) == 0x80) --start;
  Decoded d = utf::decode_utf8(s.substr(start));
  // The sequence must also reach the end. For E2 80 80 80 the scan stops at E2, which decodes to 3
  // bytes of 4, so the last byte is a stray and counts as invalid.
  if (!d.is_valid || d.length != end - start) return {utf::kReplacementCharacter, 1, false};
  return d;
}

template <class Map>
std::string map_case(std::string_view utf8, Map map) {
  // Declared out here because `source` may point into it until the mapping is done.
  std::string lossy;
  std::string_view source = utf8;
  if (!utf::is_valid_utf8(utf8)) {
    lossy = utf::decode_lossy(utf8);
    source = lossy;
  }
  // ICU measures text in int32_t; a larger text is kept as it is rather than cut.
  if (source.size() > static_cast<std::size_t>(std::numeric_limits<int32_t>::max()))
    return std::string(source);
  std::string out;
  out.reserve(source.size());
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  map(icu::StringPiece(source.data(), static_cast<int32_t>(source.size())), sink, status);
  // On failure the caller gets the unmapped text, with any invalid bytes already replaced.
  if (U_FAILURE(status)) return std::string(source);
  return out;
}

}  // namespace

bool is_white_space(char32_t c) {
  // The range check comes first because the cast would cut a larger code point down to its low
  // byte.
  if (c < 0x80) return is_ascii_white_space(static_cast<unsigned char>(c));
  switch (c) {
    case 0x0085:
    case 0x00A0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202F:
    case 0x205F:
    case 0x3000: return true;
    default: return c >= 0x2000 && c <= 0x200A;
  }
}

std::vector<std::string_view> split_white_space(std::string_view utf8) {
  std::vector<std::string_view> words;
  // Start of the open word, or npos between words. In "  one two" it becomes 2, and the space at 5
  // closes the word as substr(2, 3).
  std::size_t start = std::string_view::npos;
  std::size_t pos = 0;
  while (pos < utf8.size()) {
    const unsigned char b = byte_at(utf8, pos);
    std::size_t length = 1;
    bool space = false;
    if (b < 0x80) {
      space = is_ascii_white_space(b);
    } else {
      const Decoded d = utf::decode_utf8(utf8.substr(pos));
      length = d.length;
      space = d.is_valid && is_white_space(d.code_point);
    }
    if (space && start != std::string_view::npos) {
      words.push_back(utf8.substr(start, pos - start));
      start = std::string_view::npos;
    } else if (!space && start == std::string_view::npos) {
      start = pos;
    }
    pos += length;
  }
  // A word that runs to the end of the text has no white space after it to close it.
  if (start != std::string_view::npos) words.push_back(utf8.substr(start));
  return words;
}

std::string_view trim_white_space(std::string_view utf8) {
  std::string_view s = utf8;
  while (!s.empty()) {
    const unsigned char b = byte_at(s, 0);
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      s.remove_prefix(1);
      continue;
    }
    Decoded d = utf::decode_utf8(s);
    // An invalid byte ends the trim, so white space behind it is kept.
    if (!d.is_valid || !is_white_space(d.code_point)) break;
    s.remove_prefix(d.length);
  }
  while (!s.empty()) {
    const unsigned char b = byte_at(s, s.size() - 1);
    if (b < 0x80) {
      if (!is_ascii_white_space(b)) break;
      s.remove_suffix(1);
      continue;
    }
    Decoded d = decode_last(s);
    if (!d.is_valid || !is_white_space(d.code_point)) break;
    s.remove_suffix(d.length);
  }
  return s;
}

bool is_alphabetic(char32_t c) {
  if (c < 0x80) return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

bool is_numeric(char32_t c) {
  if (c < 0x80) return c >= '0' && c <= '9';
  // Takes in letter-like and other numbers besides decimal digits: U+2167, Roman numeral eight, is
  // numeric and alphabetic at once.
  constexpr std::uint32_t kNumberMask = U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & kNumberMask) != 0;
}

bool is_uppercase(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

// Root-locale full case mapping agrees with the ASCII mapping on ASCII text, so ICU is only
// asked about text that has other characters.
std::string to_lower(std::string_view utf8) {
  if (utf::is_ascii(utf8)) return utf::to_ascii_lower(utf8);
  // The whole text goes to ICU in one call because lowercasing looks at context: a capital sigma
  // that ends a word becomes the final form.
  return map_case(utf8, [](icu::StringPiece src, icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToLower("", 0, src, sink, nullptr, status);
  });
}

std::string to_upper(std::string_view utf8) {
  if (utf::is_ascii(utf8)) return utf::to_ascii_upper(utf8);
  return map_case(utf8, [](icu::StringPiece src, icu::ByteSink& sink, UErrorCode& status) {
    icu::CaseMap::utf8ToUpper("", 0, src, sink, nullptr, status);
  });
}

}  // namespace noru::unicode
