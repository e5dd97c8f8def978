/*
 * Passes each log record to the installed sinks and holds the process-wide log level cells.
 * write() stamps the time once and calls the sinks in list order on the caller's thread. Until
 * install() has run the level is 0 and write() does nothing.
 */
#include "core/log/log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace noru::log {

std::atomic<std::uint8_t> FILE_LOG_LEVEL{4};
std::atomic<std::uint8_t> LIVE_LOG_ENABLED{0};

namespace {

using SinkList = std::vector<std::shared_ptr<Sink>>;

// Swapped whole, so a writer never sees a list being changed.
std::atomic<std::shared_ptr<const SinkList>> g_sinks;
std::atomic<std::uint8_t> g_max_level{0};

}  // namespace

std::string_view level_name(Level level) {
  switch (level) {
    case Level::Error: return "ERROR";
    case Level::Warn: return "WARN";
    case Level::Info: return "INFO";
    case Level::Debug: return "DEBUG";
    case Level::Trace: return "TRACE";
  }
  return "TRACE";
}

void install(std::vector<std::shared_ptr<Sink>> sinks) {
  g_sinks.store(std::make_shared<const SinkList>(std::move(sinks)));
  g_max_level.store(5, std::memory_order_relaxed);
}

void uninstall() {
  // The level drops first, so callers that check max_level() can stop early. A write() that has
  // already loaded the list keeps it alive until its loop ends.
  g_max_level.store(0, std::memory_order_relaxed);
  g_sinks.store(nullptr);
}

std::uint8_t max_level() { return g_max_level.load(std::memory_order_relaxed); }

std::uint8_t file_level() {
  return std::min<std::uint8_t>(FILE_LOG_LEVEL.load(std::memory_order_relaxed), 5);
}

void fatal(std::string_view target, std::string_view message) {
  write(Level::Error, target, message);
  // Printed here as well, so the message shows even when no sink is installed.
  std::fprintf(stderr, "fatal: %.*s\n", static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void write(Level level, std::string_view target, std::string_view message) {
  auto sinks = g_sinks.load();
  if (!sinks) return;
  const Record record{level, target, message, std::chrono::system_clock::now()};
  for (const auto& sink : *sinks) sink->write(record);
}

}  // namespace noru::log
