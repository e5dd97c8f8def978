#pragma once
// The process-wide log facade. Records (level, target, message) go to the installed sinks;
// before `install` nothing is installed and every record is dropped.
// Safe from any thread.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace noru::log {

// The facade's numbering: a filter value v (0 off ... 5 trace) passes levels <= v.
enum class Level : std::uint8_t { Error = 1, Warn = 2, Info = 3, Debug = 4, Trace = 5 };

std::string_view level_name(Level level);  // "ERROR", "WARN", "INFO", "DEBUG", "TRACE"

struct Record {
  Level level;
  std::string_view target;  // a module path, e.g. "noru_app_lib::notices"
  std::string_view message;
  std::chrono::system_clock::time_point time;
};

// A destination of records. `write` is called from any thread, and must write a whole line.
class Sink {
 public:
  virtual ~Sink() = default;
  virtual void write(const Record& record) = 0;
};

// Replaces the installed sinks and arms the facade at trace level (the sinks filter).
void install(std::vector<std::shared_ptr<Sink>> sinks);
// Removes every sink; the facade drops records again. For tests and the end of a process.
void uninstall();

// The most verbose level that may reach a sink: 0 before `install`, 5 after.
std::uint8_t max_level();
inline bool enabled(Level level) { return static_cast<std::uint8_t>(level) <= max_level(); }

void write(Level level, std::string_view target, std::string_view message);

template <class... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (!enabled(level)) return;
  write(level, target, fmt::format(format, std::forward<Args>(args)...));
}

// Ends the process for a broken invariant or a failure nothing can recover from: the message
// goes to the log and to standard error (the sinks may not be installed yet), then abort.
[[noreturn]] void fatal(std::string_view target, std::string_view message);

// The two shared cells other modules change at run time (relaxed loads and stores).
// FILE_LOG_LEVEL filters the file and the live view: 4 (debug) at start; above 5 counts as 5.
// LIVE_LOG_ENABLED lets records reach the live view: 0 at start.
extern std::atomic<std::uint8_t> FILE_LOG_LEVEL;
extern std::atomic<std::uint8_t> LIVE_LOG_ENABLED;

// The file level as a filter value, capped at 5.
std::uint8_t file_level();

}  // namespace noru::log

#define NORU_LOG(level, target, ...) ::noru::log::log(level, target, __VA_ARGS__)
#define NORU_ERROR(target, ...) NORU_LOG(::noru::log::Level::Error, target, __VA_ARGS__)
#define NORU_WARN(target, ...) NORU_LOG(::noru::log::Level::Warn, target, __VA_ARGS__)
#define NORU_INFO(target, ...) NORU_LOG(::noru::log::Level::Info, target, __VA_ARGS__)
#define NORU_DEBUG(target, ...) NORU_LOG(::noru::log::Level::Debug, target, __VA_ARGS__)
#define NORU_TRACE(target, ...) NORU_LOG(::noru::log::Level::Trace, target, __VA_ARGS__)
