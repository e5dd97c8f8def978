#pragma once
// The strict JSON reader and the compact writer that every record of Noru goes through.
//
// Reading: a `Source` hands out one value after another, either from text (`Reader`, with
// " at line L column C" on every error) or from a parsed document (`DocumentSource`, the same
// texts without a position). A record reader is written once against `Source` and serves both.
// Writing: a `Sink` takes values in order, either as compact text (`Writer`) or as a document
// (`DocumentBuilder`). Free documents are `nlohmann::json` (members sorted, each once), built by
// `parse` and written by `to_text`; nlohmann's own parser and `dump` are not used.
//
// Errors are `ErrorKind::InvalidInput` with the message texts below. Nothing here is shared
// between threads; each reader, writer and source is used from one thread at a time.

#include <array>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/format/debug.h"
#include "core/format/record.h"

namespace noru::json {

// Objects and arrays nest at most this deep; one more is "recursion limit exceeded".
inline constexpr int kMaxDepth = 127;

// ---- Message texts, shared by the typed reads and by hand-written decoders ----

// "invalid type: {found}, expected {expected}"
std::string invalid_type(std::string_view found, std::string_view expected);
// "invalid value: {found}, expected {expected}"
std::string invalid_value(std::string_view found, std::string_view expected);
// "invalid length {length}, expected {expected}"
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view name);    // "missing field `x`"
std::string duplicate_field(std::string_view name);  // "duplicate field `x`"
// "unknown variant `x`, expected `A`" / "`A` or `B`" / "one of `A`, `B`, `C`";
// with no names: "unknown variant `x`, there are no variants".
std::string unknown_variant(std::string_view name, std::span<const std::string_view> names);
// The position of `name` in `names`, compared byte for byte.
std::optional<std::size_t> variant_index(std::string_view name,
                                         std::span<const std::string_view> names);

// Found-value texts for invalid_type / invalid_value.
inline constexpr std::string_view kFoundNull = "null";
inline constexpr std::string_view kFoundMap = "map";
inline constexpr std::string_view kFoundSequence = "sequence";
inline constexpr std::string_view kFoundUnitVariant = "unit variant";
std::string found_bool(bool value);                // "boolean `true`"
std::string found_integer(std::uint64_t value);    // "integer `5`"
std::string found_integer(std::int64_t value);     // "integer `-1`"
std::string found_float(double value);             // "floating point `300.0`", never an exponent
std::string found_string(std::string_view value);  // "string \"a\\\"b\""
// `value` in double quotes, escaped as the found-value texts and debug forms show text
// (format::quoted): \" \\ \t \r \n \0, other control characters as \u{1b}.
inline std::string quoted(std::string_view value) { return format::quoted(value); }

// ---- Values as the reader sees them ----

enum class Kind { Null, Bool, Number, String, Array, Object };

// A JSON number with its kind fixed by how it was written: no fraction or exponent and in
// range is Unsigned (0..2^64-1) or Negative (down to -2^63); everything else is Float.
struct Number {
  enum class Type { Unsigned, Negative, Float };
  Type type = Type::Unsigned;
  std::uint64_t u = 0;  // Unsigned
  std::int64_t i = 0;   // Negative
  double f = 0;         // Float
};

// The found-value text of a number ("integer `5`", "floating point `1.0`").
std::string found_number(const Number& number);

// One value after another, from text or from a parsed document. A caller peeks at the kind,
// then takes the value with the matching call (taking another kind is an error), or skips it.
// Strings and keys are views valid until the next call on the source.
class Source {
 public:
  virtual ~Source() = default;

  // The kind of the next value, consuming nothing. From text: blanks skipped; the end of
  // input is "EOF while parsing a value", a byte that starts no value "expected value".
  virtual Result<Kind> peek() = 0;
  virtual Status take_null() = 0;
  virtual Result<bool> take_bool() = 0;
  virtual Result<Number> take_number() = 0;
  virtual Result<std::string_view> take_string() = 0;

  // Enters the object or array that is the next value (the depth limit applies).
  virtual Status begin_object() = 0;
  // The next member's key, or none when the closing brace was consumed. After a key the
  // caller reads or skips that member's value before asking again.
  virtual Result<std::optional<std::string_view>> next_key() = 0;
  virtual Status begin_array() = 0;
  // True when another element follows; false when the closing bracket was consumed.
  virtual Result<bool> next_element() = 0;

  // Drops the next value whole; from text it must still be well formed and within the limit.
  virtual Status skip() = 0;

  // `message` as an error where the source stands (from text, with the position).
  virtual Error error(std::string message) const = 0;
  // "invalid type: {found}, expected {expected}" for the next value. Scalars are consumed to
  // describe them, objects and arrays are not. A syntax error on the way is returned instead.
  virtual Error invalid_type(std::string_view expected) = 0;
};

// The strict pull reader over bytes. Besides `Source`, it offers the byte-level steps that
// hand-written decoders need to give their own texts.
class Reader final : public Source {
 public:
  explicit Reader(std::string_view text) : text_(text) {}

  Result<Kind> peek() override;
  Status take_null() override;
  Result<bool> take_bool() override;
  Result<Number> take_number() override;
  Result<std::string_view> take_string() override;
  Status begin_object() override;
  Result<std::optional<std::string_view>> next_key() override;
  Status begin_array() override;
  Result<bool> next_element() override;
  Status skip() override;
  Error error(std::string message) const override;
  Error invalid_type(std::string_view expected) override;

  // Skips blanks and returns the next byte without consuming it; none at the end of input.
  std::optional<char> next_byte();
  void advance() { ++pos_; }  // consumes the byte `next_byte` returned
  // One more level of nesting for a brace or bracket a decoder consumed itself, and back.
  Status enter();
  void leave() { --depth_; }
  // Only blanks may follow the value: otherwise "trailing characters".
  Status finish();

  // Parses one whole value into a free document (members sorted, the last repeated one wins).
  Result<nlohmann::json> read_document();

 private:
  void skip_blanks();
  Status prepare();  // blanks, then the colon a key left pending
  Error error_at(std::size_t offset, std::string_view message) const;
  Result<std::string_view> scan_string();
  Status scan_escape();
  Status scan_number(Number& number);
  Status scan_literal(std::string_view word);
  Status skip_value();
  Result<Kind> classify();
  Status read_into(nlohmann::json& out);

  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_ = 0;
  bool colon_pending_ = false;  // a key was read; its ':' is checked before the value
  bool first_ = false;          // the container was just opened: no ',' before its first item
  std::string scratch_;         // unescaped strings
  std::vector<std::vector<nlohmann::json>> array_scratch_;  // read_document: one per depth
};

// Walks a parsed document as a `Source`: the same reads and texts, no positions.
class DocumentSource final : public Source {
 public:
  explicit DocumentSource(const nlohmann::json& root) : next_(&root) {}

  Result<Kind> peek() override;
  Status take_null() override;
  Result<bool> take_bool() override;
  Result<Number> take_number() override;
  Result<std::string_view> take_string() override;
  Status begin_object() override;
  Result<std::optional<std::string_view>> next_key() override;
  Status begin_array() override;
  Result<bool> next_element() override;
  Status skip() override;
  Error error(std::string message) const override;
  Error invalid_type(std::string_view expected) override;

 private:
  Result<const nlohmann::json*> take();

  struct Frame {
    const nlohmann::json* node;
    nlohmann::json::const_iterator it;
  };
  const nlohmann::json* next_;  // the value the next read takes; null when none is due
  std::vector<Frame> stack_;
};

// ---- Free documents ----

// The whole text as one value; anything but blanks after it is "trailing characters".
Result<nlohmann::json> parse(std::string_view text);
// Compact text of a document, members in the document's (sorted) order.
std::string to_text(const nlohmann::json& document);
// The same text, refused ("recursion limit exceeded") when the document nests deeper than
// kMaxDepth: what is written must be what `parse` reads back.
Result<std::string> to_readable_text(const nlohmann::json& document);
// True when the document's objects and arrays nest at most `levels` deep, as the reader counts
// them (a scalar is 0 deep, `[]` 1). Looks no deeper than that, so any document is safe here.
bool nests_within(const nlohmann::json& document, int levels = kMaxDepth);

// ---- Typed reads ----

Result<bool> read_bool(Source& in, std::string_view expected = "a boolean");
Result<std::string_view> read_str(Source& in, std::string_view expected = "a string");
Result<std::string> read_string(Source& in, std::string_view expected = "a string");
// Integers checked against width and sign: a negative or too large integer is
// "invalid value: integer `-1`, expected u32"; a float "invalid type: floating point ...".
Result<std::uint64_t> read_unsigned(Source& in, std::uint64_t max, std::string_view expected);
Result<std::int64_t> read_signed(Source& in, std::int64_t min, std::int64_t max,
                                 std::string_view expected);
Result<std::uint8_t> read_u8(Source& in);
Result<std::uint16_t> read_u16(Source& in);
Result<std::uint32_t> read_u32(Source& in);
Result<std::uint64_t> read_u64(Source& in);
Result<std::size_t> read_usize(Source& in);
Result<std::int32_t> read_i32(Source& in);
Result<std::int64_t> read_i64(Source& in);
// Any number, converted to the width.
Result<float> read_f32(Source& in, std::string_view expected = "f32");
Result<double> read_f64(Source& in, std::string_view expected = "f64");
// True when the next value was null (then consumed); false leaves the value to read.
Result<bool> skip_null(Source& in);
// A free document from wherever the source stands.
Result<nlohmann::json> read_document(Source& in);

// Each element of an array: `each()` reads one value from `in` and returns a Status.
template <class Each>
Status read_list(Source& in, Each&& each, std::string_view expected = "a sequence");
// Each member of an object: `each(std::string key)` reads the member's value.
template <class Each>
Status read_map(Source& in, Each&& each, std::string_view expected = "a map");

// ---- Writing ----

// Takes values in order. Containers are opened and closed explicitly; inside an object each
// value follows its key.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void null() = 0;
  virtual void boolean(bool value) = 0;
  virtual void u64(std::uint64_t value) = 0;
  virtual void i64(std::int64_t value) = 0;
  virtual void f32(float value) = 0;   // non-finite: null
  virtual void f64(double value) = 0;  // non-finite: null
  virtual void string(std::string_view value) = 0;
  virtual void begin_object() = 0;
  virtual void key(std::string_view name) = 0;
  virtual void end_object() = 0;
  virtual void begin_array() = 0;
  virtual void end_array() = 0;
};

// Compact text: no blanks, minimal escaping, floats in their shortest round-trip form.
class Writer final : public Sink {
 public:
  void null() override {
    separate();
    out_ += "null";
  }
  void boolean(bool value) override;
  void u64(std::uint64_t value) override;
  void i64(std::int64_t value) override;
  void f32(float value) override;
  void f64(double value) override;
  void string(std::string_view value) override;
  void begin_object() override { open('{'); }
  void key(std::string_view name) override;
  void end_object() override { close('}'); }
  void begin_array() override { open('['); }
  void end_array() override { close(']'); }

  const std::string& text() const { return out_; }
  std::string take() { return std::move(out_); }

 private:
  void separate() {
    if (need_comma_) out_ += ',';
    need_comma_ = true;
  }
  void open(char c) {
    separate();
    out_ += c;
    need_comma_ = false;
  }
  void close(char c) {
    out_ += c;
    need_comma_ = true;
  }

  std::string out_;
  bool need_comma_ = false;
};

// Builds a free document. An f32 is widened to double, as the document holds only doubles.
class DocumentBuilder final : public Sink {
 public:
  void null() override { put(nullptr); }
  void boolean(bool value) override { put(value); }
  void u64(std::uint64_t value) override { put(value); }
  void i64(std::int64_t value) override;
  void f32(float value) override { f64(static_cast<double>(value)); }
  void f64(double value) override;
  void string(std::string_view value) override { put(std::string(value)); }
  void begin_object() override;
  void key(std::string_view name) override { key_.assign(name); }
  void end_object() override { stack_.pop_back(); }
  void begin_array() override;
  void end_array() override { stack_.pop_back(); }

  nlohmann::json take() { return std::move(root_); }

 private:
  nlohmann::json* put(nlohmann::json value);

  nlohmann::json root_;
  std::vector<nlohmann::json*> stack_;
  std::string key_;
};

// Writes a free document to any sink.
void write_document(Sink& out, const nlohmann::json& document);

// Shortest round-trip text of a float in the writer's notation ("1.0", "0.7", "1e16",
// "1.5e-7"): plain when the decimal point falls -5 < k <= 16 digits in, else scientific.
// `out` needs room for 32 bytes; returns the end of the text. Finite values only.
char* format_f64(double value, char* out);
char* format_f32(float value, char* out);

// ---- Records ----

// What a caller adds to a record's table when reading it.
struct RecordRules {
  std::string_view variant_of;  // a struct variant of this tagged union: its type text
  bool arrays = true;           // the positional form is taken too
};
// Reads a record described by its field table (core/format/record.h), given as an object
// (members in any order; unknown members skipped; a repeated one "duplicate field `x`") or as
// an array of the field values in declaration order (too short: "invalid length N, expected
// struct {Name} with K elements"; too long: "trailing characters", or the surplus counted).
// Its `describe` gives the names, what may be absent (and the defaults to fill in then), the
// over-long array rule, and any field's own reader or writer. `record` starts with the values
// that absent fields keep.
template <class T>
requires format::DescribedRecord<T> Status read_record(Source& in, T& record,
                                                       RecordRules rules = {});
// Writes the record as an object with its fields in declaration order; an absent optional
// field marked `omitted_when_absent` is left out.
template <class T>
requires format::DescribedRecord<T>
void write_record(Sink& out, const T& record);
// A tagged union in the internal form (core/format/record.h): an object whose member under
// the table's tag names the alternative, beside a struct alternative's fields. The tag may
// stand anywhere among the members when read ("missing field `state`" when it is absent; a
// member the alternative does not have is skipped); it is written first.
template <class T>
requires format::DescribedInternallyTagged<T> Status read_value(Source& in, T& out);
template <class T>
requires format::DescribedInternallyTagged<T>
void write_value(Sink& out, const T& value);
// A field's value, by the field's own reader or writer if it has one, else by its type.
template <class F, class V>
Status read_field(Source& in, const F& field, V& value);
template <class F, class V>
void write_field(Sink& out, const F& field, const V& value);

// The value readers and writers that `field` uses, by C++ type. A record type adds its own
// `read_value` / `write_value` pair beside it, found by argument-dependent lookup.
Status read_value(Source& in, bool& out);
Status read_value(Source& in, std::string& out);
Status read_value(Source& in, std::uint8_t& out);
Status read_value(Source& in, std::uint16_t& out);
Status read_value(Source& in, std::uint32_t& out);
Status read_value(Source& in, std::uint64_t& out);  // expected "u64"; use read_usize for usize
Status read_value(Source& in, std::int32_t& out);
Status read_value(Source& in, std::int64_t& out);
Status read_value(Source& in, float& out);
Status read_value(Source& in, double& out);
Status read_value(Source& in, nlohmann::json& out);
template <class V>
Status read_value(Source& in, std::optional<V>& out);
// A described record, from its defaults (`T{}`).
template <class T>
requires format::DescribedRecord<T> Status read_value(Source& in, T& out) {
  out = T{};
  return read_record(in, out);
}
template <class V>
Status read_value(Source& in, std::vector<V>& out);
template <class V>
Status read_value(Source& in, std::map<std::string, V>& out);

inline void write_value(Sink& out, bool value) { out.boolean(value); }
inline void write_value(Sink& out, std::string_view value) { out.string(value); }
inline void write_value(Sink& out, const std::string& value) { out.string(value); }
inline void write_value(Sink& out, std::uint8_t value) { out.u64(value); }
inline void write_value(Sink& out, std::uint16_t value) { out.u64(value); }
inline void write_value(Sink& out, std::uint32_t value) { out.u64(value); }
inline void write_value(Sink& out, std::uint64_t value) { out.u64(value); }
inline void write_value(Sink& out, std::int32_t value) { out.i64(value); }
inline void write_value(Sink& out, std::int64_t value) { out.i64(value); }
inline void write_value(Sink& out, float value) { out.f32(value); }
inline void write_value(Sink& out, double value) { out.f64(value); }
// Exactly a document: nothing converts to one on the way (an enumeration whose writer is not in
// sight would be written as its number).
template <class J>
requires std::same_as<J, nlohmann::json>
inline void write_value(Sink& out, const J& value) { write_document(out, value); }
template <class V>
void write_value(Sink& out, const std::optional<V>& value);
template <class T>
requires format::DescribedRecord<T>
void write_value(Sink& out, const T& value) { write_record(out, value); }
template <class V>
void write_value(Sink& out, const std::vector<V>& value);
template <class V>
void write_value(Sink& out, const std::map<std::string, V>& value);

// ---- Whole texts and documents ----

// Reads one value from the whole text with `read(Source&) -> Result<T>`, then allows only
// blanks ("trailing characters").
template <class Read>
auto read_from_text(std::string_view text, Read&& read) -> decltype(read(std::declval<Source&>()));
template <class Read>
auto read_from_document(const nlohmann::json& document, Read&& read)
    -> decltype(read(std::declval<Source&>()));
// Runs `write(Sink&)` and returns the text / the document it wrote.
template <class Write>
std::string write_to_text(Write&& write);
template <class Write>
nlohmann::json write_to_document(Write&& write);

// ---- Template definitions ----

namespace detail {
// What the record reader needs to know of a record besides its fields.
struct RecordShape {
  std::string_view name;        // "Segment": "struct Segment"
  std::string_view variant_of;  // "Request": "struct variant Request::Hello"
  std::size_t count = 0;
  bool arrays = true;
  bool counts_surplus = false;
  // The field positions in the order of their names, for a binary search.
  const std::uint16_t* by_name = nullptr;
  std::string type_text() const;
};
// `seen`, when given, gets for each field whether the value had it.
Status read_record(Source& in, const RecordShape& shape,
                   std::string_view (*name_of)(const void* fields, std::size_t i),
                   bool (*required)(const void* fields, std::size_t i),
                   Status (*read_field)(Source& in, const void* fields, std::size_t i,
                                        void* record),
                   const void* fields, void* record, bool* seen);

template <class T, std::size_t... I>
Status read_table_field(Source& in, std::size_t i, T& record, std::index_sequence<I...>);

// Takes the member `tag` out of `object` and returns the index in `names` of the alternative
// it names; the errors stand where `in` stands.
Result<std::size_t> take_internal_tag(Source& in, nlohmann::json& object, std::string_view tag,
                                      std::span<const std::string_view> names);
}  // namespace detail

// A member type without a reader of its own needs the field's.
template <class F, class V>
Status read_field(Source& in, const F& field, V& value) {
  if (field.read != nullptr) return field.read(in, value);
  if constexpr (requires { read_value(in, value); }) {
    return read_value(in, value);
  } else {
    return tl::unexpected(Error{ErrorKind::Internal, "the field has no reader"});
  }
}

template <class F, class V>
void write_field(Sink& out, const F& field, const V& value) {
  if constexpr (F::kOwnWriter) {
    field.write(out, value);
  } else {
    static_assert(
        requires { write_value(out, value); },
        "json::write_field: the member's type has no write_value (declare one beside "
        "the type, found by argument-dependent lookup) and its field no written_by");
    write_value(out, value);
  }
}

template <class T>
requires format::DescribedRecord<T> Status read_record(Source& in, T& record, RecordRules rules) {
  constexpr const auto& table = format::kTable<T>;
  constexpr std::size_t kCount = std::decay_t<decltype(table)>::kSize;
  static constexpr auto kNames = format::field_names(table);
  static constexpr auto kRequired = std::apply(
      [](const auto&... f) { return std::array<bool, kCount>{f.required...}; }, table.fields);
  static constexpr auto kByName = [] {
    std::array<std::uint16_t, kCount> order{};
    for (std::size_t i = 0; i < kCount; ++i) {
      std::size_t j = i;
      for (; j > 0 && kNames[order[j - 1]] > kNames[i]; --j) order[j] = order[j - 1];
      order[j] = static_cast<std::uint16_t>(i);
    }
    return order;
  }();
  bool seen[kCount] = {};
  NORU_TRY(detail::read_record(
      in,
      {.name = table.name,
       .variant_of = rules.variant_of,
       .count = kCount,
       .arrays = rules.arrays && !table.objects_only,
       .counts_surplus = table.counts_surplus,
       .by_name = kByName.data()},
      [](const void*, std::size_t i) { return kNames[i]; },
      [](const void*, std::size_t i) { return kRequired[i]; },
      [](Source& src, const void*, std::size_t i, void* r) {
        return detail::read_table_field(src, i, *static_cast<T*>(r),
                                        std::make_index_sequence<kCount>());
      },
      nullptr, &record, seen));
  std::size_t i = 0;
  format::for_each_field(table, record, [&](const auto& f, auto&) {
    if (f.absent != nullptr && !seen[i]) f.absent(record);
    ++i;
  });
  return {};
}

template <class T>
requires format::DescribedRecord<T>
void write_record(Sink& out, const T& record) {
  out.begin_object();
  format::for_each_field(format::kTable<T>, record, [&](const auto& f, const auto& value) {
    if constexpr (requires { value.has_value(); })
      if (f.omits_absent && !value.has_value()) return;
    out.key(f.name);
    write_field(out, f, value);
  });
  out.end_object();
}

namespace detail {
template <class T, std::size_t I>
Status read_table_field_at(Source& in, T& record) {
  constexpr const auto& f = std::get<I>(format::kTable<T>.fields);
  return read_field(in, f, record.*(f.member));
}

template <class T, std::size_t... I>
Status read_table_field(Source& in, std::size_t i, T& record, std::index_sequence<I...>) {
  static constexpr Status (*kRead[])(Source&, T&) = {&read_table_field_at<T, I>...};
  return kRead[i](in, record);
}
}  // namespace detail

namespace detail {
template <class T, std::size_t I>
Status read_internal_alternative(Source& in, const nlohmann::json& members, T& out) {
  constexpr const auto& table = format::kTable<T>;
  using A = std::variant_alternative_t<I, std::decay_t<decltype(out.*(table.member))>>;
  static_assert(table.shapes[I] != format::Shape::Newtype,
                "an internally tagged union has only unit and struct alternatives");
  A value{};
  if constexpr (table.shapes[I] == format::Shape::Struct) {
    DocumentSource fields(members);
    if (auto read = read_record(fields, value, {.variant_of = table.name, .arrays = false}); !read)
      return tl::unexpected(in.error(std::move(read.error().message)));
  }
  out.*(table.member) = std::move(value);
  return {};
}

template <class T, std::size_t... I>
Status read_internal_alternative_at(Source& in, std::size_t index, const nlohmann::json& members,
                                    T& out, std::index_sequence<I...>) {
  static constexpr Status (*kRead[])(Source&, const nlohmann::json&,
                                     T&) = {&read_internal_alternative<T, I>...};
  return kRead[index](in, members, out);
}
}  // namespace detail

template <class T>
requires format::DescribedInternallyTagged<T> Status read_value(Source& in, T& out) {
  constexpr const auto& table = format::kTable<T>;
  const Kind kind = NORU_TRY(in.peek());
  if (kind != Kind::Object)
    return tl::unexpected(in.invalid_type(fmt::format("internally tagged enum {}", table.name)));
  // The tag may come after the fields it decides about: the members are read first.
  nlohmann::json members = NORU_TRY(read_document(in));
  const std::size_t index =
      NORU_TRY(detail::take_internal_tag(in, members, table.tag, table.names));
  return detail::read_internal_alternative_at(in, index, members, out,
                                              std::make_index_sequence<table.names.size()>());
}

template <class T>
requires format::DescribedInternallyTagged<T>
void write_value(Sink& out, const T& value) {
  constexpr const auto& table = format::kTable<T>;
  const auto& held = value.*(table.member);
  out.begin_object();
  out.key(table.tag);
  out.string(table.names[held.index()]);
  std::visit(
      [&](const auto& alternative) {
        using A = std::decay_t<decltype(alternative)>;
        if constexpr (format::DescribedRecord<A>) {
          format::for_each_field(format::kTable<A>, alternative, [&](const auto& f, const auto& v) {
            if constexpr (requires { v.has_value(); })
              if (f.omits_absent && !v.has_value()) return;
            out.key(f.name);
            write_field(out, f, v);
          });
        }
      },
      held);
  out.end_object();
}

template <class Each>
Status read_list(Source& in, Each&& each, std::string_view expected) {
  auto kind = in.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != Kind::Array) return tl::unexpected(in.invalid_type(expected));
  if (auto st = in.begin_array(); !st) return st;
  for (;;) {
    auto more = in.next_element();
    if (!more) return tl::unexpected(std::move(more.error()));
    if (!*more) return {};
    if (auto st = each(); !st) return st;
  }
}

template <class Each>
Status read_map(Source& in, Each&& each, std::string_view expected) {
  auto kind = in.peek();
  if (!kind) return tl::unexpected(std::move(kind.error()));
  if (*kind != Kind::Object) return tl::unexpected(in.invalid_type(expected));
  if (auto st = in.begin_object(); !st) return st;
  for (;;) {
    auto key = in.next_key();
    if (!key) return tl::unexpected(std::move(key.error()));
    if (!*key) return {};
    if (auto st = each(std::string(**key)); !st) return st;
  }
}

template <class V>
Status read_value(Source& in, std::optional<V>& out) {
  auto is_null = skip_null(in);
  if (!is_null) return tl::unexpected(std::move(is_null.error()));
  if (*is_null) {
    out.reset();
    return {};
  }
  V value{};
  if (auto st = read_value(in, value); !st) return st;
  out = std::move(value);
  return {};
}

template <class V>
Status read_value(Source& in, std::vector<V>& out) {
  out.clear();
  return read_list(in, [&]() -> Status { return read_value(in, out.emplace_back()); });
}

template <class V>
Status read_value(Source& in, std::map<std::string, V>& out) {
  out.clear();
  return read_map(in, [&](std::string key) -> Status {
    V value{};
    if (auto st = read_value(in, value); !st) return st;
    out.insert_or_assign(std::move(key), std::move(value));
    return {};
  });
}

template <class V>
void write_value(Sink& out, const std::optional<V>& value) {
  if (value) {
    write_value(out, *value);
  } else {
    out.null();
  }
}

template <class V>
void write_value(Sink& out, const std::vector<V>& value) {
  out.begin_array();
  for (const V& v : value) write_value(out, v);
  out.end_array();
}

template <class V>
void write_value(Sink& out, const std::map<std::string, V>& value) {
  out.begin_object();
  for (const auto& [k, v] : value) {
    out.key(k);
    write_value(out, v);
  }
  out.end_object();
}

template <class Read>
auto read_from_text(std::string_view text, Read&& read) -> decltype(read(std::declval<Source&>())) {
  Reader reader(text);
  auto value = read(static_cast<Source&>(reader));
  if (!value) return value;
  if (auto st = reader.finish(); !st) return tl::unexpected(std::move(st.error()));
  return value;
}

template <class Read>
auto read_from_document(const nlohmann::json& document, Read&& read)
    -> decltype(read(std::declval<Source&>())) {
  DocumentSource source(document);
  return read(static_cast<Source&>(source));
}

template <class Write>
std::string write_to_text(Write&& write) {
  Writer writer;
  write(static_cast<Sink&>(writer));
  return writer.take();
}

template <class Write>
nlohmann::json write_to_document(Write&& write) {
  DocumentBuilder builder;
  write(static_cast<Sink&>(builder));
  return builder.take();
}

}  // namespace noru::json
