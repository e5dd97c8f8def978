/*
 * Validates, decodes, cuts and converts text between UTF-8 and UTF-16. decode_utf8 is the core: it
 * reads one code point or one malformed subpart and says how many bytes that took, and the other
 * UTF-8 readers step through text by that length. Malformed input is never an error here; the
 * conversions put U+FFFD in its place. append_utf8 is the matching encoder.
 */
#include "core/utf/utf.h"

namespace noru::utf {
namespace {

// The length is 1, not 0, so a loop that advances by it gets past the bad byte.
constexpr Decoded kInvalidByte{kReplacementCharacter, 1, false};

unsigned char byte_at(std::string_view s, std::size_t i) {
  return static_cast<unsigned char>(s[i]);
}

// Length of the longest valid prefix: the offset of the first invalid subpart.
std::size_t valid_prefix_length(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    if (byte_at(s, i) < 0x80) {
      ++i;
      continue;
    }
    Decoded d = decode_utf8(s.substr(i));
    if (!d.is_valid) return i;
    i += d.length;
  }
  return i;
}

}  // namespace

Decoded decode_utf8(std::string_view bytes) {
  // The one result of length 0; loops must stop at the end of the text rather than decode there.
  if (bytes.empty()) return {kReplacementCharacter, 0, false};
  const unsigned char lead = byte_at(bytes, 0);
  if (lead < 0x80) return {lead, 1, true};

  // The ranges of the well-formed byte sequences: the second byte's range depends on the lead
  // (no overlong forms, no surrogates, nothing above U+10FFFF).
  std::size_t trail_count = 0;
  char32_t code_point = 0;
  // Bounds for the next byte. After E0 it must be at least A0, so E0 80 AF fails at once and
  // reports length 1.
  unsigned char low = 0x80;
  unsigned char high = 0xBF;
  if (lead >= 0xC2 && lead <= 0xDF) {
    trail_count = 1;
    code_point = lead & 0x1F;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    trail_count = 2;
    code_point = lead & 0x0F;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    trail_count = 3;
    code_point = lead & 0x07;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return kInvalidByte;
  }

  for (std::size_t i = 1; i <= trail_count; ++i) {
    // `i` is the number of bytes accepted so far, which is the length of the malformed subpart.
    // The byte that did not fit is left for the next call.
    if (i >= bytes.size()) return {kReplacementCharacter, i, false};
    const unsigned char b = byte_at(bytes, i);
    if (b < low || b > high) return {kReplacementCharacter, i, false};
    // Each trailing byte adds six bits: E2 82 AC goes from 2 to 0x82 to 0x20AC.
    code_point = (code_point << 6) | (b & 0x3F);
    // Only the second byte has a special range; later ones take any continuation byte.
    low = 0x80;
    high = 0xBF;
  }
  return {code_point, trail_count + 1, true};
}

void append_utf8(std::string& out, char32_t c) {
  // Replaced before the length is chosen, so the output is valid UTF-8 for any value of `c`.
  if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacementCharacter;
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

bool is_valid_utf8(std::string_view bytes) { return valid_prefix_length(bytes) == bytes.size(); }

std::string decode_lossy(std::string_view bytes) {
  std::size_t valid = valid_prefix_length(bytes);
  if (valid == bytes.size()) return std::string(bytes);
  std::string out;
  // A replacement takes three bytes and may stand for one, so the output can outgrow the input.
  out.reserve(bytes.size() + 8);
  out.append(bytes.substr(0, valid));
  std::size_t i = valid;
  while (i < bytes.size()) {
    Decoded d = decode_utf8(bytes.substr(i));
    if (d.is_valid) {
      out.append(bytes.substr(i, d.length));
    } else {
      append_utf8(out, kReplacementCharacter);
    }
    i += d.length;
  }
  return out;
}

// With "a", a euro sign and "b" cut at 3, the scan goes back from byte 3 to the lead at 1. That
// character needs 3 bytes and only 2 lie before the cut, so the result is "a".
std::string_view prefix_at_boundary(std::string_view bytes, std::size_t max_bytes) {
  if (bytes.size() <= max_bytes) return bytes;
  auto is_continuation = [&](std::size_t i) {
    return (static_cast<unsigned char>(bytes[i]) & 0xC0) == 0x80;
  };
  // A character is at most four bytes: its first byte lies at most three before the cut.
  std::size_t start = max_bytes;
  while (start > 0 && max_bytes - start < 3 && is_continuation(start)) --start;
  // Only a sequence that runs over the cut moves it; stray continuation bytes stay whole.
  if (decode_utf8(bytes.substr(start)).length > max_bytes - start) return bytes.substr(0, start);
  return bytes.substr(0, max_bytes);
}

std::u16string to_utf16(std::string_view utf8) {
  std::u16string out;
  // Enough for any input: four bytes make at most two units, and shorter sequences or malformed
  // subparts make one.
  out.reserve(utf8.size());
  std::size_t i = 0;
  while (i < utf8.size()) {
    const unsigned char b = byte_at(utf8, i);
    if (b < 0x80) {
      out.push_back(b);
      ++i;
      continue;
    }
    Decoded d = decode_utf8(utf8.substr(i));
    i += d.length;
    char32_t c = d.code_point;
    if (c >= 0x10000) {
      // U+1F600 leaves 0xF600, whose top ten bits 0x3D give D83D and low ten bits 0x200 give DE00.
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

bool is_valid_utf16(std::u16string_view utf16) {
  for (std::size_t i = 0; i < utf16.size(); ++i) {
    const char16_t c = utf16[i];
    // A valid pair is skipped as a whole below, so a low surrogate met here has no partner.
    if (c >= 0xDC00 && c <= 0xDFFF) return false;
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == utf16.size() || utf16[i + 1] < 0xDC00 || utf16[i + 1] > 0xDFFF) return false;
      ++i;
    }
  }
  return true;
}

std::string from_utf16(std::u16string_view utf16) {
  std::string out;
  out.reserve(utf16.size());
  std::size_t i = 0;
  while (i < utf16.size()) {
    char32_t c = utf16[i++];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // Only a matching low surrogate is consumed; any other unit stays for the next round, so
      // text after a lone high surrogate is kept.
      if (i < utf16.size() && utf16[i] >= 0xDC00 && utf16[i] <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + 0xF400 + 0x200, which is U+1F600.
        c = 0x10000 + ((c - 0xD800) << 10) + (utf16[i++] - 0xDC00);
      } else {
        c = kReplacementCharacter;
      }
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      c = kReplacementCharacter;
    }
    append_utf8(out, c);
  }
  return out;
}

}  // namespace noru::utf
