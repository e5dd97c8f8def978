#pragma once
// Private to the protocol codec: externally tagged enumerations, read byte by byte so that
// each refusal gets its own text, and the unit-only enumerations built on them.

#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include "core/error/error.h"
#include "core/format/record.h"
#include "core/json/json.h"
#include "engine_supervisor/protocol/fields.h"
#include "engine_supervisor/protocol/records.h"

namespace noru::engine_supervisor::protocol::detail {

using format::Shape;

struct Tag {
  std::size_t index = 0;
  bool has_content = false;  // the object form: the content follows, then close_tag
};

// Reads the variant name: a bare string (only a unit variant may be given so) or an object's
// one key and its colon. Any other value is "expected value".
Result<Tag> read_tag(json::Source& in, std::span<const std::string_view> names,
                     std::span<const Shape> shapes);
// The closing brace after the content of the object form; anything else is "expected value".
Status close_tag(json::Source& in);
// The content of a unit variant in the object form: exactly null.
Status read_unit_content(json::Source& in);

// A unit-only enumeration: "Name" or {"Name": null}; its index in `names`.
Result<std::size_t> read_unit_variant(json::Source& in, std::span<const std::string_view> names);

template <class E, std::size_t N>
Status read_unit_enum(json::Source& in, const std::array<std::string_view, N>& names, E& out) {
  out = static_cast<E>(NORU_TRY(read_unit_variant(in, names)));
  return {};
}

template <std::size_t N, class E>
std::string_view name_of(const std::array<std::string_view, N>& names, E value) {
  return names[static_cast<std::size_t>(value)];
}

// The error of a whole decode, as a peer's fault.
inline Error as_protocol(Error error) {
  error.kind = ErrorKind::Protocol;
  return error;
}

}  // namespace noru::engine_supervisor::protocol::detail

namespace noru::engine_supervisor::protocol {

// The JSON forms of the enumerations. The record fields find them, and the tagged unions'
// forms below, by argument-dependent lookup, which for the records the protocol shares with
// the engine binding looks in the binding's namespace: they are made visible there below.
Status read_value(json::Source& in, Backend& out);
void write_value(json::Sink& out, Backend value);
Status read_value(json::Source& in, Task& out);
void write_value(json::Sink& out, Task value);
Status read_value(json::Source& in, TimestampKind& out);
void write_value(json::Sink& out, TimestampKind value);
Status read_value(json::Source& in, Tristate& out);
void write_value(json::Sink& out, Tristate value);
Status read_value(json::Source& in, CommitPolicy& out);
void write_value(json::Sink& out, CommitPolicy value);
Status read_value(json::Source& in, DeviceType& out);
void write_value(json::Sink& out, DeviceType value);

// A tagged union by its table (fields.h): "Name" for a unit variant (or {"Name": null}),
// otherwise {"Name": content}, the content a struct variant's record or a newtype's value.
template <class T>
requires format::DescribedTagged<T> Status read_value(json::Source& in, T& out);
template <class T>
requires format::DescribedTagged<T>
void write_value(json::Sink& out, const T& value);

// ---- Template definitions ----

namespace detail {

template <class T, std::size_t I>
Status read_alternative(json::Source& in, bool has_content, T& out) {
  constexpr const auto& table = format::kTable<T>;
  using A = std::variant_alternative_t<I, std::decay_t<decltype(out.*(table.member))>>;
  A value{};
  if constexpr (table.shapes[I] == Shape::Unit) {
    if (has_content) NORU_TRY(read_unit_content(in));
  } else if constexpr (table.shapes[I] == Shape::Struct) {
    NORU_TRY(json::read_record(in, value, {.variant_of = table.name}));
  } else if constexpr (format::is_newtype<A>()) {
    Status st;
    format::for_each_field(format::kTable<A>, value, [&](const auto& f, auto& inner) {
      st = json::read_field(in, f, inner);
    });
    NORU_TRY(std::move(st));
  } else {
    NORU_TRY(json::read_value(in, value));
  }
  out.*(table.member) = std::move(value);
  return {};
}

template <class T, std::size_t... I>
Status read_alternative_at(json::Source& in, std::size_t index, bool has_content, T& out,
                           std::index_sequence<I...>) {
  constexpr Status (*kRead[])(json::Source&, bool, T&) = {&read_alternative<T, I>...};
  return kRead[index](in, has_content, out);
}

}  // namespace detail

template <class T>
requires format::DescribedTagged<T> Status read_value(json::Source& in, T& out) {
  constexpr const auto& table = format::kTable<T>;
  const detail::Tag tag = NORU_TRY(detail::read_tag(in, table.names, table.shapes));
  NORU_TRY(detail::read_alternative_at(in, tag.index, tag.has_content, out,
                                       std::make_index_sequence<table.names.size()>()));
  if (tag.has_content) return detail::close_tag(in);
  return {};
}

template <class T>
requires format::DescribedTagged<T>
void write_value(json::Sink& out, const T& value) {
  constexpr const auto& table = format::kTable<T>;
  const auto& held = value.*(table.member);
  std::visit(
      [&](const auto& alternative) {
        using A = std::decay_t<decltype(alternative)>;
        const std::size_t i = held.index();
        if (table.shapes[i] == Shape::Unit) {
          out.string(table.names[i]);
          return;
        }
        out.begin_object();
        out.key(table.names[i]);
        if constexpr (format::is_newtype<A>()) {
          format::for_each_field(format::kTable<A>, alternative, [&](const auto& f, const auto& v) {
            json::write_field(out, f, v);
          });
        } else if constexpr (format::DescribedRecord<A>) {
          json::write_record(out, alternative);
        }
        out.end_object();
      },
      held);
}

}  // namespace noru::engine_supervisor::protocol

namespace kelvano_binding {
using noru::engine_supervisor::protocol::read_value;
using noru::engine_supervisor::protocol::write_value;
}  // namespace kelvano_binding
