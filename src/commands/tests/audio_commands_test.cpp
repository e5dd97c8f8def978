/*
 * Tests the audio commands through the command dispatcher, with a fake recording manager, fake
 * feedback sounds and a simulated Core Audio in place of real devices. A call goes in as a name
 * and JSON arguments, runs its tasks on the test control, and comes back as JSON text or a JSON
 * error. The tests then compare three things: the answer, the settings as loaded afterwards, and
 * the list of manager calls. Much of the weight lies on order, that is, whether a setting is
 * stored before or after the manager is asked, and so what remains when the manager refuses.
 */
#include "commands/audio_commands.h"

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_call.h"
#include "commands/command_table.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "win32/testing/core_audio.h"

namespace noru {
namespace {

namespace zr = zalto::recorder;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The manager's operations as the commands call them; the next one fails or throws on request.
struct FakeRecording final : RecordingControls {
  Status update_mode(bool always_on) override {
    return happen(fmt::format("update_mode {}", always_on));
  }
  Status change_input_device() override { return happen("change_input_device"); }
  // An absent channel is logged as "average" and channel 3 as "change_input_channel 3", so one
  // list of strings can show both the order and the arguments of the calls.
  Status change_input_channel(std::optional<std::uint16_t> channel) override {
    return happen(
        fmt::format("change_input_channel {}", channel ? std::to_string(*channel) : "average"));
  }
  Status change_airpods_mode(bool enabled) override {
    return happen(fmt::format("change_airpods_mode {}", enabled));
  }
  Status set_vad_backend(VadBackend backend) override {
    return happen(fmt::format("set_vad_backend {}", to_text(backend)));
  }
  // Not written to the call log, so asking for the flag does not disturb tests that expect an
  // empty or exact list of calls.
  bool is_recording() const override { return recording; }

  // The order matters. The call is logged first, so a refused or throwing operation still shows up
  // in `calls`. The hook runs next and sees the application as it is while the command waits.
  // `throws` wins over `failure`, and both stay in force for later calls until the test resets
  // them.
  Status happen(std::string call) {
    calls.push_back(std::move(call));
    if (during) during();
    if (throws) throw std::runtime_error(*throws);
    if (failure) return fail(ErrorKind::Unavailable, "{}", *failure);
    return {};
  }

  std::vector<std::string> calls;
  std::function<void()> during;  // runs inside each call, while the command waits for it
  std::optional<std::string> failure;
  std::optional<std::string> throws;
  bool recording = false;
};

// Paths are built from the theme and cue, so the file name proves which ones the command passed
// on: Pop with the stop cue gives "pop_stop.wav". The Custom theme yields no path, which lets a
// test reach the branch where there is nothing to play.
struct FakeFeedback final : FeedbackSounds {
  std::optional<std::filesystem::path> resolve_feedback_sound_path(const shell::AppHandle&,
                                                                   SoundTheme theme,
                                                                   FeedbackCue cue) override {
    if (theme == SoundTheme::Custom) return std::nullopt;
    return fmt::format("{}_{}.wav", to_text(theme), cue == FeedbackCue::Start ? "start" : "stop");
  }
  void play_feedback_sound_blocking(const shell::AppHandle&,
                                    const std::filesystem::path& path) override {
    played.push_back(path.string());
  }
  // A set `outputs_failure` hides `outputs`, so a test can turn a working list into an error
  // without clearing it.
  Result<std::vector<OutputDeviceName>> list_output_devices() override {
    if (outputs_failure) return fail(ErrorKind::Io, "{}", *outputs_failure);
    return outputs;
  }

  std::vector<std::string> played;
  std::vector<OutputDeviceName> outputs;
  std::optional<std::string> outputs_failure;
};

// Command errors are JSON values rather than plain text, so the expected message has to be wrapped
// as a JSON string before it can equal an answer.
CallAnswer failure(std::string_view text) {
  return tl::unexpected(nlohmann::json(std::string(text)));
}
// A successful answer holds JSON text. A command with nothing to return therefore answers the four
// letters null, which differs from having no value.
const CallAnswer kNull = CallAnswer("null");

std::string write_text(const CustomSounds& sounds) {
  return json::write_to_text([&](json::Sink& out) { json::write_value(out, sounds); });
}

// The registered commands over the fakes, in a manual-mode application with real settings.
struct AudioCommands : test_support::SettingsApp {
  // The simulated Core Audio is shared by the whole process, so it is cleared before a test as
  // well as after it. The fakes are managed under their interface types and must be in place
  // before a command is called. The test keeps the same shared pointers, so it can steer the fakes
  // and read their logs.
  AudioCommands() {
    win32sim::reset_core_audio();
    handle->manage<RecordingControls>(recording);
    handle->manage<FeedbackSounds>(feedback);
    register_command_table(dispatcher);
  }
  ~AudioCommands() { win32sim::reset_core_audio(); }

  // The one answer of `name` with `args`, once every task it started has run.
  CallAnswer call(std::string name, std::string_view args = "{}") {
    return test_support::call_command(dispatcher, control, *handle, std::move(name), args);
  }

  std::shared_ptr<FakeRecording> recording = std::make_shared<FakeRecording>();
  std::shared_ptr<FakeFeedback> feedback = std::make_shared<FakeFeedback>();
  CommandDispatcher dispatcher;
};

// `channels` may be absent, for a device whose channel count is unknown, and `is_monitor` marks a
// loopback source that the microphone list must leave out.
zr::InputDevice input(std::string id, std::string name, bool is_default,
                      std::optional<std::uint16_t> channels, bool is_monitor = false) {
  return {.id = std::move(id),
          .name = std::move(name),
          .backend = "WASAPI",
          .is_default = is_default,
          .channels = channels,
          .is_monitor = is_monitor};
}

// The lists open with a made-up "default" entry, which alone carries the default mark. Desk Mic
// {a} is the system default here and still comes out as false, so the page never sees two
// defaults.
TEST(AudioDeviceLists, DefaultEntryFirstAndNoPhysicalDeviceMarkedDefault) {
  const std::vector<zr::InputDevice> inputs = {
      input("wasapi:{a}", "Desk Mic", true, 2),
      input("Loopback#0", "Loopback", false, 2, true),
      input("wasapi:{b}", "Desk Mic", false, 1),
  };
  // Two microphones may share a name, so both are kept and told apart by their ids. The loopback
  // source between them is dropped.
  EXPECT_THAT(microphone_list(inputs), ElementsAre(AudioDevice{"default", "Default", true},
                                                   AudioDevice{"wasapi:{a}", "Desk Mic", false},
                                                   AudioDevice{"wasapi:{b}", "Desk Mic", false}));
  // With no devices at all the list still holds the default entry, so there is something to
  // select.
  EXPECT_THAT(microphone_list({}), ElementsAre(default_device_entry()));
  // Output numbers count output devices only; an unreadable name keeps its number.
  EXPECT_THAT(
      output_device_list({"Speakers", std::nullopt, "Headphones"}),
      ElementsAre(AudioDevice{"default", "Default", true}, AudioDevice{"0", "Speakers", false},
                  AudioDevice{"1", "Unknown", false}, AudioDevice{"2", "Headphones", false}));
}

// The lookup falls back to one channel whenever it cannot find a device or a count, so it has no
// failing case. Two inputs share a name and two are marked default, to pin down that the first
// match decides.
TEST(AudioDeviceLists, ChannelsOfTheNamedOrTheDefaultMicrophone) {
  const std::vector<zr::InputDevice> inputs = {
      input("wasapi:{a}", "Desk Mic", false, 2),
      input("wasapi:{b}", "Desk Mic", false, 6),
      input("wasapi:{c}", "Headset", true, std::nullopt),
      input("wasapi:{d}", "Array", true, 4),
  };
  // "Desk Mic" finds {a} and answers 2, not the 6 of {b}. "DEFAULT" is matched in any letter case
  // and stops at {c}, the first default; that one has no count, so the answer is 1 and the 4 of
  // {d} is not used.
  const struct {
    std::string_view name;
    std::uint16_t want;
  } cases[] = {
      {"Desk Mic", 2},                   // the first of two of that name
      {"desk mic", 1},                   // names compare byte for byte
      {"Headset", 1},                    // no channel count
      {"Unplugged", 1}, {"DEFAULT", 1},  // the first default, which has no count
      {"", 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(microphone_channels(inputs, c.name), c.want);
  }
  // The same "default" word with a usable count gives 2, and with no input marked default it gives
  // the fallback of 1.
  EXPECT_EQ(microphone_channels({input("x", "USB", true, 2)}, "Default"), 2u);
  EXPECT_EQ(microphone_channels({input("x", "USB", false, 2)}, "default"), 1u);
}

// The channel count goes into the mix format, which is where the microphone channel answers in the
// test below get their 2 and 1.
win32sim::EndpointConfig capture_endpoint(std::u16string id, std::u16string name, WORD channels) {
  win32sim::EndpointConfig endpoint;
  endpoint.id = std::move(id);
  endpoint.friendly_name = std::move(name);
  endpoint.mix_format =
      win32sim::extensible_format(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 48000, channels, 32, 32);
  return endpoint;
}

// Takes the listing commands from the simulated endpoints to the finished JSON. The first call
// runs before any endpoint exists and must succeed with the default entry alone.
TEST(AudioCommandsRegistered, ListTheMachinesDevicesOnTheBlockingPool) {
  AudioCommands app;
  EXPECT_EQ(app.call("get_available_microphones"),
            CallAnswer(R"([{"index":"default","name":"Default","is_default":true}])"));
  win32sim::add_endpoint(capture_endpoint(u"{a}", u"Desk Mic", 2));
  win32sim::add_endpoint(capture_endpoint(u"{b}", u"Headset", 1));
  win32sim::set_default_endpoint(eCapture, u"{a}");
  // Endpoint ids reach the page with a "wasapi:" prefix, and the simulated default {a} is still
  // reported as not default.
  EXPECT_EQ(app.call("get_available_microphones"),
            CallAnswer(R"([{"index":"default","name":"Default","is_default":true},)"
                       R"({"index":"wasapi:{a}","name":"Desk Mic","is_default":false},)"
                       R"({"index":"wasapi:{b}","name":"Headset","is_default":false}])"));
  // "Default" follows the simulated default endpoint {a} to its two channels, while "Headset" is
  // found by name.
  EXPECT_EQ(app.call("get_microphone_channels", R"({"deviceName":"Default"})"), CallAnswer("2"));
  EXPECT_EQ(app.call("get_microphone_channels", R"({"deviceName":"Headset"})"), CallAnswer("1"));

  // Only the next endpoint count fails. A device listing that breaks is an error, unlike an
  // unknown name, which falls back to one channel. Just the start of the message is compared.
  win32sim::fail_once(win32sim::CoreAudioCall::GetCount, E_FAIL);
  const CallAnswer failed = app.call("get_microphone_channels", R"({"deviceName":"Headset"})");
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().get<std::string>(),
              ::testing::StartsWith("Failed to list audio devices: "));
  EXPECT_EQ(app.call("get_microphone_channels", "{}"),
            failure("invalid args `deviceName` for command `get_microphone_channels`: command "
                    "get_microphone_channels missing required key deviceName"));

  // The unreadable second output is shown as "Unknown" but keeps index 1, because the index is its
  // position in the device list.
  app.feedback->outputs = {"Speakers", std::nullopt};
  EXPECT_EQ(app.call("get_available_output_devices"),
            CallAnswer(R"([{"index":"default","name":"Default","is_default":true},)"
                       R"({"index":"0","name":"Speakers","is_default":false},)"
                       R"({"index":"1","name":"Unknown","is_default":false}])"));
  app.feedback->outputs_failure = "no audio service";
  EXPECT_EQ(app.call("get_available_output_devices"),
            failure("Failed to list output devices: no audio service"));
}

// Separates commands that answer inside `dispatch` from those that answer from a task. The first
// eight rows are the ones the command catalogue marks as asynchronous.
TEST(AudioCommandsRegistered, DeviceWorkAndStreamChangesAnswerFromTheirTasksAndTheRestAtOnce) {
  AudioCommands app;
  const struct {
    const char* name;
    const char* args;
    bool answered_at_once;
  } cases[] = {
      {"update_microphone_mode", R"({"alwaysOn":true})", false},
      {"get_available_microphones", "{}", false},
      {"get_available_output_devices", "{}", false},
      {"get_microphone_channels", R"({"deviceName":"default"})", false},
      {"play_test_sound", R"({"soundType":"start"})", false},
      {"set_selected_microphone", R"({"deviceName":"default"})", false},
      {"set_selected_channel", R"({"channel":null})", false},
      {"change_airpods_mode_setting", R"({"enabled":false})", false},
      {"get_microphone_mode", "{}", true},
      {"get_selected_microphone", "{}", true},
      {"get_selected_output_device", "{}", true},
      {"get_clamshell_microphone", "{}", true},
      {"set_selected_output_device", R"({"deviceName":"default"})", true},
      {"set_clamshell_microphone", R"({"deviceName":"default"})", true},
      {"check_custom_sounds", "{}", true},
      {"is_recording", "{}", true},
      {"get_windows_microphone_permission_status", "{}", true},
      {"reset_macos_permission", R"({"permission":"microphone"})", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Shared ownership keeps the list alive for as long as the reply callback may run. A vector
    // rather than a single slot lets a second answer be noticed.
    auto answers = std::make_shared<std::vector<CallAnswer>>();
    // Dispatched directly instead of through `app.call`, which runs the tasks before it returns
    // and would hide when the answer arrived.
    ASSERT_TRUE(app.dispatcher.dispatch(
        {c.name, json::parse(c.args).value(),
         ReplyChannel([answers](CallAnswer a) { answers->push_back(std::move(a)); }),
         *app.handle}));
    // Counted before any task has run: a direct command has already answered, and a task-based one
    // must not have.
    EXPECT_EQ(answers->size(), c.answered_at_once ? 1u : 0u);
    app.control.run_until_idle();
    // Counted again once everything is idle, so a command that answered at once and then a second
    // time from a task would fail here.
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_TRUE(answers->front().has_value());
  }
}

TEST(AudioCommandsRegistered, TheTestCuePlaysOnlyForTheExactWordsWhateverTheCueSetting) {
  AudioCommands app;
  test_support::LogCapture logs;
  // The cue setting is turned off on purpose: the test sound has to play all the same, and in the
  // stored theme.
  update_settings(*app.handle, [](AppSettings& s) {
    s.audio_feedback = false;
    s.sound_theme = SoundTheme::Pop;
  });
  EXPECT_EQ(app.call("play_test_sound", R"({"soundType":"stop"})"), kNull);
  // The capital letter makes this an unknown word. The command has no error to give, so it answers
  // null and leaves only the warning in the log.
  EXPECT_EQ(app.call("play_test_sound", R"({"soundType":"Start"})"), kNull);
  EXPECT_THAT(app.feedback->played, ElementsAre("pop_stop.wav"));
  EXPECT_THAT(logs.lines(),
              ::testing::Contains("WARN noru_app_lib::commands::audio Unknown sound type: Start"));
  // No path for the cue: nothing plays, still a success.
  update_settings(*app.handle, [](AppSettings& s) { s.sound_theme = SoundTheme::Custom; });
  EXPECT_EQ(app.call("play_test_sound", R"({"soundType":"start"})"), kNull);
  EXPECT_EQ(app.feedback->played.size(), 1u);
}

// The choice is stored first and the stream reopened afterwards, because the manager is expected
// to find the new name in the settings. A failed reopen does not undo the choice.
TEST(AudioCommandsRegistered, TheMicrophoneIsSavedBeforeTheReopenAndKeptWhenItFails) {
  AudioCommands app;
  std::vector<std::optional<std::string>> seen_by_manager;
  // Loads the settings from inside the manager call. Loading them after the command would not show
  // which of the two steps came first.
  app.recording->during = [&] { seen_by_manager.push_back(app.load().selected_microphone); };
  EXPECT_EQ(app.call("set_selected_microphone", R"({"deviceName":"Default"})"), kNull);
  EXPECT_EQ(app.call("set_selected_microphone", R"({"deviceName":""})"), kNull);
  EXPECT_EQ(app.call("set_selected_microphone", R"({"deviceName":"default"})"), kNull);
  // Only the exact word "default" clears the setting. "Default" and the empty name are stored as
  // they were sent.
  EXPECT_THAT(seen_by_manager, ElementsAre("Default", "", std::nullopt));

  app.recording->failure = "Failed to open the microphone";
  EXPECT_EQ(app.call("set_selected_microphone", R"({"deviceName":"USB Mic"})"),
            failure("Failed to update selected device: Failed to open the microphone"));
  EXPECT_EQ(app.load().selected_microphone, "USB Mic");
  EXPECT_EQ(app.recording->calls.size(), 4u);
}

// The reverse order of the microphone choice: the manager is asked first, and a refusal leaves the
// stored value alone.
TEST(AudioCommandsRegistered, ChannelAndAirPodsAreSavedOnlyWhenTheManagerTookThem) {
  AudioCommands app;
  EXPECT_EQ(app.call("set_selected_channel", R"({"channel":3})"), kNull);
  EXPECT_EQ(app.load().selected_channel, 3u);
  EXPECT_EQ(app.call("change_airpods_mode_setting", R"({"enabled":true})"), kNull);
  EXPECT_TRUE(app.load().airpods_mode);

  app.recording->failure = "Cannot change the input channel while recording";
  EXPECT_EQ(app.call("set_selected_channel", R"({"channel":null})"),
            failure("Failed to update channel selection: Cannot change the input channel while "
                    "recording"));
  app.recording->failure = "Cannot change AirPods mode while recording";
  EXPECT_EQ(app.call("change_airpods_mode_setting", R"({"enabled":false})"),
            failure("Failed to update AirPods mode: Cannot change AirPods mode while recording"));
  // Both refused calls asked for a change, to no channel and to AirPods mode off, so the old
  // values 3 and true show that nothing was stored.
  EXPECT_EQ(app.load().selected_channel, 3u);
  EXPECT_TRUE(app.load().airpods_mode);

  app.recording->failure.reset();
  // A missing key reads as null for an argument that may be absent, so this clears the channel
  // just as an explicit null does.
  EXPECT_EQ(app.call("set_selected_channel", "{}"), kNull);
  EXPECT_EQ(app.load().selected_channel, std::nullopt);
  // Out of range never reaches the manager.
  EXPECT_EQ(app.call("set_selected_channel", R"({"channel":65536})").has_value(), false);
  EXPECT_EQ(app.call("set_selected_channel", R"({"channel":-1})").has_value(), false);
  // The two refused calls are listed too, because the fake logs before it fails. Neither 65536 nor
  // -1 has an entry, since decoding stops them first.
  EXPECT_THAT(app.recording->calls,
              ElementsAre("change_input_channel 3", "change_airpods_mode true",
                          "change_input_channel average", "change_airpods_mode false",
                          "change_input_channel average"));
}

// The mode follows the microphone choice, not the channel: it is stored before the manager opens
// anything, and it stays stored when the open fails.
TEST(AudioCommandsRegistered, TheMicrophoneModeIsSavedFirstAndStaysSavedWhenTheOpenFails) {
  AudioCommands app;
  std::vector<bool> seen_by_manager;
  app.recording->during = [&] { seen_by_manager.push_back(app.load().always_on_microphone); };
  app.recording->failure = "no microphone";
  EXPECT_EQ(app.call("update_microphone_mode", R"({"alwaysOn":true})"),
            failure("Failed to update microphone mode: no microphone"));
  EXPECT_TRUE(app.load().always_on_microphone);
  EXPECT_EQ(app.call("get_microphone_mode"), CallAnswer("true"));
  app.recording->failure.reset();
  EXPECT_EQ(app.call("update_microphone_mode", R"({"alwaysOn":false})"), kNull);
  // The first call failed and was still seen as true, which shows that the store happened before
  // the manager answered.
  EXPECT_THAT(seen_by_manager, ElementsAre(true, false));
  EXPECT_THAT(app.recording->calls, ElementsAre("update_mode true", "update_mode false"));

  // A manager that throws answers the join text, whichever command ran it.
  app.recording->throws = "stream thread lost";
  // An exception thrown in the task must come back as an ordinary error answer. The text carries
  // the message of the exception but not the usual prefix of each command.
  for (const auto& [name, args] : std::vector<std::pair<std::string, std::string>>{
           {"update_microphone_mode", R"({"alwaysOn":true})"},
           {"set_selected_microphone", R"({"deviceName":"X"})"},
           {"set_selected_channel", R"({"channel":1})"},
           {"change_airpods_mode_setting", R"({"enabled":true})"}})
    EXPECT_EQ(app.call(name, args),
              failure("audio task join failed: task panicked: stream thread lost"))
        << name;
}

// An absent choice reads as the word "default", and storing that exact word makes the choice
// absent again. Other spellings, and the empty name, come back unchanged.
TEST(AudioCommandsRegistered, StoredDeviceChoicesReadDefaultWhenAbsent) {
  AudioCommands app;
  for (const char* getter :
       {"get_selected_microphone", "get_selected_output_device", "get_clamshell_microphone"})
    EXPECT_EQ(app.call(getter), CallAnswer(R"("default")")) << getter;
  EXPECT_EQ(app.call("set_selected_output_device", R"({"deviceName":"Default"})"), kNull);
  EXPECT_EQ(app.call("get_selected_output_device"), CallAnswer(R"("Default")"));
  EXPECT_EQ(app.call("set_selected_output_device", R"({"deviceName":"default"})"), kNull);
  EXPECT_EQ(app.load().selected_output_device, std::nullopt);
  EXPECT_EQ(app.call("set_clamshell_microphone", R"({"deviceName":""})"), kNull);
  EXPECT_EQ(app.call("get_clamshell_microphone"), CallAnswer(R"("")"));
  update_settings(*app.handle, [](AppSettings& s) { s.selected_microphone = "Desk Mic"; });
  EXPECT_EQ(app.call("get_selected_microphone"), CallAnswer(R"("Desk Mic")"));

  // A missing key and a null are both refused for a required name, and the whole settings value is
  // compared to show that no field moved.
  const AppSettings before = app.load();
  EXPECT_FALSE(app.call("set_selected_output_device", "{}").has_value());
  EXPECT_FALSE(app.call("set_clamshell_microphone", R"({"deviceName":null})").has_value());
  EXPECT_EQ(app.load(), before);
  // The output and clamshell choices are only stored; neither one asks the recording manager to
  // reopen anything.
  EXPECT_THAT(app.recording->calls, IsEmpty());
}

TEST(AudioCommandsRegistered, CustomSoundsCountFilesAndFoldersAndTheRecordingFlagIsTheManagers) {
  AudioCommands app;
  // The shell's data folder, as start-up hands it over.
  test_support::TempDir data;
  // A second application is built because the data folder is given to the builder, before the
  // application exists. The one in `app` has no such folder and serves the last check.
  shell::testing::Control control;
  shell::Builder builder;
  builder.paths(shell::ShellPaths{.app_data_dir = data.path()});
  auto with_folder = control.build(builder).value();
  const auto sounds = [&] { return write_text(check_custom_sounds(with_folder.handle())); };
  EXPECT_EQ(sounds(), R"({"start":false,"stop":false})");
  { std::ofstream(data.path() / "custom_start.wav") << "RIFF"; }
  EXPECT_EQ(sounds(), R"({"start":true,"stop":false})");
  // A folder with the right name counts as well, so the check is about existence and says nothing
  // of whether the sound can be played.
  std::filesystem::create_directory(data.path() / "custom_stop.wav");
  EXPECT_EQ(sounds(), R"({"start":true,"stop":true})");

  // Without an application data folder neither counts.
  EXPECT_EQ(app.call("check_custom_sounds"), CallAnswer(R"({"start":false,"stop":false})"));

  EXPECT_EQ(app.call("is_recording"), CallAnswer("false"));
  app.recording->recording = true;
  EXPECT_EQ(app.call("is_recording"), CallAnswer("true"));
}

// What a hostile page can send: every call answers once, a refusal reaches no manager and
// saves nothing, and a name JSON can carry is stored as sent.
TEST(AudioCommandsRegistered, HostileArgumentsAnswerAndEndNothing) {
  AudioCommands app;
  const std::string long_name(100 * 1024, 'm');
  // The explicit length keeps the zero byte and the letter after it; without it the string would
  // end at "a".
  const std::string nul_name("a\0b", 3);
  const struct {
    const char* name;
    std::string args;
  } refused[] = {
      {"set_selected_channel", R"({"channel":"3"})"},
      {"set_selected_channel", R"({"channel":1e300})"},
      {"set_selected_channel", R"({"channel":18446744073709551616})"},
      {"set_selected_channel", R"({"channel":2.5})"},
      {"set_selected_microphone", R"({"deviceName":7})"},
      {"set_selected_microphone", R"({"deviceName":["x"]})"},
      {"get_microphone_channels", R"({"deviceName":{}})"},
      {"update_microphone_mode", R"({"alwaysOn":"yes"})"},
      {"play_test_sound", R"({"soundType":false})"},
      {"reset_macos_permission", R"({"permission":1})"},
      {"set_clamshell_microphone", "[]"},
  };
  const AppSettings before = app.load();
  for (const auto& c : refused) {
    SCOPED_TRACE(c.args);
    const CallAnswer answer = app.call(c.name, c.args);
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().is_string());
  }
  EXPECT_EQ(app.load(), before);
  EXPECT_THAT(app.recording->calls, IsEmpty());

  // The last name holds the bytes of a lone surrogate, which is not valid UTF-8.
  for (const std::string& name : {long_name, nul_name, std::string("\xed\xa0\x80")}) {
    nlohmann::json args;
    args["deviceName"] = name;
    // Invalid UTF-8 cannot travel in JSON: the page sends it with U+FFFD in its place.
    const std::string text = args.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    // Parsing the text back gives the name the command really receives, so the test need not know
    // how many replacement characters were written.
    const auto sent = nlohmann::json::parse(text)["deviceName"].get<std::string>();
    EXPECT_EQ(app.call("set_selected_microphone", text), kNull);
    EXPECT_EQ(app.call("set_selected_output_device", text), kNull);
    // No endpoint is simulated here, so no device has this name and the answer is the fallback of
    // one channel.
    EXPECT_EQ(app.call("get_microphone_channels", text), CallAnswer("1"));
    EXPECT_EQ(app.load().selected_microphone, sent);
    EXPECT_EQ(app.call("get_selected_output_device"), CallAnswer(nlohmann::json(sent).dump()));
  }
}

}  // namespace
}  // namespace noru
