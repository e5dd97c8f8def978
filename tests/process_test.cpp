// The built executable, run as a child process: exit statuses, streams, and the
// once-per-process portable decision.

#include <sys/wait.h>

#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/temp_dir.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs `exe` with `args` in a clean environment holding only `env`, from `dir`.
Outcome run_noru(const fs::path& exe, const std::string& args, const TempDir& dir,
                 const std::string& env = "") {
  const fs::path out = dir / "stdout.txt";
  const fs::path err = dir / "stderr.txt";
  const std::string command = fmt::format(
      "cd '{}' && env -i PATH=/usr/bin:/bin HOME='{}' {} '{}' {} >'{}' 2>'{}' </dev/null",
      dir.path().string(), (dir / "home").string(), env, exe.string(), args, out.string(),
      err.string());
  const int raw = std::system(command.c_str());
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

const fs::path kNoru = NORU_EXE;

TEST(Executable, HelpAndUsageErrorsEndBeforeAnythingRuns) {
  TempDir dir;
  auto help = run_noru(kNoru, "--debug --help", dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("Noru - Speech to Text\n"));
  EXPECT_THAT(help.err, IsEmpty());

  auto usage = run_noru(kNoru, "--debug --debug", dir);
  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.out, IsEmpty());
  EXPECT_THAT(usage.err, HasSubstr("error: the argument '--debug' cannot be used multiple times"));

  // Not the exact worker switch: an ordinary command line, and a usage error.
  EXPECT_EQ(run_noru(kNoru, "--cpu-only --transcribe-worker", dir).status, 2);
  EXPECT_FALSE(fs::exists(dir / "home"));  // nothing was created on the way
}

TEST(Executable, WorkerSwitchIsTakenBeforeTheParser) {
  TempDir dir;
  auto worker = run_noru(kNoru, "--transcribe-worker --cpu-only", dir);
  // The worker: its input ends before any frame, a clean end with nothing on its output.
  EXPECT_EQ(worker.status, 0);
  EXPECT_THAT(worker.out, IsEmpty());
}

TEST(Executable, PortableMarkerMovesDataAndLogsBesideTheExecutable) {
  TempDir dir;
  const fs::path exe = dir / "app" / "noru";
  fs::create_directories(exe.parent_path());
  fs::copy_file(kNoru, exe);
  write_file(dir / "app" / "portable", "");
  fs::create_directories(dir / "app" / "Data");

  auto got = run_noru(exe, "--list-models", dir, "HF_HOME=/user/hub");
  EXPECT_EQ(got.status, 1);  // the headless commands do not exist yet
  const fs::path data = fs::canonical(dir / "app" / "Data");
  EXPECT_THAT(got.err, StartsWith("[portable] upgrading legacy empty marker to magic string\n"
                                  "[portable] data dir: " +
                                  data.string() +
                                  "\n"
                                  "[portable] Hugging Face home: " +
                                  (data / "huggingface").string() + "\n"));
  EXPECT_EQ(read_file(dir / "app" / "portable"), "Noru Portable Mode");
  EXPECT_TRUE(fs::exists(data / "logs" / "noru.log"));
  EXPECT_FALSE(fs::exists(dir / "home" / ".local" / "state" / "com.noru.app"));
  EXPECT_THAT(got.out, IsEmpty());  // a headless run keeps standard output for its results
}

TEST(Executable, NormalModeLogsIntoTheLocalAppDataFolder) {
  TempDir dir;
  auto got = run_noru(kNoru, "--list-devices", dir, "NORU_LOG=noru_app_lib=loud");
  EXPECT_EQ(got.status, 1);
  EXPECT_THAT(got.err, HasSubstr("Invalid NORU_LOG value 'noru_app_lib=loud'"));
  const std::string log =
      read_file(dir / "home" / ".local" / "state" / "com.noru.app" / "logs" / "noru.log");
  EXPECT_THAT(log, HasSubstr("][noru_app_lib][WARN] Invalid NORU_LOG value 'noru_app_lib=loud': "));
  EXPECT_THAT(log, HasSubstr(". Falling back to info-level console logging\n"));
  const std::string warning = "Invalid NORU_LOG value";
  EXPECT_EQ(log.find(warning), log.rfind(warning));  // exactly once
}

}  // namespace
}  // namespace noru
