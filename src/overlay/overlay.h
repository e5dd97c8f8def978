#pragma once
// The recording overlay: the small window (label `recording_overlay`) that shows what a
// dictation does, placed on the monitor under the cursor, hidden a moment after the page was
// told to leave, and the dictation notices shown on it. Its flags are managed state
// (OverlayState), which the start-up manages before anything shows the overlay.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/thread/thread.h"
#include "notices/notice.h"
#include "overlay/mic_level.h"
#include "shell/app_handle.h"
#include "shell/monitor.h"
#include "shell/window.h"

namespace noru {

inline constexpr const char* kOverlayTarget = "noru_app_lib::overlay";
inline constexpr std::string_view kShowOverlayEvent = "show-overlay";
inline constexpr std::string_view kHideOverlayEvent = "hide-overlay";
inline constexpr std::string_view kOverlayNoticeEvent = "overlay-notice";

// The overlay's flags: one per application, as there is one overlay window. Safe from any
// thread.
struct OverlayState {
  // Whether the rest of the program uses the overlay at all: false for the style `none`. The
  // style command is its writer.
  std::atomic<bool> enabled{true};
  // Showings so far: each show_recording_overlay that found the window takes the next number.
  std::atomic<std::uint64_t> session{0};
  std::atomic<bool> is_large{false};  // written and read on the main thread; kept across hides
  // The overlay shows a dictation state, not a notice (set by request_overlay_state; cleared
  // by a dictation notice and by every hide).
  std::atomic<bool> is_dictation_shown{false};
  // The dictation asked for a large state ("streaming"), so a notice takes the large card too.
  std::atomic<bool> is_live_active{false};
  // `session` right after the latest notice showing.
  std::atomic<std::uint64_t> notice_session{0};
  // The spacing of the "mic-level" events.
  MicLevelGate mic_level_gate;
};

// The managed OverlayState's flags, from any thread.
std::uint64_t overlay_session(const shell::AppHandle& app);
bool dictation_overlay_shown(const shell::AppHandle& app);
bool live_overlay_active(const shell::AppHandle& app);
std::uint64_t overlay_notice_session(const shell::AppHandle& app);

// A dictation state ("recording", "streaming", "transcribing", "processing"), from any thread:
// unless the overlay style is `none`, sets the two dictation flags and posts the showing to
// the main thread.
void request_overlay_state(const shell::AppHandle& app, std::string state);

// Main thread only. Sizes the window for `state` (passed to the page as it is), places it,
// shows it above all other windows without activating it and sends "show-overlay". Without
// the window nothing happens. Failures are logged.
void show_recording_overlay(const shell::AppHandle& app, std::string_view state);

// Main thread. Sizes and moves `window` for a size in logical pixels on the monitor under the
// cursor, near its top or bottom edge as the settings say, scaled by the monitor and the
// system text size. Errors are texts for the caller to log.
Status place_recording_overlay(const shell::AppHandle& app, const shell::WebviewWindow& window,
                               double width, double height);

// The monitor that holds the cursor (as the key synthesis state sees it), else the primary
// one; none when the shell cannot even describe that.
std::optional<shell::Monitor> monitor_under_cursor(const shell::AppHandle& app);

// The overlay window as the start-up builds it: hidden, 266 × 82, frameless, shadowless and
// transparent, above every window and out of the taskbar, never focused nor focusable, so a
// click on it leaves the keyboard with the application dictated into. Placed at each showing.
// Its browser data goes to `webview` in the portable data folder in portable mode, as the main
// window's does.
shell::WindowOptions overlay_window_options(
    const std::optional<std::filesystem::path>& portable_data_dir);

// Main thread, once, at start-up: builds the hidden overlay window unless no monitor can be
// found for it. Either way the outcome is only logged: without the window, showing and hiding
// the overlay do nothing.
void build_overlay_window(const shell::AppHandle& app,
                          const std::optional<std::filesystem::path>& portable_data_dir);

// From any thread; returns at once. Clears the dictation flags, sends "hide-overlay" and hides
// the window 300 ms later, on a thread of its own from `threads`, unless a newer showing began.
void hide_recording_overlay(const shell::AppHandle& app,
                            ThreadFactory& threads = default_thread_factory());

// From any thread: posts a re-placement at the size of the last showing; never shows or hides.
void update_overlay_position(const shell::AppHandle& app);

// From any thread; takes the notice over. Raises it in the notice store, and a dictation
// notice on the overlay too (right away when called on the main thread); with the overlay
// disabled, hides the overlay instead.
void raise_notice(const shell::AppHandle& app, Notice notice,
                  ThreadFactory& threads = default_thread_factory());

// Main thread. Sends "overlay-notice" to the overlay, shows it in `state` and hides it after
// 4 s unless a newer showing began by then.
void show_overlay_notice(const shell::AppHandle& app, const Notice& notice, std::string_view state,
                         ThreadFactory& threads = default_thread_factory());

// The user clicked the notice: hides the overlay when it still shows the latest notice.
void dismiss_overlay_notice(const shell::AppHandle& app,
                            ThreadFactory& threads = default_thread_factory());

}  // namespace noru
