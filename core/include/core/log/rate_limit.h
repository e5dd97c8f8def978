#pragma once
// A log line that a flood of events must not repeat without end: of each interval, the first
// few records are written and the rest only counted; the count is written as one line before
// the next record that is written, or at flush(). Safe from any thread.

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/clock/clock.h"
#include "core/log/log.h"

namespace noru::log {

struct RateLimit {
  std::uint32_t burst = 5;  // records written per interval
  Clock::duration interval = std::chrono::minutes(1);
};

class RateLimitedLog {
 public:
  // `what` names the records in the count line: "<what> not logged: <n>".
  RateLimitedLog(Clock& clock, Level level, std::string target, std::string what,
                 RateLimit limit = {});

  template <class... Args>
  void log(fmt::format_string<Args...> format, Args&&... args) {
    if (!enabled(level_)) return;
    const std::optional<std::uint64_t> held_back = admit();
    if (!held_back) return;
    write_count(*held_back);
    write(level_, target_, fmt::format(format, std::forward<Args>(args)...));
  }

  // Writes the count of the records held back since the last one written, if there are any.
  void flush();

 private:
  // Empty: hold this record back. Otherwise the count to report before writing it.
  std::optional<std::uint64_t> admit();
  void write_count(std::uint64_t held_back);

  Clock& clock_;
  const Level level_;
  const std::string target_;
  const std::string what_;
  const RateLimit limit_;
  std::mutex mutex_;  // the log module is below core/sync: a plain mutex over the four below
  Clock::time_point interval_end_ = Clock::time_point::min();
  std::uint32_t written_ = 0;
  std::uint64_t held_back_ = 0;
};

}  // namespace noru::log
