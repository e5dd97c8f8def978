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

// A command whose handler is a download: its task decodes the arguments and starts the
// handler on a download thread of the manager, which answers the call.
template <class Handler, class... Params>
CommandRunner download_command(Handler handler, Params... params) {
  auto run = [handler, params = std::make_tuple(params...)](CommandCall call) {
    using Values = std::tuple<std::optional<typename Params::Value>...>;
    constexpr auto order = std::index_sequence_for<Params...>{};
    auto values = std::make_shared<Values>();
    if (auto failure = detail::decode_all(detail::CallView{call.name, call.body, call.app}, params,
                                          *values, order)) {
      call.reply.err(nlohmann::json(failure->message));
      return;
    }
    auto* models = call.app.try_state<ModelManager>();
    auto shared = std::make_shared<CommandCall>(std::move(call));
    auto started = models->start_download_thread("model-download", [handler, shared, values] {
      std::optional<CallAnswer> answer;
      if (auto what = catch_panic([&] {
            answer.emplace(detail::invoke_handler(handler, std::as_const(shared->app), *values,
                                                  std::index_sequence_for<Params...>{}));
          }))
        answer.emplace(tl::unexpected(nlohmann::json(detail::panicked_task_text(*what))));
      shared->reply.answer(std::move(*answer));
    });
    if (!started) shared->reply.err(nlohmann::json(started.error().message));
  };
  return {Execution::Async, std::move(run), detail::signature_of<Handler>(params...)};
}

}  // namespace

Result<std::vector<ModelInfo>> get_available_models(const shell::AppHandle&, ModelManager* models) {
  return models->get_available_models();
}

Result<std::optional<ModelInfo>> get_model_info(const shell::AppHandle&,
                                                const std::string& model_id, ModelManager* models) {
  return models->get_model_info(model_id);
}

Status set_active_model(const shell::AppHandle& app, const std::string& model_id,
                        ModelManager* models, TranscriptionControl* transcription) {
  return switch_active_model(app, *models, *transcription, model_id);
}

std::string get_current_model(const shell::AppHandle& app) {
  return load_or_create_app_settings(app).selected_model;
}

std::optional<std::string> get_transcription_model_status(const shell::AppHandle&,
                                                          TranscriptionControl* transcription) {
  return transcription->get_current_model();
}

bool is_model_loading(const shell::AppHandle&, TranscriptionControl* transcription) {
  return !transcription->get_current_model().has_value();
}

Status rescan_local_models(const shell::AppHandle&, ModelManager* models) {
  models->rescan_models();
  return {};
}

void cancel_download(const shell::AppHandle&, const std::string& model_id, ModelManager* models) {
  models->cancel_download(model_id);
}

Status download_model(const shell::AppHandle& app, const std::string& model_id,
                      ModelManager* models) {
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
  const CancellationToken token = registered ? *registered : CancellationToken();
  auto got = models->download_language_detector({std::nullopt, std::string(kId), 0}, token);
  if (registered) models->end_download(kId);
  if (!got) {
    NORU_ERROR(kTarget, "Language detector download failed: {}", got.error().message);
    emit_download_failed(app, kId, got.error().message);
    return tl::unexpected(std::move(got.error()));
  }
  if (*got == DownloadOutcome::Complete)
    (void)app.emitter().emit("model-download-complete", "\"language-detector\"");
  return {};
}

Status delete_model(const shell::AppHandle& app, const std::string& model_id, ModelManager* models,
                    TranscriptionControl* transcription) {
  // Before anything is unloaded or deselected: the running download keeps its files.
  if (models->is_download_running(model_id))
    return fail(ErrorKind::Unavailable, "Model {} is already downloading", model_id);
  if (load_or_create_app_settings(app).selected_model == model_id) {
    if (transcription->is_file_transcribing())
      return fail(ErrorKind::Unavailable, kFileTranscribing);
    if (auto what = catch_panic([&] { transcription->unload_model_timed(); }))
      return fail(ErrorKind::Internal, "Failed to unload model: {}",
                  detail::panicked_task_text(*what));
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

void register_model_commands(CommandDispatcher& d) {
  const StateRef<ModelManager> models{"modelManager"};
  const StateRef<TranscriptionControl> transcription{"transcriptionManager"};
  const Arg<std::string> model_id{"modelId"};
  d.register_command("get_available_models", async_command(&get_available_models, models));
  d.register_command("get_model_info", async_command(&get_model_info, model_id, models));
  d.register_command("set_active_model",
                     async_command(&set_active_model, model_id, models, transcription));
  d.register_command("get_current_model", async_command(&get_current_model));
  d.register_command("get_transcription_model_status",
                     async_command(&get_transcription_model_status, transcription));
  d.register_command("is_model_loading", async_command(&is_model_loading, transcription));
  d.register_command("cancel_download", async_command(&cancel_download, model_id, models));
  d.register_command("get_retired_models", async_command(&get_retired_models, models));
  d.register_command("download_model", download_command(&download_model, model_id, models));
  d.register_command("download_language_detector",
                     download_command(&download_language_detector, models));
  // File work and the engine's unload block: these run on the blocking pool.
  d.register_command("rescan_local_models",
                     blocking_command("rescan task panicked: {}", &rescan_local_models, models));
  d.register_command("delete_model",
                     blocking_command("model delete task panicked: {}", &delete_model, model_id,
                                      models, transcription));
  d.register_command("delete_retired_model",
                     blocking_command("retired model delete task panicked: {}",
                                      &delete_retired_model, model_id, models));
}

}  // namespace noru
