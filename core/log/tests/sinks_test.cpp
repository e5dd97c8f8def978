/*
 * Checks the log line format, the filter directives and the file sink against real files in a
 * temporary folder. Records carry a fixed time, so line lengths are known and the size limit can
 * be hit to the byte. The file level is shared by the whole process, so each file sink test holds
 * a FileLevelScope that puts it back. The retry test replaces the sink's clock and never sleeps.
 */
#include "core/log/sinks.h"

#include <sys/stat.h>

#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/temp_dir.h"

namespace noru::log {
namespace {

namespace fs = std::filesystem;
using std::chrono::sys_days;
using test_support::TempDir;
constexpr auto slurp = test_support::read_file;

const auto kTime = sys_days{std::chrono::year{2025} / 3 / 7} + std::chrono::hours{9};

Record record(Level level, std::string_view message, std::string_view target = "noru_app_lib") {
  return Record{level, target, message, kTime};
}

// Restores the shared file level after a test changes it.
class FileLevelScope {
 public:
  FileLevelScope() : saved_(FILE_LOG_LEVEL.load()) {}
  ~FileLevelScope() { FILE_LOG_LEVEL.store(saved_); }

 private:
  std::uint8_t saved_;
};

// The 999 milliseconds must be dropped, not rounded up to second 06. An empty message still leaves
// the space after the last bracket.
TEST(FormatLine, IsTheExactBytesInUtc) {
  auto time = sys_days{std::chrono::year{2025} / 3 / 7} + std::chrono::hours{9} +
              std::chrono::minutes{4} + std::chrono::seconds{5} + std::chrono::milliseconds{999};
  EXPECT_EQ(format_line(time, "noru_app_lib", Level::Info, "ready"),
            "[2025-03-07][09:04:05][noru_app_lib][INFO] ready\n");
  EXPECT_EQ(format_line(time, "t", Level::Warn, ""), "[2025-03-07][09:04:05][t][WARN] \n");
}

TEST(LogFilter, ParsesAndMatchesDirectives) {
  const struct {
    std::string_view directives;
    Level level;
    std::string_view target;
    bool shown;
  } cases[] = {
      {",,,", Level::Error, "noru_app_lib", true},
      {",,,", Level::Warn, "noru_app_lib", false},
      {"noru_app_lib=debug", Level::Debug, "noru_app_lib::settings", true},
      {"noru_app_lib=debug", Level::Trace, "noru_app_lib", false},
      {"noru_app_lib=debug", Level::Error, "zalto_recorder", false},  // no directive matches
      {"warn,noru_app_lib::notices=trace", Level::Trace, "noru_app_lib::notices", true},
      {"warn,noru_app_lib::notices=trace", Level::Info, "noru_app_lib::tray", false},
      {"noru_app_lib=trace,noru_app_lib::tray=off", Level::Error, "noru_app_lib::tray", false},
      {"DEBUG", Level::Debug, "anything", true},
      {"zalto_keys", Level::Trace, "zalto_keys::hook", true},  // a bare target shows everything
      {"info/some pattern", Level::Info, "x", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.directives);
    auto filter = LogFilter::parse(c.directives);
    ASSERT_TRUE(filter) << filter.error().message;
    EXPECT_EQ(filter->allows(c.level, c.target), c.shown);
  }
}

// In order: an unknown level, an empty target, a second equals sign, and an empty level. The last
// one shows that a single bad directive rejects the whole text, even after a good one.
TEST(LogFilter, RejectsBadDirectives) {
  for (std::string_view directives : {"noru_app_lib=loud", "=debug", "a=b=c", "x=debug,y="}) {
    SCOPED_TRACE(directives);
    auto filter = LogFilter::parse(directives);
    ASSERT_FALSE(filter);
    EXPECT_EQ(filter.error().kind, ErrorKind::InvalidInput);
  }
}

TEST(FileSink, FollowsTheSizeLimit) {
  FileLevelScope level_scope;
  TempDir dir;
  const fs::path file = dir.path() / "logs" / "noru.log";
  // This line is 45 bytes long: 12 for the date, 10 for the time, 14 for the target, 6 for the
  // level and 3 for the space, the x and the line break.
  const std::string line = format_line(kTime, "noru_app_lib", Level::Info, "x");

  {  // A full file is started afresh at open.
    fs::create_directories(file.parent_path());
    std::ofstream(file) << std::string(500'000, 'a');
    FileSink sink(file);
    EXPECT_EQ(fs::file_size(file), 0u);
  }
  {  // Below the limit: appended to while a line fits exactly, then started afresh.
    // Leaves room for exactly one line: 499,955 bytes plus 45 make 500,000, which is still
    // allowed. The second line would make 500,045, so the file is replaced and holds that line
    // alone.
    std::ofstream(file, std::ios::trunc) << std::string(500'000 - line.size(), 'a');
    FileSink sink(file);
    sink.write(record(Level::Info, "x"));
    EXPECT_EQ(fs::file_size(file), 500'000u);
    sink.write(record(Level::Info, "x"));
    EXPECT_EQ(slurp(file), line);
  }
  {  // A line longer than the limit goes whole into an empty file.
    FileSink::Options options;
    options.max_bytes = 10;
    FileSink sink(file, options);
    sink.write(record(Level::Info, "a long line"));
    EXPECT_THAT(slurp(file), testing::EndsWith("[INFO] a long line\n"));
    // One entry in the folder means that starting afresh leaves no old copy beside the log.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator()),
              1);
  }
}

TEST(FileSink, KeepsTheFileOwnerOnly) {
  FileLevelScope level_scope;
  TempDir dir;
  const fs::path file = dir.path() / "noru.log";
  const auto mode = [&] {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    // Keeps the permission bits with setuid, setgid and sticky, and drops the file type.
    return st.st_mode & 07777;
  };
  FileSink::Options options;
  options.max_bytes = 100;
  {
    FileSink sink(file, options);
    EXPECT_EQ(mode(), 0600u);  // created so
  }
  ::chmod(file.c_str(), 0644);
  FileSink sink(file, options);
  EXPECT_EQ(mode(), 0600u);  // an older file, set so when opened
  ::chmod(file.c_str(), 0644);
  // The file is still empty, so this line goes in whole despite the limit of 100 and the mode
  // stays 0644. The next write finds the file over the limit and replaces it, which is what brings
  // back 0600.
  sink.write(record(Level::Info, std::string(200, 'x')));
  sink.write(record(Level::Info, "after the limit"));
  EXPECT_EQ(mode(), 0600u);  // started afresh
  EXPECT_THAT(slurp(file), testing::EndsWith("[INFO] after the limit\n"));
}

TEST(FileSink, FiltersByTheFileLevel) {
  FileLevelScope level_scope;
  TempDir dir;
  FileSink sink(dir.path() / "noru.log");
  // The sink reads the level at each write, so a change reaches a sink that is already open. Warn
  // is 2 and is dropped at level 1.
  FILE_LOG_LEVEL.store(1);
  sink.write(record(Level::Warn, "dropped"));
  // file_level() caps the 9 at 5, which is exactly Trace.
  FILE_LOG_LEVEL.store(9);  // above 5 counts as trace
  sink.write(record(Level::Trace, "kept"));
  EXPECT_THAT(slurp(dir.path() / "noru.log"), testing::EndsWith("[TRACE] kept\n"));
  EXPECT_THAT(slurp(dir.path() / "noru.log"), testing::Not(testing::HasSubstr("dropped")));
}

TEST(FileSink, DropsRecordsWhileBrokenAndRetriesOncePerInterval) {
  FileLevelScope level_scope;
  TempDir dir;
  const fs::path blocker = dir.path() / "logs";
  // A regular file in place of the folder makes both creating the folder and opening the log fail,
  // so the constructor records a failure at time zero.
  std::ofstream(blocker) << "a file where the log folder must go";

  auto now = std::chrono::steady_clock::time_point{};
  FileSink::Options options;
  // Captures by reference, so moving `now` forward moves the sink's clock.
  options.now = [&] { return now; };
  FileSink sink(blocker / "noru.log", options);
  EXPECT_FALSE(sink.is_open());
  sink.write(record(Level::Info, "lost"));

  fs::remove(blocker);
  now += std::chrono::milliseconds(500);
  // Dropped before any attempt to open, although the path is free by now. It leaves the time of
  // the last failure alone, so the wait is not prolonged.
  sink.write(record(Level::Info, "too early"));
  EXPECT_FALSE(sink.is_open());

  // Now 1,100 ms after the failure, past the retry interval, so this write opens the file itself.
  now += std::chrono::milliseconds(600);
  sink.write(record(Level::Info, "written"));
  ASSERT_TRUE(sink.is_open());
  EXPECT_THAT(slurp(blocker / "noru.log"), testing::EndsWith("[INFO] written\n"));
  EXPECT_THAT(slurp(blocker / "noru.log"), testing::Not(testing::HasSubstr("lost")));
}

}  // namespace
}  // namespace noru::log
