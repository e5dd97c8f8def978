#pragma once
// What the tray icon's menu items and clicks do, and the listener that keeps the tray in step
// with the models. The handlers run on the main thread, one event at a time, and keep no
// state; every failure is logged, none is shown.

#include <array>
#include <functional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/thread/thread.h"
#include "shell/app_handle.h"
#include "shell/emitter.h"
#include "shell/tray.h"

namespace noru {

// The model events after which the tray is synced.
inline constexpr std::array<std::string_view, 3> kTrayRefreshEvents = {
    "model-state-changed", "model-download-complete", "model-deleted"};

// What the "cancel" item runs: the dictation's cancel_current_operation, which sits above the
// tray, so the program hands it in.
using CancelOperation = std::function<void(const shell::AppHandle& app)>;

// The tray icon's menu handler: the exact ids, then "model_select:<id>", then
// "language_select:<code>"; any other id is ignored. Main thread.
void handle_tray_menu_event(const shell::AppHandle& app, const std::string& id,
                            const CancelOperation& cancel_operation);
// handle_tray_menu_event with `cancel_operation` bound, for the tray icon's options.
shell::TrayMenuEventHandler tray_menu_event_handler(CancelOperation cancel_operation);

// The tray icon's event handler: a left click's release or a left double click shows the main
// window. Main thread.
void handle_tray_icon_event(const shell::AppHandle& app, const shell::TrayIconEvent& event);

// Stores the text as it came (no check), asks the tray to rebuild its menu and sends
// "settings-changed". Shared with the language setting's command; never fails.
Status set_selected_language(const shell::AppHandle& app, std::string_view language);

// Puts the newest dictation's text (post-processed when it has one) on the clipboard through a
// new history connection. Logs the outcome, never the transcript. Blocks its caller.
void copy_last_transcript_to_clipboard(const shell::AppHandle& app);

// A listener that syncs the tray whatever the event, holding `app` for as long as it listens.
std::function<void(const shell::Event&)> refresh_tray_listener(shell::AppHandle app);

// Subscribes refresh_tray_listener to each of kTrayRefreshEvents.
void listen_for_tray_refresh(const shell::AppHandle& app);

namespace detail {
// The update item with the environment's lock given, which the process reads only once.
void check_updates_via_tray(const shell::AppHandle& app, bool updater_disabled);
// The model item: unless `id` is already selected, switches to it on a detached thread of
// `threads`.
void select_model_via_tray(const shell::AppHandle& app, std::string id, ThreadFactory& threads);
}  // namespace detail

}  // namespace noru
