// The exported descriptions of the records and enumerations the commands answer and take, and
// the JSON forms of those not written elsewhere.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "audio_toolkit/text/language_policy.h"
#include "commands/audio_commands.h"
#include "commands/dispatcher.h"
#include "commands/model_commands.h"
#include "commands/permission_commands.h"
#include "core/json/json.h"
#include "managers/history/history_manager.h"
#include "managers/model/model_info.h"
#include "managers/model/retired_models.h"
#include "managers/transcription/engine_controls.h"
#include "shortcut/backend_switch.h"
#include "shortcut/binding_change.h"
#include "shortcut/commands.h"
#include "typed_export/describe.h"

namespace noru {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using namespace typed_export;

// "String?", "[GpuDeviceOption]": a type as one short text, so that a record's members, their
// order and their nullability compare as one list.
std::string shape(const TypeDescription& type) {
  // Visits the one alternative a description holds and calls shape again for nested types, so
  // wrappers build up from the inside out. std::visit has to find an overload for each
  // alternative, so a kind added to the variant won't compile until it gets a text here.
  struct Show {
    std::string operator()(Primitive p) const { return std::string(name_of(p)); }
    std::string operator()(const ListType& l) const { return "[" + shape(*l.element) + "]"; }
    std::string operator()(const MapType& m) const {
      return "{" + shape(*m.key) + ": " + shape(*m.value) + "}";
    }
    // The mark follows the inner text, which keeps two cases apart: a nullable list of strings
    // reads "[String]?", a list of nullable strings "[String?]".
    std::string operator()(const NullableType& n) const { return shape(*n.inner) + "?"; }
    // Records and enumerations give just their name and end the recursion here, so a record that
    // refers to itself can't loop. Their contents are compared separately, through members() and
    // variants().
    std::string operator()(const RecordType& r) const { return std::string(r.name); }
    std::string operator()(const EnumerationType& e) const { return std::string(e.name); }
    // The elements are left out, so tuples of different elements give the same text and can't be
    // told apart by comparing shapes.
    std::string operator()(const TupleType&) const { return "()"; }
    // A reference reads like the type it points to, so an expected list needn't know whether a
    // member holds the type itself or only refers to it.
    std::string operator()(const ReferenceType& r) const { return std::string(r.identity.name); }
  };
  return std::visit(Show{}, type.kind);
}

// Gives one text for each field, in the order of the description. "(optional)" comes from the
// field's own flag and "?" from its type, so the two are independent: a field with both reads
// "x(optional): String?".
std::vector<std::string> members(const std::vector<FieldDescription>& fields) {
  std::vector<std::string> out;
  for (const auto& f : fields)
    out.push_back(std::string(f.name) + (f.optional ? "(optional)" : "") + ": " + shape(*f.type));
  return out;
}

// Looks a type up and always gives a usable reference, so the callers need no null check. When the
// name is unknown, the test is marked as failed and an empty static description is returned, which
// stays valid after the call.
const NamedTypeDescription& named(const TypeRegistry& registry, std::string_view name) {
  const NamedTypeDescription* found = registry.find_named(name);
  // ADD_FAILURE rather than an ASSERT macro: those leave with a bare return, which a function that
  // returns a value can't do. The test therefore goes on with the fallback.
  if (found == nullptr) ADD_FAILURE() << name << " is not in the registry";
  static const NamedTypeDescription kNone{};
  return found ? *found : kNone;
}

// An unregistered name has already failed inside named(). A registered type that isn't a record
// gives the empty list with no failure of its own, so the caller's comparison has to show it.
const std::vector<FieldDescription>& fields_of(const TypeRegistry& registry,
                                               std::string_view name) {
  static const std::vector<FieldDescription> kNone;
  const auto* record = std::get_if<RecordType>(&named(registry, name).description.kind);
  return record ? record->fields : kNone;
}

// Works as fields_of does: a type of another kind gives an enumeration without variants, which
// only fails once the caller compares it.
const EnumerationType& enumeration_of(const TypeRegistry& registry, std::string_view name) {
  static const EnumerationType kNone;
  const auto* e = std::get_if<EnumerationType>(&named(registry, name).description.kind);
  return e ? *e : kNone;
}

// "name" for a unit variant, "name{member: type, ...}" otherwise.
std::vector<std::string> variants(const EnumerationType& e) {
  std::vector<std::string> out;
  for (const auto& v : e.variants) {
    std::string text(v.name);
    // What counts is whether there is a field list, not whether it holds anything: a variant with
    // an empty list would read "name{}", one without a list just "name".
    if (v.fields) {
      text += "{";
      // The text ends with the brace only before the first member, so the comma starts with the
      // second: "Url{" becomes "Url{url: String", then "Url{url: String, sha256: String?".
      for (const auto& m : members(*v.fields)) text += (text.back() == '{' ? "" : ", ") + m;
      text += "}";
    }
    out.push_back(text);
  }
  return out;
}

// An unknown name gives a marker text, because an empty one could pass for a variant that has no
// docs.
std::string_view variant_docs(const EnumerationType& e, std::string_view name) {
  for (const auto& v : e.variants)
    if (v.name == name) return v.docs;
  return "<no such variant>";
}

// Writes a value through the JSON sink and returns the text, so the tests can compare it character
// by character, member order included.
template <class T>
std::string json_of(const T& value) {
  return json::write_to_text([&](json::Sink& out) {
    using json::write_value;
    // The call is unqualified on purpose: argument-dependent lookup finds an overload next to the
    // value's own type, while the using-declaration brings in those of json for types such as
    // std::optional and std::vector.
    write_value(out, value);
  });
}

// The reverse of json_of, for the one type these tests also read back. A failed read comes back as
// the error in the Result, so a test can look at its message.
Result<LanguageStatus> read_status(std::string_view text) {
  return json::read_from_text(text, [](json::Source& in) -> Result<LanguageStatus> {
    LanguageStatus out;
    NORU_TRY(json::read_value(in, out));
    return out;
  });
}

TEST(ExportedRecords, HistoryEntryAndItsPage) {
  TypeRegistry registry;
  describe_type<PaginatedHistory>(registry);
  describe_type<HistoryEntry>(registry);  // a later use only refers to it
  // PaginatedHistory, HistoryEntry and LanguageSource. The last is reached only through a member
  // of HistoryEntry, and describing HistoryEntry a second time adds nothing.
  EXPECT_EQ(registry.size(), 3u);
  EXPECT_EQ(registry.placeholders(), 0u);

  EXPECT_THAT(members(fields_of(registry, "PaginatedHistory")),
              ElementsAre("entries: [HistoryEntry]", "has_more: bool"));
  // ElementsAre compares position by position, so a member that is moved, renamed or made nullable
  // fails here just as a missing one does.
  EXPECT_THAT(
      members(fields_of(registry, "HistoryEntry")),
      ElementsAre("id: i64", "file_name: String", "timestamp: i64", "saved: bool", "title: String",
                  "transcription_text: String", "post_processed_text: String?",
                  "post_process_prompt: String?", "post_process_requested: bool",
                  "source_name: String?", "language: String?", "language_source: LanguageSource?"));
  const NamedTypeDescription& entry = named(registry, "HistoryEntry");
  EXPECT_EQ(entry.docs, "");
  // Matched as a part of the path, so whatever a build puts in front of it doesn't matter.
  EXPECT_THAT(entry.location.file, HasSubstr("managers/history/history_manager.h"));
  const auto& fields = fields_of(registry, "HistoryEntry");
  // Stops the test here if the list is shorter, since the lines below index it up to 11.
  ASSERT_EQ(fields.size(), 12u);
  EXPECT_EQ(fields[0].docs, "");
  // Index 9 is source_name. Docs keep the space that starts each line and the break between lines,
  // so the expected text needs both.
  EXPECT_EQ(fields[9].docs,
            " The name of the file this entry was transcribed from; `None` for a\n dictation.");
  EXPECT_EQ(fields[11].docs, " How that language was chosen; `None` before it was recorded.");

  // This type was never described by name above; it is in the registry because the language_source
  // member led there.
  const NamedTypeDescription& source = named(registry, "LanguageSource");
  EXPECT_EQ(source.docs, " How a transcription's language was chosen.");
  const EnumerationType& e = enumeration_of(registry, "LanguageSource");
  // These variants have no fields and no tag member. LanguageStatus, whose variants are written as
  // objects, names "kind" at this place.
  EXPECT_EQ(e.tag, "");
  EXPECT_THAT(variants(e), ElementsAre("selected", "model", "detected", "fallback"));
  EXPECT_EQ(variant_docs(e, "fallback"),
            " Noru had to pick without detecting (too little speech, detection\n failed or "
            "unavailable, or Auto can't work for these languages).");
  // The history rows keep exactly these texts; another spelling is no value of the type.
  for (std::string_view text : {"Selected", "MODEL", "detected "})
    EXPECT_EQ(language_source_from_text(text), std::nullopt) << text;
}

// ModelInfo comes in through a list and again through an optional. Neither wrapper adds an entry,
// so the registry counts the named types alone.
TEST(ExportedRecords, ModelAndAudioDeviceTypes) {
  TypeRegistry registry;
  describe_type<std::vector<ModelInfo>>(registry);
  describe_type<std::optional<ModelInfo>>(registry);
  describe_type<std::vector<AudioDevice>>(registry);
  describe_type<WindowsMicrophonePermissionStatus>(registry);
  // ModelInfo, ModelSource, AudioDevice, the permission status and PermissionAccess, each once.
  EXPECT_EQ(registry.size(), 5u);

  EXPECT_THAT(members(fields_of(registry, "ModelInfo")),
              ElementsAre("id: String", "name: String", "description: String", "filename: String",
                          "source: ModelSource", "size_mb: u64", "is_downloaded: bool",
                          "is_downloading: bool", "partial_size: u64", "accuracy_score: f32",
                          "speed_score: f32", "supports_translation: bool", "is_recommended: bool",
                          "supported_languages: [String]", "supports_language_selection: bool",
                          "is_custom: bool", "supports_streaming: bool",
                          "supports_language_detection: bool"));
  EXPECT_EQ(named(registry, "ModelInfo").docs, "");

  // One enumeration mixes variants with and without fields: Url and HuggingFace list theirs in
  // braces, Local stays a bare name.
  const EnumerationType& source = enumeration_of(registry, "ModelSource");
  EXPECT_EQ(source.tag, "");
  EXPECT_THAT(variants(source),
              ElementsAre("Url{url: String, sha256: String?}",
                          "HuggingFace{repo_id: String, revision: String}", "Local"));
  // Only the opening of this longer text is fixed; the rest can be reworded without touching the
  // test.
  EXPECT_THAT(named(registry, "ModelSource").docs,
              StartsWith(" Where a model comes from and how Noru obtains it — the routing "
                         "discriminant\n for downloading"));
  // The start and the end are checked separately, which leaves the middle free to change.
  EXPECT_THAT(variant_docs(source, "Url"), StartsWith(" Direct HTTP download from a URL (current"));
  EXPECT_THAT(variant_docs(source, "Url"), EndsWith("hosting)."));
  EXPECT_THAT(variant_docs(source, "HuggingFace"),
              EndsWith("into the shared\n HF cache (so other tools reuse it). The file within the "
                       "repo is\n [`ModelInfo::filename`]."));
  // Variant fields carry docs of their own. Variant 0 is Url, and its field 1 is sha256, the
  // nullable one.
  EXPECT_EQ((*source.variants[0].fields)[1].docs,
            " Expected SHA-256 for integrity verification; `None` skips it.");

  EXPECT_THAT(members(fields_of(registry, "AudioDevice")),
              ElementsAre("index: String", "name: String", "is_default: bool"));
  // PermissionAccess isn't described by itself above; it got into the registry as part of another
  // type.
  EXPECT_THAT(variants(enumeration_of(registry, "PermissionAccess")),
              ElementsAre("allowed", "denied", "unknown"));
}

// Describes the top-level types only and relies on nested ones following: GpuDeviceOption comes in
// with AvailableAccelerators, AutoUnavailableReason with LanguageStatus. Records are compared
// through one table, the enumerations one by one after it.
TEST(ExportedRecords, CommandRecords) {
  TypeRegistry registry;
  describe_type<BindingResponse>(registry);
  describe_type<ImplementationChangeResult>(registry);
  describe_type<AvailableAccelerators>(registry);
  describe_type<shortcut::SecureInputStatus>(registry);
  describe_type<shortcut::KeyboardDiagnosticReport>(registry);
  describe_type<MacPermission>(registry);
  describe_type<RetiredModel>(registry);
  describe_type<CustomSounds>(registry);
  describe_type<LanguageStatus>(registry);
  EXPECT_EQ(registry.placeholders(), 0u);

  // Members stand in the order of the description. An empty docs text is a check too: that record
  // must have no docs, so adding some means changing its row.
  const struct {
    std::string_view name;
    std::vector<std::string> members;
    std::string_view docs;
  } records[] = {
      {"BindingResponse", {"success: bool", "binding: ShortcutBinding?", "error: String?"}, ""},
      {"ImplementationChangeResult",
       {"success: bool", "reset_bindings: [String]"},
       " Result of changing keyboard implementation"},
      {"AvailableAccelerators", {"transcribe: [String]", "gpu_devices: [GpuDeviceOption]"}, ""},
      {"GpuDeviceOption", {"id: String", "name: String", "total_vram_mb: usize"}, ""},
      {"SecureInputStatus",
       {"enabled: bool", "sustained: bool", "culprit_pid: i32?", "culprit_name: String?",
        "fallback_active: bool", "covered_bindings: [String]", "degraded_bindings: [String]",
        "uncovered_bindings: [String]", "recorder_blocked: bool"},
       ""},
      {"KeyboardDiagnosticReport",
       {"secure_input_enabled: bool", "culprit_pid: i32?", "culprit_name: String?", "key_down: u32",
        "key_up: u32", "flags_changed: u32", "mouse: u32", "duration_ms: u32"},
       ""},
      {"RetiredModel",
       {"id: String", "name: String", "size_mb: u64", "replacement_repo: String"},
       " A retired ONNX model found on disk."},
      {"CustomSounds", {"start: bool", "stop: bool"}, ""},
  };
  for (const auto& r : records) {
    // Adds the record's name to each failure in this round, including the one named() raises for
    // an unknown type.
    SCOPED_TRACE(r.name);
    EXPECT_EQ(members(fields_of(registry, r.name)), r.members);
    EXPECT_EQ(named(registry, r.name).docs, r.docs);
  }
  // Index 1 is reset_bindings; the docs of the record itself were compared in the table.
  EXPECT_EQ(fields_of(registry, "ImplementationChangeResult")[1].docs,
            " List of binding IDs that were reset to defaults due to incompatibility");
  // Index 8 is recorder_blocked, the last member. Adding a member before it shifts this index as
  // well as the row in the table.
  EXPECT_EQ(fields_of(registry, "SecureInputStatus")[8].docs,
            " The user tried to record a shortcut while secure input was active.\n Treated as "
            "user impact even when every binding is covered, so the\n warning banner appears and "
            "explains why recording refused.");
  // Index 3 is key_down, the first in the run of counters.
  EXPECT_EQ(fields_of(registry, "KeyboardDiagnosticReport")[3].docs,
            " Counts only — key identity is deliberately never captured.");

  EXPECT_THAT(variants(enumeration_of(registry, "MacPermission")),
              ElementsAre("accessibility", "microphone"));
  EXPECT_EQ(named(registry, "MacPermission").docs,
            " A macOS privacy permission Noru asks for during onboarding.");

  // The tag is kept apart from the variants' fields, so "kind" doesn't appear in the lists below
  // although it is written: "selected{language: String}" stands for
  // {"kind":"selected","language":"de"}.
  const EnumerationType& status = enumeration_of(registry, "LanguageStatus");
  EXPECT_EQ(status.tag, "kind");
  EXPECT_THAT(
      variants(status),
      ElementsAre("selected{language: String}", "auto", "detector_missing{fallback: String}",
                  "auto_unavailable{language: String, reason: AutoUnavailableReason}"));
  EXPECT_THAT(named(registry, "LanguageStatus").docs, EndsWith("can't disagree with what "
                                                               "transcription does."));
  EXPECT_EQ(variant_docs(status, "detector_missing"),
            " Auto needs Noru's detector, which isn't downloaded; `fallback` (the\n first "
            "preferred language) is used until it is.");
  // The reason uses the same tag name as the status around it. They don't collide, because the
  // reason is written as an object of its own under "reason".
  const EnumerationType& reason = enumeration_of(registry, "AutoUnavailableReason");
  EXPECT_EQ(reason.tag, "kind");
  EXPECT_THAT(variants(reason),
              ElementsAre("one_language", "undetectable{languages: [String]}", "no_match"));
  EXPECT_EQ(variant_docs(reason, "no_match"), " None of their languages fit the model.");
}

// Asks the runners for their signatures only and never runs a handler, so no model manager and no
// app are needed.
TEST(ExportedRecords, HandlersAnswerTheirRecordsWithTheCataloguesShape) {
  const StateRef<ModelManager> models{"modelManager"};
  const struct {
    std::string_view name;
    CommandRunner runner;
    // Kept apart from the value: a Fallible handler still shows the plain type it answers on
    // success, such as "[ModelInfo]".
    ResultShape shape;
    std::string value;
  } cases[] = {
      {"get_available_models", async_command(&get_available_models, models), ResultShape::Fallible,
       "[ModelInfo]"},
      {"get_model_info", async_command(&get_model_info, Arg<std::string>{"modelId"}, models),
       ResultShape::Fallible, "ModelInfo?"},
      {"get_retired_models", sync_command(&get_retired_models, models), ResultShape::Value,
       "[RetiredModel]"},
      {"get_secure_input_status", sync_command(&shortcut::get_secure_input_status),
       ResultShape::Value, "SecureInputStatus"},
      {"run_keyboard_diagnostic",
       async_command(&shortcut::run_keyboard_diagnostic,
                     Arg<std::optional<std::uint64_t>>{"durationSecs"}),
       ResultShape::Fallible, "KeyboardDiagnosticReport"},
  };
  // Shared by the cases, so ModelInfo is described by the first and met again by the second. shape
  // gives the same name either way.
  TypeRegistry registry;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const CommandSignature signature = c.runner.signature(registry);
    EXPECT_EQ(signature.shape, c.shape);
    // The value is dereferenced next. A failure here ends the whole test, so the cases after it
    // don't run.
    ASSERT_TRUE(signature.value.has_value());
    EXPECT_EQ(shape(*signature.value), c.value);
  }
}

// Members without a value must still be written, as null or [], never dropped. The last two rows
// check the same for a whole answer: an absent model is "null", an empty device list "[]".
TEST(ExportedRecordsJson, AbsentValuesAreNullAndEmptyListsAreArrays) {
  shortcut::KeyboardDiagnosticReport report;
  // One count is set and the rest left at their defaults, which shows that zeros are written too
  // and that the 3 lands under its own name.
  report.key_down = 3;
  const struct {
    std::string_view name;
    std::string written;
    std::string_view want;
  } cases[] = {
      {"no culprit", json_of(report),
       R"({"secure_input_enabled":false,"culprit_pid":null,"culprit_name":null,"key_down":3,)"
       R"("key_up":0,"flags_changed":0,"mouse":0,"duration_ms":0})"},
      {"a culprit",
       json_of(shortcut::SecureInputStatus{true, true, 42, "Vault", false, {"a"}, {}, {}, false}),
       R"({"enabled":true,"sustained":true,"culprit_pid":42,"culprit_name":"Vault",)"
       R"("fallback_active":false,"covered_bindings":["a"],"degraded_bindings":[],)"
       R"("uncovered_bindings":[],"recorder_blocked":false})"},
      {"a refused binding", json_of(BindingResponse{false, std::nullopt, "taken"}),
       R"({"success":false,"binding":null,"error":"taken"})"},
      {"no GPU", json_of(AvailableAccelerators{{"cpu"}, {}}),
       R"({"transcribe":["cpu"],"gpu_devices":[]})"},
      {"no reset", json_of(ImplementationChangeResult{}),
       R"({"success":true,"reset_bindings":[]})"},
      {"retired models", json_of(std::vector<RetiredModel>{{"a", "A", 5, "r/a"}}),
       R"([{"id":"a","name":"A","size_mb":5,"replacement_repo":"r/a"}])"},
      {"no model", json_of(std::optional<ModelInfo>{}), "null"},
      {"no devices", json_of(std::vector<AudioDevice>{}), "[]"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.written, c.want) << c.name;
}

// Checks writing and reading each against a fixed text, so a mistake made the same way in both
// directions can't cancel itself out.
TEST(ExportedRecordsJson, LanguageStatusReadsBackWhatItWrites) {
  using S = LanguageStatus;
  using R = AutoUnavailableReason;
  const struct {
    LanguageStatus status;
    std::string_view json;
  } cases[] = {
      {{S::Auto{}}, R"({"kind":"auto"})"},
      {{S::Selected{"de"}}, R"({"kind":"selected","language":"de"})"},
      {{S::DetectorMissing{"en"}}, R"({"kind":"detector_missing","fallback":"en"})"},
      {{S::AutoUnavailable{"en", {R::OneLanguage{}}}},
       R"({"kind":"auto_unavailable","language":"en","reason":{"kind":"one_language"}})"},
      {{S::AutoUnavailable{"fr", {R::Undetectable{{"fr", "eu"}}}}},
       R"({"kind":"auto_unavailable","language":"fr","reason":{"kind":"undetectable",)"
       R"("languages":["fr","eu"]}})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.json);
    EXPECT_EQ(json_of(c.status), c.json);
    // Reads the expected text, not the one just written, so the reader is tested even when the
    // writer is wrong.
    const auto read = read_status(c.json);
    // Has to stop the test on failure, because the result is dereferenced next; the reader's
    // message is printed with it.
    ASSERT_TRUE(read.has_value()) << read.error().message;
    EXPECT_EQ(*read, c.status);
  }
  // The fallback travels under its own name, not as `language`.
  const auto misnamed = read_status(R"({"kind":"detector_missing","language":"en"})");
  // The text is well-formed and its kind is known, so the refusal can only come from the members.
  // The error must name the one that is missing.
  ASSERT_FALSE(misnamed.has_value());
  EXPECT_THAT(misnamed.error().message, HasSubstr("missing field `fallback`"));
}

}  // namespace
}  // namespace noru
