/*
 * Runs the settings commands against an app built for tests and checks what the calls leave
 * behind: the settings a new load returns, the events emitted and the warnings logged. One table
 * covers the plain setters by comparing snapshots from before and after the call, and separate
 * tests cover clamping, trimming, clearing, refusal and a failing emit. The tests that switch
 * debug mode also share log::LIVE_LOG_ENABLED, which outlives a Fixture, so they end with it back
 * at 0.
 */
#include "commands/settings_commands.h"

#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/log.h"
#include "noru_test/log_capture.h"
#include "settings/reading.h"
#include "settings/settings_store.h"
#include "settings_app.h"

namespace noru {
namespace {

using shell::testing::EmittedEvent;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

struct Fixture : test_support::SettingsApp {
  // Picks the captured lines that begin with the level, the target and a space, in the order they
  // were captured. The closing space keeps out a longer target that merely starts with the same
  // text.
  std::vector<std::string> warnings() const {
    std::vector<std::string> found;
    for (const auto& line : logs.lines())
      if (line.starts_with(std::string("WARN ") + kSettingCommandsTarget + " "))
        found.push_back(line);
    return found;
  }

  test_support::LogCapture logs;
};

EmittedEvent settings_changed(std::string payload) {
  return {"settings-changed", std::nullopt, std::move(payload)};
}

std::string warning(std::string_view text) {
  return std::string("WARN ") + kSettingCommandsTarget + " " + std::string(text);
}

using Call = std::function<Status(const shell::AppHandle&)>;

// One row of the table test. The rows are filled in by position, so a row that expects a warning
// but no event has to write std::nullopt in the event's place, and a row that stops early expects
// neither.
struct SetterCase {
  std::string_view name;
  Call call;
  std::function<void(AppSettings&)> change;  // what a fresh load shows changed, and nothing else
  std::optional<std::string> event;          // the "settings-changed" payload
  std::optional<std::string> warning;
  Call setup = nullptr;  // a different value first, where the expected one is the default
};

// Each row runs on its own Fixture, so no row sees a value stored by another. The expected
// settings are the snapshot from before the call with the row's change applied, which makes the
// comparison fail both when the setter misses its field and when it moves another one.
TEST(SettingCommands, EachSetterChangesOnlyItsFieldAndAnnouncesWhatTheWindowsMirror) {
  // The top of the 64-bit range, 18446744073709551615, shows that the delay survives storing and
  // loading exactly; a trip through a double would round it up to 2^64.
  constexpr auto kU64Max = std::numeric_limits<std::uint64_t>::max();
  // A row's value has to differ from what the store holds before the call, so the flags that start
  // out true are sent false and the others true.
  const SetterCase cases[] = {
      {"audio feedback", [](auto& a) { return change_audio_feedback_setting(a, true); },
       [](AppSettings& s) { s.audio_feedback = true; }},
      {"translate", [](auto& a) { return change_translate_to_english_setting(a, true); },
       [](AppSettings& s) { s.translate_to_english = true; }},
      {"reliable paste", [](auto& a) { return change_reliable_paste_setting(a, true); },
       [](AppSettings& s) { s.reliable_paste = true; }},
      {"auto submit", [](auto& a) { return change_auto_submit_setting(a, true); },
       [](AppSettings& s) { s.auto_submit = true; }},
      {"experimental", [](auto& a) { return change_experimental_enabled_setting(a, true); },
       [](AppSettings& s) { s.experimental_enabled = true; }},
      {"mute", [](auto& a) { return change_mute_while_recording_setting(a, true); },
       [](AppSettings& s) { s.mute_while_recording = true; }},
      {"trailing space", [](auto& a) { return change_append_trailing_space_setting(a, true); },
       [](AppSettings& s) { s.append_trailing_space = true; }},
      {"lazy close", [](auto& a) { return change_lazy_stream_close_setting(a, true); },
       [](AppSettings& s) { s.lazy_stream_close = true; }},
      {"vad", [](auto& a) { return change_vad_enabled_setting(a, false); },
       [](AppSettings& s) { s.vad_enabled = false; }},
      {"chunking", [](auto& a) { return change_long_form_chunking_setting(a, false); },
       [](AppSettings& s) { s.long_form_chunking = false; }},
      {"filler words", [](auto& a) { return change_filler_word_removal_enabled_setting(a, false); },
       [](AppSettings& s) { s.filler_word_removal_enabled = false; }},
      {"start hidden", [](auto& a) { return change_start_hidden_setting(a, true); },
       [](AppSettings& s) { s.start_hidden = true; }, R"({"setting":"start_hidden","value":true})"},
      {"whats new", [](auto& a) { return change_show_whats_new_on_update_setting(a, false); },
       [](AppSettings& s) { s.show_whats_new_on_update = false; },
       R"({"setting":"show_whats_new_on_update","value":false})"},
      {"debug mode", [](auto& a) { return change_debug_mode_setting(a, true); },
       [](AppSettings& s) { s.debug_mode = true; }, R"({"setting":"debug_mode","value":true})"},
      {"update checks",
       [](auto& a) { return detail::change_update_checks_setting(a, false, false); },
       [](AppSettings& s) { s.update_checks_enabled = false; },
       R"({"setting":"update_checks_enabled","value":false})"},
      {"hold threshold", [](auto& a) { return change_hold_threshold_ms_setting(a, 1234); },
       [](AppSettings& s) { s.hold_threshold_ms = 1234; }},
      {"extra buffer", [](auto& a) { return change_extra_recording_buffer_setting(a, 250); },
       [](AppSettings& s) { s.extra_recording_buffer_ms = 250; }},
      {"paste delay", [](auto& a) { return change_paste_delay_ms_setting(a, 0); },
       [](AppSettings& s) { s.paste_delay_ms = 0; }},
      {"paste delay after",
       [&](auto& a) { return change_paste_delay_after_ms_setting(a, kU64Max); },
       [&](AppSettings& s) { s.paste_delay_after_ms = kU64Max; }},
      {"volume not clamped", [](auto& a) { return change_audio_feedback_volume_setting(a, 3); },
       [](AppSettings& s) { s.audio_feedback_volume = 3.0f; }},
      {"volume narrowed", [](auto& a) { return change_audio_feedback_volume_setting(a, 0.7f); },
       [](AppSettings& s) { s.audio_feedback_volume = 0.7f; }},
      {"correction threshold",
       [](auto& a) { return change_word_correction_threshold_setting(a, -0.42); },
       [](AppSettings& s) { s.word_correction_threshold = -0.42; }},
      {"detection window", [](auto& a) { return change_language_detection_window_setting(a, 17); },
       [](AppSettings& s) { s.language_detection_window_secs = 17; }},
      {"script path",
       [](auto& a) { return change_external_script_path_setting(a, "/opt/paste tool/run.sh"); },
       [](AppSettings& s) { s.external_script_path = "/opt/paste tool/run.sh"; }},
      {"custom words",
       [](auto& a) {
         return update_custom_words(a, {"Noru", " noru", "Noru"});
       },
       [](AppSettings& s) {
         // All three words come back as sent: the leading space stays, the repeated word is kept
         // and the order does not change.
         s.custom_words = {"Noru", " noru", "Noru"};
       }},
      {"seen version",
       [](auto& a) { return change_whats_new_last_seen_version_setting(a, "  4.2.0\n"); },
       [](AppSettings& s) { s.whats_new_last_seen_version = "4.2.0"; },
       R"({"setting":"whats_new_last_seen_version","value":"4.2.0"})"},
      {"activation",
       [](auto& a) { return change_shortcut_activation_setting(a, ShortcutActivation::Toggle); },
       [](AppSettings& s) { s.shortcut_activation = ShortcutActivation::Toggle; }},
      // The older name, as the dispatcher decodes it.
      {"chinese script",
       [](auto& a) {
         // The setter takes the parsed value, so the text goes through the parser first;
         // "traditional" has to come out as TraditionalTw, and value() throws if the parser gives
         // nothing.
         return change_chinese_script_setting(a, parse_chinese_script("traditional").value());
       },
       [](AppSettings& s) { s.chinese_script = ChineseScript::TraditionalTw; }},
      {"sound theme", [](auto& a) { return change_sound_theme_setting(a, "custom"); },
       [](AppSettings& s) { s.sound_theme = SoundTheme::Custom; }},
      {"sound theme fall-back", [](auto& a) { return change_sound_theme_setting(a, "Pop"); },
       [](AppSettings& s) { s.sound_theme = SoundTheme::Marimba; }, std::nullopt,
       "Invalid sound theme 'Pop', defaulting to marimba",
       [](auto& a) { return change_sound_theme_setting(a, "pop"); }},
      {"paste method", [](auto& a) { return change_paste_method_setting(a, "shift_insert"); },
       [](AppSettings& s) { s.paste_method = PasteMethod::ShiftInsert; }},
      {"paste method fall-back", [](auto& a) { return change_paste_method_setting(a, "CTRL_V"); },
       [](AppSettings& s) { s.paste_method = PasteMethod::CtrlV; }, std::nullopt,
       "Invalid paste method 'CTRL_V', defaulting to ctrl_v",
       [](auto& a) { return change_paste_method_setting(a, "external_script"); }},
      {"typing tool", [](auto& a) { return change_typing_tool_setting(a, "xdotool"); },
       [](AppSettings& s) { s.typing_tool = TypingTool::Xdotool; }},
      {"typing tool fall-back", [](auto& a) { return change_typing_tool_setting(a, " wtype"); },
       [](AppSettings& s) { s.typing_tool = TypingTool::Auto; }, std::nullopt,
       "Invalid typing tool ' wtype', defaulting to auto",
       [](auto& a) { return change_typing_tool_setting(a, "wtype"); }},
      {"clipboard",
       [](auto& a) { return change_clipboard_handling_setting(a, "copy_to_clipboard"); },
       [](AppSettings& s) { s.clipboard_handling = ClipboardHandling::CopyToClipboard; }},
      {"clipboard fall-back",
       [](auto& a) { return change_clipboard_handling_setting(a, "copy-to-clipboard"); },
       [](AppSettings& s) { s.clipboard_handling = ClipboardHandling::DontModify; }, std::nullopt,
       "Invalid clipboard handling 'copy-to-clipboard', defaulting to dont_modify",
       [](auto& a) { return change_clipboard_handling_setting(a, "copy_to_clipboard"); }},
      {"submit key", [](auto& a) { return change_auto_submit_key_setting(a, "cmd_enter"); },
       [](AppSettings& s) { s.auto_submit_key = AutoSubmitKey::CmdEnter; }},
      {"submit key fall-back", [](auto& a) { return change_auto_submit_key_setting(a, ""); },
       [](AppSettings& s) { s.auto_submit_key = AutoSubmitKey::Enter; }, std::nullopt,
       "Invalid auto submit key '', defaulting to enter",
       [](auto& a) { return change_auto_submit_key_setting(a, "ctrl_enter"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    // Needed where the fall-back equals the default. For 'Pop' the setup stores "pop", so the
    // fall-back to marimba is a visible change; without it the settings would be equal before and
    // after and the inequality check would fail.
    if (c.setup) {
      ASSERT_TRUE(c.setup(*f.handle));
    }
    // Taken after the setup, like the two counts below, so the setup's own stored value, events
    // and warnings are not put down to the call under test.
    const AppSettings before = f.load();
    const std::size_t emitted_before = f.control.emitted().size();
    const std::size_t warnings_before = f.warnings().size();

    ASSERT_TRUE(c.call(*f.handle));

    AppSettings expected = before;
    c.change(expected);
    const AppSettings after = f.load();
    // Guards the row itself: if the change wrote a value that was already there, a setter that
    // does nothing would pass the equality check alone.
    EXPECT_NE(after, before);
    EXPECT_EQ(after, expected);
    if (c.event) {
      EXPECT_THAT(f.emitted_since(emitted_before), ElementsAre(settings_changed(*c.event)));
    } else {
      EXPECT_THAT(f.emitted_since(emitted_before), IsEmpty());
    }
    auto warnings = f.warnings();
    // Drops the first warnings_before entries, leaving those logged by the call. The vector is a
    // copy made by warnings(), so the capture keeps its lines.
    warnings.erase(warnings.begin(),
                   warnings.begin() + static_cast<std::ptrdiff_t>(warnings_before));
    if (c.warning) {
      EXPECT_THAT(warnings, ElementsAre(warning(*c.warning)));
    } else {
      EXPECT_THAT(warnings, IsEmpty());
    }
  }
  // The debug mode row has switched this process-wide flag on; resetting it lets later tests in
  // the same process start from 0.
  log::LIVE_LOG_ENABLED.store(0);
}

// Values outside the range are accepted and moved to the nearer end, so 1 is stored as 2 and 31 as
// 30, while 2 and 30 stay as they are.
TEST(SettingCommands, TheDetectionWindowIsClampedToTwoToThirtySeconds) {
  const struct {
    std::uint32_t secs;
    std::uint32_t stored;
  } cases[] = {{0, 2},   {1, 2},   {2, 2},
               {30, 30}, {31, 30}, {std::numeric_limits<std::uint32_t>::max(), 30}};
  Fixture f;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secs);
    ASSERT_TRUE(change_language_detection_window_setting(*f.handle, c.secs));
    EXPECT_EQ(f.load().language_detection_window_secs, c.stored);
  }
}

// Trimming works on both ends only: the first row loses two characters in front and two behind but
// keeps the space before "beta". A text made up of white space alone is stored as empty and still
// announced.
TEST(SettingCommands, TheSeenVersionLosesUnicodeWhiteSpaceAndTheEventCarriesWhatWasStored) {
  const struct {
    std::string_view sent;
    std::string_view stored;
  } cases[] = {
      {"\u3000\u00a04.2.0 beta\u2028\t", "4.2.0 beta"},  // ideographic, no-break, line separator
      {"\u2003\n \r", ""},
      {"\ufeff4.2.0", "\ufeff4.2.0"},  // a byte-order mark is not white space
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.stored);
    Fixture f;
    ASSERT_TRUE(change_whats_new_last_seen_version_setting(*f.handle, c.sent));
    EXPECT_EQ(f.load().whats_new_last_seen_version, c.stored);
    // The doubled braces are fmt's escape for single ones. The stored text is put in without JSON
    // escaping, which works because none of the rows holds a quote, backslash or control character
    // after trimming.
    EXPECT_THAT(f.control.emitted(),
                ElementsAre(settings_changed(fmt::format(
                    R"({{"setting":"whats_new_last_seen_version","value":"{}"}})", c.stored))));
  }
}

// Both fields get a value first, so that finding them empty afterwards proves the clearing and not
// just the initial state.
TEST(SettingCommands, NoneClearsTheScriptPathAndAnEmptyListClearsTheWords) {
  Fixture f;
  ASSERT_TRUE(change_external_script_path_setting(*f.handle, "/usr/bin/paste"));
  ASSERT_TRUE(update_custom_words(*f.handle, {"Noru"}));
  ASSERT_TRUE(change_external_script_path_setting(*f.handle, std::nullopt));
  ASSERT_TRUE(update_custom_words(*f.handle, {}));
  const AppSettings loaded = f.load();
  EXPECT_EQ(loaded.external_script_path, std::nullopt);
  EXPECT_THAT(loaded.custom_words, IsEmpty());
}

// The last argument carries the disabled state, so the test needs no change to the environment.
// Both values are tried because turning the checks off is refused just as turning them on is.
TEST(SettingCommands, UpdateChecksAreRefusedBothWaysWhileTheUpdaterIsDisabled) {
  Fixture f;
  const AppSettings before = f.load();
  // Works off saves left over from the set-up, so the count of 0 further down speaks for the two
  // refused calls alone.
  f.control.run_pending_saves();
  for (bool enabled : {true, false}) {
    SCOPED_TRACE(enabled);
    auto answer = detail::change_update_checks_setting(*f.handle, enabled, true);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message,
              "Update checks are disabled by system configuration (NORU_DISABLE_UPDATER)");
  }
  EXPECT_EQ(f.control.run_pending_saves(), 0u);  // nothing was set in the store
  EXPECT_EQ(f.load(), before);
  EXPECT_THAT(f.control.emitted(), IsEmpty());
}

TEST(SettingCommands, DebugModeSwitchesTheLiveLogRightAway) {
  Fixture f;
  // A known start value, so that the 1 read below comes from the command.
  log::LIVE_LOG_ENABLED.store(0);
  ASSERT_TRUE(change_debug_mode_setting(*f.handle, true));
  EXPECT_EQ(log::LIVE_LOG_ENABLED.load(), 1);
  ASSERT_TRUE(change_debug_mode_setting(*f.handle, false));
  EXPECT_EQ(log::LIVE_LOG_ENABLED.load(), 0);
  EXPECT_FALSE(f.load().debug_mode);
}

TEST(SettingCommands, AFailedEmitDoesNotFailTheCommand) {
  Fixture f;
  // start_hidden is used because it announces its change; a setter that emits nothing would never
  // meet the prepared failure.
  f.control.fail_next_emit(Error{ErrorKind::Io, "window gone"});
  EXPECT_TRUE(change_start_hidden_setting(*f.handle, true));
  EXPECT_TRUE(f.load().start_hidden);
}

}  // namespace
}  // namespace noru
