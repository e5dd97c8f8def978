#pragma once
// The typed IPC surface the web UI sees: the program's commands behind their dispatcher, and
// the typed events it can listen to.

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "app/event_registry.h"
#include "commands/command_table.h"
#include "typed_export/type_description.h"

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

struct TypedSurface {
  TypedCommandList commands;
  typed_export::TypeRegistry types;  // every named type of the commands and the events
  TypedEventRegistry events;
};

// The command list, then the seven events and after them `extra` (a test seam: the fixed list
// alone never repeats a name). A name registered twice ends the process with
// "Another event with name {} is already registered!".
TypedSurface declare_typed_surface(std::span<const TypedEventEntry> extra = {});

}  // namespace noru
