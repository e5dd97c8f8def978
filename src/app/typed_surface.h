#pragma once
// The typed IPC surface the web UI sees: the program's commands behind their dispatcher, and
// the typed events it can listen to.

#include <array>
#include <memory>
#include <span>
#include <string_view>

#include "actions/dictation_events.h"
#include "commands/command_table.h"
#include "managers/history/history_manager.h"
#include "managers/transcription/live_transcription.h"
#include "managers/transcription_jobs/transcription_job.h"
#include "notices/notice.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "typed_export/describe.h"
#include "typed_export/type_description.h"
#include "typed_export/typed_events.h"

namespace noru {

struct TypedEventEntry {
  std::string_view name;
  typed_export::TypeIdentity (*describe)(typed_export::TypeRegistry&);
};

// The seven typed events, in the order start-up registers them.
inline constexpr std::array<TypedEventEntry, 7> kTypedEvents = {{
    {"history-update-payload", &typed_export::identity_of<HistoryUpdatePayload>},
    {"transcription-job", &typed_export::identity_of<TranscriptionJob>},
    {"stream-text-event", &typed_export::identity_of<StreamTextEvent>},
    {"stream-phase-event", &typed_export::identity_of<StreamPhaseEvent>},
    {"recording-state-event", &typed_export::identity_of<RecordingStateEvent>},
    {"transcription-complete-event", &typed_export::identity_of<TranscriptionCompleteEvent>},
    {"notices-changed", &typed_export::identity_of<NoticesChanged>},
}};

struct TypedSurface {
  TypedCommandList commands;
  typed_export::TypeRegistry types;  // every named type of the commands and the events
  TypedEventRegistry events;         // the payload identities, for the set-up hook's mount
};

// The command list, then the seven events and after them `extra` (a test seam: the fixed list
// alone never repeats a name), described into the same TypeRegistry. A name registered twice
// ends the process with "Another event with name {} is already registered!".
TypedSurface declare_typed_surface(std::span<const TypedEventEntry> extra = {});

}  // namespace noru
