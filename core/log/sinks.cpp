/*
 * Turns log records into text lines and delivers them to a stream or to a size-limited, owner-only
 * file. The console sink picks records with a LogFilter parsed from directive text, while the file
 * sink checks the shared file level. Both format the line before taking their mutex, so the lock
 * covers only output and file state. Methods ending in _locked expect the caller to hold that
 * mutex. A file sink that fails closes its descriptor, and later writes reopen it after a pause.
 */
#include "core/log/sinks.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>

#include <fmt/format.h>

#include "core/files/files.h"

namespace noru::log {
namespace {

// Only the input is folded to lower case, as the names in the table already are. Level 0, "off",
// lies below Level::Error, so a directive with it lets nothing through.
std::optional<std::uint8_t> parse_level(std::string_view text) {
  static constexpr std::pair<std::string_view, std::uint8_t> kNames[] = {
      {"off", 0}, {"error", 1}, {"warn", 2}, {"info", 3}, {"debug", 4}, {"trace", 5}};
  for (const auto& [name, value] : kNames) {
    if (name.size() != text.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      char c = text[i];
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      same = c == name[i];
    }
    if (same) return value;
  }
  return std::nullopt;
}

std::string_view trim_blanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

}  // namespace

std::string format_line(std::chrono::system_clock::time_point time, std::string_view target,
                        Level level, std::string_view message) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  return fmt::format("[{:04}-{:02}-{:02}][{:02}:{:02}:{:02}][{}][{}] {}\n", utc.tm_year + 1900,
                     utc.tm_mon + 1, utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, target,
                     level_name(level), message);
}

LogFilter LogFilter::everything_at(std::uint8_t level) {
  LogFilter filter;
  filter.directives_.push_back({std::nullopt, level});
  return filter;
}

Result<LogFilter> LogFilter::parse(std::string_view text) {
  // A slash and whatever follows it are ignored: "info/some pattern" is read as "info". Without a
  // slash, find() gives npos and substr() keeps the whole text.
  text = text.substr(0, text.find('/'));
  LogFilter filter;
  for (;;) {
    auto comma = text.find(',');
    std::string_view part = trim_blanks(text.substr(0, comma));
    if (!part.empty()) {
      auto eq = part.find('=');
      if (eq == std::string_view::npos) {
        // A lone word is a level for all targets if it names one, otherwise a target shown at
        // every level: "warn" sets the default to 2, "zalto_keys" opens that target up to 5.
        if (auto level = parse_level(part)) filter.directives_.push_back({std::nullopt, *level});
        else filter.directives_.push_back({std::string(part), 5});
      } else {
        std::string_view target = trim_blanks(part.substr(0, eq));
        std::string_view level_text = trim_blanks(part.substr(eq + 1));
        if (target.empty() || level_text.find('=') != std::string_view::npos)
          return fail(ErrorKind::InvalidInput, "invalid log directive '{}'", part);
        auto level = parse_level(level_text);
        if (!level)
          return fail(ErrorKind::InvalidInput, "invalid log level '{}' in directive '{}'",
                      level_text, part);
        filter.directives_.push_back({std::string(target), *level});
      }
    }
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  // Empty parts are skipped, so "" and ",,," end up here and show errors only.
  if (filter.directives_.empty()) return everything_at(1);
  return filter;
}

bool LogFilter::allows(Level level, std::string_view target) const {
  const Directive* best = nullptr;
  std::size_t best_length = 0;
  for (const auto& directive : directives_) {
    std::size_t length = directive.target ? directive.target->size() : 0;
    if (directive.target && !target.starts_with(*directive.target)) continue;
    // The longest matching prefix wins, and at equal length the later directive does. With
    // "warn,noru_app_lib::notices=trace", the target noru_app_lib::notices gets 5, while
    // noru_app_lib::tray matches only the default of length 0 and gets 2.
    if (!best || length >= best_length) {
      best = &directive;
      best_length = length;
    }
  }
  // With no matching directive the record is hidden, even an error.
  return best && static_cast<std::uint8_t>(level) <= best->level;
}

ConsoleSink::ConsoleSink(std::FILE* stream, LogFilter filter)
    : stream_(stream), filter_(std::move(filter)) {}

void ConsoleSink::write(const Record& record) {
  if (!stream_ || !filter_.allows(record.level, record.target)) return;
  const std::string line = format_line(record.time, record.target, record.level, record.message);
  // Keeps lines from different threads whole, and the flush shows each one at once.
  std::lock_guard lock(mutex_);
  std::fwrite(line.data(), 1, line.size(), stream_);
  std::fflush(stream_);
}

FileSink::FileSink(std::filesystem::path file) : FileSink(std::move(file), Options{}) {}

FileSink::FileSink(std::filesystem::path file, Options options)
    : file_(std::move(file)), options_(std::move(options)) {
  std::lock_guard lock(mutex_);
  // A file already at the limit is started afresh: 500,000 bytes with a limit of 500,000 counts as
  // full.
  if (open_locked(false) && size_ >= options_.max_bytes) open_locked(true);
}

FileSink::~FileSink() {
  std::lock_guard lock(mutex_);
  close_locked();
}

bool FileSink::is_open() {
  std::lock_guard lock(mutex_);
  return fd_.is_open();
}

void FileSink::write(const Record& record) {
  if (static_cast<std::uint8_t>(record.level) > file_level()) return;
  const std::string line = format_line(record.time, record.target, record.level, record.message);
  std::lock_guard lock(mutex_);
  if (!fd_) {
    // Retry a broken file at most once per interval, dropping records meanwhile.
    if (last_failure_ && options_.now() - *last_failure_ < options_.retry_every) return;
    if (!open_locked(false)) return;
  }
  // The size check lets an oversized line into an empty file, which a restart could not help.
  // Otherwise a line may fill the file exactly: with a limit of 500,000 and 499,955 bytes present,
  // 45 more fit and 46 start a new file.
  if (size_ > 0 && size_ + line.size() > options_.max_bytes && !open_locked(true)) return;
  write_all_locked(line);
}

// Opens the file for appending, or deletes it and starts an empty one.
bool FileSink::open_locked(bool truncate) {
  close_locked();
  std::error_code ec;
  if (file_.has_parent_path()) std::filesystem::create_directories(file_.parent_path(), ec);
  // Removing the name instead of truncating makes the open below create a new file, with new
  // permissions.
  if (truncate) ::unlink(file_.c_str());
  // Other local users must not read the log: made owner-only, and an older file set so.
  fd_.reset(::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600));
  struct stat info {};
  // Anything but a regular file is refused, because the size limit relies on st_size.
  if (!fd_ || ::fstat(fd_.get(), &info) != 0 || !S_ISREG(info.st_mode)) {
    close_locked();
    last_failure_ = options_.now();
    return false;
  }
  size_ = static_cast<std::uintmax_t>(info.st_size);
  last_failure_.reset();
  // The facade cannot be called from inside a sink, so the file itself says so.
  if (auto mode = make_private_file(fd_.get()); !mode)
    write_all_locked(format_line(std::chrono::system_clock::now(), "noru::log", Level::Warn,
                                 fmt::format("{}: {}", file_.string(), mode.error().message)));
  return true;
}

void FileSink::close_locked() {
  fd_.reset();
  size_ = 0;
}

bool FileSink::write_all_locked(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_.get(), bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    // A write of zero bytes counts as a failure too, or the loop might never end. Closing the file
    // sends the next record through the timed retry in write().
    if (n <= 0) {
      close_locked();
      last_failure_ = options_.now();
      return false;
    }
    size_ += static_cast<std::uintmax_t>(n);
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace noru::log
