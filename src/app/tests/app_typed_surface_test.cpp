// The typed IPC surface start-up declares: the typed events' registration, description and
// payloads, and the fatal repeat.

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "app/typed_surface.h"
#include "shell/testing/control.h"
#include "typed_events.h"

namespace noru {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using typed_export::TypeIdentity;
using typed_export::TypeRegistry;

// The repeated "b-event" is registered last but described second, after "a-event", so the result
// shows both that a later builder replaces an earlier one and that name order, not registration
// order, decides when a builder runs.
TEST(TypedEventRegistry, AnswersThePreviousBuilderAndDescribesInNameOrder) {
  std::vector<std::string> calls;
  auto builder = [&calls](std::string name) {
    // The inner lambda copies name, because that parameter is gone by the time the registry runs
    // the builder. calls is held by reference and has to outlive the registry's use of it.
    return [&calls, name](TypeRegistry&) {
      calls.push_back(name);
      // The count is read after the push, so an identity records its builder's turn: "a" runs
      // first and returns {"P", 1}, "b2" runs second and returns {"P", 2}.
      return TypeIdentity{"P", calls.size()};
    };
  };
  TypedEventRegistry registry;
  EXPECT_FALSE(register_typed_event(registry, "b-event", builder("b")));
  EXPECT_FALSE(register_typed_event(registry, "a-event", builder("a")));
  // A free name gives back an empty builder, which tests false. A taken name gives back the
  // builder it replaced, and that result is how a caller notices the repeat.
  auto previous = register_typed_event(registry, "b-event", builder("b2"));
  ASSERT_TRUE(previous);
  TypeRegistry types;
  describe_typed_events(registry, types);
  // Registration runs no builder: had it done so, "b" would be in this list as well.
  EXPECT_THAT(calls, ElementsAre("a", "b2"));
  // Describing empties the pending builders and leaves their identities in payloads, in the order
  // the builders ran.
  EXPECT_TRUE(registry.events.empty());
  EXPECT_THAT(registry.payloads, ElementsAre(TypeIdentity{"P", 1}, TypeIdentity{"P", 2}));
  previous(types);  // the replaced builder is the first one given
  EXPECT_EQ(calls.back(), "b");
}

TEST(TypedSurface, DescribesTheSevenPayloadsUnderTheirKebabNames) {
  TypedSurface surface = declare_typed_surface();
  std::set<std::string_view> names;
  for (const auto& identity : surface.events.payloads) {
    names.insert(identity.name);
    EXPECT_NE(surface.types.find(identity), nullptr) << identity.name;
  }
  // Names are gathered in a set and compared without order, because the payloads follow the event
  // names' order and this check is only about which types are there.
  EXPECT_THAT(names,
              UnorderedElementsAre("HistoryUpdatePayload", "TranscriptionJob", "StreamTextEvent",
                                   "StreamPhaseEvent", "RecordingStateEvent",
                                   "TranscriptionCompleteEvent", "NoticesChanged"));
  // A new registry for each entry makes its description start from nothing, independent of the
  // other events. The event name must be the kebab form of the type name, so HistoryUpdatePayload
  // goes with "history-update-payload", and renaming a payload type means changing its table entry
  // too.
  for (const auto& entry : kTypedEvents) {
    TypeRegistry scratch;
    EXPECT_EQ(typed_export::kebab_case(entry.describe(scratch).name), entry.name);
  }
  EXPECT_EQ(surface.types.placeholders(), 0u);
  ASSERT_NE(surface.commands.dispatcher, nullptr);
  EXPECT_TRUE(surface.commands.dispatcher->contains("get_active_notices"));
}

// The command list reaches 47 named types, the events twelve more; every one is finished and
// none shares its name with another.
TEST(TypedSurface, TheRegistryHoldsEveryNamedTypeOnce) {
  // The commands are built alone first, so that a wrong total can be traced to one half: 47 here,
  // and 47 + 12 = 59 for the whole surface below. A new named type in either half means changing
  // these numbers.
  TypeRegistry commands_only;
  (void)build_typed_command_list(commands_only);
  EXPECT_EQ(commands_only.size(), 47u);
  EXPECT_EQ(commands_only.placeholders(), 0u);

  TypedSurface surface = declare_typed_surface();
  EXPECT_EQ(surface.types.size(), 59u);
  EXPECT_EQ(surface.types.placeholders(), 0u);
  std::set<std::string_view> names;
  for (const auto* entry : surface.types.entries()) {
    // insert reports false in second when the name is already in the set, so two entries that
    // share a name fail here even though the total could still be right.
    EXPECT_TRUE(names.insert(entry->name).second) << entry->name;
    // The recorded source path has to begin at "src/", so an absolute path fails. substr shortens
    // the result for a path under four characters, so such a path fails the comparison without
    // throwing.
    EXPECT_EQ(std::string_view(entry->location.file).substr(0, 4), "src/") << entry->name;
  }
}

// `emit_typed` checks the identity that the builder entered, without describing again.
TEST(TypedSurface, APayloadsIdentityIsTheOneItsDescriptionGets) {
  TypeRegistry types;
  // payload_identity takes no registry while identity_of describes into one. The registry is
  // shared by all the comparisons and fills as they go, so the identities must also not depend on
  // what was described before.
  EXPECT_EQ(payload_identity<HistoryUpdatePayload>(),
            typed_export::identity_of<HistoryUpdatePayload>(types));
  EXPECT_EQ(payload_identity<TranscriptionJob>(),
            typed_export::identity_of<TranscriptionJob>(types));
  EXPECT_EQ(payload_identity<StreamTextEvent>(), typed_export::identity_of<StreamTextEvent>(types));
  EXPECT_EQ(payload_identity<StreamPhaseEvent>(),
            typed_export::identity_of<StreamPhaseEvent>(types));
  EXPECT_EQ(payload_identity<RecordingStateEvent>(),
            typed_export::identity_of<RecordingStateEvent>(types));
  EXPECT_EQ(payload_identity<TranscriptionCompleteEvent>(),
            typed_export::identity_of<TranscriptionCompleteEvent>(types));
  EXPECT_EQ(payload_identity<NoticesChanged>(), typed_export::identity_of<NoticesChanged>(types));
}

// The commands' half enters the types the payloads share; the events add twelve of their own.
TEST(TypedSurface, TheEventsAddTwelveTypesAndReferToTheShared) {
  TypeRegistry types;
  // Describing these two first stands in for the commands' half, so HistoryEntry, Notice and
  // whatever they refer to count as shared and drop out of the difference taken below.
  typed_export::describe_type<HistoryEntry>(types);
  typed_export::describe_type<Notice>(types);
  std::set<std::string_view> before;
  for (const auto* entry : types.entries()) before.insert(entry->name);

  TypedEventRegistry events;
  for (const auto& entry : kTypedEvents)
    register_typed_event(events, std::string(entry.name), entry.describe);
  describe_typed_events(events, types);

  std::vector<std::string_view> added;
  for (const auto* entry : types.entries())
    if (!before.contains(entry->name)) added.push_back(entry->name);
  // Seven of the twelve are the payloads. The other five are types their fields use:
  // TranscriptionJobStatus, StreamPhase, StreamWorkKind, RecordingPhase and TranscriptionOutcome.
  EXPECT_THAT(added, UnorderedElementsAre(
                         "HistoryUpdatePayload", "TranscriptionJob", "TranscriptionJobStatus",
                         "StreamTextEvent", "StreamPhaseEvent", "StreamPhase", "StreamWorkKind",
                         "RecordingStateEvent", "RecordingPhase", "TranscriptionCompleteEvent",
                         "TranscriptionOutcome", "NoticesChanged"));
  // The filter above skips names already in before, so a second entry called "Notice" would not
  // appear in added. The total catches it.
  EXPECT_EQ(types.size(), before.size() + 12);
  EXPECT_EQ(types.placeholders(), 0u);

  // NoticesChanged refers to the one Notice entry; its doc texts come from its table.
  const auto* changed = types.find_named("NoticesChanged");
  ASSERT_NE(changed, nullptr);
  // std::get throws when the description is of another kind, so a payload that stops being a
  // record fails the test here instead of being misread.
  const auto& fields = std::get<typed_export::RecordType>(changed->description.kind).fields;
  // This has to stop the test on a mismatch, because the lines below index into the fields.
  ASSERT_EQ(fields.size(), 2u);
  // The leading space belongs to the stored doc text, so the comparison is exact and does not
  // trim.
  EXPECT_EQ(fields[0].docs, " Every active notice, newest first.");
  const auto& list = std::get<typed_export::ListType>(fields[0].type->kind);
  // The path goes from the field to its list, then to the element, which must be a reference
  // carrying the identity of the registered Notice and not a copy of its description.
  EXPECT_EQ(std::get<typed_export::ReferenceType>(list.element->kind).identity,
            types.find_named("Notice")->identity);
  // An absent kind is left out, so the member is optional as well as nullable.
  const auto& phase =
      std::get<typed_export::RecordType>(types.find_named("StreamPhaseEvent")->description.kind);
  EXPECT_TRUE(phase.fields[1].optional);
  EXPECT_FALSE(phase.fields[0].optional);
  // The tag is the member that tells the status cases apart in JSON, as in {"state":"queued"}
  // among the payloads of the next test.
  EXPECT_EQ(std::get<typed_export::EnumerationType>(
                types.find_named("TranscriptionJobStatus")->description.kind)
                .tag,
            "state");
}

TEST(TypedSurface, EachPayloadIsSentUnderItsNameInTheFormOfItsTable) {
  shell::testing::Control control;
  shell::App app = control.build().value();
  const shell::AppHandle handle = app.handle();
  // The payload types are entered before the first send, since emit_typed checks a payload against
  // the registered identity.
  test_support::mount_test_typed_events<HistoryUpdatePayload, TranscriptionJob, StreamTextEvent,
                                        StreamPhaseEvent, RecordingStateEvent,
                                        TranscriptionCompleteEvent, NoticesChanged>(handle);
  // Only three members are set. The others show how defaults are written: 0, false, an empty
  // string, and null for each absent optional.
  HistoryEntry entry;
  entry.id = 3;
  entry.file_name = "noru-3.wav";
  entry.title = "T";
  const std::string entry_json =
      R"({"id":3,"file_name":"noru-3.wav","timestamp":0,"saved":false,"title":"T",)"
      R"("transcription_text":"","post_processed_text":null,"post_process_prompt":null,)"
      R"("post_process_requested":false,"source_name":null,"language":null,)"
      R"("language_source":null})";
  // The quotes inside the detail make the expected text depend on escaping: they must arrive as \"
  // in the JSON.
  const Notice notice{NoticeCode::ModelLoadFailed, NoticeLevel::warning, NoticeSource::model,
                      "Base \"en\""};
  const std::string notice_json =
      R"({"code":"ModelLoadFailed","level":"warning","source":"model","detail":"Base \"en\""})";

  const struct {
    // The send is stored as a function and not run while the table is built, so the loop can count
    // events before and after each one. The lambdas refer to locals of this test and must not
    // outlive it.
    std::function<Status()> emit;
    std::string_view event;
    std::string payload;
  } cases[] = {
      {[&] { return emit_typed(handle, HistoryUpdatePayload::added(entry)); },
       "history-update-payload", R"({"action":"added","entry":)" + entry_json + "}"},
      {[&] { return emit_typed(handle, HistoryUpdatePayload::updated(entry)); },
       "history-update-payload", R"({"action":"updated","entry":)" + entry_json + "}"},
      {[&] { return emit_typed(handle, HistoryUpdatePayload::deleted(42)); },
       "history-update-payload", R"({"action":"deleted","id":42})"},
      {[&] { return emit_typed(handle, HistoryUpdatePayload::toggled(42)); },
       "history-update-payload", R"({"action":"toggled","id":42})"},
      {[&] {
         return emit_typed(handle, TranscriptionJob{7, {TranscriptionJobStatus::Queued{}}});
       },
       "transcription-job", R"({"entry_id":7,"status":{"state":"queued"}})"},
      {[&] {
         // The case's own data sits beside the tag inside status, so Running{40} becomes
         // "state":"running" with "percent":40 and no further nesting.
         return emit_typed(handle, TranscriptionJob{7, {TranscriptionJobStatus::Running{40}}});
       },
       "transcription-job", R"({"entry_id":7,"status":{"state":"running","percent":40}})"},
      {[&] {
         return emit_typed(handle, TranscriptionJob{7, {TranscriptionJobStatus::Running{100}}});
       },
       "transcription-job", R"({"entry_id":7,"status":{"state":"running","percent":100}})"},
      {[&] {
         return emit_typed(handle, TranscriptionJob{7, {TranscriptionJobStatus::Finished{}}});
       },
       "transcription-job", R"({"entry_id":7,"status":{"state":"finished"}})"},
      {[&] {
         return emit_typed(handle,
                           TranscriptionJob{7, {TranscriptionJobStatus::Failed{"no \"audio\""}}});
       },
       "transcription-job", R"({"entry_id":7,"status":{"state":"failed","error":"no \"audio\""}})"},
      {[&] {
         return emit_typed(handle, StreamTextEvent{"Hello ", "wor"});
       },
       "stream-text-event", R"({"committed":"Hello ","tentative":"wor"})"},
      {[&] {
         return emit_typed(handle,
                           StreamPhaseEvent{StreamPhase::Working, StreamWorkKind::Polishing});
       },
       "stream-phase-event", R"({"phase":"working","kind":"polishing"})"},
      {[&] {
         // An absent kind drops out of the object altogether. Compare the default NoticesChanged
         // in the last case, where the absent raised is written as null.
         return emit_typed(handle, StreamPhaseEvent{StreamPhase::Working, std::nullopt});
       },
       "stream-phase-event", R"({"phase":"working"})"},
      {[&] { return emit_typed(handle, RecordingStateEvent{RecordingPhase::Locked}); },
       "recording-state-event", R"({"phase":"locked"})"},
      {[&] {
         return emit_typed(handle,
                           TranscriptionCompleteEvent{TranscriptionOutcome::Typed, 3.5, 0.8});
       },
       "transcription-complete-event",
       R"({"outcome":"typed","audio_seconds":3.5,"wait_seconds":0.8})"},
      {[&] {
         // The whole numbers given here are still written as 0.0, so the text form follows the
         // member's type and not the value.
         return emit_typed(handle, TranscriptionCompleteEvent{TranscriptionOutcome::Empty, 0, 0});
       },
       "transcription-complete-event",
       R"({"outcome":"empty","audio_seconds":0.0,"wait_seconds":0.0})"},
      {[&] {
         return emit_typed(handle, NoticesChanged{{notice}, notice});
       },
       "notices-changed", R"({"notices":[)" + notice_json + R"(],"raised":)" + notice_json + "}"},
      {[&] { return emit_typed(handle, NoticesChanged{}); }, "notices-changed",
       R"({"notices":[],"raised":null})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.payload);
    // Emitted events pile up across the cases and several share a name, so a rise of exactly one
    // is what ties the last event to this case.
    const auto before = control.emitted().size();
    ASSERT_TRUE(c.emit().has_value());
    const auto emitted = control.emitted();
    ASSERT_EQ(emitted.size(), before + 1);
    EXPECT_EQ(emitted.back(),
              (shell::testing::EmittedEvent{std::string(c.event), std::nullopt, c.payload}));
  }
}

TEST(TypedSurfaceDeathTest, ARepeatedEventNameEndsTheProcess) {
  // The threadsafe style starts the test binary afresh for the child process instead of continuing
  // from a plain fork, which is unreliable once other threads are running.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The extra list holds this name only once, so the clash is with the entry that
  // declare_typed_surface registers itself.
  const TypedEventEntry again[] = {
      {"stream-text-event", &typed_export::identity_of<StreamTextEvent>}};
  // The call runs in a child process, which must end with this text on its error output, while the
  // test process carries on.
  EXPECT_DEATH(declare_typed_surface(again),
               "Another event with name stream-text-event is already registered!");
}

}  // namespace
}  // namespace noru
