/*
 * Chooses the console filter from the environment, gathers the sink settings and hands the
 * finished sinks to the log facade. A record that reaches the live sink passes three checks, is
 * turned into a small JSON payload and goes to the callback. The live sink and the delivery scope
 * share one thread-local flag, through which records logged during delivery are dropped on that
 * thread only.
 */
#include "logging/logging.h"

#include <cstdio>

#include "core/json/json.h"
#include "core/unicode/unicode.h"
#include "core/utf/utf.h"
#include "folders/folders.h"

namespace noru {
namespace {

thread_local bool t_delivering_live_log = false;

}  // namespace

ConsoleFilterSetup console_log_filter(const Environment& env) {
  auto value = env.get(log::kLogFilterVar);
  // An unset, blank or non-UTF-8 value falls back without a warning; only text that fails to parse
  // yields one. Level 3 is info in the facade's numbering.
  if (!value || !utf::is_valid_utf8(*value) || unicode::trim_white_space(*value).empty())
    return {log::LogFilter::everything_at(3), std::nullopt};
  auto parsed = log::LogFilter::parse(*value);
  if (!parsed)
    return {log::LogFilter::everything_at(3),
            fmt::format("Invalid {} value '{}': {}. Falling back to info-level console logging",
                        log::kLogFilterVar, *value, parsed.error().message)};
  return {std::move(*parsed), std::nullopt};
}

LiveLogSink::LiveLogSink(std::function<void(std::string)> emit_async)
    : emit_async_(std::move(emit_async)) {}

void LiveLogSink::write(const log::Record& record) {
  if (t_delivering_live_log) return;
  if (!log::LIVE_LOG_ENABLED.load(std::memory_order_relaxed)) return;
  // Higher numbers are more verbose: at file level 3 an info record (3) passes and a debug record
  // (4) stops here.
  if (static_cast<std::uint8_t>(record.level) > log::file_level()) return;
  emit_async_(live_log_payload(record));
}

// The earlier flag is kept so that scopes nest: when an inner one ends, the thread still counts as
// delivering until the outer one ends.
LiveLogDeliveryScope::LiveLogDeliveryScope() : outer_(t_delivering_live_log) {
  t_delivering_live_log = true;
}

LiveLogDeliveryScope::~LiveLogDeliveryScope() { t_delivering_live_log = outer_; }

std::string live_log_payload(const log::Record& record) {
  std::string line = log::format_line(record.time, record.target, record.level, record.message);
  line.pop_back();  // the line feed
  json::Writer out;
  out.begin_object();
  out.key("message");
  out.string(line);
  out.key("level");
  out.u64(ui_level_number(record.level));
  out.end_object();
  return out.take();
}

LogPluginConfig build_log_plugin(bool headless,
                                 const std::optional<std::filesystem::path>& portable_data_dir,
                                 log::LogFilter console_filter, const Environment& env) {
  // A folder that cannot be resolved is no error here: the setting stays empty and
  // install_log_sinks then leaves the file sink out.
  auto dir = resolve_log_dir(portable_data_dir, env);
  return {headless, dir ? std::optional(*dir) : std::nullopt, std::move(console_filter)};
}

void install_log_sinks(const LogPluginConfig& config,
                       std::function<void(std::string)> live_emit_async) {
  std::vector<std::shared_ptr<log::Sink>> sinks;
  sinks.push_back(
      std::make_shared<log::ConsoleSink>(config.headless ? stderr : stdout, config.console_filter));
  if (config.log_dir)
    sinks.push_back(std::make_shared<log::FileSink>(*config.log_dir / "noru.log"));
  sinks.push_back(std::make_shared<LiveLogSink>(std::move(live_emit_async)));
  log::install(std::move(sinks));
}

}  // namespace noru
