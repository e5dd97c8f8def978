#pragma once
// What the tray shows, as one comparable record, and the state that coalesces the requests to
// show it. Requests come from any thread; only the main thread touches the shell's tray.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/sync/guarded.h"
#include "notices/notice.h"
#include "shell/tray.h"

namespace noru {

inline constexpr const char* kTrayTarget = "noru_app_lib::tray";

enum class TrayActivity : std::uint8_t { Idle = 0, Recording = 1, Transcribing = 2 };

// A (code or id, display name) pair of a menu list.
using TrayChoice = std::pair<std::string, std::string>;

// The language choices of the selected model.
struct TrayLanguageMenu {
  // "auto" when the language is detected, else a normalised code.
  std::string current;
  std::vector<TrayChoice> suggested;
  std::vector<TrayChoice> others;
  bool auto_available = false;
  friend bool operator==(const TrayLanguageMenu&, const TrayLanguageMenu&) = default;
};

// Everything the menu depends on: equal models build equal menus.
struct TrayMenuModel {
  std::string selected_model;
  // Downloaded models as (id, name), stably sorted by name bytes.
  std::vector<TrayChoice> models;
  std::string app_language;
  std::optional<TrayLanguageMenu> language;
  bool busy = false;
  bool jobs_busy = false;
  bool model_loaded = false;
  bool update_checks_enabled = false;
  std::optional<NoticeCode> notice;
  friend bool operator==(const TrayMenuModel&, const TrayMenuModel&) = default;
};

struct TraySnapshot {
  TrayMenuModel menu;
  // One of the eight icon resource paths.
  std::string icon;
  friend bool operator==(const TraySnapshot&, const TraySnapshot&) = default;
};

struct TrayStateData {
  TrayActivity activity = TrayActivity::Idle;
  std::uint64_t request_counter = 0;
  std::uint64_t pending_id = 0;
  // Never emptied once set: an apply copies it and leaves it in place.
  std::optional<TraySnapshot> pending;
  bool apply_scheduled = false;
  std::optional<TrayMenuModel> applied_menu;
  std::optional<std::string> applied_icon;
  // Resource path to decoded image; at most the eight icons, never evicted.
  std::map<std::string, shell::TrayImage> icon_cache;
};

// Managed once the tray icon exists (never in the headless modes). Every access goes through
// lock_tray_state.
struct TrayState {
  Guarded<TrayStateData> data;
  // Tests only: runs on the requesting thread with the request's number once its snapshot is
  // built, before it is stored. Set before the state is managed; never changed afterwards.
  std::function<void(std::uint64_t request)> after_snapshot;
};

// Takes the tray lock; a poisoned lock is taken over with the warning "Tray state mutex was
// poisoned, recovering", on every lock while it stays poisoned.
Guard<TrayStateData> lock_tray_state(TrayState& state);

}  // namespace noru
