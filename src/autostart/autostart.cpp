/*
 * Turns the flag into an enable or disable call on the managed service and reports a failure as a
 * warning carrying the service's own text.
 */
#include "autostart/autostart.h"

#include "core/log/log.h"
#include "shell/plugins/autostart.h"

namespace noru {

void apply_autostart_setting(const shell::AppHandle& app, bool enabled) {
  shell::Autostart& autostart = app.state<shell::Autostart>();
  Status applied = enabled ? autostart.enable() : autostart.disable();
  if (!applied)
    NORU_WARN(kAutostartTarget, "Failed to apply autostart setting (enabled={}): {}", enabled,
              applied.error().message);
}

}  // namespace noru
