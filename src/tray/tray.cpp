#include "tray/tray.h"

#include "core/log/log.h"

namespace noru {

void request_tray_sync(const shell::AppHandle& app) {
  if (!app.try_state<TrayState>()) return;
}

void set_tray_visibility(const shell::AppHandle& app, bool visible) {
  if (!app.try_state<TrayState>()) return;
  NORU_DEBUG("noru_app_lib::tray", "Tray icon visibility requested: {}", visible);
}

}  // namespace noru
