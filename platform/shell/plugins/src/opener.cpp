/*
 * Opens addresses and files with the desktop's handler by running xdg-open. open_url and open_path
 * check their target and meet in run_xdg_open, which writes to an OpenerRecorder instead when the
 * app manages one. The plugin's operations read their arguments first and then work through
 * answer_off_thread, because waiting for xdg-open can take as long as kOpenerWait.
 */
#include <chrono>
#include <system_error>

#include "call.h"
#include "core/log/log.h"
#include "core/process/process.h"
#include "seams.h"
#include "shell/acl.h"
#include "shell/plugins/plugins.h"

namespace noru::shell {

namespace fs = std::filesystem;

namespace {

// xdg-open returns once the handler started; a desktop without one may run it in the
// foreground, so past this wait it is left running and taken for a success.
constexpr std::chrono::seconds kOpenerWait{5};

Status run_xdg_open(const AppHandle& app, std::string target) {
  // With a recorder present no process starts. A set failure is returned as an Io error and the
  // target is then not recorded.
  if (auto* recorder = app.try_state<detail::OpenerRecorder>()) {
    return recorder->state.with(
        [&](detail::OpenerRecorder::State& s) -> Status {
          if (s.failure) return fail(ErrorKind::Io, "{}", *s.failure);
          s.opened.push_back(std::move(target));
          return {};
        },
        detail::kSeamOnPoison);
  }
  SpawnOptions options{.program = "xdg-open", .args = {target}};
  options.in = Stdio::Null;
  options.out = Stdio::Null;
  auto child = Process::spawn(options);
  if (!child) return fail(child.error().kind, "cannot run xdg-open: {}", child.error().message);
  auto ended = child->wait_for(kOpenerWait);
  if (!ended) return fail(ended.error().kind, "cannot run xdg-open: {}", ended.error().message);
  // Two layers: the outer result says whether waiting worked, the inner value is empty when the
  // time ran out.
  if (!*ended) {
    NORU_DEBUG(plugins::kTarget, "xdg-open still runs for {}; leaving it", target);
    child->detach();
    return {};
  }
  if (!(*ended)->success())
    return fail(ErrorKind::Unavailable, "xdg-open failed for {}: {}", target, (*ended)->text());
  return {};
}

// Relative paths are resolved against the current directory. The ".." parts are removed as text,
// without following links, so /a/link/../b becomes /a/b. An error while resolving or looking is
// reported as NotFound too.
Result<fs::path> existing_absolute(const fs::path& path) {
  std::error_code ec;
  fs::path absolute = fs::absolute(path, ec).lexically_normal();
  if (ec || !fs::exists(absolute, ec))
    return fail(ErrorKind::NotFound, "the path {} does not exist", path.string());
  return absolute;
}

}  // namespace

Status open_path(const AppHandle& app, const fs::path& path) {
  // Absolute, so that no path reaches xdg-open looking like an option.
  auto absolute = existing_absolute(path);
  if (!absolute) return tl::unexpected(std::move(absolute.error()));
  return run_xdg_open(app, absolute->string());
}

Status open_url(const AppHandle& app, std::string_view url) {
  // xdg-open would read a leading '-' as an option. Paths avoid this by being absolute.
  if (url.empty() || url.front() == '-')
    return fail(ErrorKind::InvalidInput, "cannot open the address {}", url);
  return run_xdg_open(app, std::string(url));
}

Plugin opener_plugin() {
  Plugin plugin{.identifier = "opener", .settings = nlohmann::json::object(), .ns = "opener"};
  plugin.operations["open_url"] = [](PluginCall call) {
    auto url = plugins::Args(call, "opener").string("url");
    if (!url) return plugins::answer(call.reply, Status(tl::unexpected(url.error())));
    // A missing scope refuses the address; it does not mean "no limits". The scope is checked here
    // in the operation, not in open_url, which C++ code calls without one.
    if (!call.scope)
      return call.reply.err(fmt::format("URL not allowed on the configured scope: {}", *url));
    if (auto allowed = check_url_in_scope(*call.scope, *url); !allowed)
      return plugins::answer(call.reply, allowed);
    // The call is moved away here, so the work must use the reference it is given, and the address
    // must travel inside the closure.
    plugins::answer_off_thread(
        std::move(call), [url = std::move(*url)](const PluginCall& c) -> Result<nlohmann::json> {
          if (auto st = open_url(c.app, url); !st) return tl::unexpected(std::move(st.error()));
          return nullptr;
        });
  };
  // Builds both path operations. With reveal set, the folder is opened in place of the item:
  // /home/u/a.txt opens /home/u. The item's own existence is checked first, since open_path would
  // then look at the folder alone.
  auto by_path = [](bool reveal) {
    return [reveal](PluginCall call) {
      auto path = plugins::Args(call, "opener").path("path");
      if (!path) return plugins::answer(call.reply, Status(tl::unexpected(path.error())));
      plugins::answer_off_thread(
          std::move(call),
          [reveal, path = std::move(*path)](const PluginCall& c) -> Result<nlohmann::json> {
            auto absolute = existing_absolute(path);
            if (!absolute) return tl::unexpected(std::move(absolute.error()));
            const fs::path target = reveal ? absolute->parent_path() : *absolute;
            if (auto st = open_path(c.app, target); !st)
              return tl::unexpected(std::move(st.error()));
            return nullptr;
          });
    };
  };
  plugin.operations["open_path"] = by_path(false);
  plugin.operations["reveal_item_in_dir"] = by_path(true);
  return plugin;
}
}  // namespace noru::shell
