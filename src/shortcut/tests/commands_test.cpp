/*
 * Runs the settings and shortcut commands through a real command dispatcher and compares the JSON
 * text or failure that comes back. The shared fixture puts a fake recording manager into the
 * application's managed state and registers the command table; the fake engine is added by the one
 * test that needs it. Both fakes can be switched into failing, and the recording one logs what
 * reached it, so a case can check the answer, the calls made and the settings left behind. The
 * theme test bypasses the dispatcher and works on a simulated window.
 */
#include "shortcut/commands.h"

#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_call.h"
#include "commands/audio_services.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "noru_test/log_capture.h"
#include "settings_app.h"

namespace noru::shortcut {
namespace {

using test_support::call_failure;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

TEST(ShortcutCommands, SecureInputIsNeverOnHere) {
  // The comparison is on the exact text, so field order counts, and an absent culprit has to be
  // written as null, not left out.
  EXPECT_EQ(to_json_text(SecureInputStatus{}),
            R"({"enabled":false,"sustained":false,"culprit_pid":null,"culprit_name":null,)"
            R"("fallback_active":false,"covered_bindings":[],"degraded_bindings":[],)"
            R"("uncovered_bindings":[],"recorder_blocked":false})");
}

// The recording manager's detector change; the other operations are not called here.
struct FakeRecording final : RecordingControls {
  Status update_mode(bool) override { return unexpected_call(); }
  Status change_input_device() override { return unexpected_call(); }
  Status change_input_channel(std::optional<std::uint16_t>) override { return unexpected_call(); }
  Status change_airpods_mode(bool) override { return unexpected_call(); }
  Status set_vad_backend(VadBackend backend) override {
    // Logged before the two failure switches are read, so a refused or throwing call still shows
    // in `calls`.
    calls.emplace_back(to_text(backend));
    if (throws) throw std::runtime_error("detector gone");
    if (refusal) return fail(ErrorKind::Unavailable, "{}", *refusal);
    return {};
  }
  bool is_recording() const override { return false; }
  Status unexpected_call() {
    // ADD_FAILURE marks the test as failed but does not leave the function, so a Status must still
    // be returned.
    ADD_FAILURE() << "unexpected call";
    return {};
  }

  std::vector<std::string> calls;
  std::optional<std::string> refusal;
  bool throws = false;
};

struct FakeEngine final : EngineControls {
  // The device name holds quotation marks so that the expected JSON also proves they are escaped.
  AvailableAccelerators available_accelerators() override {
    if (throws) throw std::runtime_error("worker lost");
    return {{"auto", "cpu", "gpu"}, {{"0", "Sim \"GPU\"", 8192}}};
  }
  void mark_engine_reload_pending() override {}
  bool clear_gpu_unavailable(std::string_view) override { return false; }
  bool throws = false;
};

struct Commands : test_support::SettingsApp {
  Commands() {
    // The fixture keeps its own pointer to the fake, so a test can still change or read it after
    // this. No engine is managed here; the accelerator test relies on that absence.
    handle->manage<RecordingControls>(recording);
    register_command_table(dispatcher);
  }
  CallAnswer call(std::string name, std::string_view args = "{}") {
    return test_support::call_command(dispatcher, control, *handle, std::move(name), args);
  }

  std::shared_ptr<FakeRecording> recording = std::make_shared<FakeRecording>();
  CommandDispatcher dispatcher;
};

const CallAnswer kNull = CallAnswer("null");

TEST(VadBackendSetting, StoredOnlyAfterTheRecordingManagerTookIt) {
  // The rows pin the order: ask the recording manager first, store second. With silero already
  // stored, asking for silero makes no call; asking for earshot makes one, and when that is
  // refused or throws the stored value is still Silero.
  const struct {
    const char* name;
    std::string args;
    std::function<void(FakeRecording&)> arrange;
    std::vector<std::string> calls;
    CallAnswer answer;
    VadBackend stored;
  } cases[] = {
      {"the stored value", R"({"backend":"silero"})", nullptr, {}, kNull, VadBackend::Silero},
      {"taken", R"({"backend":"earshot"})", nullptr, {"earshot"}, kNull, VadBackend::Earshot},
      {"refused while recording",
       R"({"backend":"earshot"})",
       [](FakeRecording& r) { r.refusal = "Cannot change the VAD backend while recording"; },
       {"earshot"},
       call_failure("Failed to update VAD backend: Cannot change the VAD backend while recording"),
       VadBackend::Silero},
      {"task failed",
       R"({"backend":"earshot"})",
       [](FakeRecording& r) { r.throws = true; },
       {"earshot"},
       call_failure("audio task join failed: task panicked: detector gone"),
       VadBackend::Silero},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Commands f;
    // Rows without an arrangement hold an empty std::function, which would throw if it were
    // called.
    if (c.arrange) c.arrange(*f.recording);
    EXPECT_EQ(f.call("change_vad_backend_setting", c.args), c.answer);
    EXPECT_EQ(f.recording->calls, c.calls);
    EXPECT_EQ(f.load().vad_backend, c.stored);
  }
}

TEST(VadBackendSetting, RefusesAnyOtherTextBeforeTouchingAnything) {
  // In turn: wrong case, an unknown name, a number for text, and no field at all.
  for (const char* args :
       {R"({"backend":"Silero"})", R"({"backend":"webrtc"})", R"({"backend":1})", "{}"}) {
    SCOPED_TRACE(args);
    Commands f;
    const auto answer = f.call("change_vad_backend_setting", args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_THAT(answer.error().get<std::string>(), HasSubstr("`backend`"));
    EXPECT_THAT(f.recording->calls, IsEmpty());
  }
}

TEST(AvailableAccelerators, FromTheEngineOnceItIsManaged) {
  Commands f;
  const auto absent = f.call("get_available_accelerators");
  ASSERT_FALSE(absent.has_value());
  EXPECT_THAT(absent.error().get<std::string>(),
              HasSubstr("state not managed for field `transcriptionManager` on command "
                        "`get_available_accelerators`"));

  // The same application is asked again after the engine is added, so the lookup has to happen at
  // call time, not at registration.
  auto engine = std::make_shared<FakeEngine>();
  f.handle->manage<EngineControls>(engine);
  EXPECT_EQ(f.call("get_available_accelerators"),
            CallAnswer(R"({"transcribe":["auto","cpu","gpu"],)"
                       R"("gpu_devices":[{"id":"0","name":"Sim \"GPU\"","total_vram_mb":8192}]})"));
  engine->throws = true;
  EXPECT_EQ(f.call("get_available_accelerators"),
            call_failure("get_available_accelerators panicked"));
}

TEST(KeyboardDiagnostic, UnsupportedWithOrWithoutADuration) {
  Commands f;
  // A missing, a null and a numeric duration must all get past argument reading and end in the
  // same failure.
  for (const char* args : {"{}", R"({"durationSecs":null})", R"({"durationSecs":5})"})
    EXPECT_EQ(f.call("run_keyboard_diagnostic", args),
              call_failure("The keyboard diagnostic is only supported on macOS"))
        << args;
}

TEST(WindowTheme, TheMainWindowFollowsTheSettingAndARefusalIsOnlyLogged) {
  test_support::SettingsApp app;
  test_support::LogCapture logs;
  apply_window_theme(*app.handle, Theme::Dark);  // no main window yet: nothing, not even a line
  EXPECT_THAT(logs.lines(), IsEmpty());

  shell::WindowOptions options;
  options.label = "main";
  options.url = "/";
  ASSERT_TRUE(app.handle->build_window(options).has_value());
  // System comes last and clears the window's theme, which the refused change further down depends
  // on.
  const struct {
    Theme theme;
    std::optional<shell::Theme> window;
  } cases[] = {
      {Theme::Dark, shell::Theme::Dark},
      {Theme::Light, shell::Theme::Light},
      {Theme::System, std::nullopt},
  };
  for (const auto& c : cases) {
    apply_window_theme(*app.handle, c.theme);
    EXPECT_EQ(app.control.window_state("main")->theme, c.window) << to_text(c.theme);
  }
  EXPECT_THAT(logs.lines(), IsEmpty());

  // The window has no theme at this point, so finding none after asking for Dark shows that the
  // change did not get through.
  app.control.fail_window_op("main", "set_theme", "window is busy");
  apply_window_theme(*app.handle, Theme::Dark);
  EXPECT_EQ(app.control.window_state("main")->theme, std::nullopt);
  EXPECT_THAT(
      logs.lines(),
      ElementsAre("WARN noru_app_lib::shortcut Failed to apply window theme: window is busy"));
}

}  // namespace
}  // namespace noru::shortcut
