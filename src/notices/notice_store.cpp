#include "notices/notice_store.h"

#include <algorithm>

#include "core/log/log.h"
#include "typed_export/typed_events.h"

namespace noru {
namespace {

// A thread that failed while holding the lock leaves a list that is still whole.
OnPoison take_over() { return OnPoison::recover(); }

}  // namespace

NoticeStore::NoticeStore(TraySync tray_sync) : tray_sync_(std::move(tray_sync)) {}

void NoticeStore::raise(const shell::AppHandle& app, Notice notice) {
  notices_.with(
      [&](std::vector<Notice>& notices) {
        std::erase_if(notices, [&](const Notice& n) { return n.source == notice.source; });
        notices.insert(notices.begin(), notice);
        emit_locked(app, notices, notice);
      },
      take_over());
  tray_sync_(app);
}

void NoticeStore::dismiss(const shell::AppHandle& app, NoticeSource source,
                          std::optional<NoticeCode> code) {
  const bool changed = notices_.with(
      [&](std::vector<Notice>& notices) {
        auto removed = std::erase_if(notices, [&](const Notice& n) {
          return n.source == source && (!code || n.code == *code);
        });
        if (removed == 0) return false;
        emit_locked(app, notices, std::nullopt);
        return true;
      },
      take_over());
  if (changed) tray_sync_(app);
}

std::vector<Notice> NoticeStore::active() const {
  return notices_.with([](const std::vector<Notice>& notices) { return notices; }, take_over());
}

// NOTE: called with the lock held, so that windows receive the changes in their order. The
// shell never runs in-core listeners on the emitting thread, so a listener may read the store.
void NoticeStore::emit_locked(const shell::AppHandle& app, const std::vector<Notice>& notices,
                              const std::optional<Notice>& raised) const {
  auto sent = emit_typed(app, NoticesChanged{notices, raised});
  if (!sent) NORU_WARN(kNoticesTarget, "Failed to emit notices-changed: {}", sent.error().message);
}

}  // namespace noru
