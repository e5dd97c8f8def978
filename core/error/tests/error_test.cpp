/*
 * Checks that results carry a value or an error, that wrapping stacks causes, that error codes
 * turn into the right words, and that NORU_TRY hands on a value or leaves the function with the
 * error. Small helpers around a port parser give NORU_TRY functions to return from. Some of them
 * add to a list of steps, which shows how far each call got before it left.
 */
#include "core/error/error.h"

#include <gtest/gtest.h>

namespace noru {
namespace {

Result<int> parse_port(std::string_view text) {
  if (text.empty()) return fail(ErrorKind::InvalidInput, "empty port");
  int port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return fail(ErrorKind::InvalidInput, "bad digit `{}` in port", c);
    // Each digit shifts the earlier ones up a place: "8080" goes through 8, 80, 808 and 8080. With
    // "80x" the loop has reached 80 when x ends it with an error.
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
  // The first call copies io, makes "cannot open noru.log" the message and "permission denied" its
  // cause. The second works on that temporary and puts the first context in front of the causes.
  Error outer = io.wrapped("cannot open noru.log").wrapped("log set-up failed");
  EXPECT_EQ(outer.kind, ErrorKind::Io);
  EXPECT_EQ(outer.message, "log set-up failed");
  EXPECT_EQ(outer.causes, (std::vector<std::string>{"cannot open noru.log", "permission denied"}));
}

Result<int> port_plus_one(std::string_view text) {
  const int port = NORU_TRY(parse_port(text));
  return port + 1;
}

Status check_port(std::string_view text, std::vector<std::string>& steps) {
  NORU_TRY(parse_port(text));
  // Reached only when the parse succeeded, so a failed check leaves no step.
  steps.push_back("checked");
  return {};
}

// A Status, given as a temporary or by name, passes through as a statement.
Status check_ports(std::string_view first, std::string_view second,
                   std::vector<std::string>& steps) {
  NORU_TRY(check_port(first, steps));
  const Status checked = check_port(second, steps);
  NORU_TRY(checked);
  steps.push_back("both");
  return {};
}

// Taken by reference so that the caller can look at the result afterwards and see that its text is
// still there.
Result<std::string> first_word(Result<std::string>& text) {
  // A named result is read, not moved from.
  std::string word = NORU_TRY(text);
  // Without a space find gives npos, and substr returns the whole text.
  return word.substr(0, word.find(' '));
}

// The expected words are those of the GNU C library. For a code it does not know they already hold
// the number, so the form with the number shows it twice.
TEST(OsErrorText, GivesTheWordsWithOrWithoutTheNumber) {
  const struct {
    int code;
    OsErrorForm form;
    std::string_view text;
  } cases[] = {
      {2, OsErrorForm::WithNumber, "No such file or directory (os error 2)"},
      {2, OsErrorForm::WordsOnly, "No such file or directory"},
      {11, OsErrorForm::WithNumber, "Resource temporarily unavailable (os error 11)"},
      {32, OsErrorForm::WordsOnly, "Broken pipe"},
      {0, OsErrorForm::WithNumber, "Success (os error 0)"},
      {-1, OsErrorForm::WithNumber, "Unknown error -1 (os error -1)"},
      {123456, OsErrorForm::WordsOnly, "Unknown error 123456"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    EXPECT_EQ(os_error_text(c.code, c.form), c.text);
  }
  // The form may be left out, and the number is then included.
  EXPECT_EQ(os_error_text(2), os_error_text(2, OsErrorForm::WithNumber));
}

TEST(Try, GivesTheValueOrReturnsTheError) {
  EXPECT_EQ(port_plus_one("79").value(), 80);
  EXPECT_EQ(port_plus_one("").error(), (Error{ErrorKind::InvalidInput, "empty port"}));

  std::vector<std::string> steps;
  EXPECT_TRUE(check_port("1", steps));
  EXPECT_EQ(check_port("x", steps).error().kind, ErrorKind::InvalidInput);
  // The one step comes from the call with "1"; the failed call added nothing.
  EXPECT_EQ(steps, std::vector<std::string>{"checked"});

  steps.clear();
  EXPECT_TRUE(check_ports("1", "2", steps));
  EXPECT_EQ(steps, (std::vector<std::string>{"checked", "checked", "both"}));
  steps.clear();
  EXPECT_EQ(check_ports("x", "2", steps).error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(check_ports("1", "x", steps).error().kind, ErrorKind::InvalidInput);
  // The call with "x" first leaves at once. The other adds "checked" for "1", then fails on "x"
  // before it can add "both".
  EXPECT_EQ(steps, std::vector<std::string>{"checked"});

  Result<std::string> named = std::string("hello world");
  EXPECT_EQ(first_word(named).value(), "hello");
  EXPECT_EQ(*named, "hello world");
}

}  // namespace
}  // namespace noru
