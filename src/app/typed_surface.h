#pragma once
// The typed IPC surface the web UI sees: the program's commands behind their dispatcher, and
// the typed events it can listen to.

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "app/event_registry.h"
#include "commands/dispatcher.h"

namespace noru {

struct TypedEventEntry {
  std::string_view name;
  std::string_view payload_type;
};

// The seven typed events, in the order start-up registers them.
inline constexpr std::array<TypedEventEntry, 7> kTypedEvents = {{
    {"history-update-payload", "HistoryUpdatePayload"},
    {"transcription-job", "TranscriptionJob"},
    {"stream-text-event", "StreamTextEvent"},
    {"stream-phase-event", "StreamPhaseEvent"},
    {"recording-state-event", "RecordingStateEvent"},
    {"transcription-complete-event", "TranscriptionCompleteEvent"},
    {"notices-changed", "NoticesChanged"},
}};

// Every command registered through the one registration point, and the dispatcher that routes
// the web UI's calls to them. Immutable once built; safe from any thread.
struct TypedCommandList {
  std::shared_ptr<const CommandDispatcher> dispatcher;
};

// Cannot fail.
TypedCommandList build_typed_command_list();

struct TypedSurface {
  TypedCommandList commands;
  TypedEventRegistry events;
};

// The command list, then the seven events and after them `extra` (a test seam: the fixed list
// alone never repeats a name). A name registered twice ends the process with
// "Another event with name {} is already registered!".
TypedSurface declare_typed_surface(std::span<const TypedEventEntry> extra = {});

}  // namespace noru
