#pragma once
// What the request and reply decoder tests share: a table row holding a JSON text and the
// record it decodes to or the message it is refused with.

#include <string>
#include <string_view>
#include <variant>

#include <gtest/gtest.h>

#include "core/error/error.h"

namespace noru::engine_supervisor::protocol::cases {

// The decoder's message without the " at line …" position the JSON reader appends.
inline std::string without_position(const std::string& message) {
  const auto at = message.rfind(" at line ");
  return at == std::string::npos ? message : message.substr(0, at);
}

template <class Record>
struct DecodeCase {
  std::string_view name;
  std::string json;
  std::variant<Record, std::string> expected;  // the record, or the message without position
};

template <class Record, class Decode>
void check_decode(const DecodeCase<Record>& c, Decode decode) {
  SCOPED_TRACE(c.name);
  auto got = decode(c.json);
  if (const auto* want = std::get_if<Record>(&c.expected)) {
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(*got, *want);
  } else {
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::Protocol);
    EXPECT_EQ(without_position(got.error().message), std::get<std::string>(c.expected));
  }
}

// `depth` nested empty arrays.
inline std::string nested_arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') +
         std::string(static_cast<std::size_t>(depth), ']');
}

}  // namespace noru::engine_supervisor::protocol::cases
