#include "overlay/overlay.h"

#include "core/log/log.h"
#include "notices/notice_store.h"

namespace noru {

std::atomic<bool> overlay_enabled{true};

void update_overlay_position(const shell::AppHandle&) {
  NORU_DEBUG(kOverlayTarget, "Overlay placement requested; no overlay window yet");
}

bool dictation_overlay_shown() { return false; }

void raise_notice(const shell::AppHandle& app, Notice notice) {
  if (auto* store = app.try_state<NoticeStore>()) store->raise(app, std::move(notice));
}

}  // namespace noru
