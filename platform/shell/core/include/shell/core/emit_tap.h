#pragma once
// What the control API sees of the emitter: the record of emissions and the injected failure.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/guarded.h"
#include "shell/emitter.h"

// The record lives with the tap in the core, which the shipped program links; the control API
// names it `testing::EmittedEvent`.
namespace noru::shell::detail {

struct EmittedEvent {
  std::string event;
  std::optional<std::string> target;  // a window label; empty for every window
  std::string payload;
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

}  // namespace noru::shell::detail

namespace noru::shell::testing {
using EmittedEvent = detail::EmittedEvent;
}  // namespace noru::shell::testing

namespace noru::shell::detail {

struct EmitTap {
  struct State {
    std::vector<EmittedEvent> emitted;
    std::optional<Error> fail_next;
  };
  Guarded<State> state;
};

// Wires the tap into an emitter before the application starts.
void set_emit_tap(Emitter& emitter, std::shared_ptr<EmitTap> tap);

}  // namespace noru::shell::detail
