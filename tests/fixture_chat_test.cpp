// The fixture provider program: it prints its base address and answers the post-processing and
// the model list as a provider does.

#include <gtest/gtest.h>

#include "fixture_server.h"
#include "llm_client/model_list.h"
#include "llm_client/post_processing.h"

namespace noru {
namespace {

PostProcessProvider custom_at(std::string base_url, bool is_structured) {
  return {.id = "custom",
          .label = "Custom",
          .base_url = std::move(base_url),
          .allow_base_url_edit = true,
          .models_endpoint = "/models",
          .supports_structured_output = is_structured,
          .api_format = PostProcessApiFormat::OpenAi};
}

// Ties the pieces together by id: the provider's id selects it and also keys its model, and "p"
// selects the only prompt. Changing one id without its partner would break the link.
AppSettings settings_for(const PostProcessProvider& provider) {
  AppSettings s;
  s.post_process_provider_id = provider.id;
  s.post_process_providers = {provider};
  s.post_process_models = {{provider.id, "fixture-model"}};
  // The prompt is the placeholder alone, with no instructions around it, so the expected answers
  // below contain just the transcription.
  s.post_process_prompts = {{"p", "Plain", "${output}"}};
  s.post_process_selected_prompt_id = "p";
  return s;
}

TEST(FixtureChat, AnswersAsAProviderUntilKilled) {
  auto chat = test_support::start_fixture(NORU_FIXTURE_CHAT, {});
  ASSERT_TRUE(chat.url.starts_with("http://127.0.0.1:")) << chat.url;
  ASSERT_TRUE(chat.url.ends_with("/v1")) << chat.url;
  // The provider's structured-output flag must make no difference to the outcome: both rounds
  // expect the same text.
  for (bool is_structured : {false, true}) {
    SCOPED_TRACE(is_structured);
    EXPECT_EQ(
        post_process_transcription(settings_for(custom_at(chat.url, is_structured)), "hello world"),
        PostProcessOutcome::processed("[polished] hello world"));
  }
  // Vector equality checks the order of the models as well as their names.
  EXPECT_EQ(fetch_model_list(custom_at(chat.url, false), ""),
            (std::vector<std::string>{"fixture-model", "fixture-model-large"}));
  // The server does not end by itself, so it is killed first; waiting before that would block.
  ASSERT_TRUE(chat.process.kill().has_value());
  EXPECT_TRUE(chat.process.wait().has_value());

  // Given an argument, the program answers with that text instead of echoing: "hello" comes back
  // as "Fixed answer.", without the "[polished] " prefix.
  auto fixed = test_support::start_fixture(NORU_FIXTURE_CHAT, {"Fixed answer."});
  EXPECT_EQ(post_process_transcription(settings_for(custom_at(fixed.url, true)), "hello"),
            PostProcessOutcome::processed("Fixed answer."));
  ASSERT_TRUE(fixed.process.kill().has_value());
}

}  // namespace
}  // namespace noru
