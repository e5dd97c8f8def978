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
    return {name, member, required, absent, read, fn, show, omits_absent};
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
};

template <class F0, class... F>
constexpr Record<typename F0::Record, F0, F...> record(std::string_view name, F0 first, F... rest) {
  return {name, std::tuple{first, rest...}};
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

  // The internal form, for unions of Unit and Struct alternatives only.
  constexpr Tagged internally_tagged(std::string_view key) const {
    Tagged t = *this;
    t.tag = key;
    return t;
  }
};

template <class T, class V, std::size_t N>
constexpr Tagged<T, V, N> tagged(std::string_view name, V T::*member,
                                 const std::array<std::string_view, N>& names,
                                 const std::array<Shape, N>& shapes) {
  return {name, member, names, shapes};
}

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
