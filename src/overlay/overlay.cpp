/*
 * Takes the overlay from a request through its showing to its hiding. Requests and notices from
 * other threads are posted to the main thread, where a showing takes the next session number,
 * places the window, shows it and tells the page. Delayed hides and notice timers remember the
 * session they started from and do nothing once it has moved on, so a newer showing has no thread
 * to cancel. The shared flags are atomics in OverlayState, which must be managed before these
 * functions run.
 */
#include "overlay/overlay.h"

#include <chrono>
#include <utility>

#include "actions/key_synthesis.h"
#include "core/format/format.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "notices/notice_store.h"
#include "overlay/mic_level.h"
#include "overlay/placement.h"
#include "settings/settings_store.h"
#include "windows/window_placement.h"
#include "zalto_common/system_text.h"

namespace noru {

namespace {

using namespace std::chrono_literals;

// The time the page gets for its leave transition, between the hide event and the hiding of the
// window.
constexpr Clock::duration kHideDelay = 300ms;
constexpr Clock::duration kNoticeDuration = 4s;

OverlayState& flags(const shell::AppHandle& app) { return app.state<OverlayState>(); }

std::optional<shell::WebviewWindow> overlay_window(const shell::AppHandle& app) {
  return app.get_webview_window(kOverlayWindowLabel);
}

// "The operation completed successfully. (os error 0)": the system's text for the code.
std::string os_error_text(DWORD code) {
  return fmt::format("{} (os error {})", zalto::system_message_text(code, nullptr, code), code);
}

// The right and bottom edges are exclusive, so a point on a shared border belongs to one monitor:
// one at x 0 with width 1920 holds 1919, and its neighbour holds 1920. The 64-bit sum keeps
// position plus size from overflowing.
bool holds(const shell::Monitor& m, ScreenPoint p) {
  return m.position.x <= p.x && p.x < std::int64_t{m.position.x} + m.size.width &&
         m.position.y <= p.y && p.y < std::int64_t{m.position.y} + m.size.height;
}

// The cursor as the key synthesis state reads it; none while there is no such state, its lock
// is poisoned or the system cannot tell.
std::optional<ScreenPoint> cursor_position(const shell::AppHandle& app) {
  auto* keys = app.try_state<KeySynthesisState>();
  if (keys == nullptr) return std::nullopt;
  auto located = keys->synthesizer.try_with(
      [](KeySynthesizer& synthesizer) { return synthesizer.mouse_location(); }, OnPoison::fail());
  // Two layers can be empty: the outer one when the synthesizer could not be used, the inner one
  // when it has no location to give.
  if (!located || !*located) return std::nullopt;
  return **located;
}

// Into the top-most band, neither moved nor sized nor activated. Failures go unreported.
void raise_to_topmost(const shell::WebviewWindow& window) {
  auto hwnd = window.hwnd();
  if (hwnd) raise_window_to_topmost(*hwnd);
}

// Without a managed store the notice is dropped.
void store_notice(const shell::AppHandle& app, Notice notice) {
  if (auto* store = app.try_state<NoticeStore>()) store->raise(app, std::move(notice));
}

}  // namespace

std::uint64_t overlay_session(const shell::AppHandle& app) { return flags(app).session.load(); }
bool dictation_overlay_shown(const shell::AppHandle& app) {
  return flags(app).is_dictation_shown.load();
}
bool live_overlay_active(const shell::AppHandle& app) { return flags(app).is_live_active.load(); }
std::uint64_t overlay_notice_session(const shell::AppHandle& app) {
  return flags(app).notice_session.load();
}

void request_overlay_state(const shell::AppHandle& app, std::string state) {
  if (load_or_create_app_settings(app).overlay_style == OverlayStyle::None) return;
  // Both flags are set on the calling thread before the task is posted, so they can already be
  // true while the window is still hidden.
  flags(app).is_dictation_shown.store(true);
  flags(app).is_live_active.store(is_large_overlay_state(state));
  (void)app.run_on_main_thread(
      [app, state = std::move(state)] { show_recording_overlay(app, state); });
}

void show_recording_overlay(const shell::AppHandle& app, std::string_view state) {
  const OverlaySize size = overlay_size_for(state);
  auto window = overlay_window(app);
  if (!window) return;
  // Taken before the window is shown, so that an older hide waking from here on finds a newer
  // number and leaves the window alone. Taken after the show, it would let that hide remove what
  // was just shown.
  flags(app).session.fetch_add(1);

  Clock& clock = app.clock();
  // The set_size time covers just the store of the flag. Size and position are applied together in
  // place_recording_overlay, so the resize, the monitor lookup and the arithmetic all count as
  // set_pos, and pos_calc is the gap between two clock reads.
  const auto size_start = clock.now();
  flags(app).is_large.store(is_large_overlay_state(state));
  const auto set_size = clock.now() - size_start;

  const auto place_start = clock.now();
  const auto call_start = clock.now();
  // Placed while still hidden on a first showing, so the window does not appear at its old bounds.
  // A failure is logged and the showing goes on.
  if (auto placed = place_recording_overlay(app, *window, size.width, size.height); !placed)
    NORU_ERROR(kOverlayTarget, "Failed to place recording overlay: {}", placed.error().message);
  const auto call_end = clock.now();
  const auto set_pos = call_end - call_start;
  const auto pos_calc = (call_end - place_start) - set_pos;

  const auto show_start = clock.now();
  (void)window->show();
  const auto show = clock.now() - show_start;

  // Already on the main thread, this runs before the second placement, as a posted task would
  // have to for the order to hold.
  if (app.is_main_thread()) {
    raise_to_topmost(*window);
  } else {
    (void)app.run_on_main_thread([topmost = *window] { raise_to_topmost(topmost); });
  }

  if (auto placed = place_recording_overlay(app, *window, size.width, size.height); !placed)
    NORU_ERROR(kOverlayTarget, "Failed to re-assert recording overlay position: {}",
               placed.error().message);

  NORU_DEBUG(kOverlayTarget, "overlay '{}': set_size={} pos_calc={} set_pos={} show={}", state,
             format::duration_compact(set_size), format::duration_compact(pos_calc),
             format::duration_compact(set_pos), format::duration_compact(show));
  (void)app.emitter().emit(kShowOverlayEvent,
                           json::write_to_text([&](json::Sink& out) { out.string(state); }));
}

Status place_recording_overlay(const shell::AppHandle& app, const shell::WebviewWindow& window,
                               double width, double height) {
  const auto monitor = monitor_under_cursor(app);
  if (!monitor)
    return fail(ErrorKind::Unavailable, "failed to determine the monitor containing the cursor");
  // Text scale and settings are read at each placement, so a change takes effect the next time the
  // overlay is placed.
  const double text_scale = read_text_scale();
  const OverlayPosition position = load_or_create_app_settings(app).overlay_position;
  const OverlayBounds bounds =
      overlay_bounds(*monitor, text_scale, position, OverlaySize{width, height});

  auto hwnd = window.hwnd();
  if (!hwnd)
    return fail(hwnd.error().kind, "failed to get overlay window handle: {}", hwnd.error().message);
  // A filled result is the error code, so true means failure here, unlike the results tested
  // above.
  if (const auto error = set_window_bounds(*hwnd, bounds.x, bounds.y, bounds.width, bounds.height))
    return fail(ErrorKind::Unavailable, "failed to set overlay bounds: {}", os_error_text(*error));
  NORU_DEBUG(kOverlayTarget,
             "windows overlay bounds: x={} y={} width={} height={} scale={} "
             "text_scale={}",
             bounds.x, bounds.y, bounds.width, bounds.height, monitor->scale_factor, text_scale);
  return {};
}

std::optional<shell::Monitor> monitor_under_cursor(const shell::AppHandle& app) {
  if (const auto cursor = cursor_position(app)) {
    for (auto& monitor : app.available_monitors())
      if (holds(monitor, *cursor)) return std::move(monitor);
  }
  // Also reached when the cursor is known but no listed monitor holds it.
  return app.primary_monitor();
}

shell::WindowOptions overlay_window_options(
    const std::optional<std::filesystem::path>& portable_data_dir) {
  // The inner size is just a starting value; a placement replaces it with physical pixels that
  // include the text scale.
  shell::WindowOptions options{
      .label = std::string(kOverlayWindowLabel),
      .url = "src/overlay/index.html",
      .title = "Recording",
      .inner_size = shell::LogicalSize{kStandardOverlaySize.width, kStandardOverlaySize.height},
      .resizable = false,
      .maximizable = false,
      .minimizable = false,
      .closable = false,
      .decorations = false,
      .shadow = false,
      .transparent = true,
      .always_on_top = true,
      .skip_taskbar = true,
      .focused = false,
      .focusable = false,
      .visible = false};
  if (portable_data_dir) options.data_directory = *portable_data_dir / "webview";
  return options;
}

void build_overlay_window(const shell::AppHandle& app,
                          const std::optional<std::filesystem::path>& portable_data_dir) {
  // Only the existence of a monitor matters here; the position is worked out at each showing.
  if (!monitor_under_cursor(app)) {
    NORU_DEBUG(kOverlayTarget, "Failed to determine overlay position, not creating overlay window");
    return;
  }
  if (auto built = app.build_window(overlay_window_options(portable_data_dir)); !built) {
    NORU_DEBUG(kOverlayTarget, "Failed to create recording overlay window: {}",
               built.error().message);
    return;
  }
  NORU_DEBUG(kOverlayTarget, "Recording overlay window created successfully (hidden)");
}

void hide_recording_overlay(const shell::AppHandle& app, ThreadFactory& threads) {
  OverlayState& state = flags(app);
  // Cleared before the window lookup, so the flags turn false even when there is no window to
  // hide.
  state.is_dictation_shown.exchange(false);
  state.is_live_active.exchange(false);
  auto window = overlay_window(app);
  if (!window) return;
  // Read before the wait starts: if this is 5 and a new showing makes it 6 within the 300 ms, the
  // waiter sees the difference and leaves the window visible.
  const std::uint64_t s0 = state.session.load();
  (void)app.emitter().emit(kHideOverlayEvent, "null");

  Clock& clock = app.clock();
  // The thread is detached and holds the clock and the state by reference, so both must outlive
  // the wait; the window handle is copied.
  auto waiter = start_thread(
      threads, "overlay-hide", [&clock, &state, window = *window, s0](std::stop_token stop) {
        clock.sleep_for(kHideDelay, stop);
        if (state.session.load() != s0) {
          NORU_DEBUG(kOverlayTarget,
                     "Skipping stale overlay hide: a newer session is showing the overlay");
          return;
        }
        (void)window.hide();
      });
  if (!waiter) {
    // Without the wait the page's leave transition is cut short, but the window still goes.
    NORU_WARN(kOverlayTarget, "Failed to start the delayed overlay hide, hiding now: {}",
              waiter.error().message);
    (void)window->hide();
    return;
  }
  // NOTE: nobody waits for a hide; a newer showing makes it do nothing instead.
  waiter->detach();
}

// Takes no new session number, so a pending hide or notice timer still applies after the move.
void update_overlay_position(const shell::AppHandle& app) {
  (void)app.run_on_main_thread([app] {
    auto window = overlay_window(app);
    if (!window) return;
    // Read inside the task, so a showing queued earlier has already set its size.
    const OverlaySize size = flags(app).is_large.load() ? kLargeOverlaySize : kStandardOverlaySize;
    if (auto placed = place_recording_overlay(app, *window, size.width, size.height); !placed)
      NORU_ERROR(kOverlayTarget, "Failed to update recording overlay position: {}",
                 placed.error().message);
  });
}

void raise_notice(const shell::AppHandle& app, Notice notice, ThreadFactory& threads) {
  if (notice.source != NoticeSource::dictation) {
    store_notice(app, std::move(notice));
    return;
  }
  // Hiding also clears flags left from before the overlay was disabled; the notice still reaches
  // the store.
  if (!flags(app).enabled.load()) {
    hide_recording_overlay(app, threads);
    store_notice(app, std::move(notice));
    return;
  }
  flags(app).is_dictation_shown.exchange(false);
  // The live flag is read but not cleared: after "streaming" the notice takes the 432 by 152 card,
  // after "recording" the 266 by 82 one.
  std::string state = flags(app).is_live_active.load() ? "live_notice" : "notice";
  // The task gets its own copy because the original is moved into the store below. The factory is
  // held by reference and must outlive both the task and the timer it starts.
  auto show =
      [app, copy = Notice{notice.code, notice.level, NoticeSource::dictation, notice.detail},
       state = std::move(state), &threads] { show_overlay_notice(app, copy, state, threads); };
  // On the main thread the showing is finished before the store is told; from another thread the
  // two can happen in either order.
  if (app.is_main_thread()) {
    show();
  } else {
    (void)app.run_on_main_thread(std::move(show));
  }
  store_notice(app, std::move(notice));
}

void show_overlay_notice(const shell::AppHandle& app, const Notice& notice, std::string_view state,
                         ThreadFactory& threads) {
  (void)app.emitter().emit_to(
      kOverlayWindowLabel, kOverlayNoticeEvent,
      json::write_to_text([&](json::Sink& out) { json::write_value(out, notice); }));
  // The notice was sent first, so its content goes out ahead of the event that tells the page to
  // show.
  show_recording_overlay(app, state);
  // The number can be read back after the showing because showings run on the main thread, as this
  // does.
  const std::uint64_t s1 = flags(app).session.load();
  flags(app).notice_session.store(s1);

  auto timer = start_thread(threads, "overlay-notice", [app, s1, &threads](std::stop_token stop) {
    app.clock().sleep_for(kNoticeDuration, stop);
    // If the notice took session 7 and a recording took 8 after two seconds, the timer ends here
    // without effect. Otherwise the hide event goes out at 4 s and the window follows about 300 ms
    // later.
    if (flags(app).session.load() == s1) hide_recording_overlay(app, threads);
  });
  if (!timer) {
    // The notice then stays until it is clicked, hidden or replaced by a newer showing.
    NORU_WARN(kOverlayTarget, "Failed to start the overlay notice timer: {}",
              timer.error().message);
    return;
  }
  // NOTE: nobody waits for the timer; a newer showing makes it do nothing instead.
  timer->detach();
}

// Equal numbers mean nothing was shown since the latest notice. Hides do not advance the session,
// so a second click asks for the hide again, and before the first showing both are 0 and count as
// equal.
void dismiss_overlay_notice(const shell::AppHandle& app, ThreadFactory& threads) {
  if (flags(app).notice_session.load() == flags(app).session.load())
    hide_recording_overlay(app, threads);
}

}  // namespace noru
