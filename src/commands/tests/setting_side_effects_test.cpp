#include "commands/setting_side_effects.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_call.h"
#include "commands/command_table.h"
#include "commands/dispatcher.h"
#include "commands/settings_commands.h"
#include "engine_supervisor/supervisor.h"
#include "managers/transcription/engine_controls.h"
#include "noru_test/log_capture.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "shell/plugins/autostart.h"
#include "shell/plugins/plugins_win32.h"
#include "tray/tray.h"
#include "win32/testing/hotkey.h"

namespace noru {
namespace {

using shell::testing::EmittedEvent;
using test_support::call_failure;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const CallAnswer kNull = CallAnswer("null");

// The engine's side as the transcription manager will give it; the GPU mark is a real
// supervisor's.
struct FakeEngine final : EngineControls {
  AvailableAccelerators available_accelerators() override { return {}; }
  void mark_engine_reload_pending() override { calls.push_back("reload pending"); }
  bool clear_gpu_unavailable(std::string_view reason) override {
    calls.push_back("clear: " + std::string(reason));
    return supervisor.clear_gpu_unavailable(reason);
  }
  std::vector<std::string> calls;
  engine_supervisor::EngineSupervisor supervisor;
};

struct SideEffects : test_support::SettingsApp {
  SideEffects() {
    shell::AutostartConfig config;
    config.config_home = dir / "autostart";
    config.executable = "/opt/noru/noru";
    autostart = std::make_shared<shell::Autostart>(std::move(config));
    handle->manage(autostart);
    handle->manage(std::make_shared<TrayState>());
    handle->manage(std::make_shared<OverlayState>());
    EXPECT_TRUE(handle->build_tray({}).has_value());
    shell::WindowOptions options;
    options.label = "main";
    options.url = "/";
    EXPECT_TRUE(handle->build_window(options).has_value());
    ShortcutRegistration shortcuts;
    shortcuts.register_shortcut = [this](const shell::AppHandle&, const ShortcutBinding& b) {
      return shortcut_call("register " + b.id + " " + b.current_binding);
    };
    shortcuts.unregister_shortcut = [this](const shell::AppHandle&, const ShortcutBinding& b) {
      return shortcut_call("unregister " + b.id + " " + b.current_binding);
    };
    register_command_table(dispatcher, {.shortcuts = std::move(shortcuts)});
  }

  Status shortcut_call(std::string call) {
    shortcut_calls.push_back(std::move(call));
    if (shortcut_refusal) return fail(ErrorKind::InvalidInput, "{}", *shortcut_refusal);
    return {};
  }
  CallAnswer call(std::string name, std::string_view args = "{}") {
    return test_support::call_command(dispatcher, control, *handle, std::move(name), args);
  }
  std::vector<std::string> lines_with(std::string_view level) const {
    std::vector<std::string> found;
    for (auto& line : logs.lines())
      if (line.starts_with(level)) found.push_back(line);
    return found;
  }

  test_support::LogCapture logs;
  std::shared_ptr<shell::Autostart> autostart;
  std::vector<std::string> shortcut_calls;
  std::optional<std::string> shortcut_refusal;
  CommandDispatcher dispatcher;
};

EmittedEvent settings_changed(std::string payload) {
  return {"settings-changed", std::nullopt, std::move(payload)};
}

TEST(ThemeSetting, AnUnknownTextIsSystemForTheStoreTheWindowAndTheEvent) {
  const struct {
    const char* text;
    Theme stored;
    std::optional<shell::Theme> window;
    const char* event;
    bool warned;
  } cases[] = {
      {"dark", Theme::Dark, shell::Theme::Dark, R"("dark")", false},
      {"light", Theme::Light, shell::Theme::Light, R"("light")", false},
      {"system", Theme::System, std::nullopt, R"("system")", false},
      {"Dark", Theme::System, std::nullopt, R"("system")", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    SideEffects f;
    ASSERT_TRUE(f.handle->get_webview_window("main")->set_theme(shell::Theme::Light));
    EXPECT_EQ(f.call("change_theme_setting", fmt::format(R"({{"theme":"{}"}})", c.text)), kNull);
    EXPECT_EQ(f.load().theme, c.stored);
    EXPECT_EQ(f.control.window_state("main")->theme, c.window);
    EXPECT_THAT(f.control.emitted(),
                ElementsAre(EmittedEvent{"theme-changed", std::nullopt, c.event}));
    if (c.warned)
      EXPECT_THAT(f.lines_with("WARN"), ElementsAre(std::string("WARN ") + kSettingCommandsTarget +
                                                    " Invalid theme 'Dark', defaulting to system"));
    else EXPECT_THAT(f.lines_with("WARN"), IsEmpty());
  }

  // A window that refuses the theme changes neither the answer nor the event.
  SideEffects f;
  f.control.fail_window_op("main", "set_theme", "window is busy");
  EXPECT_EQ(f.call("change_theme_setting", R"({"theme":"dark"})"), kNull);
  EXPECT_EQ(f.load().theme, Theme::Dark);
  EXPECT_THAT(f.control.emitted(),
              ElementsAre(EmittedEvent{"theme-changed", std::nullopt, R"("dark")"}));
}

TEST(SideEffectSettings, EachStoresItsValueThenAppliesAndAnnounces) {
  const struct {
    const char* name;
    const char* command;
    std::string args;
    std::function<void(AppSettings&)> change;
    std::vector<EmittedEvent> events;
    std::vector<std::string> warnings;
  } cases[] = {
      {"autostart",
       "change_autostart_setting",
       R"({"enabled":true})",
       [](AppSettings& s) { s.autostart_enabled = true; },
       {settings_changed(R"({"setting":"autostart_enabled","value":true})")}},
      {"empty language",
       "change_selected_language_setting",
       R"({"language":""})",
       [](AppSettings& s) { s.selected_language = ""; },
       {settings_changed(R"({"setting":"selected_language","value":""})")}},
      {"language unchecked",
       "change_selected_language_setting",
       R"({"language":"xx-Q"})",
       [](AppSettings& s) { s.selected_language = "xx-Q"; },
       {settings_changed(R"({"setting":"selected_language","value":"xx-Q"})")}},
      {"spoken languages as sent", "change_spoken_languages_setting",
       R"({"languages":["de","en","de"]})",
       [](AppSettings& s) {
         s.spoken_languages = {"de", "en", "de"};
       }},
      {"detection", "change_language_detection_setting", R"({"mode":"always"})",
       [](AppSettings& s) { s.language_detection = LanguageDetectionMode::Always; }},
      {"app language", "change_app_language_setting", R"({"language":"fr"})",
       [](AppSettings& s) { s.app_language = "fr"; }},
      {"tray icon", "change_show_tray_icon_setting", R"({"enabled":false})",
       [](AppSettings& s) { s.show_tray_icon = false; }},
      {"overlay top", "change_overlay_position_setting", R"({"position":"top"})",
       [](AppSettings& s) { s.overlay_position = OverlayPosition::Top; }},
      {"overlay none is bottom", "change_overlay_position_setting", R"({"position":"none"})",
       [](AppSettings&) {}},
      {"overlay unknown",
       "change_overlay_position_setting",
       R"({"position":"left"})",
       [](AppSettings&) {},
       {},
       {"Invalid overlay position 'left', defaulting to bottom"}},
      {"style none", "change_overlay_style_setting", R"({"style":"none"})",
       [](AppSettings& s) { s.overlay_style = OverlayStyle::None; }},
      {"style Live",
       "change_overlay_style_setting",
       R"({"style":"Live"})",
       [](AppSettings& s) { s.overlay_style = OverlayStyle::Minimal; },
       {},
       {"Invalid overlay style 'Live', defaulting to minimal"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SideEffects f;
    AppSettings want = f.load();
    c.change(want);
    EXPECT_EQ(f.call(c.command, c.args), kNull);
    EXPECT_EQ(f.load(), want);
    EXPECT_EQ(f.control.emitted(), c.events);
    std::vector<std::string> warnings;
    for (auto& w : c.warnings)
      warnings.push_back(std::string("WARN ") + kSettingCommandsTarget + " " + w);
    EXPECT_EQ(f.lines_with("WARN"), warnings);
  }
}

TEST(SideEffectSettings, TheAppliersFollow) {
  SideEffects f;
  EXPECT_EQ(f.call("change_autostart_setting", R"({"enabled":true})"), kNull);
  EXPECT_TRUE(f.autostart->is_enabled());
  EXPECT_EQ(f.call("change_autostart_setting", R"({"enabled":false})"), kNull);
  EXPECT_FALSE(f.autostart->is_enabled());

  EXPECT_EQ(f.call("change_show_tray_icon_setting", R"({"enabled":false})"), kNull);
  EXPECT_THAT(f.lines_with("INFO"),
              Contains("INFO noru_app_lib::tray Tray visibility set to: false"));
  EXPECT_FALSE(f.control.tray_state()->is_visible);

  // The flag is set before the placement is asked for; only `none` clears it.
  const struct {
    const char* style;
    bool enabled;
  } styles[] = {{"none", false}, {"live", true}, {"none", false}, {"Live", true}};
  for (const auto& s : styles) {
    EXPECT_EQ(f.call("change_overlay_style_setting", fmt::format(R"({{"style":"{}"}})", s.style)),
              kNull);
    EXPECT_EQ(f.handle->state<OverlayState>().enabled.load(), s.enabled) << s.style;
  }
}

TEST(PostProcessSetting, TheStoredBindingFollowsAndItsOutcomeIsOnlyLogged) {
  SideEffects f;
  const std::string chord = f.load().bindings.at("transcribe_with_post_process").current_binding;
  EXPECT_EQ(f.call("change_post_process_enabled_setting", R"({"enabled":true})"), kNull);
  EXPECT_EQ(f.call("change_post_process_enabled_setting", R"({"enabled":false})"), kNull);
  EXPECT_THAT(f.shortcut_calls, ElementsAre("register transcribe_with_post_process " + chord,
                                            "unregister transcribe_with_post_process " + chord));

  f.shortcut_refusal = "Shortcut is already in use";
  EXPECT_EQ(f.call("change_post_process_enabled_setting", R"({"enabled":true})"), kNull);
  EXPECT_TRUE(f.load().post_process_enabled);
  EXPECT_THAT(f.lines_with("WARN"), ElementsAre(std::string("WARN ") + kSettingCommandsTarget +
                                                " Failed to register post-processing shortcut " +
                                                chord + ": Shortcut is already in use"));
}

TEST(PostProcessSetting, TheApplicationsCommandRegistersOnTheActiveBackEnd) {
  test_support::SettingsApp app;
  shell::Plugin plugin = shell::global_shortcut_plugin(app.control.threads());
  ASSERT_TRUE(plugin.setup(*app.handle));
  update_settings(*app.handle, [](AppSettings& s) {
    s.keyboard_implementation = KeyboardImplementation::Tauri;
  });
  CommandDispatcher dispatcher;
  register_command_table(dispatcher);
  const UINT ctrl_shift = MOD_CONTROL | MOD_SHIFT;
  ASSERT_EQ(app.load().bindings.at("transcribe_with_post_process").current_binding,
            "ctrl+shift+space");
  for (bool enabled : {true, false}) {
    EXPECT_EQ(test_support::call_command(dispatcher, app.control, *app.handle,
                                         "change_post_process_enabled_setting",
                                         fmt::format(R"({{"enabled":{}}})", enabled)),
              kNull);
    EXPECT_EQ(win32sim::is_hotkey_registered(ctrl_shift, VK_SPACE), enabled);
  }
  win32sim::reset_hotkeys();
}

TEST(ComputeDeviceSettings, MarkTheEngineForReloadAndClearTheGpuMarkOnce) {
  SideEffects f;
  // Before the engine exists only the settings change.
  EXPECT_EQ(f.call("change_transcribe_accelerator_setting", R"({"accelerator":"cpu"})"), kNull);
  EXPECT_EQ(f.load().transcribe_accelerator, TranscribeAcceleratorSetting::Cpu);
  EXPECT_THAT(f.lines_with("DEBUG"),
              Contains(HasSubstr("the kelvano accelerator setting changed")));

  auto engine = std::make_shared<FakeEngine>();
  f.handle->manage<EngineControls>(engine);
  engine->supervisor.mark_gpu_unavailable("device lost");
  EXPECT_EQ(f.call("change_transcribe_accelerator_setting", R"({"accelerator":"gpu"})"), kNull);
  EXPECT_EQ(f.call("change_transcribe_accelerator_setting", R"({"accelerator":"gpu"})"), kNull);
  EXPECT_EQ(f.call("change_transcribe_gpu_device", R"({"device":"1"})"), kNull);
  EXPECT_EQ(f.load().transcribe_gpu_device, "1");
  EXPECT_EQ(f.call("change_transcribe_gpu_device", "{}"), kNull);
  EXPECT_EQ(f.load().transcribe_gpu_device, std::nullopt);
  const std::string accelerator = "clear: the kelvano accelerator setting changed";
  const std::string device = "clear: the kelvano GPU device setting changed";
  EXPECT_THAT(engine->calls,
              ElementsAre("reload pending", accelerator, "reload pending", accelerator,
                          "reload pending", device, "reload pending", device));
  std::vector<std::string> cleared;
  for (auto& line : f.logs.lines())
    if (line.find("Transcription GPU no longer marked unavailable") != std::string::npos)
      cleared.push_back(line);
  EXPECT_THAT(cleared, ElementsAre(HasSubstr(": the kelvano accelerator setting changed")));
}

TEST(SideEffectSettings, StrictValuesAreRefusedBeforeAnythingLoads) {
  const struct {
    const char* command;
    const char* args;
  } cases[] = {
      {"change_language_detection_setting", R"({"mode":"sometimes"})"},
      {"change_language_detection_setting", R"({"mode":"Always"})"},
      {"change_transcribe_accelerator_setting", R"({"accelerator":"npu"})"},
      {"change_transcribe_accelerator_setting", "{}"},
      {"change_spoken_languages_setting", R"({"languages":"en"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    SideEffects f;
    const AppSettings before = f.load();
    EXPECT_FALSE(f.call(c.command, c.args).has_value());
    EXPECT_EQ(f.load(), before);
  }
}

TEST(SettingQueries, KeyboardImplementationAsStoredAndOnlyOneTypingTool) {
  SideEffects f;
  EXPECT_EQ(f.call("get_keyboard_implementation"), CallAnswer(R"("zalto_keys")"));
  EXPECT_EQ(f.call("get_available_typing_tools"), CallAnswer(R"(["auto"])"));
  auto settings = f.load();
  settings.keyboard_implementation = KeyboardImplementation::Tauri;
  settings.typing_tool = TypingTool::Xdotool;
  write_settings(*f.handle, settings);
  EXPECT_EQ(f.call("get_keyboard_implementation"), CallAnswer(R"("tauri")"));
  EXPECT_EQ(f.call("get_available_typing_tools"), CallAnswer(R"(["auto"])"));
}

TEST(SideEffectSettings, RegisteredWithTheApplicationsCommands) {
  CommandDispatcher dispatcher;
  register_command_table(dispatcher);
  for (const char* name :
       {"change_theme_setting", "change_autostart_setting", "change_selected_language_setting",
        "change_spoken_languages_setting", "change_language_detection_setting",
        "change_app_language_setting", "change_show_tray_icon_setting",
        "change_overlay_position_setting", "change_overlay_style_setting",
        "change_update_checks_setting", "change_post_process_enabled_setting",
        "change_transcribe_accelerator_setting", "change_transcribe_gpu_device",
        "get_keyboard_implementation", "get_available_typing_tools", "change_vad_backend_setting",
        "get_available_accelerators", "run_keyboard_diagnostic"})
    EXPECT_TRUE(dispatcher.contains(name)) << name;
}

}  // namespace
}  // namespace noru
