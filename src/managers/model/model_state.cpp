/*
 * Turns a model state event into JSON text and hands it to the application's emitter under one
 * fixed event name, returning the emitter's status.
 */
#include "managers/model/model_state.h"

#include <string_view>
#include <utility>

#include "core/json/json.h"
#include "shell/emitter.h"

namespace noru {

Status emit_model_state_changed(const shell::AppHandle& app, ModelStateEvent event) {
  constexpr std::string_view kEvent = "model-state-changed";
  std::string text = json::write_to_text([&](json::Sink& out) { json::write_value(out, event); });
  return app.emitter().emit(kEvent, std::move(text));
}

}  // namespace noru
