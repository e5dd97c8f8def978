// Message texts, the document source, typed value reads and records.

#include <bitset>
#include <cmath>
#include <limits>

#include "core/format/format.h"
#include "core/json/json.h"

namespace noru::json {

// ---- Texts ----

std::string invalid_type(std::string_view found, std::string_view expected) {
  // `found` is a finished phrase from the found_ helpers, so it goes in unquoted: found_bool(true)
  // against "u8" gives "invalid type: boolean `true`, expected u8".
  return fmt::format("invalid type: {}, expected {}", found, expected);
}

std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}

std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}

std::string missing_field(std::string_view name) { return fmt::format("missing field `{}`", name); }

std::string duplicate_field(std::string_view name) {
  return fmt::format("duplicate field `{}`", name);
}

// The wording follows the number of names: `a` alone, then `a` or `b`, then "expected one of `a`,
// `b`, `c`" from three up. Zero has its own case because there is no names[0] to read.
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string text = fmt::format("unknown variant `{}`, ", name);
  switch (names.size()) {
    case 0: text += "there are no variants"; break;
    case 1: text += fmt::format("expected `{}`", names[0]); break;
    case 2: text += fmt::format("expected `{}` or `{}`", names[0], names[1]); break;
    default: {
      text += "expected one of ";
      for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) text += ", ";
        text += fmt::format("`{}`", names[i]);
      }
    }
  }
  return text;
}

// An exact, case-sensitive match; with repeated names the lowest index wins. The index is a
// position in `names`, so the caller's order of names gives it its meaning.
std::optional<std::size_t> variant_index(std::string_view name,
                                         std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name) return i;
  }
  return std::nullopt;
}

std::string found_bool(bool value) { return value ? "boolean `true`" : "boolean `false`"; }
std::string found_integer(std::uint64_t value) { return fmt::format("integer `{}`", value); }
std::string found_integer(std::int64_t value) { return fmt::format("integer `{}`", value); }

// NaN and the infinities have no decimal digits, so they must leave before the digit conversion.
std::string found_float(double value) {
  if (std::isnan(value)) return "floating point `NaN`";
  if (std::isinf(value)) return value < 0 ? "floating point `-inf`" : "floating point `inf`";
  std::string out = "floating point `";
  format::append_plain_decimal(out, format::shortest_digits(value));
  out += '`';
  return out;
}

std::string found_string(std::string_view value) { return "string " + quoted(value); }

// `type` tells which one of u, i and f holds the value; the other two must not be read.
std::string found_number(const Number& number) {
  switch (number.type) {
    case Number::Type::Unsigned: return found_integer(number.u);
    case Number::Type::Negative: return found_integer(number.i);
    case Number::Type::Float: return found_float(number.f);
  }
  return {};
}

// ---- DocumentSource ----

namespace {

// The three number types of the library fold into one Kind here. take_number tells them apart
// again when the value is read.
Kind kind_of(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return Kind::Bool;
    case nlohmann::json::value_t::number_integer:
    case nlohmann::json::value_t::number_unsigned:
    case nlohmann::json::value_t::number_float: return Kind::Number;
    case nlohmann::json::value_t::string: return Kind::String;
    case nlohmann::json::value_t::array: return Kind::Array;
    case nlohmann::json::value_t::object: return Kind::Object;
    default: return Kind::Null;  // null, and what our parser never makes
  }
}

// Scalars are described with their value, containers only by their kind, so a message does not
// grow with the size of an array or object.
std::string found_value(const nlohmann::json& v) {
  switch (v.type()) {
    case nlohmann::json::value_t::boolean: return found_bool(v.get<bool>());
    case nlohmann::json::value_t::number_unsigned:
      return found_integer(v.get<nlohmann::json::number_unsigned_t>());
    case nlohmann::json::value_t::number_integer:
      return found_integer(static_cast<std::int64_t>(v.get<nlohmann::json::number_integer_t>()));
    case nlohmann::json::value_t::number_float: return found_float(v.get<double>());
    case nlohmann::json::value_t::string:
      return found_string(v.get_ref<const nlohmann::json::string_t&>());
    case nlohmann::json::value_t::array: return std::string(kFoundSequence);
    case nlohmann::json::value_t::object: return std::string(kFoundMap);
    default: return std::string(kFoundNull);
  }
}

}  // namespace

Error DocumentSource::error(std::string message) const {
  return Error{ErrorKind::InvalidInput, std::move(message)};
}

// Hands out the due value and clears next_, so each value can be taken once. A second take before
// next_key or next_element has set another one is an Internal error, a misuse by the caller and
// not bad input. The pointer leads into the document itself, which has to outlive its use.
Result<const nlohmann::json*> DocumentSource::take() {
  if (next_ == nullptr) return tl::unexpected(Error{ErrorKind::Internal, "no value is due"});
  return std::exchange(next_, nullptr);
}

// Leaves next_ set, so it can be called repeatedly before the value is taken.
Result<Kind> DocumentSource::peek() {
  if (next_ == nullptr) return tl::unexpected(Error{ErrorKind::Internal, "no value is due"});
  return kind_of(*next_);
}

// A scalar is used up by the report, while an array or object stays due. With no value due, the
// Internal error from take is returned in place of a type message.
Error DocumentSource::invalid_type(std::string_view expected) {
  // As from text: a container is described, not consumed.
  if (next_ != nullptr && (next_->is_object() || next_->is_array()))
    return error(json::invalid_type(found_value(*next_), expected));
  auto v = take();
  if (!v) return std::move(v.error());
  // The json:: prefix is needed because this member hides the free function of the same name.
  // `**v` is still readable, since take cleared only the pointer to the value.
  return error(json::invalid_type(found_value(**v), expected));
}

// The type is checked before the value is taken, so a mismatch is described by invalid_type. With
// nothing due the check is passed over and take reports the Internal error. The other take_
// methods and both begin_ methods keep this order.
Status DocumentSource::take_null() {
  if (next_ != nullptr && kind_of(*next_) != Kind::Null) {
    return tl::unexpected(invalid_type("null"));
  }
  auto v = take();
  if (!v) return tl::unexpected(std::move(v.error()));
  return {};
}

Result<bool> DocumentSource::take_bool() {
  if (next_ != nullptr && !next_->is_boolean()) return tl::unexpected(invalid_type("a boolean"));
  auto v = take();
  if (!v) return tl::unexpected(std::move(v.error()));
  return (*v)->get<bool>();
}

// Makes the result independent of how the document stores whole numbers. A signed 5 comes out as
// Unsigned with u = 5, the same as an unsigned 5, and -5 comes out as Negative with i = -5.
// Readers can thus take Negative to mean below zero.
Result<Number> DocumentSource::take_number() {
  if (next_ != nullptr && !next_->is_number()) return tl::unexpected(invalid_type("a number"));
  auto v = take();
  if (!v) return tl::unexpected(std::move(v.error()));
  Number number;
  // This test must come first, because is_number_integer is also true for unsigned values, and
  // those above INT64_MAX would not fit in i.
  if ((*v)->is_number_unsigned()) {
    number.u = (*v)->get<std::uint64_t>();
  } else if ((*v)->is_number_integer()) {
    number.i = (*v)->get<std::int64_t>();
    number.type = number.i < 0 ? Number::Type::Negative : Number::Type::Unsigned;
    if (number.i >= 0) number.u = static_cast<std::uint64_t>(number.i);
  } else {
    number.type = Number::Type::Float;
    number.f = (*v)->get<double>();
  }
  return number;
}

// The view points at the string inside the document, so it holds only while that string exists
// unchanged. read_string makes a copy for callers that need to keep it.
Result<std::string_view> DocumentSource::take_string() {
  if (next_ != nullptr && !next_->is_string()) return tl::unexpected(invalid_type("a string"));
  auto v = take();
  if (!v) return tl::unexpected(std::move(v.error()));
  return std::string_view((*v)->get_ref<const nlohmann::json::string_t&>());
}

// Opens the object by pushing a frame at its first member. No value is due until next_key supplies
// one; for {"a":1} the calls run begin_object, next_key giving "a", a take of 1, then next_key
// giving nothing.
Status DocumentSource::begin_object() {
  if (next_ != nullptr && !next_->is_object()) return tl::unexpected(invalid_type("a map"));
  auto v = take();
  if (!v) return tl::unexpected(std::move(v.error()));
  stack_.push_back({*v, (*v)->cbegin()});
  return {};
}

Status DocumentSource::begin_array() {
  if (next_ != nullptr && !next_->is_array()) return tl::unexpected(invalid_type("a sequence"));
  auto v = take();
  if (!v) return tl::unexpected(std::move(v.error()));
  stack_.push_back({*v, (*v)->cbegin()});
  return {};
}

// Sets the member's value as due and returns its key. At the end it pops the frame itself, so
// there is no closing call, and one more call would act on the enclosing container. A value left
// untaken is simply replaced by the next one.
Result<std::optional<std::string_view>> DocumentSource::next_key() {
  if (stack_.empty() || !stack_.back().node->is_object()) {
    return tl::unexpected(Error{ErrorKind::Internal, "not in an object"});
  }
  Frame& top = stack_.back();
  if (top.it == top.node->cend()) {
    stack_.pop_back();
    next_ = nullptr;
    return std::optional<std::string_view>();
  }
  // The key is stored in the object, so the view outlasts the step of the iterator below.
  std::string_view key = top.it.key();
  next_ = &top.it.value();
  ++top.it;
  return std::optional<std::string_view>(key);
}

// The array counterpart of next_key: true means an element is due, false means the array has ended
// and its frame is gone.
Result<bool> DocumentSource::next_element() {
  if (stack_.empty() || !stack_.back().node->is_array()) {
    return tl::unexpected(Error{ErrorKind::Internal, "not in an array"});
  }
  Frame& top = stack_.back();
  if (top.it == top.node->cend()) {
    stack_.pop_back();
    next_ = nullptr;
    return false;
  }
  next_ = &*top.it;
  ++top.it;
  return true;
}

// Dropping the pointer passes over a whole container at once, since no frame is opened for it.
Status DocumentSource::skip() {
  auto v = take();
  if (!v) return tl::unexpected(std::move(v.error()));
  return {};
}

// ---- Typed reads ----

Result<bool> read_bool(Source& in, std::string_view expected) {
  // Peeking first lets the mismatch message carry the caller's `expected`; take_bool on its own
  // would say "a boolean". The other typed reads work the same way.
  auto kind = in.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != Kind::Bool) return tl::unexpected(in.invalid_type(expected));
  return in.take_bool();
}

Result<std::string_view> read_str(Source& in, std::string_view expected) {
  auto kind = in.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != Kind::String) return tl::unexpected(in.invalid_type(expected));
  return in.take_string();
}

// Copies the text out of the source's storage, so the result stays usable after the source moves
// on.
Result<std::string> read_string(Source& in, std::string_view expected) {
  auto s = read_str(in, expected);
  if (!s) return tl::unexpected(std::move(s.error()));
  return std::string(*s);
}

namespace {
Result<Number> read_number(Source& in, std::string_view expected) {
  auto kind = in.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != Kind::Number) return tl::unexpected(in.invalid_type(expected));
  return in.take_number();
}
}  // namespace

// Accepts whole numbers from 0 to `max`. With u8, both 256 and -1 are an invalid value, because
// the kind is right and the range is wrong, whereas 3.0 is an invalid type even though it is
// whole.
Result<std::uint64_t> read_unsigned(Source& in, std::uint64_t max, std::string_view expected) {
  auto number = read_number(in, expected);
  if (!number) return tl::unexpected(std::move(number.error()));
  switch (number->type) {
    case Number::Type::Unsigned:
      if (number->u > max) {
        return tl::unexpected(in.error(invalid_value(found_integer(number->u), expected)));
      }
      return number->u;
    case Number::Type::Negative:
      return tl::unexpected(in.error(invalid_value(found_integer(number->i), expected)));
    case Number::Type::Float:
      // The number has already been taken, so the message is built from the local copy. Calling
      // in.invalid_type here would describe whatever is due next, or nothing.
      return tl::unexpected(in.error(json::invalid_type(found_float(number->f), expected)));
  }
  return 0;
}

// `max` must not be negative: it is compared as unsigned, and a negative one would turn into a
// huge bound. `min` is tested only for numbers below zero, as a number from 0 up meets any `min`
// that is not positive.
Result<std::int64_t> read_signed(Source& in, std::int64_t min, std::int64_t max,
                                 std::string_view expected) {
  auto number = read_number(in, expected);
  if (!number) return tl::unexpected(std::move(number.error()));
  switch (number->type) {
    case Number::Type::Unsigned:
      if (number->u > static_cast<std::uint64_t>(max)) {
        return tl::unexpected(in.error(invalid_value(found_integer(number->u), expected)));
      }
      // The value is at most `max` here, so it fits the signed type.
      return static_cast<std::int64_t>(number->u);
    case Number::Type::Negative:
      if (number->i < min) {
        return tl::unexpected(in.error(invalid_value(found_integer(number->i), expected)));
      }
      return number->i;
    case Number::Type::Float:
      return tl::unexpected(in.error(json::invalid_type(found_float(number->f), expected)));
  }
  return 0;
}

// map runs on success only and passes errors through. read_unsigned has already refused anything
// above 255, so the narrowing drops no bits; the 16-bit and 32-bit reads rely on the same order.
Result<std::uint8_t> read_u8(Source& in) {
  return read_unsigned(in, UINT8_MAX, "u8").map([](std::uint64_t v) {
    return static_cast<std::uint8_t>(v);
  });
}
Result<std::uint16_t> read_u16(Source& in) {
  return read_unsigned(in, UINT16_MAX, "u16").map([](std::uint64_t v) {
    return static_cast<std::uint16_t>(v);
  });
}
Result<std::uint32_t> read_u32(Source& in) {
  return read_unsigned(in, UINT32_MAX, "u32").map([](std::uint64_t v) {
    return static_cast<std::uint32_t>(v);
  });
}
Result<std::uint64_t> read_u64(Source& in) { return read_unsigned(in, UINT64_MAX, "u64"); }
Result<std::size_t> read_usize(Source& in) {
  return read_unsigned(in, std::numeric_limits<std::size_t>::max(), "usize");
}
Result<std::int32_t> read_i32(Source& in) {
  return read_signed(in, INT32_MIN, INT32_MAX, "i32").map([](std::int64_t v) {
    return static_cast<std::int32_t>(v);
  });
}
Result<std::int64_t> read_i64(Source& in) { return read_signed(in, INT64_MIN, INT64_MAX, "i64"); }

// Whole numbers are accepted too, rounded where a double cannot hold them: 9007199254740993
// becomes 9007199254740992.
Result<double> read_f64(Source& in, std::string_view expected) {
  auto number = read_number(in, expected);
  if (!number) return tl::unexpected(std::move(number.error()));
  switch (number->type) {
    case Number::Type::Unsigned: return static_cast<double>(number->u);
    case Number::Type::Negative: return static_cast<double>(number->i);
    case Number::Type::Float: return number->f;
  }
  return 0.0;
}

// Integers go to float in one step, without passing through double, so they are rounded once:
// 16777217 becomes 16777216.
Result<float> read_f32(Source& in, std::string_view expected) {
  auto number = read_number(in, expected);
  if (!number) return tl::unexpected(std::move(number.error()));
  switch (number->type) {
    case Number::Type::Unsigned: return static_cast<float>(number->u);
    case Number::Type::Negative: return static_cast<float>(number->i);
    case Number::Type::Float: return static_cast<float>(number->f);
  }
  return 0.0f;
}

// False means the value is something else and is still due, so the caller can go on to read it.
// True means a null was there and has been consumed.
Result<bool> skip_null(Source& in) {
  auto kind = in.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != Kind::Null) return false;
  if (auto st = in.take_null(); !st) return tl::unexpected(std::move(st.error()));
  return true;
}

namespace {

// Recursion here is bounded by the depth limit.
Status copy_value(Source& in, Sink& out, int depth) {
  // `depth` is the number of containers already open around this value, 0 for the root. The value
  // is consumed from `in` and sent to `out` as matching calls; after an error `out` may be left
  // with containers still open.
  auto kind = in.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  switch (*kind) {
    case Kind::Null: {
      if (auto st = in.take_null(); !st) return st;
      out.null();
      return {};
    }
    case Kind::Bool: {
      auto v = in.take_bool();
      if (!v) return tl::unexpected(std::move(v.error()));
      out.boolean(*v);
      return {};
    }
    case Kind::Number: {
      auto v = in.take_number();
      if (!v) return tl::unexpected(std::move(v.error()));
      // Each number type has its own Sink call, so an unsigned number, a negative one and a float
      // keep their kinds in the copy.
      switch (v->type) {
        case Number::Type::Unsigned: out.u64(v->u); break;
        case Number::Type::Negative: out.i64(v->i); break;
        case Number::Type::Float: out.f64(v->f); break;
      }
      return {};
    }
    case Kind::String: {
      auto v = in.take_string();
      if (!v) return tl::unexpected(std::move(v.error()));
      out.string(*v);
      return {};
    }
    case Kind::Array: {
      // Checked before the array is opened on either side. Counting from 0, kMaxDepth nested
      // containers pass and the next one inside is refused; scalars are not limited.
      if (depth >= kMaxDepth) return tl::unexpected(in.error("recursion limit exceeded"));
      if (auto st = in.begin_array(); !st) return st;
      out.begin_array();
      // The loop has to run until next_element says false, because that call is what closes the
      // array in the source. In between, the recursive call takes exactly the one element that is
      // due.
      for (;;) {
        auto more = in.next_element();
        if (!more) return tl::unexpected(std::move(more.error()));
        if (!*more) break;
        if (auto st = copy_value(in, out, depth + 1); !st) return st;
      }
      out.end_array();
      return {};
    }
    case Kind::Object: {
      if (depth >= kMaxDepth) return tl::unexpected(in.error("recursion limit exceeded"));
      if (auto st = in.begin_object(); !st) return st;
      out.begin_object();
      for (;;) {
        auto key = in.next_key();
        if (!key) return tl::unexpected(std::move(key.error()));
        if (!*key) break;
        // The key goes out before its value is read, both because the sink needs it first and
        // because reading on may end the life of the view.
        out.key(**key);
        if (auto st = copy_value(in, out, depth + 1); !st) return st;
      }
      out.end_object();
      return {};
    }
  }
  return {};
}

}  // namespace

Result<nlohmann::json> read_document(Source& in) {
  // Text goes through the reader's own document parser; it tracks the depth itself.
  if (auto* reader = dynamic_cast<Reader*>(&in)) return reader->read_document();
  // Other sources are copied call by call into a builder. If that fails, the partial document is
  // dropped with `out` and only the error leaves.
  DocumentBuilder out;
  if (auto st = copy_value(in, out, 0); !st) return tl::unexpected(std::move(st.error()));
  return out.take();
}

// ---- read_value ----

Status read_value(Source& in, bool& out) {
  // `out` is assigned only after a successful read, so on failure the caller's value stays as it
  // was. This holds for all the overloads.
  auto v = read_bool(in);
  if (!v) return tl::unexpected(std::move(v.error()));
  out = *v;
  return {};
}

// Assigns from the view directly, which can reuse the memory `out` already has and needs no
// temporary string.
Status read_value(Source& in, std::string& out) {
  auto v = read_str(in);
  if (!v) return tl::unexpected(std::move(v.error()));
  out.assign(*v);
  return {};
}

namespace {
// The shared end of the overloads below. Ranges were checked by the read_ function that made
// `result`, so the cast is to a type the value already fits.
template <class T, class R>
Status assign(R result, T& out) {
  if (!result) return tl::unexpected(std::move(result.error()));
  out = static_cast<T>(*result);
  return {};
}
}  // namespace

Status read_value(Source& in, std::uint8_t& out) { return assign(read_u8(in), out); }
Status read_value(Source& in, std::uint16_t& out) { return assign(read_u16(in), out); }
Status read_value(Source& in, std::uint32_t& out) { return assign(read_u32(in), out); }
Status read_value(Source& in, std::uint64_t& out) { return assign(read_u64(in), out); }
Status read_value(Source& in, std::int32_t& out) { return assign(read_i32(in), out); }
Status read_value(Source& in, std::int64_t& out) { return assign(read_i64(in), out); }
Status read_value(Source& in, float& out) { return assign(read_f32(in), out); }
Status read_value(Source& in, double& out) { return assign(read_f64(in), out); }
Status read_value(Source& in, nlohmann::json& out) { return assign(read_document(in), out); }

// ---- Records ----

namespace detail {

// Picks the variant of an object whose tag sits among its other members, and returns the tag's
// position in `names`. A missing tag, a tag that is not a string and an unknown name are three
// different errors, and each leaves `object` untouched.
Result<std::size_t> take_internal_tag(Source& in, nlohmann::json& object, std::string_view tag,
                                      std::span<const std::string_view> names) {
  const auto found = object.find(tag);
  if (found == object.end()) return tl::unexpected(in.error(missing_field(tag)));
  if (!found->is_string())
    return tl::unexpected(in.error(invalid_type(found_value(*found), "variant identifier")));
  const auto& name = found->get_ref<const nlohmann::json::string_t&>();
  const std::optional<std::size_t> index = variant_index(name, names);
  if (!index) return tl::unexpected(in.error(unknown_variant(name, names)));
  // The tag is removed so that a later read of the object sees only the variant's own fields. It
  // goes last because `name` refers to the string inside the erased member.
  object.erase(found);
  return *index;
}

// Gives "struct variant Shape::Circle" for a variant of Shape and "struct Point" for a plain
// record.
std::string RecordShape::type_text() const {
  if (!variant_of.empty()) return fmt::format("struct variant {}::{}", variant_of, name);
  return fmt::format("struct {}", name);
}

namespace {

// The position of the field named `key`, or `shape.count` when the record has none.
std::size_t find_field(const RecordShape& shape,
                       std::string_view (*name_of)(const void* fields, std::size_t i),
                       const void* fields, std::string_view key) {
  // A binary search over by_name, which lists field positions in ascending order of name; out of
  // order, fields would be missed. With fields id, age, tag it holds 1, 0, 2. Looking for "tag",
  // the middle is slot 1, "id", which is smaller, so the search moves to slot 2 and returns
  // position 2.
  std::size_t low = 0;
  std::size_t high = shape.count;
  while (low < high) {
    const std::size_t mid = (low + high) / 2;
    const std::string_view at = name_of(fields, shape.by_name[mid]);
    if (at == key) return shape.by_name[mid];
    if (at < key) {
      low = mid + 1;
    } else {
      high = mid;
    }
  }
  return shape.count;
}

}  // namespace

// Reads one record from an object by key or, if the shape allows it, from an array by position.
// `fields` and `record` are opaque here and only handed back to the callbacks with a field
// position. On failure `record` may already hold some of the fields, and `seen` is not written.
Status read_record(Source& in, const RecordShape& shape,
                   std::string_view (*name_of)(const void* fields, std::size_t i),
                   bool (*required)(const void* fields, std::size_t i),
                   Status (*read_field)(Source& in, const void* fields, std::size_t i,
                                        void* record),
                   const void* fields, void* record, bool* seen) {
  const std::size_t count = shape.count;
  constexpr std::size_t kMaxFields = 256;
  // `found` has a fixed number of slots, so a wider record is refused before any input is
  // consumed.
  if (count > kMaxFields) return tl::unexpected(Error{ErrorKind::Internal, "record too wide"});
  const Kind kind = NORU_TRY(in.peek());
  std::bitset<kMaxFields> found;

  if (kind == Kind::Object) {
    NORU_TRY(in.begin_object());
    for (;;) {
      const auto key = NORU_TRY(in.next_key());
      if (!key) break;
      const std::size_t i = find_field(shape, name_of, fields, *key);
      if (i == count) {
        // The value of an unknown key has to be passed over before the next key can be asked for.
        NORU_TRY(in.skip());
        continue;
      }
      // Refused before the second value is read, so the field keeps its first one. Repeats of
      // unknown keys are not noticed, since those are never recorded.
      if (found[i]) return tl::unexpected(in.error(duplicate_field(name_of(fields, i))));
      found[i] = true;
      NORU_TRY(read_field(in, fields, i, record));
    }
    // Done after the object has ended, as keys may come in any order. The lowest missing position
    // is the one reported.
    for (std::size_t i = 0; i < count; ++i) {
      if (!found[i] && required(fields, i)) {
        return tl::unexpected(in.error(missing_field(name_of(fields, i))));
      }
    }
  } else if (kind == Kind::Array && shape.arrays) {
    NORU_TRY(in.begin_array());
    std::size_t length = 0;
    // The count is tested before next_element is called. A loop that ends because all fields are
    // read therefore leaves the array open, while one that ends on a false result has already
    // closed it.
    for (; length < count; ++length) {
      if (!NORU_TRY(in.next_element())) break;
      NORU_TRY(read_field(in, fields, length, record));
      found[length] = true;
    }
    // Optional fields may be left off the end. The length reported is the position of the first
    // required field that is absent: for [1] with an optional second and a required third field,
    // it is 2.
    for (std::size_t i = length; i < count; ++i) {
      if (required(fields, i)) {
        return tl::unexpected(
            in.error(invalid_length(i, fmt::format("{} with {} element{}", shape.type_text(), count,
                                                   count == 1 ? "" : "s"))));
      }
    }
    // Only in this case is the array still open, and it must be read to its end to close it. After
    // a short array, another next_element would act on the enclosing container. A record with no
    // fields also comes here, so an empty array is closed properly.
    if (length == count) {
      std::size_t surplus = 0;
      while (NORU_TRY(in.next_element())) {
        // Either the first extra element ends the read, or the extras are all skipped and counted:
        // 5 elements for 3 fields give "invalid length 5, expected fewer elements in array".
        if (!shape.counts_surplus) return tl::unexpected(in.error("trailing characters"));
        NORU_TRY(in.skip());
        ++surplus;
      }
      if (surplus > 0) {
        return tl::unexpected(in.error(invalid_length(count + surplus, "fewer elements in array")));
      }
    }
  } else {
    // An array also ends up here when the shape does not allow arrays.
    return tl::unexpected(in.invalid_type(shape.type_text()));
  }
  // `seen` may be null; otherwise it must have room for `count` flags. It lets the caller tell an
  // absent optional field from one that was given.
  if (seen != nullptr) {
    for (std::size_t i = 0; i < count; ++i) seen[i] = found[i];
  }
  return {};
}

}  // namespace detail
}  // namespace noru::json
