#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/prompt_commands.h"
#include "commands/provider_commands.h"
#include "core/json/json.h"
#include "noru_test/log_capture.h"
#include "settings/json_form.h"
#include "settings/settings_store.h"
#include "settings_app.h"

namespace noru {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

struct Fixture : test_support::SettingsApp {
  void store(const std::function<void(AppSettings&)>& change) const {
    update_settings(*handle, change);
  }
};

struct Expected {
  ErrorKind kind;
  std::string message;
};

// A command's answer and what a fresh load then shows changed (nothing on an error).
struct CommandCase {
  std::string_view name;
  std::function<void(AppSettings&)> setup;  // stored before the call; may be empty
  std::function<Status(const shell::AppHandle&)> call;
  std::optional<Expected> error;
  std::function<void(AppSettings&)> change;  // may be empty
};

void run_cases(std::span<const CommandCase> cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    if (c.setup) f.store(c.setup);
    const AppSettings before = f.load();
    auto answer = c.call(*f.handle);
    AppSettings expected = before;
    if (c.error) {
      ASSERT_FALSE(answer);
      EXPECT_EQ(answer.error().kind, c.error->kind);
      EXPECT_EQ(answer.error().message, c.error->message);
    } else {
      ASSERT_TRUE(answer) << answer.error().message;
      c.change(expected);
      EXPECT_NE(expected, before);
    }
    EXPECT_EQ(f.load(), expected);
    EXPECT_THAT(f.control.emitted(), IsEmpty());
  }
}

PostProcessProvider& provider(AppSettings& s, std::string_view id) {
  for (auto& p : s.post_process_providers)
    if (p.id == id) return p;
  ADD_FAILURE() << "no provider " << id;
  return s.post_process_providers.front();
}

void add_local_provider(AppSettings& s) {
  s.post_process_providers.push_back({"local_llm", "Local LLM", "http://localhost:8080/v1", true,
                                      std::nullopt, false, PostProcessApiFormat::OpenAi});
}

TEST(ProviderCommands, FindTheProviderFirstAndLetOnlyCustomChangeItsAddressAndFormat) {
  const Expected not_found{ErrorKind::NotFound, "Provider 'nope' not found"};
  const CommandCase cases[] = {
      {"custom base URL", nullptr,
       [](auto& a) {
         return change_post_process_base_url_setting(a, "custom", " http://llm.test:9000/v1 ");
       },
       std::nullopt,
       [](AppSettings& s) { provider(s, "custom").base_url = " http://llm.test:9000/v1 "; }},
      {"custom base URL emptied", nullptr,
       [](auto& a) { return change_post_process_base_url_setting(a, "custom", ""); }, std::nullopt,
       [](AppSettings& s) { provider(s, "custom").base_url = ""; }},
      {"custom without the edit flag",
       [](AppSettings& s) { provider(s, "custom").allow_base_url_edit = false; },
       [](auto& a) { return change_post_process_base_url_setting(a, "custom", "https://x.test"); },
       std::nullopt, [](AppSettings& s) { provider(s, "custom").base_url = "https://x.test"; }},
      {"built-in base URL", nullptr,
       [](auto& a) { return change_post_process_base_url_setting(a, "openai", "https://x.test"); },
       Expected{ErrorKind::InvalidInput, "Provider 'OpenAI' does not allow editing the base URL"}},
      {"foreign entry with the edit flag", add_local_provider,
       [](auto& a) {
         return change_post_process_base_url_setting(a, "local_llm", "https://x.test");
       },
       Expected{ErrorKind::InvalidInput,
                "Provider 'Local LLM' does not allow editing the base URL"}},
      {"base URL of an unknown id", nullptr,
       [](auto& a) { return change_post_process_base_url_setting(a, "nope", "https://x.test"); },
       not_found},
      {"custom format", nullptr,
       [](auto& a) {
         return change_post_process_api_format_setting(a, "custom",
                                                       PostProcessApiFormat::Anthropic);
       },
       std::nullopt,
       [](AppSettings& s) { provider(s, "custom").api_format = PostProcessApiFormat::Anthropic; }},
      {"built-in format", nullptr,
       [](auto& a) {
         return change_post_process_api_format_setting(a, "groq", PostProcessApiFormat::Anthropic);
       },
       Expected{ErrorKind::InvalidInput, "Provider 'Groq' does not allow changing the API format"}},
      {"format of an unknown id", nullptr,
       [](auto& a) {
         return change_post_process_api_format_setting(a, "nope", PostProcessApiFormat::OpenAi);
       },
       not_found},
      {"key of a built-in", nullptr,
       [](auto& a) { return change_post_process_api_key_setting(a, "anthropic", "sk-ant-1 "); },
       std::nullopt, [](AppSettings& s) { s.post_process_api_keys["anthropic"] = "sk-ant-1 "; }},
      {"key of a foreign entry", add_local_provider,
       [](auto& a) { return change_post_process_api_key_setting(a, "local_llm", "k"); },
       std::nullopt, [](AppSettings& s) { s.post_process_api_keys["local_llm"] = "k"; }},
      {"key emptied", [](AppSettings& s) { s.post_process_api_keys["groq"] = "gsk-1"; },
       [](auto& a) { return change_post_process_api_key_setting(a, "groq", ""); }, std::nullopt,
       [](AppSettings& s) { s.post_process_api_keys["groq"] = ""; }},
      {"key that could not be read emptied",
       [](AppSettings& s) { s.post_process_api_keys.unreadable["groq"] = "dpapi:!!!!"; },
       [](auto& a) { return change_post_process_api_key_setting(a, "groq", ""); }, std::nullopt,
       [](AppSettings& s) { s.post_process_api_keys.set_key("groq", ""); }},
      {"key of an unknown id", nullptr,
       [](auto& a) { return change_post_process_api_key_setting(a, "nope", "k"); }, not_found},
      {"model", nullptr,
       [](auto& a) { return change_post_process_model_setting(a, "groq", "llama-3.3-70b"); },
       std::nullopt, [](AppSettings& s) { s.post_process_models["groq"] = "llama-3.3-70b"; }},
      {"model of a foreign entry", add_local_provider,
       [](auto& a) { return change_post_process_model_setting(a, "local_llm", "qwen"); },
       std::nullopt, [](AppSettings& s) { s.post_process_models["local_llm"] = "qwen"; }},
      {"model of an unknown id", nullptr,
       [](auto& a) { return change_post_process_model_setting(a, "nope", "m"); }, not_found},
      {"selection", nullptr, [](auto& a) { return set_post_process_provider(a, "cerebras"); },
       std::nullopt, [](AppSettings& s) { s.post_process_provider_id = "cerebras"; }},
      {"selection of an unknown id", nullptr,
       [](auto& a) { return set_post_process_provider(a, "OpenAI"); },
       Expected{ErrorKind::NotFound, "Provider 'OpenAI' not found"}},
  };
  run_cases(cases);
}

TEST(ProviderCommands, TheKeyIsNeitherLoggedNorEchoed) {
  Fixture f;
  test_support::LogCapture logs;
  ASSERT_TRUE(change_post_process_api_key_setting(*f.handle, "openai", "sk-secret-777"));
  auto refused = change_post_process_api_key_setting(*f.handle, "nope", "sk-secret-777");
  ASSERT_FALSE(refused);
  EXPECT_THAT(refused.error().message, Not(HasSubstr("sk-secret")));
  f.control.run_pending_saves();
  for (const auto& line : logs.lines()) EXPECT_THAT(line, Not(HasSubstr("sk-secret")));
  EXPECT_EQ(f.load().post_process_api_keys.at("openai"), "sk-secret-777");
}

LLMPrompt prompt(std::string id) { return {id, "Name " + id, "Text " + id + " ${output}"}; }

void store_prompts(AppSettings& s, std::vector<LLMPrompt> prompts,
                   std::optional<std::string> selected) {
  s.post_process_prompts = std::move(prompts);
  s.post_process_selected_prompt_id = std::move(selected);
}

std::string prompt_json(const LLMPrompt& p) {
  json::Writer out;
  write_value(out, p);
  return out.take();
}

TEST(PromptCommands, AddAppendsAPromptWithAnIdFromTheClockThatNoOtherPromptHolds) {
  Fixture f;
  f.store(
      [](AppSettings& s) { s.post_process_selected_prompt_id = "default_improve_transcriptions"; });
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                      f.control.clock().wall_now().time_since_epoch())
                      .count();

  auto first = add_post_process_prompt(*f.handle, "", "");
  ASSERT_TRUE(first);
  EXPECT_EQ(prompt_json(*first), fmt::format(R"({{"id":"prompt_{}","name":"","prompt":""}})", ms));
  // Within the same millisecond the number is raised until free.
  auto second = add_post_process_prompt(*f.handle, "Formal", "Rewrite formally: ${output}");
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, fmt::format("prompt_{}", ms + 1));
  f.control.clock().advance(std::chrono::milliseconds(40));
  EXPECT_EQ(add_post_process_prompt(*f.handle, "n", "p").value().id,
            fmt::format("prompt_{}", ms + 40));

  const AppSettings loaded = f.load();
  ASSERT_EQ(loaded.post_process_prompts.size(), 4u);
  EXPECT_EQ(loaded.post_process_prompts[0].id, "default_improve_transcriptions");
  EXPECT_EQ(loaded.post_process_prompts[1], *first);
  EXPECT_EQ(loaded.post_process_prompts[2],
            (LLMPrompt{second->id, "Formal", "Rewrite formally: ${output}"}));
  EXPECT_EQ(loaded.post_process_selected_prompt_id, "default_improve_transcriptions");
}

TEST(PromptCommands, UpdateDeleteAndSelectFollowTheirRules) {
  const Expected not_found{ErrorKind::NotFound, "Prompt with id 'zz' not found"};
  const Expected last{ErrorKind::InvalidInput, "Cannot delete the last prompt"};
  const auto abc = [](AppSettings& s) {
    store_prompts(s, {prompt("a"), prompt("b"), prompt("c")}, "b");
  };
  const CommandCase cases[] = {
      {"update the first match in place",
       [](AppSettings& s) {
         store_prompts(s, {prompt("a"), prompt("d"), prompt("d")}, {});
       },
       [](auto& a) { return update_post_process_prompt(a, "d", " New ", ""); }, std::nullopt,
       [](AppSettings& s) {
         s.post_process_prompts[1] = {"d", " New ", ""};
       }},
      {"update an unknown id", abc,
       [](auto& a) { return update_post_process_prompt(a, "zz", "n", "p"); }, not_found},
      {"delete from one, the id present",
       [](AppSettings& s) { store_prompts(s, {prompt("a")}, "a"); },
       [](auto& a) { return delete_post_process_prompt(a, "a"); }, last},
      {"delete from one, the id absent",
       [](AppSettings& s) { store_prompts(s, {prompt("a")}, "a"); },
       [](auto& a) { return delete_post_process_prompt(a, "zz"); }, last},
      {"delete the selected", abc, [](auto& a) { return delete_post_process_prompt(a, "b"); },
       std::nullopt,
       [](AppSettings& s) {
         store_prompts(s, {prompt("a"), prompt("c")}, "a");
       }},
      {"delete the first while it is selected",
       [](AppSettings& s) {
         store_prompts(s, {prompt("a"), prompt("b"), prompt("c")}, "a");
       },
       [](auto& a) { return delete_post_process_prompt(a, "a"); }, std::nullopt,
       [](AppSettings& s) {
         store_prompts(s, {prompt("b"), prompt("c")}, "b");
       }},
      {"delete another", abc, [](auto& a) { return delete_post_process_prompt(a, "c"); },
       std::nullopt,
       [](AppSettings& s) {
         store_prompts(s, {prompt("a"), prompt("b")}, "b");
       }},
      // Older stores may hold one id twice: every copy goes.
      {"delete every match",
       [](AppSettings& s) {
         store_prompts(s, {prompt("d"), prompt("a"), prompt("d")}, "d");
       },
       [](auto& a) { return delete_post_process_prompt(a, "d"); }, std::nullopt,
       [](AppSettings& s) { store_prompts(s, {prompt("a")}, "a"); }},
      {"delete the only id there is",
       [](AppSettings& s) {
         store_prompts(s, {prompt("d"), prompt("d")}, "d");
       },
       [](auto& a) { return delete_post_process_prompt(a, "d"); }, std::nullopt,
       [](AppSettings& s) { store_prompts(s, {}, std::nullopt); }},
      {"delete an unknown id", abc, [](auto& a) { return delete_post_process_prompt(a, "zz"); },
       not_found},
      {"select", abc, [](auto& a) { return set_post_process_selected_prompt(a, "c"); },
       std::nullopt, [](AppSettings& s) { s.post_process_selected_prompt_id = "c"; }},
      {"select an unknown id", abc,
       [](auto& a) { return set_post_process_selected_prompt(a, "zz"); }, not_found},
  };
  run_cases(cases);
}

TEST(PromptCommands, DeletingFromAnEmptyListIsRefused) {
  Fixture f;
  f.store([](AppSettings& s) { store_prompts(s, {}, std::nullopt); });
  auto answer = delete_post_process_prompt(*f.handle, "default_improve_transcriptions");
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().message, "Cannot delete the last prompt");
}

}  // namespace
}  // namespace noru
