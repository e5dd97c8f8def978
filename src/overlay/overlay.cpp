#include "overlay/overlay.h"

#include "core/log/log.h"

namespace noru {

std::atomic<bool> overlay_enabled{true};

void update_overlay_position(const shell::AppHandle&) {
  NORU_DEBUG(kOverlayTarget, "Overlay placement requested; no overlay window yet");
}

}  // namespace noru
