#include "settings/debug_form.h"

#include <algorithm>
#include <limits>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/log.h"
#include "noru_test/log_capture.h"

namespace noru {
namespace {

using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

TEST(SettingsDebugForm, FieldValues) {
  using Edit = void (*)(AppSettings&);
  const struct {
    std::string_view name;
    Edit edit;
    std::string shown;
  } cases[] = {
      {"defaults", [](AppSettings&) {},
       "AppSettings { settings_schema_version: 3, bindings: {}, shortcut_activation: HoldOrToggle, "
       "hold_threshold_ms: 300, audio_feedback: false, audio_feedback_volume: 1.0, sound_theme: "
       "Marimba, "},
      {"channel none", [](AppSettings& s) { s.selected_channel.reset(); },
       ", selected_channel: None, "},
      {"channel 2", [](AppSettings& s) { s.selected_channel = 2; },
       ", selected_channel: Some(2), "},
      {"enumerations by debug name",
       [](AppSettings& s) { s.clipboard_handling = ClipboardHandling::CopyToClipboard; },
       ", clipboard_handling: CopyToClipboard, "},
      {"keyboard", [](AppSettings&) {}, ", keyboard_implementation: ZaltoKeys, "},
      {"floats with a fraction", [](AppSettings& s) { s.audio_feedback_volume = 0.7f; },
       ", audio_feedback_volume: 0.7, "},
      {"f64", [](AppSettings&) {}, ", word_correction_threshold: 0.18, "},
      {"not a number",
       [](AppSettings& s) { s.audio_feedback_volume = std::numeric_limits<float>::quiet_NaN(); },
       ", audio_feedback_volume: NaN, "},
      {"text escaped", [](AppSettings& s) { s.external_script_path = "C:\\run \"it\"\n"; },
       R"(, external_script_path: Some("C:\\run \"it\"\n"), )"},
      {"lists",
       [](AppSettings& s) {
         s.spoken_languages = {"en", "zh"};
       },
       R"(, spoken_languages: ["en", "zh"], )"},
      {"optional list none", [](AppSettings&) {}, ", custom_filler_words: None, "},
      {"optional list empty", [](AppSettings& s) { s.custom_filler_words.emplace(); },
       ", custom_filler_words: Some([]), "},
      {"maps",
       [](AppSettings& s) {
         s.post_process_models = {{"groq", "llama"}, {"openai", ""}};
       },
       R"(, post_process_models: {"groq": "llama", "openai": ""}, )"},
      {"nested binding",
       [](AppSettings& s) {
         s.bindings["cancel"] = {"cancel", "Cancel", "Stops.", "escape", "escape"};
       },
       R"(, bindings: {"cancel": ShortcutBinding { id: "cancel", name: "Cancel", description: "Stops.", )"
       R"(default_binding: "escape", current_binding: "escape" }}, )"},
      {"last field", [](AppSettings&) {},
       ", language_detection_window_secs: 5, overlay_style: Live }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings settings;
    c.edit(settings);
    EXPECT_THAT(debug_form(settings), HasSubstr(c.shown));
  }
  const std::string whole = debug_form(AppSettings{});
  EXPECT_THAT(whole, StartsWith("AppSettings { settings_schema_version: 3, "));
  EXPECT_THAT(whole, EndsWith(", overlay_style: Live }"));
  EXPECT_EQ(std::count(whole.begin(), whole.end(), ':'), static_cast<long>(kAppSettingsKeyCount));
}

TEST(SettingsDebugForm, NestedRecords) {
  EXPECT_EQ(
      debug_form(PostProcessProvider{"mine", "Mine", "http://h/v1", true, std::nullopt, false,
                                     PostProcessApiFormat::Anthropic}),
      R"(PostProcessProvider { id: "mine", label: "Mine", base_url: "http://h/v1", )"
      R"(allow_base_url_edit: true, models_endpoint: None, supports_structured_output: false, )"
      R"(api_format: Anthropic })");
  EXPECT_EQ(debug_form(LLMPrompt{"p", "Tidy", "a\tb"}),
            R"(LLMPrompt { id: "p", name: "Tidy", prompt: "a\tb" })");
}

TEST(SettingsDebugForm, KeysAreRedacted) {
  EXPECT_EQ(debug_form(SecretMap{}), "{}");
  EXPECT_EQ(debug_form(SecretMap{{"anthropic", "sk-ant-Zq8vX2"}, {"openai", ""}}),
            R"({"anthropic": "[REDACTED]", "openai": ""})");
  EXPECT_EQ(debug_form_multiline(SecretMap{{"anthropic", "sk-ant-Zq8vX2"}, {"openai", ""}}),
            "{\n    \"anthropic\": \"[REDACTED]\",\n    \"openai\": \"\",\n}");
  EXPECT_EQ(debug_form_multiline(SecretMap{}), "{}");

  AppSettings settings;
  settings.post_process_api_keys = {{"groq", "gsk_Qm3Lw"}, {"openai", "sk-live-Zq8vX2"}};
  settings.post_process_providers = {{"groq", "Groq", "https://h/v1", false, "/models", false}};
  const std::string shown = debug_form(settings);
  EXPECT_THAT(
      shown,
      HasSubstr(R"(post_process_api_keys: {"groq": "[REDACTED]", "openai": "[REDACTED]"}, )"));
  for (const char* part : {"gsk_", "Qm3Lw", "sk-live", "Zq8vX2"})
    EXPECT_THAT(shown, Not(HasSubstr(part)));
}

TEST(SettingsDebugForm, LoadedSettingsRecord) {
  AppSettings settings;
  settings.post_process_api_keys = {{"openai", "sk-live-Zq8vX2"}};
  {
    test_support::LogCapture logs;
    log_loaded_settings(settings);
    ASSERT_THAT(
        logs.lines(),
        ElementsAre(StartsWith("DEBUG noru_app_lib::settings Loaded settings: AppSettings { ")));
    EXPECT_EQ(logs.lines()[0],
              "DEBUG noru_app_lib::settings Loaded settings: " + debug_form(settings));
    EXPECT_THAT(logs.lines()[0], Not(HasSubstr("Zq8vX2")));
  }
  // Without a log that takes debug records the call returns before building the text.
  ASSERT_FALSE(log::enabled(log::Level::Debug));
  log_loaded_settings(settings);
}

}  // namespace
}  // namespace noru
