/*
 * Turns log records into marked lines on standard error. The installed sink drops records above
 * its level, has the whole record formatted into one string, and only then takes the stream lock
 * to write and flush it, so formatting never runs under that lock.
 */
#include "engine_supervisor/worker/worker_log.h"

#include <cstdio>
#include <memory>
#include <vector>

#include "core/utf/ascii.h"

namespace noru::engine_supervisor::worker {
namespace {

class StderrLineSink final : public log::Sink {
 public:
  explicit StderrLineSink(std::uint8_t level) : level_(level) {}

  void write(const log::Record& record) override {
    // A larger value is more verbose: with level_ at 3, a record of level 4 is dropped and one of
    // level 3 passes.
    if (static_cast<std::uint8_t>(record.level) > level_) return;
    const auto lines = worker_log_lines(record.level, record.target, record.message);
    if (lines.empty()) return;
    // The C library's lock on stderr keeps one record's lines together.
    flockfile(stderr);
    fwrite_unlocked(lines.data(), 1, lines.size(), stderr);
    fflush_unlocked(stderr);
    funlockfile(stderr);
  }

 private:
  std::uint8_t level_;
};

}  // namespace

std::uint8_t worker_log_level(std::optional<std::string_view> value) {
  constexpr std::string_view names[] = {"off", "error", "warn", "info", "debug", "trace"};
  if (value) {
    for (std::uint8_t i = 0; i < 6; ++i)
      if (utf::equals_ascii_ignoring_case(*value, names[i])) return i;
  }
  return 3;
}

std::string worker_log_lines(log::Level level, std::string_view target, std::string_view message) {
  std::string out;
  std::size_t start = 0;
  while (start < message.size()) {
    auto end = message.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = message.size();
    auto line = message.substr(start, end - start);
    if (!last && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    out += '\x01';
    out += log::level_name(level);
    out += '\t';
    out += target;
    out += '\t';
    out += line;
    out += '\n';
    // On the last line end equals the message size, so start moves past it and the loop stops. For
    // "a\n" start becomes 2, the size, so no second line is written.
    start = end + 1;
  }
  return out;
}

void install_worker_log(std::uint8_t level) {
  if (level == 0) {
    log::uninstall();
    return;
  }
  log::install({std::make_shared<StderrLineSink>(level)});
}

}  // namespace noru::engine_supervisor::worker
