/*
 * Checks the console filter's fallbacks, the conversion between the level numberings and the
 * conditions under which the live sink sends. Filter tests use an in-memory environment, so the
 * real one plays no part. The live sink reads two process-wide cells, which a scope object saves
 * and puts back so that later tests find them unchanged.
 */
#include "logging/logging.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace noru {
namespace {

using std::chrono::sys_days;

// Restores the two shared cells after a test changes them.
class LogCellsScope {
 public:
  LogCellsScope() : file_(log::FILE_LOG_LEVEL.load()), live_(log::LIVE_LOG_ENABLED.load()) {}
  ~LogCellsScope() {
    log::FILE_LOG_LEVEL.store(file_);
    log::LIVE_LOG_ENABLED.store(live_);
  }

 private:
  std::uint8_t file_;
  std::uint8_t live_;
};

// A fixed time, 2025-03-07 09:04:05, so that the formatted line can be compared as exact text.
const auto kTime = sys_days{std::chrono::year{2025} / 3 / 7} + std::chrono::hours{9} +
                   std::chrono::minutes{4} + std::chrono::seconds{5};

log::Record record(log::Level level, std::string_view message) {
  return {level, "noru_app_lib", message, kTime};
}

// Each row asks whether one level gets through for one value. Blank and non-UTF-8 values behave
// like an unset one, while ",,," counts as a filter without directives: it gives no warning and
// shuts out even Warn.
TEST(ConsoleLogFilter, FallsBackToInfo) {
  const struct {
    std::optional<std::string> value;
    bool warns;
    log::Level level;
    bool shown;
  } cases[] = {
      {std::nullopt, false, log::Level::Info, true},
      {std::nullopt, false, log::Level::Debug, false},
      {"   ", false, log::Level::Info, true},
      {"\xff", false, log::Level::Info, true},
      {",,,", false, log::Level::Warn, false},
      {"noru_app_lib=debug", false, log::Level::Debug, true},
      {"noru_app_lib=loud", true, log::Level::Info, true},
      {"noru_app_lib=loud", true, log::Level::Debug, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value.value_or("<unset>"));
    MapEnvironment env;
    if (c.value) env.set("NORU_LOG", *c.value);
    auto setup = console_log_filter(env);
    EXPECT_EQ(setup.warning.has_value(), c.warns);
    EXPECT_EQ(setup.filter.allows(c.level, "noru_app_lib"), c.shown);
  }
  MapEnvironment env;
  env.set("NORU_LOG", "noru_app_lib=loud");
  EXPECT_EQ(console_log_filter(env).warning,
            "Invalid NORU_LOG value 'noru_app_lib=loud': invalid log level 'loud' in directive "
            "'noru_app_lib=loud'. Falling back to info-level console logging");
}

TEST(LevelNumbers, TheUiNumberingIsTheReverse) {
  EXPECT_EQ(ui_level_number(log::Level::Trace), 1);
  EXPECT_EQ(ui_level_number(log::Level::Error), 5);
  // 6 - 4 = 2, the facade's number for Warn.
  EXPECT_EQ(level_from_ui_number(4), log::Level::Warn);
  // The stored enum starts at 0, so Trace becomes 0 + 1 = 1 and then 6 - 1 = 5, the facade's
  // Trace.
  EXPECT_EQ(log_level_of(LogLevel::Trace), log::Level::Trace);
  EXPECT_EQ(log_level_of(LogLevel::Info), log::Level::Info);
  EXPECT_EQ(log_level_of(LogLevel::Error), log::Level::Error);
}

TEST(LiveLogSink, SendsOnlyWhileEnabledAndAdmittedByTheFileLevel) {
  LogCellsScope cells;
  std::vector<std::string> sent;
  LiveLogSink sink([&](std::string payload) { sent.push_back(std::move(payload)); });

  log::LIVE_LOG_ENABLED.store(0);
  // Error passes every file level from 1 up, so only the disabled switch can hold this record
  // back.
  sink.write(record(log::Level::Error, "debug mode off"));
  log::LIVE_LOG_ENABLED.store(1);
  log::FILE_LOG_LEVEL.store(3);
  sink.write(record(log::Level::Debug, "below the file level"));
  sink.write(record(log::Level::Info, "ready"));
  {
    LiveLogDeliveryScope delivering;  // what delivery logs never loops back
    // Enabled and admitted by level, this record can be stopped only by the scope's flag.
    sink.write(record(log::Level::Error, "from the delivery itself"));
  }
  ASSERT_EQ(sent.size(), 1u);
  // The level is 6 - 3 = 3, and the message ends without the line feed of the formatted line.
  EXPECT_EQ(sent[0], R"({"message":"[2025-03-07][09:04:05][noru_app_lib][INFO] ready","level":3})");
}

}  // namespace
}  // namespace noru
