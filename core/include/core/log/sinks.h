#pragma once
// The line format, the console filter and the two sinks every mode of Noru writes to.

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "core/files/unique_fd.h"
#include "core/log/log.h"

namespace noru::log {

// The variable that holds the console filter.
inline constexpr const char* kLogFilterVar = "NORU_LOG";

// "[2025-03-07][09:04:05][noru_app_lib][INFO] message\n", in UTC.
std::string format_line(std::chrono::system_clock::time_point time, std::string_view target,
                        Level level, std::string_view message);

// The console filter: the directive with the longest target prefix of a record's target
// decides (one without a target matches everything); no match drops the record.
class LogFilter {
 public:
  struct Directive {
    std::optional<std::string> target;
    std::uint8_t level;  // a filter value, 0 (off) to 5 (trace)
  };

  static LogFilter everything_at(std::uint8_t level);
  // Comma-separated `target=level`, `level` or `target`; a "/pattern" suffix is ignored.
  // A value with no directive at all (",,,") shows errors only.
  static Result<LogFilter> parse(std::string_view text);

  bool allows(Level level, std::string_view target) const;
  const std::vector<Directive>& directives() const { return directives_; }

 private:
  std::vector<Directive> directives_;
};

// Standard output or standard error, behind the console filter. A missing stream is no error.
class ConsoleSink final : public Sink {
 public:
  ConsoleSink(std::FILE* stream, LogFilter filter);
  void write(const Record& record) override;

 private:
  std::FILE* stream_;
  LogFilter filter_;
  std::mutex mutex_;
};

// `noru.log`, filtered by FILE_LOG_LEVEL. Past `max_bytes` it is deleted and started afresh,
// so only one file exists. When the folder or the file cannot be made or written, records
// are dropped and the file is tried again at the next record, at most once per `retry_every`.
class FileSink final : public Sink {
 public:
  struct Options {
    std::uintmax_t max_bytes = 500'000;
    std::chrono::milliseconds retry_every{1000};
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
  };

  explicit FileSink(std::filesystem::path file);
  FileSink(std::filesystem::path file, Options options);
  ~FileSink() override;
  FileSink(const FileSink&) = delete;
  FileSink& operator=(const FileSink&) = delete;

  void write(const Record& record) override;
  bool is_open();

 private:
  bool open_locked(bool truncate);
  void close_locked();
  bool write_all_locked(std::string_view bytes);

  const std::filesystem::path file_;
  const Options options_;
  std::mutex mutex_;
  UniqueFd fd_;
  std::uintmax_t size_ = 0;
  std::optional<std::chrono::steady_clock::time_point> last_failure_;
};

}  // namespace noru::log
