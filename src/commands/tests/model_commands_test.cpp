/*
 * Runs the model commands through the dispatcher with a real ModelManager on a temporary folder
 * and a fake in place of the transcription engine. The fake counts loads and unloads and can be
 * told to fail, which shows when a command reaches the engine and when it stops before that. Tests
 * that need the engine call manage_transcription() first, then set the stored selection and unload
 * policy through settings().
 */
#include "commands/model_commands.h"

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_call.h"
#include "commands/command_table.h"
#include "fake_transcription.h"
#include "notices/notice_store.h"
#include "settings_app.h"
#include "typed_events.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;

// The registered model commands, called as the web UI calls them.
struct ModelCommands : ::testing::Test {
  ModelCommands() {
    fs::create_directories(app.dir / "models");
    // Written before the manager is created, so "small" counts as downloaded from the start, while
    // "medium" has no file. The content is no real model, since nothing here loads it.
    std::ofstream(app.dir / "models" / "ggml-small.bin") << "model";
    register_command_table(dispatcher);
    ModelManagerOptions options;
    // Points the manager at a folder inside the test's own directory, so that models in a shared
    // cache on the machine don't affect the results.
    options.hub_roots = [root = app.dir / "hub"] { return std::vector<fs::path>{root}; };
    models = ModelManager::create(*app.handle, std::move(options)).value();
    app.handle->manage(models);
    app.handle->manage(std::make_shared<NoticeStore>([](const shell::AppHandle&) {}));
    test_support::mount_test_typed_events<NoticesChanged>(*app.handle);
  }
  // Kept out of the constructor because one test checks the commands before the manager is there.
  // It is filed under the interface type, while the fixture keeps the fake to steer it.
  void manage_transcription() {
    app.handle->manage<TranscriptionControl>(std::shared_ptr<TranscriptionControl>(transcription));
  }
  CallAnswer call(std::string name, std::string_view args) {
    return test_support::call_command(dispatcher, app.control, *app.handle, std::move(name), args);
  }
  static CallAnswer failure(std::string_view text) { return test_support::call_failure(text); }
  // The default policy makes a selection load the model; a test that wants a selection without a
  // load passes Immediately.
  void settings(std::string selected, ModelUnloadTimeout policy = ModelUnloadTimeout::Min5) {
    update_settings(*app.handle, [&](AppSettings& s) {
      s.selected_model = selected;
      s.model_unload_timeout = policy;
    });
  }

  test_support::SettingsApp app{shell::testing::Control::Mode::Manual, true};
  CommandDispatcher dispatcher;
  std::shared_ptr<ModelManager> models;
  std::shared_ptr<test_support::FakeTranscription> transcription =
      std::make_shared<test_support::FakeTranscription>();
};

TEST_F(ModelCommands, ReadCommands) {
  // An unknown id is a null answer here, whereas set_active_model reports it as an error.
  EXPECT_EQ(call("get_model_info", R"({"modelId":"nope"})"), CallAnswer("null"));
  EXPECT_EQ(call("get_model_info", R"({"modelId":"small"})"),
            CallAnswer(model_info_json(*models->get_model_info("small"))));
  EXPECT_EQ(call("get_available_models", "{}"),
            CallAnswer(model_infos_json(models->get_available_models())));
  EXPECT_EQ(call("get_current_model", "{}"), CallAnswer("\"\""));
  EXPECT_EQ(call("get_retired_models", "{}"), CallAnswer("[]"));
  // Until the transcription manager is managed, its commands are refused by the dispatcher.
  EXPECT_FALSE(call("is_model_loading", "{}"));
  manage_transcription();
  EXPECT_EQ(call("get_transcription_model_status", "{}"), CallAnswer("null"));
  // True although no load was started: as long as no model is current, the command answers this
  // way, and setting one turns it to false.
  EXPECT_EQ(call("is_model_loading", "{}"), CallAnswer("true"));
  transcription->set_current_model("small");
  EXPECT_EQ(call("get_transcription_model_status", "{}"), CallAnswer("\"small\""));
  EXPECT_EQ(call("is_model_loading", "{}"), CallAnswer("false"));
}

TEST_F(ModelCommands, SelectionRefusals) {
  manage_transcription();
  settings("small");
  EXPECT_EQ(call("set_active_model", R"({"modelId":"nope"})"), failure("Model not found: nope"));
  EXPECT_EQ(call("set_active_model", R"({"modelId":"medium"})"),
            failure("Model not downloaded: medium"));
  {
    // Holds the loading flag until the block ends. Without the block, the next case would be
    // refused for this reason instead of its own.
    auto held = transcription->begin_loading();
    EXPECT_EQ(call("set_active_model", R"({"modelId":"small"})"),
              failure("Model load already in progress"));
  }
  transcription->set_file_transcribing(true);
  EXPECT_EQ(call("set_active_model", R"({"modelId":"small"})"),
            failure("The model can't change while a file is transcribing"));
  // None of the four refusals may reach the engine, and none may leave the loading flag set, or
  // later selections would be refused too.
  EXPECT_TRUE(transcription->loads().empty());
  EXPECT_FALSE(transcription->loading_flag().is_loading());
}

TEST_F(ModelCommands, SelectionLoadsAnnouncesOrRestores) {
  manage_transcription();
  settings("", ModelUnloadTimeout::Immediately);
  const auto before = app.control.emitted().size();
  EXPECT_EQ(call("set_active_model", R"({"modelId":"small"})"), CallAnswer("null"));
  EXPECT_EQ(app.load().selected_model, "small");
  // Under Immediately the selection is stored and announced, but the engine isn't asked to load.
  EXPECT_TRUE(transcription->loads().empty());
  const auto emitted = app.emitted_since(before);
  ASSERT_FALSE(emitted.empty());
  EXPECT_EQ(emitted.front().event, "model-state-changed");
  EXPECT_EQ(emitted.front().payload, R"({"event_type":"selection_changed","model_id":"small",)"
                                     R"("model_name":"Whisper Small","error":null})");

  // Also puts the policy back to its default, so the next selection does load.
  settings("previous");
  transcription->answer_next_load(fail(ErrorKind::Internal, "engine said no"));
  EXPECT_EQ(call("set_active_model", R"({"modelId":"small"})"), failure("engine said no"));
  // The failed load must give back the earlier selection, leave a notice naming the model and the
  // cause, and release the loading flag.
  EXPECT_EQ(app.load().selected_model, "previous");
  const auto notices = app.handle->state<NoticeStore>().active();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].detail, "Whisper Small: engine said no");
  EXPECT_FALSE(transcription->loading_flag().is_loading());

  // The prepared failure applied to one load only, so the same command now succeeds.
  EXPECT_EQ(call("set_active_model", R"({"modelId":"small"})"), CallAnswer("null"));
  EXPECT_EQ(app.load().selected_model, "small");
  // The failed and the successful attempt; the selection under Immediately adds none.
  EXPECT_EQ(transcription->loads().size(), 2u);
}

TEST_F(ModelCommands, DeleteGuardsTheSelectedModel) {
  manage_transcription();
  settings("small");
  transcription->set_current_model("small");
  transcription->set_file_transcribing(true);
  EXPECT_EQ(call("delete_model", R"({"modelId":"small"})"),
            failure("The model can't change while a file is transcribing"));
  transcription->set_file_transcribing(false);

  // Marks the model as being downloaded. The delete must notice this before it unloads the engine
  // or clears the selection, which the next checks confirm.
  ASSERT_TRUE(models->begin_download("small"));
  EXPECT_EQ(call("delete_model", R"({"modelId":"small"})"),
            failure("Model small is already downloading"));
  EXPECT_EQ(transcription->unloads(), 0);
  EXPECT_EQ(app.load().selected_model, "small");
  // The mark has to go first, or the delete below would be refused as well.
  models->end_download("small");

  EXPECT_EQ(call("delete_model", R"({"modelId":"small"})"), CallAnswer("null"));
  // Deleting the selected model does three things: the engine lets go of it, the selection is
  // cleared and the file is removed.
  EXPECT_EQ(transcription->unloads(), 1);
  EXPECT_EQ(app.load().selected_model, "");
  EXPECT_FALSE(fs::exists(app.dir / "models" / "ggml-small.bin"));
  // Another model: the engine and the selection stay.
  settings("medium");
  // "large" has no file on disk, and deleting it still succeeds.
  EXPECT_EQ(call("delete_model", R"({"modelId":"large"})"), CallAnswer("null"));
  EXPECT_EQ(transcription->unloads(), 1);
  // "small" is a known model but not a retired one, so this command refuses it.
  EXPECT_EQ(call("delete_retired_model", R"({"modelId":"small"})"),
            failure("Not a retired model: small"));
}

TEST_F(ModelCommands, RescanAndCancelAnswerNull) {
  EXPECT_EQ(call("rescan_local_models", "{}"), CallAnswer("null"));
  // Nothing is being downloaded, and cancelling is still a success.
  EXPECT_EQ(call("cancel_download", R"({"modelId":"small"})"), CallAnswer("null"));
}

}  // namespace
}  // namespace noru
