// The built executable as a desktop application in a child process: the exit signals and the
// single-instance hand-over between two launches.

#include <poll.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <filesystem>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/process/process.h"
#include "noru_test/temp_dir.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ::testing::HasSubstr;

// A desktop launch in its own home, without a display (so every window is headless).
class DesktopLaunch {
 public:
  explicit DesktopLaunch(const TempDir& dir) : home_(dir / "home"), runtime_(dir / "run") {
    fs::create_directories(runtime_);
    fs::permissions(runtime_, fs::perms::owner_all, fs::perm_options::replace);
  }

  Result<Process> spawn(std::vector<std::string> args, Stdio err = Stdio::Null) const {
    SpawnOptions options;
    options.program = NORU_EXE;
    options.args = std::move(args);
    options.env = {{"HOME", home_.string()},          {"XDG_RUNTIME_DIR", runtime_.string()},
                   {"XDG_CONFIG_HOME", std::nullopt}, {"XDG_DATA_HOME", std::nullopt},
                   {"XDG_STATE_HOME", std::nullopt},  {"APPDATA", std::nullopt},
                   {"LOCALAPPDATA", std::nullopt},    {"DISPLAY", std::nullopt},
                   {"WAYLAND_DISPLAY", std::nullopt}, {"NORU_LOG", std::nullopt}};
    options.in = Stdio::Null;
    options.out = Stdio::Pipe;
    options.err = err;
    return Process::spawn(options);
  }

  // Starts the first instance and returns once it listens for later launches.
  Process start_instance() const {
    UniqueFd watch(::inotify_init1(IN_CLOEXEC));
    EXPECT_GE(::inotify_add_watch(watch.get(), runtime_.c_str(), IN_CREATE), 0);
    Process instance = spawn({}).value();
    while (!fs::exists(socket())) {
      pollfd fd{watch.get(), POLLIN, 0};
      if (::poll(&fd, 1, 30'000) != 1) break;  // the assertion below reports it
      std::array<char, 4096> events;
      (void)!::read(watch.get(), events.data(), events.size());
    }
    EXPECT_TRUE(fs::exists(socket()));
    return instance;
  }

  fs::path socket() const { return runtime_ / "noru.sock"; }
  const fs::path& home() const { return home_; }
  fs::path log_file() const {
    return home_ / ".local" / "state" / "com.noru.app" / "logs" / "noru.log";
  }

 private:
  fs::path home_;
  fs::path runtime_;
};

// Reads the stream until `text` appears or it ends; what was read.
std::string read_until(PipeReader& out, std::string_view text) {
  std::string seen;
  std::array<char, 1024> buffer;
  while (seen.find(text) == std::string::npos) {
    auto got = out.read(buffer);
    if (!got || *got == 0) break;
    seen.append(buffer.data(), *got);
  }
  return seen;
}

TEST(DesktopProcess, ASecondLaunchReachesTheRunningInstanceAndSigtermEndsIt) {
  TempDir dir;
  DesktopLaunch launch(dir);
  Process first = launch.start_instance();
  PipeReader out = *first.take_stdout();

  Process second = launch.spawn({"--toggle-transcription"}).value();
  EXPECT_EQ(second.wait().value().code, 0);
  // The toggle reaches the first instance's coordinator, whose dictation start refuses: a fresh
  // home has no model selected.
  EXPECT_THAT(read_until(out, "Not starting recording: no model is selected"),
              HasSubstr("Not starting recording: no model is selected"));

  ASSERT_EQ(::kill(first.pid(), SIGTERM), 0);
  EXPECT_EQ(first.wait().value(), (ExitStatus{0, std::nullopt}));
  EXPECT_THAT(read_file(launch.log_file()),
              HasSubstr("[WARN] Not starting recording: no model is selected"));
  EXPECT_FALSE(fs::exists(launch.socket()));
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(DesktopProcess, KeepsItsFoldersOwnerOnlyAndEmptiesTheDropsOfACrashedRun) {
  TempDir dir;
  DesktopLaunch launch(dir);
  const fs::path local = launch.home() / ".local" / "state" / "com.noru.app";
  write_file(local / "drops" / "0123abcd" / "take.wav", "left by a run that crashed");
  ::chmod(local.c_str(), 0755);

  Process instance = launch.start_instance();
  ASSERT_EQ(::kill(instance.pid(), SIGTERM), 0);
  EXPECT_EQ(instance.wait().value(), (ExitStatus{0, std::nullopt}));
  for (const fs::path& folder :
       {launch.home() / ".local" / "share" / "com.noru.app", local, local / "logs"}) {
    SCOPED_TRACE(folder.string());
    EXPECT_EQ(mode_of(folder), 0700u);
  }
  EXPECT_EQ(mode_of(launch.log_file()), 0600u);
  EXPECT_TRUE(fs::is_empty(local / "drops"));
}

// The last line of a start-up: the engine's warm-up has listed the compute devices.
constexpr std::string_view kWarmedUp = "kelvano initialized with";

TEST(DesktopProcess, StartsWhenAFolderCannotBeMadeAndLogsWhy) {
  TempDir dir;
  DesktopLaunch launch(dir);
  const fs::path local = launch.log_file().parent_path().parent_path();
  write_file(local, "a file where the local data and the logs must go");

  Process instance = launch.start_instance();
  PipeReader out = *instance.take_stdout();
  const std::string seen = read_until(out, kWarmedUp);
  ASSERT_THAT(seen, HasSubstr(kWarmedUp));
  ASSERT_EQ(::kill(instance.pid(), SIGTERM), 0);
  EXPECT_EQ(instance.wait().value(), (ExitStatus{0, std::nullopt}));
  // Without its log file the warning is on the console only.
  EXPECT_THAT(seen, HasSubstr(fmt::format("[WARN] cannot create the folder {}",
                                          (local / "logs").string())));
}

// The managers keep their data there: without it the start-up ends.
TEST(DesktopProcess, ADataFolderThatCannotBeMadeEndsTheStartUp) {
  TempDir dir;
  DesktopLaunch launch(dir);
  write_file(launch.home() / ".local" / "share", "a file where the data folders must go");

  Process instance = launch.spawn({}, Stdio::Pipe).value();
  PipeReader err = *instance.take_stderr();
  const std::string seen = err.read_to_end().value();
  EXPECT_EQ(instance.wait().value(), (ExitStatus{1, std::nullopt}));
  EXPECT_THAT(seen, HasSubstr("Failed to initialize model manager: Not a directory\n"));
  EXPECT_THAT(read_file(launch.log_file()),
              HasSubstr("set-up failed: Failed to initialize model manager: Not a directory"));
}

TEST(DesktopProcess, SigtermDuringTheEngineWarmUpEndsWithStatusZero) {
  TempDir dir;
  DesktopLaunch launch(dir);
  Process instance = launch.start_instance();
  PipeReader out = *instance.take_stdout();
  // The history opens right before the warm-up starts: a signal now finds it running.
  ASSERT_THAT(read_until(out, "Initializing database at"), HasSubstr("Initializing database at"));
  ASSERT_EQ(::kill(instance.pid(), SIGTERM), 0);
  // The warm-up still finishes, and only then does the process go.
  EXPECT_THAT(read_until(out, kWarmedUp), HasSubstr(kWarmedUp));
  EXPECT_EQ(instance.wait().value(), (ExitStatus{0, std::nullopt}));
}

TEST(DesktopProcess, SigintEndsTheApplicationWithStatusZero) {
  TempDir dir;
  DesktopLaunch launch(dir);
  Process instance = launch.start_instance();
  ASSERT_EQ(::kill(instance.pid(), SIGINT), 0);
  EXPECT_EQ(instance.wait().value(), (ExitStatus{0, std::nullopt}));
}

}  // namespace
}  // namespace noru
