/*
 * Checks how arguments are quoted into a single Windows command line, comparing text and starting
 * no process. crt_parse models the C runtime's split; it is first tried on known examples and then
 * used to confirm that program_command_line gives back the arguments that went in. Batch command
 * lines are compared as text alone, because cmd.exe reads them by rules that crt_parse does not
 * model.
 */
#include "core/process/command_line.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace noru::windows_command_line {
namespace {

using Args = std::vector<std::string>;

// The C runtime's split of a command line into argv, as its documentation gives it: argv[0]
// runs to the first white space outside quotes, its quotes removed, with no escapes. In the
// arguments, 2n backslashes before a quote give n and the quote opens or closes quoted text;
// 2n+1 give n and a literal quote; backslashes before anything else are literal; inside quoted
// text a doubled quote gives one quote and the text stays quoted.
Args crt_parse(std::string_view line) {
  // Starts with one empty string, so even an empty line gives an argv[0].
  Args argv(1);
  std::size_t i = 0;
  bool quoted = false;
  for (; i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t')); ++i) {
    if (line[i] == '"') quoted = !quoted;
    else argv[0] += line[i];
  }
  for (;;) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i == line.size()) return argv;
    // An argument exists once a non-blank character is seen, so `""` yields an empty string, while
    // trailing blanks yield nothing.
    std::string arg;
    quoted = false;
    while (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) {
      // The run is counted first because its meaning depends on what follows. Three backslashes
      // and a quote give one backslash and a literal quote; four give two backslashes, and the
      // quote opens or closes.
      std::size_t backslashes = 0;
      while (i < line.size() && line[i] == '\\') ++backslashes, ++i;
      if (i < line.size() && line[i] == '"') {
        arg.append(backslashes / 2, '\\');
        if (backslashes % 2 == 1) {
          arg += '"';
        } else if (quoted && i + 1 < line.size() && line[i + 1] == '"') {
          // In `a"b"" c d` the doubled quote adds one quote and leaves the text quoted, so the
          // rest, blanks included, belongs to the same argument: `ab" c d`.
          arg += '"';
          ++i;
        } else {
          quoted = !quoted;
        }
        ++i;
      } else {
        arg.append(backslashes, '\\');
        if (i < line.size() && (quoted || (line[i] != ' ' && line[i] != '\t'))) arg += line[i++];
      }
    }
    argv.push_back(std::move(arg));
  }
}

TEST(WindowsCommandLine, TheParserFollowsTheDocumentedRules) {
  // The documentation's own examples, and the doubled quote inside quoted text.
  const struct {
    std::string_view line;
    Args argv;
  } cases[] = {
      {R"(p "a b c" d e)", {"p", "a b c", "d", "e"}},
      {R"(p "ab\"c" "\\" d)", {"p", "ab\"c", "\\", "d"}},
      {R"(p a\\\b d"e f"g h)", {"p", "a\\\\\\b", "de fg", "h"}},
      {R"(p a\\\"b c d)", {"p", "a\\\"b", "c", "d"}},
      {R"(p a\\\\"b c" d e)", {"p", "a\\\\b c", "d", "e"}},
      {R"(p a"b"" c d)", {"p", "ab\" c d"}},
      {R"("C:\Program Files\x.exe" a)", {"C:\\Program Files\\x.exe", "a"}},
      {"p \t ", {"p"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(crt_parse(c.line), c.argv);
  }
}

// The expected lines also fix the style: quotes appear where needed, and backslashes are doubled
// just before a quote. `C:\dir\` stays bare, but with a space in it the last backslash is doubled,
// or it would escape the closing quote.
TEST(WindowsCommandLine, ArgumentsRoundTripThroughTheCRuntimesParser) {
  const struct {
    Args args;
    std::string line;  // after the program
  } cases[] = {
      {{"plain", "two words", ""}, R"(plain "two words" "")"},
      {{"tab\there", "say \"hi\""}, "\"tab\there\" \"say \\\"hi\\\"\""},
      {{R"(C:\dir\)", R"(C:\dir with space\)"}, R"(C:\dir\ "C:\dir with space\\")"},
      {{R"(a\"b)", R"(\\"")", R"(\)"}, R"("a\\\"b" "\\\\\"\"" \)"},
      {{"\"", "\"\"", " ", "\\ \\"}, R"("\"" "\"\"" " " "\ \\")"},
      {{"new\nline", "v\vtab", "ünï cödé"}, "\"new\nline\" \"v\vtab\" \"ünï cödé\""},
      {{}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    auto line = program_command_line(R"(C:\Program Files\noru\noru.exe)", c.args);
    ASSERT_TRUE(line.has_value());
    const std::string program = R"("C:\Program Files\noru\noru.exe")";
    // Without arguments no blank may follow the program.
    EXPECT_EQ(*line, c.args.empty() ? program : program + " " + c.line);
    Args want{R"(C:\Program Files\noru\noru.exe)"};
    want.insert(want.end(), c.args.begin(), c.args.end());
    EXPECT_EQ(crt_parse(*line), want);
  }
  // The program's part of the line has no escapes, so a quote in it cannot be expressed and is
  // refused.
  EXPECT_EQ(program_command_line("a\"b.exe", {}).error().kind, ErrorKind::InvalidInput);
}

// spawn decides by this answer whether cmd.exe is needed. Case is ignored and the last extension
// counts; trailing dots and blanks are skipped, since Windows drops them from file names.
TEST(WindowsCommandLine, BatchFilesAreKnownByTheirExtension) {
  const struct {
    std::string_view program;
    bool is_batch;
  } cases[] = {
      {R"(C:\s\paste.bat)", true},
      {"PASTE.CMD", true},
      {"x.Bat. . ", true},
      {"paste.exe", false},
      {"bat", false},
      {".bat.exe", false},
      {"cmd", false},
      {"a.batch", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program);
    EXPECT_EQ(is_batch_file(c.program), c.is_batch);
  }
}

// Quoting is broader than for programs: an argument stays bare only if it is made of plain
// characters, so `ü`, `&` and a trailing backslash each bring quotes. Inside them trailing
// backslashes are doubled, two becoming four.
TEST(WindowsCommandLine, BatchArgumentsAreQuotedForCmd) {
  const struct {
    Args args;
    std::string rest;  // after the script
  } cases[] = {
      {{}, ""},
      {{"plain", "C:\\a\\b.txt", "-x", "a+b@c#d$e*f?g:h_"},
       R"( plain C:\a\b.txt -x a+b@c#d$e*f?g:h_)"},
      {{"", "two words", "tab\tin"}, " \"\" \"two words\" \"tab\tin\""},
      {{"a&b|c", "<in>out", "(x)", "^caret", "semi;colon", "com,ma", "eq=ual"},
       R"c( "a&b|c" "<in>out" "(x)" "^caret" "semi;colon" "com,ma" "eq=ual")c"},
      {{R"(C:\dir\)", R"(a\b)", R"(a\\)"}, R"( "C:\dir\\" a\b "a\\\\")"},
      {{"ünï"}, " \"ünï\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rest);
    auto line = batch_command_line(R"(C:\scripts\paste.bat)", c.args);
    ASSERT_TRUE(line.has_value()) << line.error().message;
    // The outer pair of quotes is for cmd.exe, which strips the first and last quote after /c and
    // so leaves those of the script and the arguments whole. /v:OFF keeps '!' from expanding
    // variables.
    EXPECT_EQ(*line, R"(cmd.exe /d /e:ON /v:OFF /c ""C:\scripts\paste.bat")" + c.rest + "\"");
  }
}

// Quotes do not stop cmd.exe from expanding %PATH%, and a line feed ends the command, so such text
// is refused instead of quoted. The script path is held to rules of its own, and a bad argument is
// caught after a good one too.
TEST(WindowsCommandLine, BatchRefusesWhatCmdWouldExpandOrSplit) {
  const struct {
    std::string_view name;
    std::string script;
    Args args;
  } cases[] = {
      {"percent", "s.bat", {"100%"}},
      {"variable", "s.bat", {"%PATH%"}},
      {"exclamation", "s.bat", {"!x!"}},
      {"quote", "s.bat", {"say \"hi\""}},
      {"line feed", "s.bat", {"a\nb"}},
      {"carriage return", "s.bat", {"a\rb"}},
      {"NUL", "s.bat", {std::string("a\0b", 3)}},
      {"other control", "s.bat", {"a\x1a"}},
      {"later argument", "s.bat", {"fine", "50%"}},
      {"percent in path", R"(C:\100%\s.bat)", {}},
      {"quote in path", "C:\\\"\\s.bat", {}},
      {"trailing backslash in path", "C:\\s.bat\\", {}},
      {"empty path", "", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto line = batch_command_line(c.script, c.args);
    // A wrongly accepted line is printed, and the assertion stops the test before `error()` is
    // read from a result that holds a value.
    ASSERT_FALSE(line.has_value()) << *line;
    EXPECT_EQ(line.error().kind, ErrorKind::InvalidInput);
  }
}

}  // namespace
}  // namespace noru::windows_command_line
