#pragma once
// The debug forms of values, for log lines and error texts: records as `Name { a: 1, b: "x" }`
// with their fields in declaration order (from their field table, record.h), optionals as
// `Some(v)` / `None`, lists `[a, b]`, maps `{"k": v}`, enumerations by the name their
// `debug_name(value)` gives (found by argument-dependent lookup), tagged unions as `Ok`,
// `Loaded(v)` or `Hello { ... }`, floats in their shortest round-trip form, durations as
// `12.5ms`. A type with a form of its own offers `show_debug(std::string&, const T&)` beside
// it. Pure functions, safe from any thread; only the standard library and fmt here, so the
// Windows-facing libraries can use it.

#include <chrono>
#include <cstddef>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include <fmt/format.h>

#include "core/format/format.h"
#include "core/format/record.h"

namespace noru::format {

// `text` in double quotes: \" \\ \t \r \n \0, the other C0 controls, DEL and the C1 controls
// (U+0080..U+009F) as \u{1b}; every other byte as it is, so invalid UTF-8 passes unchanged.
void append_quoted(std::string& out, std::string_view text);
std::string quoted(std::string_view text);
// `text` escaped as between those quotes, but a double quote as it is: for plain text on a line
// of its own, where a control character would break the line or reach the terminal.
std::string escaped(std::string_view text);

// The shortest digits that read back, ".0" on whole values, in exponent form below 1e-4 and
// from 1e16 on ("5e-5", "1e16"); NaN, inf and -inf by name.
void append_float(std::string& out, float value);
void append_float(std::string& out, double value);

template <class T>
void append_debug(std::string& out, const T& value);

template <class T>
std::string debug_text(const T& value) {
  std::string out;
  append_debug(out, value);
  return out;
}

// `Name { a: 1, b: 2 }` one field at a time, for a value that has no field table (an error
// class read through its accessors).
class StructForm {
 public:
  StructForm(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  ~StructForm() { out_ += " }"; }
  StructForm(const StructForm&) = delete;
  StructForm& operator=(const StructForm&) = delete;

  template <class V>
  StructForm& operator()(std::string_view name, const V& value) {
    next(name);
    append_debug(out_, value);
    return *this;
  }
  // The field's name and separator; the caller appends its value.
  std::string& next(std::string_view name) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    return out_;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

// ---- Template definitions ----

namespace detail {

template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsDuration : std::false_type {};
template <class R, class P>
struct IsDuration<std::chrono::duration<R, P>> : std::true_type {};

template <class T>
concept Range = requires(const T& t) {
  std::begin(t);
  std::end(t);
};
template <class T>
concept MapRange = Range<T> && requires(const T& t) {
  std::begin(t)->first;
  std::begin(t)->second;
};

template <class R, class T>
void append_fields(std::string& out, std::string_view name, const R& table, const T& record) {
  StructForm form(out, name);
  for_each_field(table, record, [&](const auto& f, const auto& value) {
    std::string& to = form.next(f.name);
    if (f.show != nullptr) {
      f.show(to, value);
    } else {
      append_debug(to, value);
    }
  });
}

template <class D, class T>
void append_tagged(std::string& out, const D& table, const T& value) {
  const auto& held = value.*(table.member);
  std::visit(
      [&](const auto& alternative) {
        using A = std::decay_t<decltype(alternative)>;
        const std::size_t i = held.index();
        const std::string_view name = table.names[i];
        if (table.shapes[i] == Shape::Unit) {
          out += name;
        } else if (table.shapes[i] == Shape::Struct) {
          if constexpr (DescribedRecord<A>) append_fields(out, name, kTable<A>, alternative);
        } else {
          out += name;
          out += '(';
          if constexpr (is_newtype<A>()) {
            for_each_field(kTable<A>, alternative,
                           [&](const auto&, const auto& inner) { append_debug(out, inner); });
          } else if constexpr (!std::is_empty_v<A>) {
            append_debug(out, alternative);
          }
          out += ')';
        }
      },
      held);
}

}  // namespace detail

template <class T>
void append_debug(std::string& out, const T& value) {
  if constexpr (requires { show_debug(out, value); }) {
    show_debug(out, value);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += value ? "true" : "false";
  } else if constexpr (std::is_enum_v<T>) {
    if constexpr (requires { debug_name(value); }) {
      out += debug_name(value);
    } else {  // a field that shows its enumeration itself
      fmt::format_to(std::back_inserter(out), "{}", static_cast<std::underlying_type_t<T>>(value));
    }
  } else if constexpr (std::is_integral_v<T>) {
    fmt::format_to(std::back_inserter(out), "{}", value);
  } else if constexpr (std::is_floating_point_v<T>) {
    append_float(out, value);
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    append_quoted(out, value);
  } else if constexpr (detail::IsDuration<T>::value) {
    out += duration_compact(std::chrono::duration_cast<std::chrono::nanoseconds>(value));
  } else if constexpr (detail::IsOptional<T>::value) {
    if (!value) {
      out += "None";
    } else {
      out += "Some(";
      append_debug(out, *value);
      out += ')';
    }
  } else if constexpr (DescribedTagged<T>) {
    detail::append_tagged(out, kTable<T>, value);
  } else if constexpr (DescribedRecord<T>) {
    detail::append_fields(out, kTable<T>.name, kTable<T>, value);
  } else if constexpr (detail::MapRange<T>) {
    out += '{';
    bool first = true;
    for (const auto& [key, entry] : value) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, key);
      out += ": ";
      append_debug(out, entry);
    }
    out += '}';
  } else {
    static_assert(detail::Range<T>, "no debug form for this type");
    out += '[';
    bool first = true;
    for (const auto& entry : value) {
      if (!first) out += ", ";
      first = false;
      append_debug(out, entry);
    }
    out += ']';
  }
}

}  // namespace noru::format
