#include "core/log/rate_limit.h"

#include <utility>

namespace noru::log {

RateLimitedLog::RateLimitedLog(Clock& clock, Level level, std::string target, std::string what,
                               RateLimit limit)
    : clock_(clock),
      level_(level),
      target_(std::move(target)),
      what_(std::move(what)),
      limit_(limit) {}

std::optional<std::uint64_t> RateLimitedLog::admit() {
  const Clock::time_point now = clock_.now();
  std::lock_guard lock(mutex_);
  std::uint64_t report = 0;
  // An interval starts with the first record after the last one ended, so a quiet log costs
  // nothing and the count comes out when the flood goes on.
  if (now >= interval_end_) {
    interval_end_ = now + limit_.interval;
    written_ = 0;
    report = std::exchange(held_back_, 0);
  }
  if (written_ >= limit_.burst) {
    ++held_back_;
    return std::nullopt;
  }
  ++written_;
  return report;
}

void RateLimitedLog::flush() {
  std::uint64_t held_back = 0;
  {
    std::lock_guard lock(mutex_);
    held_back = std::exchange(held_back_, 0);
  }
  write_count(held_back);
}

void RateLimitedLog::write_count(std::uint64_t held_back) {
  if (held_back == 0) return;
  write(level_, target_, fmt::format("{} not logged: {}", what_, held_back));
}

}  // namespace noru::log
