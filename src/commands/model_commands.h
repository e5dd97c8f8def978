#pragma once
// The model commands of the web UI (list, select, rescan, cancel, delete, retired models).

#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "commands/dispatcher.h"
#include "managers/model/model_info.h"
#include "managers/model/model_manager.h"
#include "managers/model/retired_models.h"
#include "managers/model/transcription_control.h"

namespace noru {

inline constexpr const char* kModelCommandsTarget = "noru_app_lib::commands::models";

// Fallible by contract; nothing in the registry's listing fails today.
Result<std::vector<ModelInfo>> get_available_models(const shell::AppHandle& app,
                                                    ModelManager* models);
// None (null) for an id no model has.
Result<std::optional<ModelInfo>> get_model_info(const shell::AppHandle& app,
                                                const std::string& model_id, ModelManager* models);
Status set_active_model(const shell::AppHandle& app, const std::string& model_id,
                        ModelManager* models, TranscriptionControl* transcription);
Result<std::string> get_current_model(const shell::AppHandle& app);
Result<std::optional<std::string>> get_transcription_model_status(
    const shell::AppHandle& app, TranscriptionControl* transcription);
Result<bool> is_model_loading(const shell::AppHandle& app, TranscriptionControl* transcription);
Status rescan_local_models(const shell::AppHandle& app, ModelManager* models);
Status cancel_download(const shell::AppHandle& app, const std::string& model_id,
                       ModelManager* models);
// The downloads run on a download thread of their own; they answer when the download ends.
// A failure is logged and sent as "model-download-failed" {error, model_id}, except the refusal
// of a second download of a model that is already downloading.
Status download_model(const shell::AppHandle& app, const std::string& model_id,
                      ModelManager* models);
Status download_language_detector(const shell::AppHandle& app, ModelManager* models);
// Unloads and deselects the selected model first; refused while it downloads or, when it is
// the selected one, while a file transcribes.
Status delete_model(const shell::AppHandle& app, const std::string& model_id, ModelManager* models,
                    TranscriptionControl* transcription);
Status delete_retired_model(const shell::AppHandle& app, const std::string& model_id,
                            ModelManager* models);
std::vector<RetiredModel> get_retired_models(const shell::AppHandle& app, ModelManager* models);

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
    // Every download row takes the model manager, so decoding has found it.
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

}  // namespace noru
