// The compact writer, the document builder and float formatting.

#include <bit>
#include <charconv>
#include <cmath>

#include "core/json/json.h"
#include "core/utf/hex.h"
#include "word_scan.h"

namespace noru::json {
namespace {

// At most 17 digits: a plain loop beats a call to memcpy.
char* copy_digits(char* out, const char* from, int count) {
  // A count of zero copies nothing and returns `out` as it was, which callers rely on for numbers
  // with a single digit.
  for (int k = 0; k < count; ++k) out[k] = from[k];
  return out + count;
}

// Rewrites std::to_chars' shortest scientific form ("1.5e-07") in the writer's notation.
char* rewrite_scientific(const char* p, const char* end, char* out) {
  if (*p == '-') {
    *out++ = '-';
    ++p;
  }
  // The exponent is the last few bytes: find its 'e' from the end.
  const char* digits_end = end - 1;
  while (*digits_end != 'e') --digits_end;
  // Digits: the first, then those after the point.
  const char lead = *p;
  const char* rest = p + 1;
  // "1e+16" has no point, so `rest` already stands on the 'e' and rest_len is 0. For "1.5e-07" the
  // point is passed over and one digit remains.
  if (rest < digits_end && *rest == '.') ++rest;
  const int rest_len = static_cast<int>(digits_end - rest);
  const int nd = 1 + rest_len;
  const char* q = digits_end + 1;
  const bool exp_negative = *q == '-';
  if (*q == '-' || *q == '+') ++q;
  // Reading the exponent as a number drops its padding, so "07" is 7 and is later written as e-7.
  int exponent = 0;
  while (q < end) exponent = exponent * 10 + (*q++ - '0');
  if (exp_negative) exponent = -exponent;

  const int kk = exponent + 1;  // digits before the decimal point
  // 1e-5 gives kk = -4 and stays plain, and 1e-6 gives -5 and does not. At the other end 1e15
  // gives 16 and 1e16 gives 17.
  if (kk > -5 && kk <= 16) {
    if (kk <= 0) {
      *out++ = '0';
      *out++ = '.';
      // For 1e-4, kk is -3, so three zeros follow the point before the digit: 0.0001.
      for (int k = 0; k < -kk; ++k) *out++ = '0';
      *out++ = lead;
      return copy_digits(out, rest, rest_len);
    }
    *out++ = lead;
    // The point falls inside the digits. For 123.456, kk is 3 and nd is 6: two more digits follow
    // the lead, then the point, then the last three.
    if (kk < nd) {
      out = copy_digits(out, rest, kk - 1);
      *out++ = '.';
      return copy_digits(out, rest + kk - 1, nd - kk);
    }
    out = copy_digits(out, rest, rest_len);
    // A whole number: for 300 the single digit is padded with two zeros up to kk = 3. The ".0"
    // after it keeps the text a float when read back.
    for (int k = nd; k < kk; ++k) *out++ = '0';
    *out++ = '.';
    *out++ = '0';
    return out;
  }
  *out++ = lead;
  if (rest_len > 0) {
    *out++ = '.';
    out = copy_digits(out, rest, rest_len);
  }
  *out++ = 'e';
  if (exponent < 0) {
    *out++ = '-';
    exponent = -exponent;
  }
  // Four bytes are enough, as the exponent of a double has at most three digits and its sign is
  // already written.
  return std::to_chars(out, out + 4, exponent).ptr;
}

using detail::kHighs;
using detail::kOnes;
using detail::load8;
using detail::zero_bytes;

// Bytes a string needs escaped for: '"', '\\' and controls (non-ASCII bytes pass as they are).
std::uint64_t escape_bytes(std::uint64_t x) {
  // Each xor turns the byte sought into zero, and the subtraction marks bytes below 0x20. A borrow
  // can also mark bytes above a real hit, so only the lowest mark may be trusted, and
  // append_escaped uses just that one.
  return (zero_bytes(x ^ (kOnes * '"')) | zero_bytes(x ^ (kOnes * '\\')) |
          ((x - kOnes * 0x20) & ~x & kHighs)) &
         ~(x & kHighs);
}

void append_escaped(std::string& out, std::string_view s) {
  const char* p = s.data();
  const std::size_t n = s.size();
  std::size_t i = 0;
  // Bytes from `run` up to `i` need no escape and are not yet written. They go out in one append
  // when an escape is due or the string ends.
  std::size_t run = 0;
  while (i < n) {
    // With fewer than eight bytes left, load8 would read past the end, so the tail is tested byte
    // by byte.
    if (i + 8 <= n) {
      const std::uint64_t special = escape_bytes(load8(p + i));
      if (special == 0) {
        i += 8;
        continue;
      }
      // The mark is the top bit of its byte, so a hit in byte 5 has 47 zeros below it, and 47 / 8
      // = 5 is the distance to move.
      i += static_cast<std::size_t>(std::countr_zero(special)) / 8;
    }
    const auto c = static_cast<unsigned char>(p[i]);
    if (c != '"' && c != '\\' && c >= 0x20) {
      ++i;
      continue;
    }
    out.append(p + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default: {
        const char esc[] = {'\\', 'u', '0', '0', utf::kHexDigits[c >> 4], utf::kHexDigits[c & 0xF]};
        out.append(esc, sizeof esc);
      }
    }
    ++i;
    run = i;
  }
  out.append(p + run, n - run);
}

}  // namespace

namespace {

// std::to_chars' own shortest form is already ours when it chose fixed notation with a point;
// a whole number needs ".0", and everything else is rewritten from the scientific form.
template <class F>
char* format_float(F value, char* out) {
  // `value` has to be finite; the Writer turns other values into null before they get here.
  // std::to_chars takes the shorter of the two notations, so 300 comes as "300" but 1e15 as
  // "1e+15".
  auto [end, ec] = std::to_chars(out, out + 32, value);
  // An exponent is "e+NN" or "e+NNN" at the end; fixed text has a point unless it is whole.
  const std::ptrdiff_t len = end - out;
  // "1e+16" has its 'e' four bytes from the end and "5e-324" five. The length is tested first so
  // that the look back stays inside the text.
  const bool has_exponent = (len >= 5 && end[-4] == 'e') || (len >= 6 && end[-5] == 'e');
  if (!has_exponent) {
    if (value != std::trunc(value)) return end;
    // The sign is not counted as a digit. Longer whole numbers go on to be rewritten:
    // 1.2345678901234567e19 comes as 20 plain digits, which is past the limit for plain notation.
    if (len - (*out == '-' ? 1 : 0) <= 16) {
      end[0] = '.';
      end[1] = '0';
      return end + 2;
    }
  }
  // The scientific form needs a buffer of its own, because it is read while `out` is overwritten
  // from its start.
  char tmp[32];
  auto sci = std::to_chars(tmp, tmp + sizeof tmp, value, std::chars_format::scientific);
  return rewrite_scientific(tmp, sci.ptr, out);
}

}  // namespace

// `out` needs room for at least 32 bytes. The result is the end of the text, with no terminator
// written.
char* format_f64(double value, char* out) { return format_float(value, out); }
char* format_f32(float value, char* out) { return format_float(value, out); }

// ---- Writer ----

void Writer::boolean(bool value) {
  separate();
  out_ += value ? "true" : "false";
}

void Writer::u64(std::uint64_t value) {
  separate();
  // The longest values, UINT64_MAX here and INT64_MIN in i64, take 20 characters, so the
  // conversion cannot run out of room.
  char buf[24];
  out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

void Writer::i64(std::int64_t value) {
  separate();
  char buf[24];
  out_.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, value).ptr - buf));
}

void Writer::f32(float value) {
  separate();
  // JSON has no way to write NaN or an infinity, so they become null before the formatter sees
  // them.
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  char buf[32];
  out_.append(buf, static_cast<std::size_t>(format_f32(value, buf) - buf));
}

void Writer::f64(double value) {
  separate();
  if (!std::isfinite(value)) {
    out_ += "null";
    return;
  }
  char buf[32];
  out_.append(buf, static_cast<std::size_t>(format_f64(value, buf) - buf));
}

void Writer::string(std::string_view value) {
  separate();
  out_ += '"';
  append_escaped(out_, value);
  out_ += '"';
}

void Writer::key(std::string_view name) {
  // Going through string gives the key its escapes and the comma that separates it from the member
  // before.
  string(name);
  out_ += ':';
  // string counts the key as a finished value; clearing the flag keeps a comma from following the
  // colon.
  need_comma_ = false;
}

// ---- DocumentBuilder ----

nlohmann::json* DocumentBuilder::put(nlohmann::json value) {
  // Stores the value in the innermost open container, or as the root, and returns where it now
  // lives so that begin_object and begin_array can push that address.
  if (stack_.empty()) {
    root_ = std::move(value);
    return &root_;
  }
  nlohmann::json& parent = *stack_.back();
  if (parent.is_array()) {
    auto& array = parent.get_ref<nlohmann::json::array_t&>();
    // Growth may move earlier elements, but those are closed by then, so the pointers on the stack
    // stay valid.
    array.push_back(std::move(value));
    return &array.back();
  }
  auto& object = parent.get_ref<nlohmann::json::object_t&>();
  // key_ must already name this member. A repeated key keeps the last value.
  auto [it, inserted] = object.insert_or_assign(key_, std::move(value));
  return &it->second;
}

void DocumentBuilder::i64(std::int64_t value) {
  // The value model keeps whole numbers from 0 up as unsigned, as the parser does.
  if (value >= 0) {
    // The type of the argument decides how the library stores the number, hence the cast.
    put(static_cast<std::uint64_t>(value));
  } else {
    put(value);
  }
}

void DocumentBuilder::f64(double value) {
  if (std::isfinite(value)) {
    put(value);
  } else {
    put(nullptr);
  }
}

// The empty container goes into its parent at once and is filled in place through the pointer
// pushed here.
void DocumentBuilder::begin_object() { stack_.push_back(put(nlohmann::json::object())); }
void DocumentBuilder::begin_array() { stack_.push_back(put(nlohmann::json::array())); }

// ---- Free documents ----

void write_document(Sink& out, const nlohmann::json& document) {
  using value_t = nlohmann::json::value_t;
  // The stored type picks the Sink call, so number kinds carry over. Containers recurse once per
  // level, and members go out in the order the object keeps them.
  switch (document.type()) {
    case value_t::boolean: out.boolean(document.get<bool>()); return;
    case value_t::number_unsigned: out.u64(document.get<std::uint64_t>()); return;
    case value_t::number_integer: out.i64(document.get<std::int64_t>()); return;
    case value_t::number_float: out.f64(document.get<double>()); return;
    case value_t::string: out.string(document.get_ref<const nlohmann::json::string_t&>()); return;
    case value_t::array:
      out.begin_array();
      for (const auto& v : document.get_ref<const nlohmann::json::array_t&>()) {
        write_document(out, v);
      }
      out.end_array();
      return;
    case value_t::object:
      out.begin_object();
      for (const auto& [k, v] : document.get_ref<const nlohmann::json::object_t&>()) {
        out.key(k);
        write_document(out, v);
      }
      out.end_object();
      return;
    default: out.null(); return;
  }
}

std::string to_text(const nlohmann::json& document) {
  Writer writer;
  write_document(writer, document);
  return writer.take();
}

Result<std::string> to_readable_text(const nlohmann::json& document) {
  // The depth is checked before any text is made, which also bounds the recursion of the writing
  // that follows.
  if (!nests_within(document)) return fail(ErrorKind::InvalidInput, "recursion limit exceeded");
  return to_text(document);
}

// Recursion here is bounded by `levels`: each level spends one before it descends.
bool nests_within(const nlohmann::json& document, int levels) {
  if (document.is_object()) {
    // The level is charged before the members are looked at, so an empty container needs one too.
    // With one level left, [] passes and [[]] does not.
    if (levels <= 0) return false;
    for (const auto& [key, value] : document.get_ref<const nlohmann::json::object_t&>())
      if (!nests_within(value, levels - 1)) return false;
  } else if (document.is_array()) {
    if (levels <= 0) return false;
    for (const auto& value : document.get_ref<const nlohmann::json::array_t&>())
      if (!nests_within(value, levels - 1)) return false;
  }
  // Scalars come straight here and pass even with no levels left.
  return true;
}

}  // namespace noru::json
