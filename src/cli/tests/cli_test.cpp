/*
 * Runs the command line parser on literal argument lists and checks which of its three results
 * comes back. Accepted lines are compared as whole CliArgs values, so a field set by mistake fails
 * as well as one left unset. Refused lines and the help are checked by parts of their text, and
 * the last test covers the choice of headless mode on hand-made values.
 */
#include "cli/cli.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace noru {
namespace {

using testing::HasSubstr;
using testing::StartsWith;

// Puts a program path in front, as the parser skips the first element. Its file name is where
// "noru" in the expected usage line comes from.
CliParse parse(std::vector<std::string> args) {
  args.insert(args.begin(), "/opt/noru/noru");
  return parse_cli_args(args);
}

// An empty list still holds the program path here, so this covers a start without arguments, not
// an empty argv.
TEST(ParseCliArgs, EmptyCommandLineIsAllDefaults) {
  auto got = parse({});
  ASSERT_TRUE(std::holds_alternative<CliArgs>(got));
  EXPECT_EQ(std::get<CliArgs>(got), CliArgs{});
  EXPECT_FALSE(is_headless(std::get<CliArgs>(got)));
}

TEST(ParseCliArgs, AcceptsValuesAndFlags) {
  // Each case names the fields it expects to change; the others keep their defaults and are
  // compared too. Zero and the largest 64-bit number mark the ends of the accepted range, and the
  // values that begin with "-" pass because "=" attaches them.
  const struct {
    std::string_view name;
    std::vector<std::string> args;
    CliArgs want;
  } cases[] = {
      {"plus sign", {"--repeat", "+3"}, CliArgs{.repeat = 3}},
      {"zero", {"--repeat=0"}, CliArgs{.repeat = 0}},
      {"device zero", {"--device-index", "0"}, CliArgs{.device_index = 0}},
      {"u64 max", {"--device-index=18446744073709551615"}, CliArgs{.device_index = UINT64_MAX}},
      {"short path", {"-f", "x.wav"}, CliArgs{.transcribe_file = "x.wav"}},
      {"long path with =", {"--transcribe-file=x.wav"}, CliArgs{.transcribe_file = "x.wav"}},
      {"short path with =", {"-f=-odd.wav"}, CliArgs{.transcribe_file = "-odd.wav"}},
      {"path not UTF-8", {"-f", "\xff.wav"}, CliArgs{.transcribe_file = "\xff.wav"}},
      {"value with - after =", {"--model=-x"}, CliArgs{.model = "-x"}},
      {"all headless",
       {"--list-devices", "--list-models", "-f", "a.wav"},
       CliArgs{.transcribe_file = "a.wav", .list_devices = true, .list_models = true}},
      {"every flag",
       {"--json", "--cancel", "--debug", "--no-tray", "--start-hidden", "--toggle-transcription",
        "--toggle-post-process"},
       CliArgs{true, true, true, true, true, true, {}, {}, {}, false, false, {}, true}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse(c.args);
    // The streamed message is evaluated when the assertion fails, so the error is not fetched from
    // a variant that holds CliArgs.
    ASSERT_TRUE(std::holds_alternative<CliArgs>(got)) << std::get<CliUsageError>(got).text;
    EXPECT_EQ(std::get<CliArgs>(got), c.want);
  }
}

TEST(ParseCliArgs, RefusesMalformedCommandLines) {
  // The messages are fragments, long enough to tell which check refused the line. "--repeat -3"
  // lacks a value because the dash stops it from being taken, while "--repeat=-3" has one that is
  // no number. "\xc3(" is invalid UTF-8 because 0xC3 needs a continuation byte after it. With two
  // unknown arguments the first is the one reported.
  const struct {
    std::vector<std::string> args;
    std::string_view message;
  } cases[] = {
      {{"--repeat", "-3"}, "a value is required for '--repeat <N>' but none was supplied"},
      {{"--repeat=-3"}, "invalid value '-3' for '--repeat <N>'"},
      {{"--repeat", "3.0"}, "invalid value '3.0' for '--repeat <N>'"},
      {{"--repeat="}, "invalid value '' for '--repeat <N>'"},
      {{"--repeat=+"}, "invalid value '+' for '--repeat <N>'"},
      {{"--repeat", " 3"}, "invalid value ' 3' for '--repeat <N>'"},
      {{"--device-index=18446744073709551616"}, "invalid value '18446744073709551616'"},
      {{"--model"}, "a value is required for '--model <MODEL>' but none was supplied"},
      {{"--model", "-x"}, "a value is required for '--model <MODEL>'"},
      {{"--model", "\xc3("}, "invalid UTF-8 was detected in the value for '--model <MODEL>'"},
      {{"--debug", "--debug"}, "the argument '--debug' cannot be used multiple times"},
      {{"-f", "a", "--transcribe-file", "b"},
       "the argument '--transcribe-file <WAV>' cannot be used multiple times"},
      {{"--json=true"}, "unexpected value 'true' for '--json' found"},
      {{"--version"}, "unexpected argument '--version' found"},
      {{"file.wav"}, "unexpected argument 'file.wav' found"},
      {{"-x"}, "unexpected argument '-x' found"},
      {{"-fx.wav"}, "unexpected argument '-fx.wav' found"},
      {{"--cpu-only", "--transcribe-worker"}, "unexpected argument '--cpu-only' found"},
      {{"--TRANSCRIBE-WORKER"}, "unexpected argument '--TRANSCRIBE-WORKER' found"},
      {{"--transcribe-worker=x"}, "unexpected argument '--transcribe-worker=x' found"},
      {{"--"}, "unexpected argument '--' found"},
  };
  for (const auto& c : cases) {
    // The first argument labels the case, so several cases can share a label; the message in the
    // failure tells them apart.
    SCOPED_TRACE(c.args.front());
    auto got = parse(c.args);
    ASSERT_TRUE(std::holds_alternative<CliUsageError>(got));
    const auto& text = std::get<CliUsageError>(got).text;
    EXPECT_THAT(text, StartsWith("error: "));
    EXPECT_THAT(text, HasSubstr(c.message));
    // The usage line belongs to each refusal, whichever check produced it.
    EXPECT_THAT(text, HasSubstr("Usage: noru [OPTIONS]"));
  }
}

TEST(ParseCliArgs, HelpListsTheArgumentsInOrder) {
  // The second list shows that help still wins after a valid argument has been stored.
  for (auto args : std::vector<std::vector<std::string>>{{"-h"}, {"--debug", "--help"}}) {
    auto got = parse(args);
    ASSERT_TRUE(std::holds_alternative<CliHelp>(got));
    const std::string& text = std::get<CliHelp>(got).text;
    EXPECT_THAT(text, StartsWith("Noru - Speech to Text\n\nUsage: noru [OPTIONS]\n"));
    // Each search begins where the last match ended, so an entry that appears only earlier in the
    // text is not found and fails.
    std::size_t at = 0;
    for (std::string_view entry :
         {"--start-hidden", "--no-tray", "--toggle-transcription", "--toggle-post-process",
          "--cancel", "--debug", "-f, --transcribe-file <WAV>", "--model <MODEL>",
          "--device-index <N>", "--list-devices", "--list-models", "--repeat <N>", "--json",
          "-h, --help"}) {
      auto found = text.find(entry, at);
      ASSERT_NE(found, std::string::npos) << entry;
      at = found + entry.size();
    }
    // Guards the dash in the description: it must come through the formatting as the same UTF-8
    // bytes.
    EXPECT_THAT(text, HasSubstr("as the app \u2014 no mic, no silence removal"));
  }
}

// The last case sets the options that go with a transcription but no command, so it must not count
// as headless.
TEST(IsHeadless, OnlyTheOneShotCommands) {
  EXPECT_TRUE(is_headless(CliArgs{.list_devices = true}));
  EXPECT_TRUE(is_headless(CliArgs{.list_models = true}));
  EXPECT_TRUE(is_headless(CliArgs{.transcribe_file = "a.wav"}));
  EXPECT_FALSE(is_headless(CliArgs{.model = "base", .repeat = 2, .json = true}));
}

}  // namespace
}  // namespace noru
