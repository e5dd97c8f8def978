#pragma once
// What the control API sees of the emitter: the record of emissions and the injected failure.

#include <optional>
#include <vector>

#include "core/sync/guarded.h"
#include "shell/testing/control.h"

namespace noru::shell::detail {

struct EmitTap {
  struct State {
    std::vector<testing::EmittedEvent> emitted;
    std::optional<Error> fail_next;
  };
  Guarded<State> state;
};

// Wires the tap into an emitter before the application starts.
void set_emit_tap(Emitter& emitter, std::shared_ptr<EmitTap> tap);

}  // namespace noru::shell::detail
