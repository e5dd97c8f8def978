#include "tray/tray.h"

namespace noru {

void request_tray_sync(const shell::AppHandle& app) {
  if (!app.try_state<TrayState>()) return;
}

}  // namespace noru
