/*
 * Turns a page's "log" call into a record in the shell's own log, under a separate target so that
 * page records can be told apart. The handler reads the level, then the message, and answers the
 * first error it meets, so nothing is written unless both are valid. A callback given by the
 * caller becomes the plugin's setup step.
 */
#include "core/log/log.h"

#include <array>

#include "call.h"
#include "shell/plugins/plugins.h"

namespace noru::shell {

namespace {

// Where the pages' records go.
constexpr std::string_view kPageTarget = "noru::shell::page";

// Runs parallel to kLevels: the index found here selects the level there, so "warn" at 1 gives
// Level::Warn. Change both in the same order.
constexpr std::array<std::string_view, 5> kLevelNames = {"error", "warn", "info", "debug", "trace"};
constexpr std::array<log::Level, 5> kLevels = {
    log::Level::Error, log::Level::Warn, log::Level::Info, log::Level::Debug, log::Level::Trace};

Result<log::Level> read_level(json::Source& in) {
  auto name = json::read_str(in);
  if (!name) return tl::unexpected(std::move(name.error()));
  if (auto index = json::variant_index(*name, kLevelNames)) return kLevels[*index];
  return tl::unexpected(in.error(json::unknown_variant(*name, kLevelNames)));
}

}  // namespace

Plugin log_plugin(std::function<Status()> install_sinks) {
  Plugin plugin{.identifier = "log", .settings = nlohmann::json::object(), .ns = "log"};
  plugin.operations["log"] = [](PluginCall call) {
    const plugins::Args args(call, "log");
    auto level = args.required("level", read_level);
    if (!level) return plugins::answer(call.reply, Status(tl::unexpected(level.error())));
    auto message = args.string("message");
    if (!message) return plugins::answer(call.reply, Status(tl::unexpected(message.error())));
    log::write(*level, kPageTarget, *message);
    call.reply.ok("null");
  };
  // Calling an empty std::function throws, so without a callback setup is left unset.
  if (install_sinks)
    plugin.setup = [install_sinks = std::move(install_sinks)](const AppHandle&) {
      return install_sinks();
    };
  return plugin;
}

}  // namespace noru::shell
