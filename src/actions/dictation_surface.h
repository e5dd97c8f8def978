#pragma once
// The overlay and the notices as a dictation uses them. Each goes through the overlay only
// while its flags are managed (not in the headless modes, nor after the shut-down dropped
// them), else a notice goes to the store alone.

#include <optional>
#include <string>
#include <utility>

#include "notices/notice.h"
#include "notices/notice_store.h"
#include "overlay/overlay.h"
#include "shell/app_handle.h"

namespace noru::dictation {

inline Notice notice(NoticeCode code, std::optional<std::string> detail = std::nullopt) {
  return Notice{code, NoticeLevel::error, NoticeSource::dictation, std::move(detail)};
}

inline void store_notice(const shell::AppHandle& app, Notice n) {
  if (auto* store = app.try_state<NoticeStore>()) store->raise(app, std::move(n));
}

inline void raise(const shell::AppHandle& app, Notice n) {
  if (app.try_state<OverlayState>() == nullptr) return store_notice(app, std::move(n));
  raise_notice(app, std::move(n));
}

inline void show_overlay(const shell::AppHandle& app, std::string state) {
  if (app.try_state<OverlayState>()) request_overlay_state(app, std::move(state));
}

inline void hide_overlay(const shell::AppHandle& app) {
  if (app.try_state<OverlayState>()) hide_recording_overlay(app);
}

inline bool overlay_shows_session(const shell::AppHandle& app) {
  return app.try_state<OverlayState>() && dictation_overlay_shown(app);
}

inline bool overlay_enabled(const shell::AppHandle& app) {
  const auto* flags = app.try_state<OverlayState>();
  return flags && flags->enabled.load();
}

}  // namespace noru::dictation
