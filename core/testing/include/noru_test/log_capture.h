#pragma once
// Captures log records for a test's lifetime.

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/log/log.h"

namespace noru::test_support {

class LogCapture {
 public:
  LogCapture() { log::install({sink_}); }
  ~LogCapture() { log::uninstall(); }

  // "LEVEL target message" lines, in order.
  std::vector<std::string> lines() const {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    return sink_->lines;
  }
  // How many lines hold `needle`.
  std::size_t count(std::string_view needle) const {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    std::size_t n = 0;
    for (const std::string& line : sink_->lines) n += line.find(needle) != std::string::npos;
    return n;
  }
  // Runs `action` once, on the thread that logs it, when a message holding `needle` is written;
  // after the line is captured and outside the capture's lock, so the action may log.
  void on(std::string needle, std::function<void()> action) {
    std::lock_guard<std::mutex> lock(sink_->mutex);
    sink_->triggers.push_back({std::move(needle), std::move(action)});
  }

 private:
  struct Sink : log::Sink {
    void write(const log::Record& r) override {
      std::vector<std::function<void()>> due;
      {
        std::lock_guard<std::mutex> lock(mutex);
        lines.push_back(fmt::format("{} {} {}", log::level_name(r.level), r.target, r.message));
        std::erase_if(triggers, [&](Trigger& t) {
          if (r.message.find(t.needle) == std::string_view::npos) return false;
          due.push_back(std::move(t.action));
          return true;
        });
      }
      for (auto& action : due) action();
    }
    struct Trigger {
      std::string needle;
      std::function<void()> action;
    };
    std::mutex mutex;
    std::vector<std::string> lines;
    std::vector<Trigger> triggers;
  };
  std::shared_ptr<Sink> sink_ = std::make_shared<Sink>();
};

}  // namespace noru::test_support
