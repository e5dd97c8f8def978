#include "core/error/error.h"

#include <gtest/gtest.h>

namespace noru {
namespace {

Result<int> parse_port(std::string_view text) {
  if (text.empty()) return fail(ErrorKind::InvalidInput, "empty port");
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail(ErrorKind::InvalidInput, "bad digit `{}` in port", c);
    port = port * 10 + (c - '0');
  }
  return port;
}

TEST(Result, CarriesValueOrKindAndMessage) {
  EXPECT_EQ(parse_port("8080").value(), 8080);
  auto bad = parse_port("80x");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), (Error{ErrorKind::InvalidInput, "bad digit `x` in port"}));
  EXPECT_EQ(kind_name(bad.error().kind), "invalid input");
}

TEST(Error, WrappedKeepsKindAndStacksCauses) {
  Error io{ErrorKind::Io, "permission denied"};
  Error outer = io.wrapped("cannot open noru.log").wrapped("log set-up failed");
  EXPECT_EQ(outer.kind, ErrorKind::Io);
  EXPECT_EQ(outer.message, "log set-up failed");
  EXPECT_EQ(outer.causes, (std::vector<std::string>{"cannot open noru.log", "permission denied"}));
}

}  // namespace
}  // namespace noru
