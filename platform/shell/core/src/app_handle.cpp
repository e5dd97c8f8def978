/*
 * Forwards each application-handle call to the context behind `core_`, so the handle itself adds
 * no locking or checks. The tray calls go one step further, to the context's desktop, and wrap the
 * core they get back into a public handle. Resource lookup is the one piece of real logic, kept as
 * a free function over the paths so that it works without a handle.
 */
#include "shell/app_handle.h"

#include <algorithm>

#include "shell/core/app_context.h"
#include "shell/core/desktop.h"

namespace noru::shell {

void AppHandle::exit(int code) const { core_->exit(code); }

Status AppHandle::run_on_main_thread(std::function<void()> task) const {
  return core_->post_main(std::move(task));
}

bool AppHandle::is_main_thread() const { return core_->is_main_thread(); }

Runtime& AppHandle::runtime() const { return core_->app_runtime(); }
Emitter& AppHandle::emitter() const { return core_->events(); }
Clock& AppHandle::clock() const { return core_->app_clock(); }

Result<std::shared_ptr<Store>> AppHandle::open_store(const std::filesystem::path& path) const {
  return core_->open_store(path);
}
ManagedState& AppHandle::managed() const { return core_->managed_state(); }

Result<WebviewWindow> AppHandle::build_window(WindowOptions options) const {
  return core_->build_window(std::move(options));
}
std::optional<WebviewWindow> AppHandle::get_webview_window(std::string_view label) const {
  return core_->find_window(label);
}
std::vector<std::string> AppHandle::webview_windows() const { return core_->window_labels(); }
Result<TrayIcon> AppHandle::build_tray(TrayIconOptions options) const {
  auto tray = NORU_TRY(core_->desktop().build_tray(std::move(options)));
  // TrayIcon's constructor is private, so its friend MenuAccess makes the handle.
  return detail::MenuAccess::tray(std::move(tray));
}

std::optional<TrayIcon> AppHandle::tray() const {
  auto tray = core_->desktop().tray();
  if (!tray) return std::nullopt;
  return detail::MenuAccess::tray(std::move(tray));
}

std::vector<Monitor> AppHandle::available_monitors() const { return core_->desktop().monitors(); }
std::optional<Monitor> AppHandle::primary_monitor() const {
  return core_->desktop().primary_monitor();
}

const ShellPaths& AppHandle::paths() const { return core_->shell_paths(); }

Result<std::filesystem::path> AppHandle::resolve_resource(std::string_view relative) const {
  return shell::resolve_resource(paths(), relative);
}

// Accepts only paths that stay under the resource folder by their text: "icons/a.png" passes,
// while "a/../b" is refused even though it would end up inside. Links are not resolved and the
// file need not exist.
Result<std::filesystem::path> resolve_resource(const ShellPaths& paths, std::string_view relative) {
  const std::filesystem::path path(relative);
  // Whole steps are compared, so a name such as "a..b" is fine.
  const bool escapes =
      std::any_of(path.begin(), path.end(), [](const auto& step) { return step == ".."; });
  // A rooted path has to go, because `dir / path` would let it replace the folder.
  if (relative.empty() || path.has_root_path() || escapes)
    return fail(ErrorKind::InvalidInput, "not a resource path: {}", relative);
  const auto& dir = NORU_TRY(paths.resource_dir);
  return dir / path;
}

}  // namespace noru::shell
