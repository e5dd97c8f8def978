#pragma once
// "model-state-changed": what the windows, the overlay and the tray hear of model loads,
// unloads and selections.

#include <optional>
#include <string>

#include "core/error/error.h"
#include "core/format/record.h"
#include "shell/app_handle.h"

namespace noru {

// The payload of "model-state-changed". `event_type` is one of "loading_started",
// "loading_completed", "loading_failed", "unloaded" and "selection_changed".
struct ModelStateEvent {
  std::string event_type;
  std::optional<std::string> model_id;
  std::optional<std::string> model_name;
  std::optional<std::string> error;

  friend bool operator==(const ModelStateEvent&, const ModelStateEvent&) = default;
};

constexpr auto describe(const ModelStateEvent*) {
  using E = ModelStateEvent;
  return format::record("ModelStateEvent", format::field("event_type", &E::event_type),
                        format::field("model_id", &E::model_id),
                        format::field("model_name", &E::model_name),
                        format::field("error", &E::error));
}

// Sends the event to every window and in-process listener; a send failure is returned (every
// caller so far ignores it).
Status emit_model_state_changed(const shell::AppHandle& app, ModelStateEvent event);

}  // namespace noru
