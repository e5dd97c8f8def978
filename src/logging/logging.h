#pragma once
// What `run` installs behind the log facade: the console (filtered by NORU_LOG), `noru.log`
// in the log folder and the web UI's live view ("log://log").

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "core/env/env.h"
#include "core/log/log.h"
#include "core/log/sinks.h"
#include "settings/enums.h"

namespace noru {

inline constexpr const char* kAppLogTarget = "noru_app_lib";
inline constexpr const char* kLiveLogEvent = "log://log";
// A record that follows another within this time may wait as long to reach the page, with the
// ones after it: a flood then wakes the page twice a second, not at each record, while a record
// after a quiet spell leaves at once. The live view draws every 250 ms, and nobody reads a
// flood line by line.
inline constexpr std::chrono::milliseconds kLiveLogMayWait{500};

// The console filter and, when NORU_LOG did not parse, the warning to log once the sinks
// are installed (so that it reaches them).
struct ConsoleFilterSetup {
  log::LogFilter filter;
  std::optional<std::string> warning;
};
ConsoleFilterSetup console_log_filter(const Environment& env = process_environment());

// The three level numberings: the facade's (error 1 ... trace 5) and the one the stored
// `log_level`, `set_log_level` and the live view use (trace 1 ... error 5).
constexpr std::uint8_t ui_level_number(log::Level level) {
  return static_cast<std::uint8_t>(6 - static_cast<int>(level));
}
constexpr log::Level level_from_ui_number(std::uint8_t number) {
  return static_cast<log::Level>(6 - number);
}
// The stored `log_level` as the facade's level.
constexpr log::Level log_level_of(LogLevel level) {
  return level_from_ui_number(static_cast<std::uint8_t>(static_cast<int>(level) + 1));
}

// Hands each record to the web UI while LIVE_LOG_ENABLED is set and the file level admits it.
// `emit_async` must not wait for delivery; the work it starts runs inside a
// `LiveLogDeliveryScope`, so what delivery itself logs never comes back to the live view.
class LiveLogSink final : public log::Sink {
 public:
  explicit LiveLogSink(std::function<void(std::string payload)> emit_async);
  void write(const log::Record& record) override;

 private:
  std::function<void(std::string payload)> emit_async_;
};

// Marks the current thread as delivering live-view records for the scope's lifetime.
class LiveLogDeliveryScope {
 public:
  LiveLogDeliveryScope();
  ~LiveLogDeliveryScope();
  LiveLogDeliveryScope(const LiveLogDeliveryScope&) = delete;
  LiveLogDeliveryScope& operator=(const LiveLogDeliveryScope&) = delete;

 private:
  bool outer_;
};

// The {"message", "level"} payload of one record.
std::string live_log_payload(const log::Record& record);

struct LogPluginConfig {
  bool headless = false;  // the console goes to standard error, keeping standard output for results
  std::optional<std::filesystem::path> log_dir;  // absent when it cannot be resolved
  log::LogFilter console_filter;
};

// The configuration `run` builds: the log folder follows portable mode.
LogPluginConfig build_log_plugin(bool headless,
                                 const std::optional<std::filesystem::path>& portable_data_dir,
                                 log::LogFilter console_filter,
                                 const Environment& env = process_environment());

// Installs the console, file and live-view sinks, in this order.
void install_log_sinks(const LogPluginConfig& config,
                       std::function<void(std::string payload)> live_emit_async);

}  // namespace noru
