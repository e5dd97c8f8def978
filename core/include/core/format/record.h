#pragma once
// Field tables: each record is described once, and that description drives its JSON reader and
// writer (core/json) and its debug form (core/format/debug.h). A record type makes its table
// known by a `describe(const T*)` function beside it, found by argument-dependent lookup:
//
//   constexpr auto describe(const Word*) {
//     return format::record("Word", format::field("t0_ms", &Word::t0_ms),
//                           format::field("text", &Word::text).shown_by(redacted));
//   }
//
// Only the standard library and core/error here, so the Windows-facing libraries can use it.

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "core/error/error.h"

namespace noru::json {
class Source;
class Sink;
}  // namespace noru::json

namespace noru::format {

// Where a described type is declared: the place of its `describe` function, which sits beside
// the type. The exported type descriptions name it.
struct Location {
  const char* file = "";
  unsigned line = 0;
  unsigned column = 0;  // not known to every compiler: 0
};

// A type's name, taking the place it is written at as the type's location.
struct Declared {
  std::string_view name;
  Location location;
  constexpr Declared(const char* text, const char* file = __builtin_FILE(),
                     unsigned line = __builtin_LINE())
      : name(text), location{file, line, 0} {}
  constexpr Declared(std::string_view text, const char* file = __builtin_FILE(),
                     unsigned line = __builtin_LINE())
      : name(text), location{file, line, 0} {}
};

// One member of a record `T`: its name, and where the member's own forms are not the ones
// wanted, the functions that read, write or show it instead. Whether it has a writer of its
// own is part of its type, so that a member the JSON writer cannot write fails to compile.
template <class T, class M, bool OwnWriter = false>
struct Field {
  using Record = T;
  using Value = M;
  static constexpr bool kOwnWriter = OwnWriter;

  std::string_view name;
  M T::*member;
  bool required = true;          // absent: "missing field `x`" (or a short array)
  void (*absent)(T&) = nullptr;  // absent: sets a default the record does not start with
  Status (*read)(json::Source&, M&) = nullptr;
  void (*write)(json::Sink&, const M&) = nullptr;
  void (*show)(std::string&, const M&) = nullptr;  // the debug form
  // An absent optional member is left out of the object written, not written as null.
  bool omits_absent = false;
  // The member's doc text for the exported descriptions: its lines joined by line feeds, each
  // non-empty line starting with one blank.
  std::string_view docs;
  // The exported primitive kind when the member's type does not tell it ("usize" for a
  // std::size_t, which is the same type as std::uint64_t here).
  std::string_view exported_as;

  // Absent, the member keeps the value the record started with.
  constexpr Field defaulted() const {
    Field f = *this;
    f.required = false;
    return f;
  }
  constexpr Field when_absent(void (*fill)(T&)) const {
    Field f = defaulted();
    f.absent = fill;
    return f;
  }
  constexpr Field read_by(Status (*fn)(json::Source&, M&)) const {
    Field f = *this;
    f.read = fn;
    return f;
  }
  constexpr Field<T, M, true> written_by(void (*fn)(json::Sink&, const M&)) const {
    return {name, member, required, absent, read, fn, show, omits_absent, docs, exported_as};
  }
  // For a std::optional member; absent also when read, like `defaulted`.
  constexpr Field omitted_when_absent() const {
    Field f = defaulted();
    f.omits_absent = true;
    return f;
  }
  constexpr Field shown_by(void (*fn)(std::string&, const M&)) const {
    Field f = *this;
    f.show = fn;
    return f;
  }
  constexpr Field documented(std::string_view text) const {
    Field f = *this;
    f.docs = text;
    return f;
  }
  constexpr Field exported_as_kind(std::string_view primitive) const {
    Field f = *this;
    f.exported_as = primitive;
    return f;
  }
};

template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
  return {name, member};
}

// A record's fields in declaration order: the order of the positional (array) form, of the
// writer and of the debug form.
template <class T, class... F>
struct Record {
  using Type = T;
  static constexpr std::size_t kSize = sizeof...(F);

  std::string_view name;  // "Segment": the debug form's name; the reader expects "struct Segment"
  std::tuple<F...> fields;
  // The form of the record is its one field's: a newtype variant's content, `Loaded(info)`.
  bool newtype = false;
  // An array form longer than the record is read to its end and refused as "invalid length
  // {whole length}, expected fewer elements in array"; otherwise "trailing characters" at the
  // first surplus element.
  bool counts_surplus = false;
  // Only the object form is read; an array is refused like any other non-object.
  bool objects_only = false;
  std::string_view docs;  // the exported description's doc text
  Location location;

  // Every field may be absent.
  constexpr Record all_default() const {
    Record r = *this;
    r.fields = std::apply([](auto... f) { return std::tuple{f.defaulted()...}; }, fields);
    return r;
  }
  constexpr Record as_newtype() const {
    Record r = *this;
    r.newtype = true;
    return r;
  }
  constexpr Record counting_surplus() const {
    Record r = *this;
    r.counts_surplus = true;
    return r;
  }
  constexpr Record as_object_only() const {
    Record r = *this;
    r.objects_only = true;
    return r;
  }
  constexpr Record documented(std::string_view text) const {
    Record r = *this;
    r.docs = text;
    return r;
  }
};

template <class F0, class... F>
constexpr Record<typename F0::Record, F0, F...> record(Declared name, F0 first, F... rest) {
  Record<typename F0::Record, F0, F...> r{name.name, std::tuple{first, rest...}};
  r.location = name.location;
  return r;
}

// What an alternative of a tagged union carries: nothing, one value, or named members.
enum class Shape { Unit, Newtype, Struct };

// A record that holds one of several alternatives in `T::*member` (a std::variant), tagged by
// name: "Ok", {"Loaded": {...}}. An alternative of Newtype shape is either a record marked
// `as_newtype` (its one field is the content) or the content itself.
template <class T, class V, std::size_t N>
struct Tagged {
  using Type = T;
  std::string_view name;  // "Response": struct variants read as "struct variant Response::Hello"
  V T::*member;
  std::array<std::string_view, N> names;
  std::array<Shape, N> shapes;
  // Empty: tagged from outside, as above. Otherwise the alternative's name stands under this
  // key, before a struct alternative's own fields: {"state":"running","percent":5}.
  std::string_view tag;
  std::string_view docs;  // the exported description's doc texts
  std::array<std::string_view, N> variant_docs{};
  Location location;

  // The internal form, for unions of Unit and Struct alternatives only.
  constexpr Tagged internally_tagged(std::string_view key) const {
    Tagged t = *this;
    t.tag = key;
    return t;
  }
  constexpr Tagged documented(std::string_view text,
                              const std::array<std::string_view, N>& variants = {}) const {
    Tagged t = *this;
    t.docs = text;
    t.variant_docs = variants;
    return t;
  }
};

template <class T, class V, std::size_t N>
constexpr Tagged<T, V, N> tagged(Declared name, V T::*member,
                                 const std::array<std::string_view, N>& names,
                                 const std::array<Shape, N>& shapes) {
  Tagged<T, V, N> t{name.name, member, names, shapes};
  t.location = name.location;
  return t;
}

// A closed enumeration of unit values, as the web UI sees it: the JSON text of each value in
// declaration order. An enumeration type makes it known by a `describe_enum(const E*)`
// function beside it, found by argument-dependent lookup; its reader and writer keep their
// own name tables, which this one refers to.
template <std::size_t N>
struct Enumeration {
  std::string_view name;
  std::array<std::string_view, N> names;
  std::string_view docs;
  std::array<std::string_view, N> variant_docs{};
  Location location;

  constexpr Enumeration documented(std::string_view text,
                                   const std::array<std::string_view, N>& variants = {}) const {
    Enumeration e = *this;
    e.docs = text;
    e.variant_docs = variants;
    return e;
  }
};

template <std::size_t N>
constexpr Enumeration<N> enumeration(Declared name, const std::array<std::string_view, N>& names) {
  return {name.name, names, {}, {}, name.location};
}

template <class E>
concept DescribedEnum = requires(const E* p) {
  describe_enum(p);
};

template <class E>
requires DescribedEnum<E>
inline constexpr auto kEnumTable = describe_enum(static_cast<const E*>(nullptr));

// ---- Queries ----

template <class T>
concept Described = requires(const T* p) {
  describe(p);
};

template <class T>
requires Described<T>
inline constexpr auto kTable = describe(static_cast<const T*>(nullptr));

template <class D>
struct IsTagged : std::false_type {};
template <class T, class V, std::size_t N>
struct IsTagged<Tagged<T, V, N>> : std::true_type {};

template <class T>
concept DescribedRecord = Described<T> && !IsTagged<std::decay_t<decltype(kTable<T>)>>::value;
template <class T>
concept DescribedTagged = Described<T> && IsTagged<std::decay_t<decltype(kTable<T>)>>::value;
// A tagged union in the internal form (`Tagged::internally_tagged`).
template <class T>
concept DescribedInternallyTagged = DescribedTagged<T> && !kTable<T>.tag.empty();

// A record whose form is its one field's (`Record::as_newtype`).
template <class T>
constexpr bool is_newtype() {
  if constexpr (DescribedRecord<T>) {
    return kTable<T>.newtype;
  } else {
    return false;
  }
}

// `visit(field, value)` for each field of `record` in declaration order.
template <class R, class T, class Visit>
constexpr void for_each_field(const R& table, T& record, Visit&& visit) {
  std::apply([&](const auto&... f) { (visit(f, record.*(f.member)), ...); }, table.fields);
}

// The field names in declaration order.
template <class R>
constexpr auto field_names(const R& table) {
  return std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.name...}; },
      table.fields);
}

}  // namespace noru::format
