/*
 * Runs real shell scripts as the transcription hook and checks the text that comes back, what is
 * logged and whether the process is gone. The fixture builds an app over a temporary data folder
 * and a controlled clock, and each test writes its script to the hook path before calling run.
 * Tests of a blocked program go through run_blocked, which acts only after the hook waits on the
 * clock and the script has reported its pid. Time limits pass by advancing that clock, not by
 * waiting them out.
 */
#include "transcription_hook/transcription_hook.h"

#include <signal.h>
#include <sys/types.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/utf/utf.h"
#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "shell/testing/control.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_script;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr std::string_view kFailed =
    "ERROR noru_app_lib::transcription_hook Transcription hook failed, using original text: ";

class TranscriptionHook : public ::testing::Test {
 protected:
  // Without a data folder app_data_dir stays unset, which the derived fixture below uses.
  explicit TranscriptionHook(bool has_data_dir = true) {
    shell::Builder builder;
    shell::ShellPaths paths;
    if (has_data_dir) paths.app_data_dir = dir.path();
    builder.paths(std::move(paths));
    app.emplace(control.build(builder).value());
  }

  fs::path hook() const { return dir / "hooks" / "transcription"; }
  std::string run(std::string text, std::stop_token stop = {}) {
    // The five seconds are the limit that the timeout test advances the clock by.
    return run_transcription_hook(app->handle(), std::move(text), stop, std::chrono::seconds(5));
  }
  // Where the scripts below write their pid.
  fs::path pid_file() const { return hook().string() + ".pid"; }
  // Whether the process whose pid the hook wrote is gone (killed and reaped).
  bool is_gone() const {
    const pid_t id = std::stoi(read_file(pid_file()));
    // Signal 0 delivers nothing and only tests whether the pid exists. A killed child that was not
    // yet reaped still has its pid, so ESRCH shows that it was reaped as well.
    return ::kill(id, 0) != 0 && errno == ESRCH;
  }
  // Runs the hook on a thread, waits until it is blocked on the clock and the program has
  // written its pid, then does `act`.
  template <class Act>
  std::string run_blocked(std::string text, std::stop_source& stop, Act act) {
    std::string got;
    // A pid left by an earlier run would end the wait below too soon.
    fs::remove(pid_file());
    std::thread runner([&] { got = run(text, stop.get_token()); });
    control.clock().wait_for_waiters(1);
    // The line feed comes last in what echo writes, so its presence means the number is complete.
    // This is an EXPECT because an early return would destroy a joinable thread and terminate the
    // test program.
    EXPECT_TRUE(test_support::eventually([&] { return read_file(pid_file()).ends_with("\n"); }));
    act();
    runner.join();
    return got;
  }

  // Members are destroyed in reverse order, so the app goes before the control that built it, and
  // the folder goes last.
  TempDir dir;
  LogCapture logs;
  shell::testing::Control control;
  std::optional<shell::App> app;
};

TEST_F(TranscriptionHook, ReplacesTheTextWithTheOutputLessOneLineFeed) {
  // At 262144 bytes this exceeds the usual 64 KiB pipe on Linux. Together with a script that
  // writes 1 MiB before reading, it would deadlock a caller that sends all its input before it
  // reads any output.
  const std::string big_input(256 * 1024, 'i');
  const struct {
    const char* name;
    std::string script;
    std::string text;
    std::string want;
  } cases[] = {
      {"capitals", "printf '%s\\n' \"$(tr a-z A-Z)\"", "hello world", "HELLO WORLD"},
      {"carriage return stays", "cat; printf '\\r\\n'", "hello", "hello\r"},
      {"two line feeds", "cat; printf '\\n\\n'", "hello", "hello\n"},
      {"nothing", "cat >/dev/null", "hello", ""},
      {"invalid UTF-8", "cat >/dev/null; printf 'a\\377b\\342\\202'", "x",
       "a\xEF\xBF\xBD"
       "b\xEF\xBF\xBD"},
      {"exact bytes in", "od -An -tx1 | tr -d ' \\n'", "a\tb\n", "6109620a"},
      // Writes far more than a pipe holds before it reads a text larger than a pipe holds.
      {"much output before the input", "head -c 1048576 /dev/zero | tr '\\0' o; cat", big_input,
       std::string(1048576, 'o') + big_input},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_script(hook(), c.script);
    const std::string got = run(c.text);
    EXPECT_EQ(got.size(), c.want.size());
    // Large texts are compared through a bool, so a mismatch does not print more than a megabyte;
    // the size check above still gives the numbers.
    if (c.want.size() < 100) EXPECT_EQ(got, c.want);
    else EXPECT_TRUE(got == c.want);
  }
  EXPECT_THAT(logs.lines(), IsEmpty());
}

TEST_F(TranscriptionHook, FailuresLeaveTheTextAndAreLogged) {
  const struct {
    const char* name;
    std::string script;
    std::string logged;
  } cases[] = {
      {"exit 2", "cat >/dev/null; printf '  \\n bad thing \\t\\n' >&2; exit 2",
       "exited with exit code: 2: bad thing"},
      {"output past 16 MiB", "cat >/dev/null; head -c 17000000 /dev/zero",
       "standard output is larger than 16 MiB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh capture for each case lets ElementsAre demand exactly one line. The first case also
    // shows that white space around the standard error text is trimmed, and the second writes
    // 17000000 bytes against a limit of 16777216.
    LogCapture seen;
    write_script(hook(), c.script);
    EXPECT_EQ(run("keep me"), "keep me");
    EXPECT_THAT(seen.lines(), ElementsAre(std::string(kFailed) + c.logged));
  }

  // A long standard error is logged in part, cut between characters.
  LogCapture seen;
  // The loop writes a two-byte character 3000 times, 6000 bytes in all.
  write_script(hook(),
               "cat >/dev/null; i=0; while [ $i -lt 3000 ]; do printf '\\303\\251'; "
               "i=$((i+1)); done >&2; exit 1");
  EXPECT_EQ(run("keep me"), "keep me");
  // These two are ASSERTs because the code after them indexes the first line and subtracts the
  // prefix length from an unsigned size.
  ASSERT_EQ(seen.lines().size(), 1u);
  const std::string line = seen.lines()[0];
  const std::string prefix = std::string(kFailed) + "exited with exit code: 1: ";
  ASSERT_EQ(line.substr(0, prefix.size()), prefix);
  // The cut text fills the limit exactly and is still valid UTF-8, which fits two-byte characters
  // only if the limit is even.
  EXPECT_EQ(line.size() - prefix.size(), kMaxLoggedHookErrorBytes);
  EXPECT_TRUE(utf::is_valid_utf8(line));
}

TEST_F(TranscriptionHook, AProgramThatNeverEndsIsKilledAtTheLimit) {
  // The script's $0 is its own path, so the file is the one pid_file names. exec keeps the shell's
  // pid, which makes the recorded pid that of sleep itself.
  write_script(hook(), "echo $$ > \"$0.pid\"; exec sleep 1000");
  std::stop_source stop;
  const std::string got =
      run_blocked("keep me", stop, [&] { control.clock().advance(std::chrono::seconds(5)); });
  EXPECT_EQ(got, "keep me");
  EXPECT_THAT(logs.lines(), ElementsAre(std::string(kFailed) + "timed out"));
  EXPECT_TRUE(is_gone());

  // One that closed its outputs is waited for, and killed, all the same.
  write_script(hook(), "echo $$ > \"$0.pid\"; exec >&- 2>&-; exec sleep 1000");
  // Here the end of both outputs comes long before the end of the program, so it must not be taken
  // for an exit.
  EXPECT_EQ(run_blocked("keep me", stop, [&] { control.clock().advance(std::chrono::seconds(5)); }),
            "keep me");
  // The fixture's capture spans both runs, hence two.
  EXPECT_EQ(logs.count("timed out"), 2u);
  EXPECT_TRUE(is_gone());
}

TEST_F(TranscriptionHook, AStopKillsTheProgramQuietly) {
  // The program's own child holds its output open: the stop ends both.
  write_script(hook(), "echo $$ > \"$0.pid\"; sleep 1000");
  std::stop_source stop;
  // Without exec the shell stays as the parent of sleep. Killing the shell alone would leave the
  // output open for up to 1000 seconds, so the run returning shows that the child does not hold it
  // up.
  EXPECT_EQ(run_blocked("keep me", stop, [&] { stop.request_stop(); }), "keep me");
  EXPECT_THAT(logs.lines(), IsEmpty());
  EXPECT_TRUE(is_gone());
}

TEST_F(TranscriptionHook, WithoutAHookFileTheTextPassesQuietly) {
  // The script creates this file, so it tells whether the program ran even when the returned text
  // would not.
  const fs::path marker = dir / "ran";
  EXPECT_EQ(run("no hooks folder"), "no hooks folder");

  // This puts a folder where the hook file would be and creates its parent for the links that
  // follow.
  fs::create_directories(hook());
  EXPECT_EQ(run("a folder"), "a folder");
  fs::remove(hook());

  // Followed to a regular file, a link runs.
  write_script(dir / "real-hook", "touch \"" + marker.string() + "\"; echo linked");
  fs::create_symlink(dir / "real-hook", hook());
  EXPECT_EQ(run(""), "");  // not even looked at
  EXPECT_FALSE(fs::exists(marker));
  EXPECT_EQ(run("text"), "linked");
  EXPECT_TRUE(fs::exists(marker));

  // Removing a link leaves its target, so the next link is given a target that does not exist.
  fs::remove(hook());
  fs::create_symlink(dir / "nowhere", hook());
  EXPECT_EQ(run("a dangling link"), "a dangling link");
  EXPECT_THAT(logs.lines(), IsEmpty());
}

class TranscriptionHookWithoutDataDir : public TranscriptionHook {
 protected:
  TranscriptionHookWithoutDataDir() : TranscriptionHook(false) {}
};

TEST_F(TranscriptionHookWithoutDataDir, PassesTheTextQuietly) {
  EXPECT_EQ(run("no folder"), "no folder");
  EXPECT_THAT(logs.lines(), IsEmpty());
}

}  // namespace
}  // namespace noru
