#include <filesystem>
#include <system_error>
#include <variant>
#include <vector>

#include "call.h"
#include "core/log/log.h"
#include "shell/plugins/plugins.h"

namespace noru::shell {

namespace {

namespace fs = std::filesystem;

Result<LaunchRequest> this_launch() {
  auto args = plugins::own_command_line();
  if (!args) return tl::unexpected(std::move(args.error()));
  std::error_code ec;
  const auto cwd = std::filesystem::current_path(ec);
  if (ec) return fail(ErrorKind::Io, "cannot read the working folder: {}", ec.message());
  return LaunchRequest{std::move(*args), cwd.string()};
}

// Only a running instance makes drop folders, and this one has only just begun: whatever is
// there was left by a run that crashed. A link in the folder's place is left alone, since
// emptying it would reach wherever it leads.
void remove_stale_drops(const ShellPaths& paths) {
  const auto dir = drops_dir(paths);
  std::error_code ec;
  if (!dir || fs::symlink_status(*dir, ec).type() != fs::file_type::directory) return;
  std::vector<fs::path> entries;
  for (fs::directory_iterator it(*dir, ec), end; !ec && it != end; it.increment(ec))
    entries.push_back(it->path());
  if (ec)
    NORU_WARN(plugins::kTarget, "cannot list the dropped files in {}: {}", dir->string(),
              ec.message());
  for (const fs::path& entry : entries) {
    std::error_code removed;
    fs::remove_all(entry, removed);
    if (removed)
      NORU_WARN(plugins::kTarget, "cannot remove the dropped files in {}: {}", entry.string(),
                removed.message());
  }
}

// Without the hand-over the program still works, as a second instance would: that is better
// than not starting at all, so a failure here is logged, not returned.
Status acquire(const AppHandle& app, const SingleInstanceConfig& config,
               const SecondInstanceCallback& on_second) {
  auto launch = this_launch();
  if (!launch) {
    NORU_ERROR(plugins::kTarget, "Single instance unavailable: {}", launch.error().message);
    return {};
  }
  auto acquired = acquire_single_instance(config, *launch);
  if (!acquired) {
    NORU_ERROR(plugins::kTarget, "Single instance unavailable: {}", acquired.error().message);
    return {};
  }
  if (std::holds_alternative<AnotherInstanceRuns>(*acquired)) {
    NORU_INFO(plugins::kTarget, "Another instance is running; handed this launch over to it");
    app.exit(0);
    return {};
  }
  auto instance = std::make_shared<SingleInstance>(std::get<SingleInstance>(std::move(*acquired)));
  remove_stale_drops(app.paths());
  if (auto started = instance->start(app, on_second); !started)
    NORU_ERROR(plugins::kTarget, "Single instance cannot accept second launches: {}",
               started.error().message);
  // Managed, it lives (and keeps the socket) as long as the application.
  app.manage(std::move(instance));
  return {};
}

}  // namespace

Plugin single_instance_plugin(SingleInstanceConfig config, SecondInstanceCallback on_second) {
  Plugin plugin{.identifier = "single-instance", .settings = nlohmann::json::object()};
  plugin.setup = [config = std::move(config), on_second = std::move(on_second)](
                     const AppHandle& app) { return acquire(app, config, on_second); };
  return plugin;
}

}  // namespace noru::shell
