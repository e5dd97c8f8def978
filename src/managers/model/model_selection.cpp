/*
 * Changes which model is selected and, unless the unload policy is Immediately, loads it. The
 * checks come first and leave the settings untouched when they refuse. The new id is saved before
 * the load starts, so a failed load has to write the old id back.
 */
#include "managers/model/model_selection.h"

#include <optional>
#include <string_view>
#include <utility>

#include "core/log/log.h"
#include "managers/model/model_state.h"
#include "notices/notice_store.h"
#include "settings/settings_store.h"

namespace noru {
namespace {

// The model commands' target: the switch was theirs before the tray shared it.
constexpr std::string_view kTarget = "noru_app_lib::commands::models";
constexpr std::string_view kFileTranscribing =
    "The model can't change while a file is transcribing";

}  // namespace

Status switch_active_model(const shell::AppHandle& app, ModelManager& models,
                           TranscriptionControl& transcription, const std::string& id) {
  if (transcription.is_file_transcribing()) return fail(ErrorKind::Unavailable, kFileTranscribing);
  // Held until the function returns, so the claim also covers the settings write, the load and the
  // restore, not just the load call.
  const std::optional<LoadingGuard> loading = transcription.begin_loading();
  if (!loading) return fail(ErrorKind::Unavailable, "Model load already in progress");
  const auto info = models.get_model_info(id);
  if (!info) return fail(ErrorKind::NotFound, "Model not found: {}", id);
  if (!info->is_downloaded) return fail(ErrorKind::NotFound, "Model not downloaded: {}", id);

  std::string previous;
  bool is_immediate = false;
  // The old id and the policy are taken in the same update that stores the new id, so both belong
  // to the settings the switch replaced.
  update_settings(app, [&](AppSettings& s) {
    previous = std::exchange(s.selected_model, id);
    is_immediate = s.model_unload_timeout == ModelUnloadTimeout::Immediately;
  });
  if (is_immediate) {
    (void)emit_model_state_changed(app, {"selection_changed", id, info->name, std::nullopt});
    NORU_INFO(kTarget, "Model selection changed to {} (not loading — unload set to Immediately).",
              id);
    return {};
  }
  auto loaded = transcription.load_model(id, std::nullopt);
  if (loaded) return {};
  if (auto* notices = app.try_state<NoticeStore>())
    notices->raise(app,
                   models.describe_model_error(id, loaded.error().message, NoticeSource::model));
  update_settings(app, [&](AppSettings& s) { s.selected_model = previous; });
  return loaded;
}

}  // namespace noru
