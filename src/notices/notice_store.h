#pragma once
// The active notices: one slot per source, newest first. Lives as managed state for the
// whole run; nothing is written to disk. Safe from any thread.

#include <functional>
#include <optional>
#include <vector>

#include "core/sync/guarded.h"
#include "notices/notice.h"
#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kNoticesTarget = "noru_app_lib::notices";
inline constexpr const char* kNoticesChangedEvent = "notices-changed";

class NoticeStore {
 public:
  using TraySync = std::function<void(const shell::AppHandle& app)>;

  // `tray_sync` runs after every change, once the store's lock is released.
  explicit NoticeStore(TraySync tray_sync);

  // Puts the notice into its source's slot, at the front, and tells the windows and the tray.
  void raise(const shell::AppHandle& app, Notice notice);
  // Removes the source's notice when it matches `code` (any code when absent).
  void dismiss(const shell::AppHandle& app, NoticeSource source, std::optional<NoticeCode> code);
  std::vector<Notice> active() const;

 private:
  void emit_locked(const shell::AppHandle& app, const std::vector<Notice>& notices,
                   const std::optional<Notice>& raised) const;

  TraySync tray_sync_;
  mutable Guarded<std::vector<Notice>> notices_;
};

}  // namespace noru
