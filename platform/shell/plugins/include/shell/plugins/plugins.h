#pragma once
// The shell's plugins, one factory each. Their operations decode their arguments strictly
// (an error names the argument), answer exactly once, and do anything slow (a process, a
// transfer, a dialog) on the runtime's blocking pool. Processes start from an argument
// vector, never through a shell.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/env/env.h"
#include "core/error/error.h"
#include "shell/app_handle.h"
#include "shell/plugin.h"
#include "shell/plugins/autostart.h"
#include "shell/plugins/single_instance.h"
#include "shell/updater/updater.h"

namespace noru::shell {

// ---- dialog ----

struct DialogFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot: "wav"
  friend bool operator==(const DialogFilter&, const DialogFilter&) = default;
};

// What a page asks of the file-open dialog.
struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<DialogFilter> filters;
  friend bool operator==(const OpenDialogOptions&, const OpenDialogOptions&) = default;
};

// zenity's arguments (after the program) for `options`; paths come back one a line.
std::vector<std::string> zenity_arguments(const OpenDialogOptions& options);

// "dialog": `open` {multiple, directory, filters} → a path, an array of paths (multiple), or
// null when cancelled. Without zenity or a display it answers null and logs why.
Plugin dialog_plugin(const Environment& env = process_environment());

// ---- log ----

// "log": `log` {level: "error" | "warn" | "info" | "debug" | "trace", message}. Its set-up
// runs `install_sinks`.
Plugin log_plugin(std::function<Status()> install_sinks);

// ---- single-instance ----

// "single-instance", no operations. Its set-up hands this launch to the running instance and
// exits with status 0, or becomes the instance (managed as SingleInstance) and runs
// `on_second` on the main thread for each later launch.
Plugin single_instance_plugin(SingleInstanceConfig config, SecondInstanceCallback on_second);

// ---- fs ----

// "fs", read-only, every path checked against the call's scope first: `read_file` {path} →
// base64 (a file over kMaxReadFileBytes is refused before it is read), `read_text_file` →
// text, `exists` → bool, `stat` → {isFile, isDirectory, size, mtime (milliseconds since
// 1970)}, `read_dir` → [{name, isFile, isDirectory}] by name.
Plugin fs_plugin();

// The largest file whose base64 answer, quoted and framed, fits a page connection's queue
// (a little under 48 MiB).
inline constexpr std::uint64_t kMaxReadFileBytes =
    (kMaxPageQueueBytes - kAnswerFrameBytes - 2) / 4 * 3;

// ---- process ----

// Releases the single-instance socket when one is managed, starts this executable again with
// the same arguments (left running) and ends the application with status 0.
Status restart_application(const AppHandle& app);

// "process": `exit` {code} ends the application with `code`; `restart` runs `restart` (empty:
// restart_application).
Plugin process_plugin(std::function<Status()> restart = {});

// ---- updater ----

inline constexpr std::string_view kUpdaterProgressEvent = "noru://updater-progress";

// "updater": `check` → null or {version, date, body, rawJson}; `download_and_install` installs
// the update the last check found, sending the calling window kUpdaterProgressEvent with
// {event: "Started", data: {contentLength}}, {event: "Progress", data: {chunkLength}} and
// {event: "Finished"}. A package that does not verify is refused and nothing is installed.
Plugin updater_plugin(UpdaterConfig config);

// ---- os ----

// The BCP 47 tag of a POSIX locale name ("en_US.UTF-8" → "en-US"); none for "C", "POSIX",
// an empty or a malformed name.
std::optional<std::string> bcp47_from_posix_locale(std::string_view locale);
// The first of LC_ALL, LC_MESSAGES and LANG that is set and not empty, as BCP 47.
using EnvironmentLookup = std::function<std::optional<std::string>(std::string_view name)>;
std::optional<std::string> system_locale(const EnvironmentLookup& env);

// "os": `locale` → the system locale as BCP 47, or null.
Plugin os_plugin(const Environment& env = process_environment());

// ---- system-languages, macos-permissions, app ----

// "system-languages", no operations: `script` runs first in every page.
Plugin system_languages_plugin(std::string script);
// "macos-permissions": check_/request_ × accessibility, camera, full_disk_access,
// input_monitoring, microphone, screen_recording, each answering true.
Plugin macos_permissions_plugin();

struct AppInfo {
  std::string name;
  std::string version;
  std::string identifier;
  std::string installer_kind;
  std::string shell_version;
};
// "app": `version`, `name`, `identifier`, `installer_kind`, `shell_version` → strings.
Plugin app_info_plugin(AppInfo info);

// ---- opener ----

// Opens `path` (it must exist) with the desktop's default application, through xdg-open.
Status open_path(const AppHandle& app, const std::filesystem::path& path);
// Opens the address with the desktop's default handler. No scope check: for the program's
// own commands.
Status open_url(const AppHandle& app, std::string_view url);

// "opener": `open_url` {url} (checked against the call's scope), `open_path` {path},
// `reveal_item_in_dir` {path} (opens the folder holding it).
Plugin opener_plugin();

// ---- store ----

// "store", every operation taking {path} of a store relative to the application data folder:
// `load`, `get` {key} → value or null, `set` {key, value} (a value nesting deeper than its
// store file can hold is refused), `has` {key}, `delete` {key} → bool,
// `clear`, `reset`, `keys`, `values`, `entries` → [[key, value]...], `length`, `reload`, `save`.
Plugin store_plugin();

// ---- autostart ----

// "autostart": `enable`, `disable`, `is_enabled`; its set-up manages the Autostart service.
Plugin autostart_plugin(AutostartConfig config);

}  // namespace noru::shell
