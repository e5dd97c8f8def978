#include "notices/notice_store.h"

#include <algorithm>

#include "core/log/log.h"

namespace noru {
namespace {

// A thread that failed while holding the lock leaves a list that is still whole.
OnPoison take_over() { return OnPoison::recover(); }

template <class T>
Result<T> read_argument(const nlohmann::json* value, std::string_view name) {
  auto fail_with = [&](std::string_view why) {
    return fail(ErrorKind::InvalidInput, "invalid args `{}` for command `dismiss_notice`: {}", name, why);
  };
  if (!value) return fail_with(fmt::format("command dismiss_notice missing required key {}", name));
  T out{};
  auto read = json::read_from_document(*value, [&](json::Source& in) { return read_value(in, out); });
  if (!read) return fail_with(read.error().message);
  return out;
}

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

void NoticeStore::dismiss(const shell::AppHandle& app, NoticeSource source, std::optional<NoticeCode> code) {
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
  auto sent = app.emitter().emit(kNoticesChangedEvent, to_json_text(NoticesChanged{notices, raised}));
  if (!sent) NORU_WARN(kNoticesTarget, "Failed to emit notices-changed: {}", sent.error().message);
}

std::string get_active_notices(const shell::AppHandle& app) {
  return to_json_text(app.state<NoticeStore>().active());
}

Status dismiss_notice(const shell::AppHandle& app, const nlohmann::json* source, const nlohmann::json* code) {
  auto parsed_source = read_argument<NoticeSource>(source, "source");
  if (!parsed_source) return tl::unexpected(parsed_source.error());
  auto parsed_code = read_argument<NoticeCode>(code, "code");
  if (!parsed_code) return tl::unexpected(parsed_code.error());
  app.state<NoticeStore>().dismiss(app, *parsed_source, *parsed_code);
  return {};
}

}  // namespace noru
