#include "settings/json_form.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "noru_test/temp_dir.h"
#include "settings/api_keys.h"
#include "win32/testing/dpapi.h"

namespace noru {
namespace {

using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::SizeIs;
using ::testing::StartsWith;

// The IPC form of the constant defaults (`AppSettings{}`: no bindings, providers, prompts or
// keys): every key in declaration order, with its value form.
constexpr std::string_view kConstantDefaultsIpc =
    R"({"settings_schema_version":3,"bindings":{},"shortcut_activation":"hold_or_toggle",)"
    R"("hold_threshold_ms":300,"audio_feedback":false,"audio_feedback_volume":1.0,"sound_theme":"marimba",)"
    R"("start_hidden":false,"autostart_enabled":false,"update_checks_enabled":true,)"
    R"("show_whats_new_on_update":true,"whats_new_last_seen_version":"","selected_model":"",)"
    R"("onboarding_completed":false,"always_on_microphone":false,"selected_microphone":null,)"
    R"("selected_channel":null,"clamshell_microphone":null,"selected_output_device":null,)"
    R"("translate_to_english":false,"selected_language":"auto","spoken_languages":[],)"
    R"("overlay_position":"bottom","debug_mode":false,"log_level":"debug","custom_words":[],)"
    R"("model_unload_timeout":"min5","word_correction_threshold":0.18,"history_limit":5,)"
    R"("recording_retention_period":"preserve_limit","paste_method":"ctrl_v",)"
    R"("clipboard_handling":"dont_modify","auto_submit":false,"auto_submit_key":"enter",)"
    R"("post_process_enabled":false,"post_process_provider_id":"openai","post_process_providers":[],)"
    R"("post_process_api_keys":{},"post_process_models":{},"post_process_prompts":[],)"
    R"("post_process_selected_prompt_id":null,"mute_while_recording":false,"append_trailing_space":false,)"
    R"("app_language":"en","theme":"light","experimental_enabled":false,"lazy_stream_close":false,)"
    R"("airpods_mode":false,"keyboard_implementation":"zalto_keys","show_tray_icon":true,)"
    R"("paste_delay_ms":60,"paste_delay_after_ms":60,"reliable_paste":false,"typing_tool":"auto",)"
    R"("external_script_path":null,"filler_word_removal_enabled":true,"custom_filler_words":null,)"
    R"("chinese_script":"as_transcribed","transcribe_accelerator":"auto","transcribe_gpu_device":null,)"
    R"("extra_recording_buffer_ms":0,"vad_enabled":true,"vad_backend":"silero","long_form_chunking":true,)"
    R"("language_detection":"when_needed","language_detection_window_secs":5,"overlay_style":"live"})";

// The member names of a JSON object text, in the order written.
std::vector<std::string> keys_of(std::string_view text) {
  json::Reader in(text);
  std::vector<std::string> keys;
  EXPECT_TRUE(in.begin_object());
  for (;;) {
    auto key = in.next_key();
    if (!key || !*key) break;
    keys.emplace_back(**key);
    EXPECT_TRUE(in.skip());
  }
  return keys;
}

std::vector<std::string> keys_in(const nlohmann::json& object) {
  std::vector<std::string> keys;
  for (const auto& [key, value] : object.items()) keys.push_back(key);
  return keys;
}

// The text of one member's value in both forms.
struct Forms {
  std::string ipc;
  std::string store;
};
Forms member(const AppSettings& settings, const std::string& key) {
  return {json::to_text(json::parse(serialize_app_settings(settings)).value()[key]),
          json::to_text(settings_to_json_value(settings)[key])};
}
// The IPC text of a scalar member as written, before any reparse.
std::string ipc_scalar(const AppSettings& settings, const std::string& key) {
  const std::string text = serialize_app_settings(settings);
  const std::string head = "\"" + key + "\":";
  const auto start = text.find(head) + head.size();
  return text.substr(start, text.find_first_of(",}", start) - start);
}

TEST(SettingsJsonForm, IpcFormInDeclarationOrder) {
  EXPECT_EQ(serialize_app_settings(AppSettings{}), kConstantDefaultsIpc);

  const auto declared = keys_of(kConstantDefaultsIpc);
  ASSERT_THAT(declared, SizeIs(kAppSettingsKeyCount));
  AppSettings filled = get_default_settings();
  filled.selected_channel = 1;
  filled.custom_filler_words = std::vector<std::string>{"um"};
  filled.transcribe_gpu_device = "gpu-0";
  EXPECT_EQ(keys_of(serialize_app_settings(get_default_settings())), declared);
  EXPECT_EQ(keys_of(serialize_app_settings(filled)), declared);
}

TEST(SettingsJsonForm, StoreFormIsTheIpcFormSorted) {
  const nlohmann::json store = settings_to_json_value(AppSettings{});
  EXPECT_EQ(store, json::parse(kConstantDefaultsIpc).value());
  const auto keys = keys_of(json::to_text(store));
  ASSERT_THAT(keys, SizeIs(kAppSettingsKeyCount));
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  EXPECT_EQ(keys.front(), "airpods_mode");
  EXPECT_EQ(keys.back(), "word_correction_threshold");
}

TEST(SettingsJsonForm, DefaultRecordInTheStore) {
  const nlohmann::json store = settings_to_json_value(get_default_settings());
  ASSERT_THAT(keys_in(store), SizeIs(kAppSettingsKeyCount));
  EXPECT_EQ(store["settings_schema_version"], 3);
  EXPECT_EQ(store["whats_new_last_seen_version"], "4.1.1");

  EXPECT_EQ(
      json::to_text(store["bindings"]),
      R"({"cancel":{"current_binding":"escape","default_binding":"escape",)"
      R"("description":"Cancels the current recording.","id":"cancel","name":"Cancel"},)"
      R"("transcribe":{"current_binding":"ctrl+space","default_binding":"ctrl+space",)"
      R"("description":"Converts your speech into text.","id":"transcribe","name":"Transcribe"},)"
      R"("transcribe_with_post_process":{"current_binding":"ctrl+shift+space",)"
      R"("default_binding":"ctrl+shift+space","description":"Converts your speech into text and )"
      R"(applies AI post-processing.","id":"transcribe_with_post_process",)"
      R"("name":"Transcribe with Post-Processing"}})");

  const auto& providers = store["post_process_providers"];
  ASSERT_THAT(providers, SizeIs(8));
  EXPECT_EQ(
      json::to_text(providers[7]),
      R"({"allow_base_url_edit":true,"api_format":"openai","base_url":"http://localhost:11434/v1",)"
      R"("id":"custom","label":"Custom","models_endpoint":"/models","supports_structured_output":false})");
  EXPECT_EQ(providers[3]["api_format"], "anthropic");

  const auto& prompts = store["post_process_prompts"];
  ASSERT_THAT(prompts, SizeIs(1));
  EXPECT_THAT(keys_in(prompts[0]), ElementsAre("id", "name", "prompt"));
  EXPECT_EQ(prompts[0]["id"], "default_improve_transcriptions");

  const std::vector<std::string> ids{"anthropic", "bedrock_mantle", "cerebras",   "custom",
                                     "groq",      "openai",         "openrouter", "zai"};
  for (const char* map : {"post_process_api_keys", "post_process_models"}) {
    SCOPED_TRACE(map);
    EXPECT_EQ(keys_in(store[map]), ids);
    for (const auto& [id, value] : store[map].items()) EXPECT_EQ(value, "") << id;
  }
}

TEST(SettingsJsonForm, ValueForms) {
  using Edit = void (*)(AppSettings&);
  const struct {
    std::string_view name;
    Edit edit;
    std::string key;
    std::string ipc;
    std::string store;
  } cases[] = {
      {"volume 0.7", [](AppSettings& s) { s.audio_feedback_volume = 0.7f; },
       "audio_feedback_volume", "0.7", "0.699999988079071"},
      {"volume 0.3", [](AppSettings& s) { s.audio_feedback_volume = 0.3f; },
       "audio_feedback_volume", "0.3", "0.30000001192092896"},
      {"volume 1.0", [](AppSettings& s) { s.audio_feedback_volume = 1.0f; },
       "audio_feedback_volume", "1.0", "1.0"},
      {"volume NaN",
       [](AppSettings& s) { s.audio_feedback_volume = std::numeric_limits<float>::quiet_NaN(); },
       "audio_feedback_volume", "null", "null"},
      {"volume infinite",
       [](AppSettings& s) { s.audio_feedback_volume = -std::numeric_limits<float>::infinity(); },
       "audio_feedback_volume", "null", "null"},
      {"threshold not finite",
       [](AppSettings& s) {
         s.word_correction_threshold = std::numeric_limits<double>::infinity();
       },
       "word_correction_threshold", "null", "null"},
      {"threshold f64", [](AppSettings& s) { s.word_correction_threshold = 0.1; },
       "word_correction_threshold", "0.1", "0.1"},
      {"channel none", [](AppSettings& s) { s.selected_channel.reset(); }, "selected_channel",
       "null", "null"},
      {"channel 0", [](AppSettings& s) { s.selected_channel = 0; }, "selected_channel", "0", "0"},
      {"channel 65535", [](AppSettings& s) { s.selected_channel = 65535; }, "selected_channel",
       "65535", "65535"},
      {"u64 max",
       [](AppSettings& s) { s.history_limit = std::numeric_limits<std::uint64_t>::max(); },
       "history_limit", "18446744073709551615", "18446744073709551615"},
      {"filler words none", [](AppSettings& s) { s.custom_filler_words.reset(); },
       "custom_filler_words", "null", "null"},
      {"filler words empty", [](AppSettings& s) { s.custom_filler_words.emplace(); },
       "custom_filler_words", "[]", "[]"},
      {"keyboard number 1",
       [](AppSettings& s) { s.keyboard_implementation = static_cast<KeyboardImplementation>(1); },
       "keyboard_implementation", R"("zalto_keys")", R"("zalto_keys")"},
      {"chinese script number 2",
       [](AppSettings& s) { s.chinese_script = static_cast<ChineseScript>(2); }, "chinese_script",
       R"("traditional_tw")", R"("traditional_tw")"},
      {"unload number 7",
       [](AppSettings& s) { s.model_unload_timeout = static_cast<ModelUnloadTimeout>(7); },
       "model_unload_timeout", R"("sec15")", R"("sec15")"},
      {"text escaped", [](AppSettings& s) { s.external_script_path = "C:\\a \"b\"\n"; },
       "external_script_path", R"("C:\\a \"b\"\n")", R"("C:\\a \"b\"\n")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings settings;
    c.edit(settings);
    EXPECT_EQ(ipc_scalar(settings, c.key), c.ipc);
    EXPECT_EQ(member(settings, c.key).store, c.store);
  }
}

TEST(SettingsJsonForm, NestedRecordsInDeclarationOrder) {
  const auto text = [](const auto& record) {
    return json::write_to_text([&](json::Sink& out) { write_value(out, record); });
  };
  EXPECT_EQ(text(LLMPrompt{"prompt_1", "Tidy", "Fix: \"${output}\""}),
            R"({"id":"prompt_1","name":"Tidy","prompt":"Fix: \"${output}\""})");
  EXPECT_EQ(text(ShortcutBinding{"cancel", "Cancel", "Stops.", "escape", "ctrl+q"}),
            R"({"id":"cancel","name":"Cancel","description":"Stops.","default_binding":"escape",)"
            R"("current_binding":"ctrl+q"})");
  EXPECT_EQ(
      text(PostProcessProvider{"mine", "Mine", "http://h/v1", true, std::nullopt, true,
                               PostProcessApiFormat::Anthropic}),
      R"({"id":"mine","label":"Mine","base_url":"http://h/v1","allow_base_url_edit":true,)"
      R"("models_endpoint":null,"supports_structured_output":true,"api_format":"anthropic"})");
}

TEST(SettingsJsonForm, ApiKeysPlainToTheUiProtectedInTheStore) {
  test_support::TempDir home;
  win32sim::reset_data_protection();
  win32sim::switch_user(home.path());
  AppSettings settings;
  settings.post_process_api_keys = {{"groq", ""}, {"openai", "sk-live-Zq8vX2"}};

  EXPECT_EQ(member(settings, "post_process_api_keys").ipc,
            R"({"groq":"","openai":"sk-live-Zq8vX2"})");

  const nlohmann::json stored = settings_to_json_value(settings)["post_process_api_keys"];
  EXPECT_EQ(stored["groq"], "");
  const std::string openai = stored["openai"];
  EXPECT_THAT(openai, StartsWith("dpapi:"));
  EXPECT_EQ(openai.find("sk-live"), std::string::npos);
  EXPECT_EQ(unprotect_api_key(openai), "sk-live-Zq8vX2");
  win32sim::reset_data_protection();
}

// A command answering the record writes it through `write_value`, as the dispatcher does.
TEST(SettingsJsonForm, AnAnswerWithTheRecordIsTheIpcForm) {
  AppSettings settings = get_default_settings();
  settings.post_process_api_keys.set_key("openai", "sk-live-Zq8vX2");
  settings.post_process_api_keys.insert_or_assign("groq", "");
  settings.post_process_api_keys.unreadable["groq"] = "dpapi:c3RvcmVk";

  using json::write_value;
  const auto answer = [&](json::Sink& out) { write_value(out, settings); };
  const std::string text = json::write_to_text(answer);
  EXPECT_EQ(text, serialize_app_settings(settings));
  EXPECT_EQ(keys_of(text).front(), "settings_schema_version");
  EXPECT_EQ(keys_of(text).back(), "overlay_style");
  // Whatever the sink, the keys stay plain and an unreadable one is "", not its stored text.
  const nlohmann::json document = json::write_to_document(answer);
  EXPECT_EQ(document, json::parse(text).value());
  EXPECT_EQ(json::to_text(document["post_process_api_keys"]["openai"]), R"("sk-live-Zq8vX2")");
  EXPECT_EQ(json::to_text(document["post_process_api_keys"]["groq"]), R"("")");
}

}  // namespace
}  // namespace noru
