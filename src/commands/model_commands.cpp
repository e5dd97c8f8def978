/*
 * Answers the web UI's model calls by passing them to the model manager, the transcription control
 * and the settings store. Listing, lookup, rescan and cancel go straight through, while the
 * downloads and deletes also log their failures, and a failed download is announced to the page as
 * an event. The selected model is read from the settings and the current one from the
 * transcription control, so the two queries about it can answer differently. Deleting the selected
 * model has to deal with both places before the manager is asked to delete it.
 */
#include "commands/model_commands.h"

#include "core/error/panic.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "managers/model/model_selection.h"
#include "managers/model/model_state.h"
#include "notices/notice_store.h"
#include "settings/settings_store.h"
#include "shell/emitter.h"

namespace noru {
namespace {

constexpr std::string_view kTarget = kModelCommandsTarget;
constexpr std::string_view kFileTranscribing =
    "The model can't change while a file is transcribing";

// The result of the emit is dropped, so an event that can't be sent never changes the command's
// own answer. The payload is built as JSON text, which escapes whatever characters the error
// holds.
void emit_download_failed(const shell::AppHandle& app, std::string_view id,
                          std::string_view error) {
  (void)app.emitter().emit("model-download-failed", json::write_to_text([&](json::Sink& out) {
                             out.begin_object();
                             out.key("error");
                             json::write_value(out, std::string(error));
                             out.key("model_id");
                             json::write_value(out, std::string(id));
                             out.end_object();
                           }));
}

}  // namespace

Result<std::vector<ModelInfo>> get_available_models(const shell::AppHandle&, ModelManager* models) {
  return models->get_available_models();
}

Result<std::optional<ModelInfo>> get_model_info(const shell::AppHandle&,
                                                const std::string& model_id, ModelManager* models) {
  return models->get_model_info(model_id);
}

// Every check and error of the switch comes from switch_active_model. Both pointers are
// dereferenced here, so neither may be null.
Status set_active_model(const shell::AppHandle& app, const std::string& model_id,
                        ModelManager* models, TranscriptionControl* transcription) {
  return switch_active_model(app, *models, *transcription, model_id);
}

// The stored choice, whether or not that model is loaded. delete_model clears it to an empty
// string, so an empty answer means that nothing is selected.
Result<std::string> get_current_model(const shell::AppHandle& app) {
  return load_or_create_app_settings(app).selected_model;
}

Result<std::optional<std::string>> get_transcription_model_status(
    const shell::AppHandle&, TranscriptionControl* transcription) {
  return transcription->get_current_model();
}

// Derived from the absence of a current model, so it is the inverse of
// get_transcription_model_status: a name there gives false here, and null there gives true.
Result<bool> is_model_loading(const shell::AppHandle&, TranscriptionControl* transcription) {
  return !transcription->get_current_model().has_value();
}

Status rescan_local_models(const shell::AppHandle&, ModelManager* models) {
  models->rescan_models();
  return {};
}

// Success says only that the request was passed on. The download's own call still answers
// separately when it ends.
Status cancel_download(const shell::AppHandle&, const std::string& model_id, ModelManager* models) {
  models->cancel_download(model_id);
  return {};
}

Status download_model(const shell::AppHandle& app, const std::string& model_id,
                      ModelManager* models) {
  // The call returns only when the download is over. A refusal is told from other AlreadyExists
  // errors by its exact text, so this wording and the manager's must change together; otherwise a
  // second request would show a failure for a download that is still running.
  auto done = models->download_model(model_id);
  // The running download's progress stays on the page: no failure event for the refusal.
  if (!done && done.error().kind == ErrorKind::AlreadyExists &&
      done.error().message == fmt::format("Model {} is already downloading", model_id))
    return done;
  if (done) return done;
  NORU_ERROR(kTarget, "Model download failed for {}: {}", model_id, done.error().message);
  emit_download_failed(app, model_id, done.error().message);
  return done;
}

Status download_language_detector(const shell::AppHandle& app, ModelManager* models) {
  constexpr std::string_view kId = "language-detector";
  // A second call waits for the first behind the detector lock with a token of its own, and
  // leaves the first call's registration alone.
  auto registered = models->begin_download(kId);
  // With a registration, the token is the one the manager holds for this id. Without one, the
  // fresh token is known to this call alone, so a cancel by id can't reach it.
  const CancellationToken token = registered ? *registered : CancellationToken();
  auto got = models->download_language_detector({std::nullopt, std::string(kId), 0}, token);
  // Ends only a registration made by this call, and does so before the outcome is examined, so
  // that a failed download doesn't leave the id registered.
  if (registered) models->end_download(kId);
  if (!got) {
    NORU_ERROR(kTarget, "Language detector download failed: {}", got.error().message);
    emit_download_failed(app, kId, got.error().message);
    // The error is moved out last, because the log line and the event above still read its
    // message.
    return tl::unexpected(std::move(got.error()));
  }
  // An outcome other than Complete is no error: it sends neither event and still answers success.
  // The inner quotes belong to the payload, which must be JSON text.
  if (*got == DownloadOutcome::Complete)
    (void)app.emitter().emit("model-download-complete", "\"language-detector\"");
  return {};
}

Status delete_model(const shell::AppHandle& app, const std::string& model_id, ModelManager* models,
                    TranscriptionControl* transcription) {
  // Before anything is unloaded or deselected: the running download keeps its files.
  if (models->is_download_running(model_id))
    return fail(ErrorKind::Unavailable, "Model {} is already downloading", model_id);
  // Only the selected model needs the unload and the deselection; any other id goes straight to
  // the delete.
  if (load_or_create_app_settings(app).selected_model == model_id) {
    // Checked before the unload, which would otherwise take the model away from the file being
    // transcribed.
    if (transcription->is_file_transcribing())
      return fail(ErrorKind::Unavailable, kFileTranscribing);
    // A panic during the unload becomes an error answer here, and the function returns with the
    // selection and the model's files as they were.
    if (auto what = catch_panic([&] { transcription->unload_model_timed(); }))
      return fail(ErrorKind::Internal, "Failed to unload model: {}",
                  detail::panicked_task_text(*what));
    // Cleared only after the unload has succeeded. It is not put back if the delete below fails.
    update_settings(app, [](AppSettings& s) { s.selected_model.clear(); });
  }
  if (auto deleted = models->delete_model(model_id); !deleted) {
    NORU_ERROR(kTarget, "Model delete failed for {}: {}", model_id, deleted.error().message);
    return deleted;
  }
  return {};
}

Status delete_retired_model(const shell::AppHandle&, const std::string& model_id,
                            ModelManager* models) {
  if (auto deleted = models->delete_retired_model(model_id); !deleted) {
    NORU_ERROR(kTarget, "Retired model delete failed for {}: {}", model_id,
               deleted.error().message);
    return deleted;
  }
  return {};
}

std::vector<RetiredModel> get_retired_models(const shell::AppHandle&, ModelManager* models) {
  return models->get_retired_models();
}

}  // namespace noru
