// The external paste script, with real scripts.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clipboard/paste.h"
#include "core/clock/fake_clock.h"
#include "noru_test/eventually.h"
#include "noru_test/temp_dir.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_script;

// Gone, or a zombie nobody reaped yet: either way no longer running.
bool has_ended(const std::string& pid) {
  // An empty read counts as ended, since the process directory under /proc disappears once the
  // process is reaped.
  const std::string stat = read_file("/proc/" + pid + "/stat");
  if (stat.empty()) return true;
  // The process name sits in parentheses and may itself contain ") ", so the search runs from the
  // right. In "42 (sleep) Z 1" the match is at index 9 and the state letter two further on, at 11.
  const auto end_of_name = stat.rfind(") ");
  return end_of_name != std::string::npos && stat[end_of_name + 2] == 'Z';
}

// Scripts live in a fresh temporary directory, and the fake clock keeps the script limit from
// passing until a test advances it.
class ExternalScript : public ::testing::Test {
 protected:
  InputResult run(const std::optional<std::string>& path, const std::string& text) {
    return paste_via_external_script(path, text, clock);
  }
  std::string script(const std::string& name, const std::string& body) {
    write_script(dir / name, body);
    return (dir / name).string();
  }

  TempDir dir;
  FakeClock clock;
};

TEST_F(ExternalScript, GetsTheTextAsItsOneArgument) {
  // The script writes beside itself through $0, so the test can read back both the argument count
  // and the exact bytes.
  const std::string path = script("paste.sh",
                                  "printf '%s' \"$#\" > \"$0.count\"\n"
                                  "printf '%s' \"$1\" > \"$0.arg\"");
  // Quotes, substitutions, separators, a newline and a trailing space: a shell parsing this text,
  // or a trim, would change the count or the bytes.
  const std::string text = "it's \"$(whoami)\" `id` ; rm -rf ~ | & > %PATH% !x\n\ttab ";
  ASSERT_TRUE(run(path, text));
  EXPECT_EQ(read_file(path + ".count"), "1");
  EXPECT_EQ(read_file(path + ".arg"), text);
}

TEST_F(ExternalScript, RefusesOrReportsWhatItCannotRun) {
  fs::create_directories(dir / "folder");
  const std::string bat = script("paste.bat", "exit 0");
  // Windows ignores trailing dots and spaces in a file name, so this still names a batch file; the
  // upper case checks that the extension is compared without regard to case.
  const std::string cmd = script("PASTE.CMD. ", "exit 0");
  const std::string failing = script("fails.sh", "exit 3");
  // This script would succeed, so the failure in its row can come from nothing but the NUL in the
  // text.
  const std::string ok = script("ok.sh", "exit 0");
  const std::string missing = (dir / "missing.sh").string();
  const std::string folder = (dir / "folder").string();
  const struct {
    const char* name;
    std::optional<std::string> path;
    std::string text;
    std::string error;
  } cases[] = {
      {"no path", std::nullopt, "t", "External script path is not configured"},
      {"empty path", "", "t", "External script path is not configured"},
      {"missing", missing, "t",
       "Failed to execute external script '" + missing + "': not a regular file"},
      {"a folder", folder, "t",
       "Failed to execute external script '" + folder + "': not a regular file"},
      {"a batch file", bat, "t",
       "Failed to execute external script '" + bat +
           "': a batch file cannot receive the text safely"},
      {"a command file", cmd, "t",
       "Failed to execute external script '" + cmd +
           "': a batch file cannot receive the text safely"},
      {"exit 3", failing, "t", "External script '" + failing + "' failed with exit code 3"},
      // Cut at the NUL, the text would reach the script as something else.
      {"a NUL in the text", ok, std::string("a\0b", 3),
       "Failed to execute external script '" + ok + "': argument contains a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = run(c.path, c.text);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error(), c.error);
  }
}

TEST_F(ExternalScript, AScriptThatNeverEndsIsKilledWithWhatItStarted) {
  // The script starts a background child, records its pid and then waits on it. Killing the script
  // alone would leave that child running.
  const std::string path = script("hangs.sh", "sleep 1000 &\necho $! > \"$0.child\"\nwait");
  std::optional<InputResult> got;
  std::thread paste([&] { got = run(path, "t"); });
  // The run must already be waiting on the fake clock before time moves, or its deadline could be
  // counted from the advanced time and never be reached.
  clock.wait_for_waiters(1);
  // The newline shows that echo has written the whole pid; without this wait the kill could come
  // before the child was recorded.
  ASSERT_TRUE(test_support::eventually([&] { return read_file(path + ".child").ends_with("\n"); }));
  clock.advance(kExternalScriptLimit);
  paste.join();
  ASSERT_FALSE(got->has_value());
  EXPECT_EQ(got->error(), "External script '" + path + "' timed out after 120s");
  std::string child = read_file(path + ".child");
  child.pop_back();
  // The end of the child is polled for, because a killed process does not vanish at the instant
  // the paste returns.
  EXPECT_TRUE(test_support::eventually([&] { return has_ended(child); }));
}

}  // namespace
}  // namespace noru
