#pragma once
// Requests for the tray to show the application's state. A request may come from any thread:
// it builds the snapshot there, then hands the apply to the main thread, where at most one
// apply is queued at a time and the newest request's snapshot wins.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"
#include "notices/notice.h"
#include "shell/app_handle.h"
#include "shell/tray.h"
#include "tray/tray_state.h"

namespace noru {

struct AppSettings;
struct ModelInfo;

// Brings the tray up to date with the application's state. Never fails towards the caller;
// failures are logged. Does nothing while no TrayState is managed (the headless modes), and
// only numbers the request while the tray icon does not exist. Takes the notice store's lock,
// so it must not be called while that lock is held.
void request_tray_sync(const shell::AppHandle& app);
// Records the dictation activity, then requests as request_tray_sync does.
void change_tray_icon(const shell::AppHandle& app, TrayActivity activity);
// Requests as request_tray_sync does, and has the menu rebuilt even when its model is
// unchanged.
void request_tray_refresh(const shell::AppHandle& app);

// Everything the tray shows for `activity`, read now: the settings, the theme, the notices,
// the models and the language choices. Takes other components' locks, never the tray's.
TraySnapshot build_tray_snapshot(const shell::AppHandle& app, TrayActivity activity);
// Queues apply_tray_snapshot on the main thread. Fails once the event loop is gone.
Status dispatch_tray_apply(const shell::AppHandle& app);

// Shows or hides the tray icon and logs the outcome.
void set_tray_visibility(const shell::AppHandle& app, bool visible);
// Whether the taskbar is light: the registry's SystemUsesLightTheme, else the main window's
// theme, else false.
bool system_uses_light_theme(const shell::AppHandle& app);
// The largest icon file read: over a thousand times the largest shipped icon (433 bytes).
inline constexpr std::uint64_t kMaxTrayIconFileBytes = 512 * 1024;
// The icon at `path` (such as "resources/tray_idle.png") in the resource folder, decoded to
// RGBA. Any failure to resolve, read or decode it is the one error; anything but a regular file
// of at most kMaxTrayIconFileBytes is refused before it is read.
Result<shell::TrayImage> load_tray_icon(const shell::AppHandle& app, std::string_view path);

// The parts of a snapshot, from the values build_tray_snapshot reads. Pure functions.

// One of the eight icon paths; while recording or transcribing the notice does not show.
std::string_view tray_icon_path(TrayActivity activity, bool has_notice, bool light);
// The first error among the notices (newest first, as the store keeps them), else the first
// notice.
std::optional<NoticeCode> tray_notice(const std::vector<Notice>& notices);
// The downloaded models as (id, name), stably sorted by name bytes.
std::vector<TrayChoice> tray_models(std::vector<TrayChoice> downloaded);
// The language choices for the selected `model`; none when there are fewer than two.
// `detector_labels` and `detector_present` describe the language detector.
std::optional<TrayLanguageMenu> tray_language_menu(const AppSettings& settings,
                                                   const ModelInfo& model,
                                                   const std::vector<std::string>& detector_labels,
                                                   bool detector_present);

}  // namespace noru
