/*
 * Checks the application-level commands: folders, log level, update check, settings reads,
 * onboarding, language status and model unloading. Some tests call the command functions directly,
 * while those about argument decoding go through a dispatcher with JSON text. Each fixture builds
 * its own application on a temporary folder, and a test then compares the answer with what was
 * stored, emitted or opened. The file log level is the exception: it is process-wide, so its
 * fixture puts it back afterwards.
 */
#include "commands/app_level_commands.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "command_call.h"
#include "core/log/log.h"
#include "core/utf/utf.h"
#include "folders/folders.h"
#include "managers/model/model_info.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "noru_test/eventually.h"
#include "noru_test/temp_dir.h"
#include "settings_app.h"
#include "shell/testing/control.h"
#include "shell/testing/opener_control.h"
#include "transcription_app.h"

namespace noru {

// The test framework finds this by argument-dependent lookup, so it has to stand in the type's own
// namespace and not in the unnamed one below. Failed comparisons then show JSON and not raw bytes.
void PrintTo(const LanguageStatus& status, std::ostream* os) {
  *os << language_status_json(status);
}

namespace {

namespace fs = std::filesystem;
using shell::testing::Control;
using ::testing::ElementsAre;

// Folds success and failure into one text, so a single comparison catches both an unexpected
// success and a wrong message.
std::string message_of(const Status& st) { return st ? "ok" : st.error().message; }
std::string message_of(const Result<std::string>& got) {
  return got ? "ok: " + *got : got.error().message;
}

// An application whose shell knows the data and log folders (the data folder's name is not
// UTF-8), or knows none of them; opens are recorded, not run.
struct FolderApp {
  // With `known` false the paths stay unset, which is what makes every folder lookup fail. The
  // application, its handle and the opener are optionals because each is built from the one
  // before, after the paths are decided.
  explicit FolderApp(bool known) {
    shell::ShellPaths paths;
    if (known) {
      paths.app_data_dir = data;
      paths.app_log_dir = dir / "logs";
    }
    shell::Builder builder;
    builder.paths(std::move(paths));
    app.emplace(control.build(builder).value());
    handle.emplace(app->handle());
    opener.emplace(*handle);
  }

  // Declared first because the initializer of `data` uses it. Members are destroyed in reverse
  // order, so the opener and the application are gone before the folder is.
  test_support::TempDir dir;
  // The literal is split after \xff because a hex escape takes every hex digit that follows:
  // joined up, the "a" of "ata" would become part of the escape.
  fs::path data = dir /
                  "d\xff"
                  "ata";
  Control control;
  std::optional<shell::App> app;
  std::optional<shell::AppHandle> handle;
  std::optional<shell::testing::OpenerControl> opener;
};

TEST(FolderCommands, AnswerTheShellsFoldersAsTextAndCreateNothing) {
  FolderApp f(true);
  // The invalid byte 0xFF cannot appear in the answer's text, so it is decoded to one U+FFFD, the
  // replacement character.
  EXPECT_EQ(get_app_dir_path(*f.handle), utf::decode_lossy(f.data.string()));
  EXPECT_THAT(*get_app_dir_path(*f.handle), ::testing::EndsWith("d\uFFFD"
                                                                "ata"));
  EXPECT_EQ(get_log_dir_path(*f.handle), (f.dir / "logs").string());
  // Asking for a path must not have the side effect of making the folder.
  EXPECT_FALSE(fs::exists(f.data));
  EXPECT_FALSE(fs::exists(f.dir / "logs"));
}

TEST(FolderCommands, OpenTheFoldersOrSayWhatFailed) {
  FolderApp f(true);
  fs::create_directories(f.data / "recordings");
  fs::create_directories(f.dir / "logs");
  EXPECT_TRUE(open_recordings_folder(*f.handle));
  EXPECT_TRUE(open_app_data_dir(*f.handle));
  EXPECT_TRUE(open_log_dir(*f.handle));
  EXPECT_THAT(f.opener->opened(), ElementsAre((f.data / "recordings").string(), f.data.string(),
                                              (f.dir / "logs").string()));

  // A deleted folder is not made again: the opener refuses it.
  fs::remove(f.data / "recordings");
  EXPECT_EQ(message_of(open_recordings_folder(*f.handle)),
            "Failed to open recordings folder: the path " + (f.data / "recordings").string() +
                " does not exist");
  EXPECT_FALSE(fs::exists(f.data / "recordings"));

  // The injected failure stays in force for both calls that follow, and each command puts its own
  // prefix before the same reason.
  f.opener->fail_with("no file manager");
  EXPECT_EQ(message_of(open_app_data_dir(*f.handle)),
            "Failed to open app data directory: no file manager");
  EXPECT_EQ(message_of(open_log_dir(*f.handle)), "Failed to open log directory: no file manager");
  // Still the three opens from the start: neither the missing folder nor the injected failures
  // were recorded as opened.
  EXPECT_EQ(f.opener->opened().size(), 3u);
}

TEST(FolderCommands, UnresolvedFoldersFailWithTheirPrefix) {
  FolderApp f(false);
  const shell::AppHandle& app = *f.handle;
  // All five commands run while the table is being built; the loop just compares. The recordings
  // folder lies under the app data folder, so its lookup fails with the app data message and not
  // with one about recordings.
  const struct {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"get_app_dir_path", message_of(get_app_dir_path(app)),
       "Failed to get app data directory: unknown path"},
      {"get_log_dir_path", message_of(get_log_dir_path(app)),
       "Failed to get log directory: unknown path"},
      {"open_recordings_folder", message_of(open_recordings_folder(app)),
       "Failed to get app data directory: unknown path"},
      {"open_app_data_dir", message_of(open_app_data_dir(app)),
       "Failed to get app data directory: unknown path"},
      {"open_log_dir", message_of(open_log_dir(app)), "Failed to get log directory: unknown path"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  EXPECT_TRUE(f.opener->opened().empty());
}

// The commands on a settings application, the decoding ones registered as the table binds them.
struct AppLevelCommands : ::testing::Test {
  // The readers given here decode the argument before the command function runs. A refused
  // argument therefore never reaches the code that stores or applies it.
  AppLevelCommands() {
    dispatcher.register_command("set_log_level",
                                sync_command(&set_log_level, Arg<LogLevel, ReadLogLevel>{"level"}));
    dispatcher.register_command(
        "set_model_unload_timeout",
        sync_command(&set_model_unload_timeout,
                     Arg<ModelUnloadTimeout, Result<ModelUnloadTimeout> (*)(json::Source&)>{
                         "timeout", &read_enum_setting<ModelUnloadTimeout>}));
  }
  // FILE_LOG_LEVEL is shared by the whole process, so without this reset the last level a test set
  // would carry over into later tests.
  ~AppLevelCommands() override { log::FILE_LOG_LEVEL.store(4); }

  CallAnswer call(std::string name, std::string_view args) {
    return test_support::call_command(dispatcher, app.control, *app.handle, std::move(name), args);
  }

  test_support::SettingsApp app{Control::Mode::Manual, true};
  CommandDispatcher dispatcher;
};

// The numbers a caller may send run opposite to the file levels, and the two add up to 6: 4 is
// Warn with file level 2, and 1 is Trace with file level 5. Names skip that step and match in any
// case.
TEST_F(AppLevelCommands, SetLogLevelTakesNamesInAnyCaseAndOneToFive) {
  const struct {
    const char* level;
    LogLevel stored;
    int file_level;
  } cases[] = {
      {R"("WARN")", LogLevel::Warn, 2}, {"4", LogLevel::Warn, 2},
      {R"("INFO")", LogLevel::Info, 3}, {R"("Debug")", LogLevel::Debug, 4},
      {"1", LogLevel::Trace, 5},        {R"("error")", LogLevel::Error, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(call("set_log_level", fmt::format(R"({{"level":{}}})", c.level)), CallAnswer("null"));
    EXPECT_EQ(log::FILE_LOG_LEVEL.load(), c.file_level);
    EXPECT_EQ(app.load().log_level, c.stored);
  }
}

TEST_F(AppLevelCommands, SetLogLevelRefusalsChangeNothing) {
  // Sets a known start, Warn with file level 2, which has to survive each refusal below.
  ASSERT_TRUE(set_log_level(*app.handle, LogLevel::Warn));
  const std::string prefix = "invalid args `level` for command `set_log_level`: ";
  const std::string type = ", expected a string or integer representing log level";
  // The whole numbers 0 and 6 are of the right type but out of range, while -1 is refused by type.
  // So is 3.0, although its value is whole: the way the number is written decides. A missing key
  // gets the same outer prefix with its own inner message.
  const struct {
    const char* args;
    std::string inner;
  } cases[] = {
      {R"({"level":0})", "invalid value: integer `0`, expected 1-5"},
      {R"({"level":6})", "invalid value: integer `6`, expected 1-5"},
      {R"({"level":-1})", "invalid type: integer `-1`" + type},
      {R"({"level":2.5})", "invalid type: floating point `2.5`" + type},
      {R"({"level":3.0})", "invalid type: floating point `3.0`" + type},
      {R"({"level":true})", "invalid type: boolean `true`" + type},
      {R"({"level":null})", "invalid type: null" + type},
      {R"({"level":["warn"]})", "invalid type: sequence" + type},
      {R"({"level":"verbose"})",
       "unknown variant `verbose`, expected one of `trace`, `debug`, `info`, `warn`, `error`"},
      {"{}", "command set_log_level missing required key level"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    EXPECT_EQ(call("set_log_level", c.args), test_support::call_failure(prefix + c.inner));
    EXPECT_EQ(log::FILE_LOG_LEVEL.load(), 2);
    EXPECT_EQ(app.load().log_level, LogLevel::Warn);
  }
}

// All four combinations are run, since the event needs the setting on and the lock off. A check
// that is not made still answers success.
TEST_F(AppLevelCommands, UpdateCheckIsAskedOnlyWhenOnAndNotLocked) {
  const struct {
    bool enabled;
    bool locked;
    bool emits;
  } cases[] = {
      {true, false, true}, {false, false, false}, {true, true, false}, {false, true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(fmt::format("enabled {} locked {}", c.enabled, c.locked));
    update_settings(*app.handle, [&](AppSettings& s) { s.update_checks_enabled = c.enabled; });
    // Counted after the settings change, so emitted_since returns just what the command itself
    // sent.
    const auto before = app.control.emitted().size();
    EXPECT_TRUE(detail::trigger_update_check(*app.handle, c.locked));
    const auto emitted = app.emitted_since(before);
    if (c.emits) {
      ASSERT_EQ(emitted.size(), 1u);
      EXPECT_EQ(emitted[0].event, "check-for-updates");
      EXPECT_EQ(emitted[0].target, std::nullopt);
      EXPECT_EQ(emitted[0].payload, "null");
    } else {
      EXPECT_TRUE(emitted.empty());
    }
  }
  // This process's gate decides the command itself.
  const auto before = app.control.emitted().size();
  update_settings(*app.handle, [](AppSettings& s) { s.update_checks_enabled = true; });
  EXPECT_TRUE(trigger_update_check(*app.handle));
  // The expected count follows the gate of the running process, so the test holds whether or not
  // the environment locks updates.
  EXPECT_EQ(app.emitted_since(before).size(), is_update_checks_locked() ? 0u : 1u);

  // The check is still switched on from above, so the call gets as far as the emit. Its error is
  // passed to the caller unchanged, without a prefix.
  app.control.fail_next_emit(Error{ErrorKind::Unavailable, "window gone"});
  EXPECT_EQ(message_of(detail::trigger_update_check(*app.handle, false)), "window gone");
}

TEST_F(AppLevelCommands, SettingsReadsAndOnboarding) {
  update_settings(*app.handle, [](AppSettings& s) {
    s.log_level = LogLevel::Error;
    s.onboarding_completed = false;
  });
  // Writes out the pending change first, so that the file's bytes can serve as the reference for
  // the comparison below.
  app.control.run_pending_saves();
  const fs::path store = app.dir / std::string(kSettingsStoreFile);
  const std::string stored = test_support::read_file(store);

  // The stored log level differs from a fresh record's onboarding and level set above, yet the
  // answer must equal the built-in defaults.
  EXPECT_EQ(get_default_settings_command(*app.handle), get_default_settings());
  // Runs pending saves once more, so a write caused by asking for the defaults would show up as
  // changed bytes.
  app.control.run_pending_saves();
  EXPECT_EQ(test_support::read_file(store), stored);
  EXPECT_EQ(get_app_settings(*app.handle), app.load());
  EXPECT_EQ(get_app_settings(*app.handle)->log_level, LogLevel::Error);

  const auto before = app.control.emitted().size();
  EXPECT_TRUE(complete_onboarding(*app.handle));
  EXPECT_TRUE(app.load().onboarding_completed);
  // A second completion must succeed too and leave the flag set. The log level checked below shows
  // that the other fields are kept.
  EXPECT_TRUE(complete_onboarding(*app.handle));
  app.control.run_pending_saves();
  EXPECT_TRUE(app.load().onboarding_completed);
  EXPECT_EQ(app.load().log_level, LogLevel::Error);
  EXPECT_TRUE(app.emitted_since(before).empty());

  // Answers that do not depend on anything here; no main window exists and nothing runs.
  EXPECT_TRUE(show_main_window_command(*app.handle));
  EXPECT_EQ(is_laptop(*app.handle), false);
  EXPECT_FALSE(check_apple_intelligence_available(*app.handle));
  const auto idle = app.control.emitted().size();
  // With nothing running, a cancel must end quietly and send no event.
  cancel_operation(*app.handle);
  EXPECT_EQ(app.control.emitted().size(), idle);
}

TEST_F(AppLevelCommands, UnloadTimeoutTakesOnlyTheExactNames) {
  EXPECT_EQ(call("set_model_unload_timeout", R"({"timeout":"min10"})"), CallAnswer("null"));
  EXPECT_EQ(app.load().model_unload_timeout, ModelUnloadTimeout::Min10);
  // A name may also arrive as an object with that one key and a null value, and it means the same
  // as the plain text.
  EXPECT_EQ(call("set_model_unload_timeout", R"({"timeout":{"sec15":null}})"), CallAnswer("null"));
  EXPECT_EQ(app.load().model_unload_timeout, ModelUnloadTimeout::Sec15);
  // Wrong capitals, an added underscore and a bare number are each refused in decoding, so the
  // Sec15 accepted just before stays stored.
  for (const char* bad : {R"("Min10")", R"("min_10")", "600"}) {
    SCOPED_TRACE(bad);
    const auto answer = call("set_model_unload_timeout", fmt::format(R"({{"timeout":{}}})", bad));
    ASSERT_FALSE(answer);
    EXPECT_THAT(
        answer.error().get<std::string>(),
        ::testing::StartsWith("invalid args `timeout` for command `set_model_unload_timeout`: "));
    EXPECT_EQ(app.load().model_unload_timeout, ModelUnloadTimeout::Sec15);
  }
}

// The language picker's status over the registry and the disk.
struct LanguageStatusCommand : ::testing::Test {
  // The models folder is made before the manager is created, and the hub root points into the
  // temporary folder, which keeps those lookups away from the machine's own files.
  LanguageStatusCommand() {
    fs::create_directories(app.dir / "models");
    ModelManagerOptions options;
    options.hub_roots = [root = app.dir / "hub"] { return std::vector<fs::path>{root}; };
    models = ModelManager::create(*app.handle, std::move(options)).value();
  }
  // Both language settings are overwritten on each call, so a case does not depend on the one
  // before it.
  LanguageStatus status(std::string selected, std::vector<std::string> spoken,
                        const std::string& model_id) {
    update_settings(*app.handle, [&](AppSettings& s) {
      s.selected_language = selected;
      s.spoken_languages = spoken;
    });
    return get_language_status(*app.handle, model_id, models.get());
  }
  // The id of the first registered model whose record `pick` takes.
  std::string model_where(const std::function<bool(const ModelInfo&)>& pick) const {
    // Models are found by their traits and not by fixed ids, so the tests can follow changes in
    // the registry. When none fits, ADD_FAILURE marks the test as failed but does not stop it, and
    // it goes on with an empty id.
    for (const ModelInfo& m : models->get_available_models())
      if (pick(m)) return m.id;
    ADD_FAILURE() << "no such model";
    return "";
  }
  static bool lists(const ModelInfo& m, std::string_view code) {
    return std::find(m.supported_languages.begin(), m.supported_languages.end(), code) !=
           m.supported_languages.end();
  }
  std::string english_only() const {
    // The list must be exactly "en": a model that merely includes English would share German too
    // and spoil the one-language case.
    return model_where([](const ModelInfo& m) {
      return m.supported_languages == std::vector<std::string>{"en"} &&
             !m.supports_language_detection;
    });
  }
  std::string english_and_german(bool detects) const {
    return model_where([detects](const ModelInfo& m) {
      return lists(m, "en") && lists(m, "de") && m.supports_language_detection == detects;
    });
  }
  fs::path detector_file() const {
    return models->models_dir() / language_detector_entry().value().filename;
  }

  test_support::SettingsApp app{Control::Mode::Manual, true};
  std::shared_ptr<ModelManager> models;
};

TEST_F(LanguageStatusCommand, FollowsTheSettingsTheModelAndTheDetector) {
  using S = LanguageStatus;
  using R = AutoUnavailableReason;
  // With an unknown model the stored choice is answered as it stands. Speaking English and German
  // to an English-only model leaves one shared language, so automatic detection is unavailable and
  // "en" is used. A model that detects by itself needs no separate detector file, and an explicit
  // choice does not either.
  const struct {
    const char* name;
    std::string selected;
    std::vector<std::string> spoken;
    std::string model;
    LanguageStatus want;
  } cases[] = {
      {"unknown model, picked", "de", {}, "nope", {S::Selected{"de"}}},
      {"unknown model, auto", "auto", {}, "nope", {S::Auto{}}},
      {"one of two languages",
       "auto",
       {"en", "de"},
       english_only(),
       {S::AutoUnavailable{"en", {R::OneLanguage{}}}}},
      {"model detects itself", "auto", {"en", "de"}, english_and_german(true), {S::Auto{}}},
      {"picked and listed", "de", {}, english_and_german(false), {S::Selected{"de"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(status(c.selected, c.spoken, c.model), c.want) << c.name;
}

TEST_F(LanguageStatusCommand, DetectorMissingUntilItsFileIsThere) {
  // A folder where the detector's file must go does not count.
  fs::create_directories(detector_file());
  EXPECT_FALSE(is_language_detector_downloaded(*app.handle, models.get()));
  EXPECT_EQ(status("auto", {"en", "de"}, english_and_german(false)),
            LanguageStatus{LanguageStatus::DetectorMissing{"en"}});

  // The folder has to go first, since a file of the same name could not be opened for writing
  // while it is there.
  fs::remove(detector_file());
  // The temporary stream is closed at the end of this statement, so the text is on disk before the
  // next check. Its content is arbitrary: being a regular file is enough here.
  std::ofstream(detector_file()) << "detector";
  EXPECT_TRUE(is_language_detector_downloaded(*app.handle, models.get()));
  EXPECT_EQ(status("auto", {"en", "de"}, english_and_german(false)),
            LanguageStatus{LanguageStatus::Auto{}});
}

TEST(ModelLoadStatusType, IsARecordOfTwoMembersAlwaysPresent) {
  using namespace typed_export;
  TypeRegistry registry;
  const NamedTypeDescription* named = registry.find(identity_of<ModelLoadStatus>(registry));
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->name, "ModelLoadStatus");
  // std::get throws when the description is of another kind, which also fails the test.
  const auto& fields = std::get<RecordType>(named->description.kind).fields;
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[0].name, "is_loaded");
  EXPECT_EQ(std::get<Primitive>(fields[0].type->kind), Primitive::Bool);
  EXPECT_EQ(fields[1].name, "current_model");
  EXPECT_EQ(std::get<Primitive>(std::get<NullableType>(fields[1].type->kind).inner->kind),
            Primitive::String);
  // Not optional but nullable means that the key is always there and its value may be null, as in
  // the load status answers further down.
  EXPECT_FALSE(fields[0].optional);
  EXPECT_FALSE(fields[1].optional);
}

// The load status and the manual unload on a manager whose worker serves the stand-in engine.
struct ModelLoadCommands : ::testing::Test {
  ModelLoadCommands() {
    dispatcher.register_command("get_model_load_status",
                                sync_command(&get_model_load_status, StateRef<TranscriptionManager>{
                                                                         "transcriptionManager"}));
    t.start_manager();
  }
  CallAnswer load_status() {
    return test_support::call_command(dispatcher, t.app.control, *t.app.handle,
                                      "get_model_load_status");
  }

  test_support::TranscriptionApp t;
  CommandDispatcher dispatcher;
};

TEST_F(ModelLoadCommands, StatusAndManualUnload) {
  EXPECT_EQ(load_status(), CallAnswer(R"({"is_loaded":false,"current_model":null})"));
  // Unloading when no model is loaded counts as success, not as an error.
  EXPECT_TRUE(unload_model_manually(*t.app.handle, t.manager.get()));

  ASSERT_TRUE(t.manager->load_model(test_support::kToneModel, std::nullopt));
  EXPECT_EQ(load_status(), CallAnswer(R"({"is_loaded":true,"current_model":"tone"})"));

  // While a file is being transcribed the unload is refused and the loaded model stays, as the
  // unchanged status shows.
  t.manager->set_file_transcribing(true);
  EXPECT_EQ(message_of(unload_model_manually(*t.app.handle, t.manager.get())),
            "The model can't change while a file is transcribing");
  EXPECT_EQ(load_status(), CallAnswer(R"({"is_loaded":true,"current_model":"tone"})"));

  t.manager->set_file_transcribing(false);
  // Taken before the unload, so an earlier event of the same name cannot satisfy the search below.
  const auto before = t.app.control.emitted().size();
  EXPECT_TRUE(unload_model_manually(*t.app.handle, t.manager.get()));
  EXPECT_EQ(load_status(), CallAnswer(R"({"is_loaded":false,"current_model":null})"));
  // The status changes by the time the call returns, but the event may be seen later, so it is
  // polled for. Other events may come in between, hence the search by name and payload text.
  EXPECT_TRUE(test_support::eventually([&] {
    for (const auto& e : t.app.emitted_since(before))
      if (e.event == "model-state-changed" &&
          e.payload.find(R"("event_type":"unloaded")") != std::string::npos)
        return true;
    return false;
  }));
}

}  // namespace
}  // namespace noru
