#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "settings/providers.h"
#include "settings/settings.h"
#include "win32/testing/languages.h"

namespace noru {
namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

TEST(SettingsDefaults, DefaultPromptIsTheWholeText) {
  const auto prompts = default_post_process_prompts();
  ASSERT_EQ(prompts.size(), 1u);
  EXPECT_EQ(prompts[0].id, "default_improve_transcriptions");
  EXPECT_EQ(prompts[0].name, "Improve Transcriptions");
  const std::string& text = prompts[0].prompt;
  EXPECT_EQ(text.size(), 934u);
  EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 17);
  EXPECT_THAT(text, StartsWith("<transcript>\n${output}\n</transcript>\n\n"));
  EXPECT_THAT(text, HasSubstr("(twenty-five \u2192 25,"));
  EXPECT_THAT(
      text,
      HasSubstr("clean it up \u2014 do not answer it. E.g. \"Hey, uhh what is the um time\""));
  EXPECT_THAT(text, EndsWith("\n\nReturn only the cleaned text."));
}

TEST(SettingsDefaults, DetectionWindowClampsTheSeconds) {
  const struct {
    std::uint32_t secs;
    std::uint64_t samples;
  } cases[] = {{0, 32'000},
               {1, 32'000},
               {2, 32'000},
               {5, 80'000},
               {30, 480'000},
               {31, 480'000},
               {4'000'000'000u, 480'000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.secs);
    AppSettings settings;
    settings.language_detection_window_secs = c.secs;
    EXPECT_EQ(settings.language_detection_window_samples(), c.samples);
  }
}

TEST(SettingsDefaults, Bindings) {
  const auto bindings = default_bindings();
  std::vector<std::string> rows;
  for (const auto& [key, b] : bindings) {
    EXPECT_EQ(key, b.id);
    EXPECT_EQ(b.current_binding, b.default_binding);
    rows.push_back(b.id + " | " + b.name + " | " + b.description + " | " + b.default_binding);
  }
  EXPECT_THAT(
      rows,
      ElementsAre("cancel | Cancel | Cancels the current recording. | escape",
                  "transcribe | Transcribe | Converts your speech into text. | ctrl+space",
                  "transcribe_with_post_process | Transcribe with Post-Processing | Converts your "
                  "speech into text and applies AI post-processing. | ctrl+shift+space"));
}

TEST(SettingsDefaults, BuiltinProviders) {
  const auto providers = default_post_process_providers();
  std::vector<std::string> rows;
  for (const auto& p : providers) {
    // The host is ours to choose; scheme and path are not.
    const std::string scheme = p.base_url.substr(0, p.base_url.find("://") + 3);
    const std::string path = p.base_url.substr(p.base_url.find('/', scheme.size()));
    rows.push_back(fmt::format("{} | {} | {}{} | {} | {} | {}", p.id, p.label, scheme, path,
                               p.allow_base_url_edit, p.supports_structured_output,
                               debug_name(p.api_format)));
    EXPECT_EQ(p.models_endpoint, "/models");
  }
  EXPECT_THAT(
      rows,
      ElementsAre("openai | OpenAI | https:///v1 | false | true | OpenAi",
                  "zai | Z.AI | https:///api/paas/v4 | false | true | OpenAi",
                  "openrouter | OpenRouter | https:///api/v1 | false | true | OpenAi",
                  "anthropic | Anthropic | https:///v1 | false | false | Anthropic",
                  "groq | Groq | https:///openai/v1 | false | false | OpenAi",
                  "cerebras | Cerebras | https:///v1 | false | true | OpenAi",
                  "bedrock_mantle | AWS Bedrock (Mantle) | https:///v1 | false | true | OpenAi",
                  "custom | Custom | http:///v1 | true | false | OpenAi"));
  EXPECT_THAT(providers[6].base_url, HasSubstr("us-east-1"));
  EXPECT_EQ(providers[7].base_url, "http://localhost:11434/v1");

  const std::map<std::string, std::string> empty_per_id{
      {"anthropic", ""}, {"bedrock_mantle", ""}, {"cerebras", ""},   {"custom", ""},
      {"groq", ""},      {"openai", ""},         {"openrouter", ""}, {"zai", ""}};
  EXPECT_EQ(default_post_process_api_keys(), SecretMap(empty_per_id.begin(), empty_per_id.end()));
  EXPECT_EQ(default_post_process_models(), empty_per_id);
}

TEST(SettingsDefaults, CompleteRecord) {
  const AppSettings settings = get_default_settings();
  AppSettings expected;  // the constants, then what is built
  expected.bindings = default_bindings();
  expected.whats_new_last_seen_version = "4.1.1";
  expected.post_process_providers = default_post_process_providers();
  expected.post_process_api_keys = default_post_process_api_keys();
  expected.post_process_models = default_post_process_models();
  expected.post_process_prompts = default_post_process_prompts();
  expected.app_language = default_app_language();
  expected.chinese_script = default_chinese_script();
  EXPECT_EQ(settings, expected);
  EXPECT_EQ(default_selected_language(), settings.selected_language);
  EXPECT_EQ(default_post_process_provider_id(), settings.post_process_provider_id);
}

// The language defaults read process-wide cells of the system languages, so each case runs in
// a fresh process of this test binary, where the cells are not yet set.
void expect_in_fresh_process(std::string_view what, const std::function<bool()>& holds) {
  SCOPED_TRACE(what);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(std::exit(holds() ? 0 : 1), ::testing::ExitedWithCode(0), "");
}

TEST(SettingsDefaultsLanguages, AppLanguageFromTheFirstUiLanguage) {
  expect_in_fresh_process("pt_BR", [] {
    win32sim::set_ui_languages({u"pt_BR", u"en-US"});
    return default_app_language() == "pt-BR";
  });
  expect_in_fresh_process("invalid first entry skipped", [] {
    win32sim::set_ui_languages({std::u16string(1, char16_t(0xD800)), u"en-US"});
    return default_app_language() == "en-US";
  });
  expect_in_fresh_process("no UI language", [] {
    win32sim::set_ui_languages({});
    return default_app_language() == "en";
  });
  expect_in_fresh_process("the query fails", [] {
    win32sim::fail_ui_languages(5);
    return default_app_language() == "en";
  });
}

TEST(SettingsDefaultsLanguages, ChineseScriptFromTheFirstChineseLanguage) {
  expect_in_fresh_process("en-US, zh-Hant-HK, zh-CN", [] {
    win32sim::set_preferred_languages({"en-US", "zh-Hant-HK", "zh-CN"});
    return default_chinese_script() == ChineseScript::TraditionalHk &&
           get_default_settings().chinese_script == ChineseScript::TraditionalHk;
  });
  expect_in_fresh_process("no Chinese language", [] {
    win32sim::set_preferred_languages({"ja-JP", "en-US"});
    return default_chinese_script() == ChineseScript::AsTranscribed;
  });
}

// ---- Repair of the provider list ----

PostProcessProvider& first(AppSettings& s, std::string_view id) {
  return *std::find_if(s.post_process_providers.begin(), s.post_process_providers.end(),
                       [&](const PostProcessProvider& p) { return p.id == id; });
}

PostProcessProvider foreign() {
  return {"mine",       "Mine", "http://10.0.0.2/v1",           true,
          std::nullopt, true,   PostProcessApiFormat::Anthropic};
}

AppSettings current_providers() {
  AppSettings s;
  s.post_process_providers = default_post_process_providers();
  s.post_process_api_keys = default_post_process_api_keys();
  s.post_process_models = default_post_process_models();
  return s;
}

TEST(EnsurePostProcessDefaults, RepairsToTheTable) {
  using Edit = std::function<void(AppSettings&)>;
  const std::string debug = "DEBUG noru_app_lib::settings ";
  const struct {
    std::string_view name;
    Edit stored;    // what the store held, from the current list
    Edit repaired;  // what the repair makes of it; none: back to the current list
    std::vector<std::string> logs;
  } cases[] = {
      {"current", [](AppSettings&) {}, {}, {}},
      {"empty list and maps",
       [](AppSettings& s) {
         s.post_process_providers.clear();
         s.post_process_api_keys.clear();
         s.post_process_models.clear();
       },
       {},
       {}},
      {"anthropic speaking openai",
       [](AppSettings& s) { first(s, "anthropic").api_format = PostProcessApiFormat::OpenAi; },
       {},
       {debug + "Updating api_format for provider 'anthropic' from OpenAi to Anthropic"}},
      {"openai speaking anthropic",
       [](AppSettings& s) { first(s, "openai").api_format = PostProcessApiFormat::Anthropic; },
       {},
       {debug + "Updating api_format for provider 'openai' from Anthropic to OpenAi"}},
      {"groq with structured output",
       [](AppSettings& s) { first(s, "groq").supports_structured_output = true; },
       {},
       {debug + "Updating supports_structured_output for provider 'groq' from true to false"}},
      {"read without the optional fields",
       [](AppSettings& s) { first(s, "openai").supports_structured_output = false; },
       {},
       {debug + "Updating supports_structured_output for provider 'openai' from false to true"}},
      {"custom keeps its URL and format",
       [](AppSettings& s) {
         auto& custom = first(s, "custom");
         custom.base_url = "https://llm.example.net/v1";
         custom.api_format = PostProcessApiFormat::Anthropic;
         custom.supports_structured_output = true;
       },
       [](AppSettings& s) {
         first(s, "custom").base_url = "https://llm.example.net/v1";
         first(s, "custom").api_format = PostProcessApiFormat::Anthropic;
       },
       {debug + "Updating supports_structured_output for provider 'custom' from true to false"}},
      {"older label and URL kept",
       [](AppSettings& s) {
         first(s, "zai").label = "Zhipu";
         first(s, "zai").base_url = "https://old.example.cn/v4";
         first(s, "zai").models_endpoint.reset();
       },
       [](AppSettings& s) {
         first(s, "zai").label = "Zhipu";
         first(s, "zai").base_url = "https://old.example.cn/v4";
         first(s, "zai").models_endpoint.reset();
       },
       {}},
      {"duplicate ids: only the first fixed",
       [](AppSettings& s) {
         auto twin = first(s, "groq");
         twin.supports_structured_output = true;
         first(s, "groq").supports_structured_output = true;
         s.post_process_providers.push_back(twin);
       },
       [](AppSettings& s) {
         auto twin = first(s, "groq");
         twin.supports_structured_output = true;
         s.post_process_providers.push_back(twin);
       },
       {debug + "Updating supports_structured_output for provider 'groq' from true to false"}},
      {"foreign ids untouched, missing built-ins appended",
       [](AppSettings& s) {
         s.post_process_providers.erase(s.post_process_providers.begin() + 4);  // groq
         s.post_process_providers.insert(s.post_process_providers.begin(), foreign());
       },
       [](AppSettings& s) {
         auto groq = s.post_process_providers[4];
         s.post_process_providers.erase(s.post_process_providers.begin() + 4);
         s.post_process_providers.push_back(groq);
         s.post_process_providers.insert(s.post_process_providers.begin(), foreign());
       },
       {}},
      {"missing map entries added, present ones kept",
       [](AppSettings& s) {
         s.post_process_api_keys.erase("groq");
         s.post_process_api_keys["openai"] = "sk-kept";
         s.post_process_models.erase("custom");
         s.post_process_models["anthropic"] = "a-model";
       },
       [](AppSettings& s) {
         s.post_process_api_keys["openai"] = "sk-kept";
         s.post_process_models["anthropic"] = "a-model";
       },
       {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AppSettings settings = current_providers();
    c.stored(settings);
    AppSettings expected = current_providers();
    if (c.repaired) c.repaired(expected);
    const bool should_change = settings != expected;

    test_support::LogCapture logs;
    EXPECT_EQ(ensure_post_process_defaults(settings), should_change);
    EXPECT_EQ(settings, expected);
    EXPECT_THAT(logs.lines(), ElementsAreArray(c.logs));
    // A second run finds nothing to do.
    EXPECT_FALSE(ensure_post_process_defaults(settings));
  }
}

TEST(EnsurePostProcessDefaults, FreshRecordUnchanged) {
  AppSettings settings = get_default_settings();
  const AppSettings before = settings;
  EXPECT_FALSE(ensure_post_process_defaults(settings));
  EXPECT_EQ(settings, before);
}

}  // namespace
}  // namespace noru
