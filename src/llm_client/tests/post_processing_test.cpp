// Post-processing against the loopback server: the selection from the settings, the structured
// attempt and its fall-back, the plain request of either protocol, and the cleaned answers.

#include "llm_client/post_processing.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "llm_client/tests/llm_fixture.h"
#include "noru_test/log_capture.h"

namespace noru {
namespace {

using test_support::chat_reply;
using test_support::LlmServerTest;
using test_support::LogCapture;
using test_support::Route;
using test_support::status_reply;
using ::testing::ElementsAre;

using Kind = PostProcessOutcome::Kind;

// Settings for one provider go through the whole post-processing, and the tests check the outcome,
// the requests the server saw and the log lines. A provider with structured output is first asked
// on the chat path with a JSON schema; if that request fails, one plain request follows in the
// provider's own protocol. Answers lose their think block and invisible characters on the way out.
// Scripted replies are used up in the order of the requests, so a list of replies also fixes which
// attempt gets which answer.
constexpr std::string_view kChat = "/v1/chat/completions";
constexpr std::string_view kMessages = "/v1/messages";

// A block without a text comes first, so a reader that simply took the first content block would
// find no answer.
Route messages_reply(std::string text, std::string stop_reason = "end_turn") {
  return {.body = json::to_text(
              {{"content", nlohmann::json::array({{{"type", "thinking"}},
                                                  {{"type", "text"}, {"text", std::move(text)}}})},
               {"stop_reason", std::move(stop_reason)}})};
}

class PostProcessing : public LlmServerTest {
 protected:
  // One provider with a model and a key, and the prompt `prompt` selected.
  AppSettings settings(const PostProcessProvider& p, std::string prompt = "Fix: ${output}") const {
    // Models and keys are looked up by provider id, so a test that changes the id has to change
    // the matching entries too.
    AppSettings s;
    s.post_process_provider_id = p.id;
    s.post_process_providers = {p};
    s.post_process_models = {{p.id, "model-1"}};
    s.post_process_api_keys = {{p.id, "key-1"}};
    s.post_process_prompts = {{"p1", "Prompt", std::move(prompt)}};
    s.post_process_selected_prompt_id = "p1";
    return s;
  }
  PostProcessOutcome run(const AppSettings& s, const std::string& transcript = " hello ") {
    return post_process_transcription(s, transcript, call());
  }
  std::vector<std::string> targets() const {
    std::vector<std::string> out;
    for (const auto& r : server_.requests()) out.push_back(r.target);
    return out;
  }
};

TEST_F(PostProcessing, IncompleteSettingsFailWithoutARequest) {
  const AppSettings good = settings(provider("openai"));
  // Each case breaks one thing in a copy of working settings, so the logged reason can be tied to
  // it. Ids are compared exactly: "OpenAI" does not find "openai". A blank transcript is nothing
  // to process, while the incomplete settings count as failures.
  const struct {
    std::string_view name;
    void (*change)(AppSettings&);
    Kind kind;
    std::string_view logged;
  } cases[] = {
      {"blank transcript", [](AppSettings&) {}, Kind::NothingToProcess,
       "Post-processing skipped because the transcription is empty"},
      {"unknown provider", [](AppSettings& s) { s.post_process_provider_id = "OpenAI"; },
       Kind::Failed, "Post-processing enabled but no provider is selected"},
      {"no model", [](AppSettings& s) { s.post_process_models.clear(); }, Kind::Failed,
       "Post-processing skipped because provider 'openai' has no model configured"},
      {"blank model", [](AppSettings& s) { s.post_process_models["openai"] = "  "; }, Kind::Failed,
       "Post-processing skipped because provider 'openai' has no model configured"},
      {"no prompt selected", [](AppSettings& s) { s.post_process_selected_prompt_id.reset(); },
       Kind::Failed, "Post-processing skipped because no prompt is selected"},
      {"prompt gone", [](AppSettings& s) { s.post_process_selected_prompt_id = "p2"; },
       Kind::Failed, "Post-processing skipped because prompt 'p2' was not found"},
      {"blank prompt", [](AppSettings& s) { s.post_process_prompts[0].prompt = " \n"; },
       Kind::Failed, "Post-processing skipped because the selected prompt is empty"},
      {"apple intelligence",
       [](AppSettings& s) {
         // The id changes in the provider, the selection and the models together. Otherwise the
         // case would end earlier, at the missing provider or the missing model.
         s.post_process_providers[0].id = "apple_intelligence";
         s.post_process_providers[0].supports_structured_output = true;
         s.post_process_provider_id = "apple_intelligence";
         s.post_process_models = {{"apple_intelligence", "m"}};
       },
       Kind::Failed, "Apple Intelligence provider selected on unsupported platform"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    AppSettings s = good;
    c.change(s);
    EXPECT_EQ(run(s, c.kind == Kind::NothingToProcess ? " \n\t" : "hello").kind, c.kind);
    // The count of one also shows that the first problem found ends the run with a single reason.
    EXPECT_EQ(log.count(fmt::format("DEBUG noru_app_lib::actions {}", c.logged)), 1u);
  }
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST_F(PostProcessing, ThePlainRequestFillsEveryPlaceholder) {
  // The block and the white space after it go first, leaving "Done", U+200B and a space. Removing
  // the invisible character then gives "Done ", with the last space kept.
  script(std::string(kChat), {chat_reply("<think>hmm</think>\n Done\u200B ")});
  AppSettings s = settings(provider("openai"), "A ${output} B ${output}");
  // A model of spaces alone is refused, but the spaces around a real name are sent as they are.
  s.post_process_models["openai"] = " model-1 ";
  EXPECT_EQ(run(s), PostProcessOutcome::processed("Done "));
  // Without a placeholder the prompt goes out unchanged, and the transcript is not added to it.
  s.post_process_prompts[0].prompt = "No placeholder";
  EXPECT_EQ(run(s).kind, Kind::Processed);
  auto sent = bodies(kChat);
  ASSERT_EQ(sent.size(), 2u);
  // The transcript " hello " is filled in with its own spaces, which is why they double next to
  // those of the prompt.
  EXPECT_EQ(json::to_text(sent[0]["messages"]),
            R"([{"content":"A  hello  B  hello ","role":"user"}])");
  EXPECT_EQ(sent[0]["model"], " model-1 ");
  EXPECT_FALSE(sent[0].contains("reasoning_effort"));
  EXPECT_EQ(sent[1]["messages"][0]["content"], "No placeholder");
  EXPECT_EQ(server_.requests()[0].header("authorization"), "Bearer key-1");
}

TEST_F(PostProcessing, TheProviderIdDecidesTheReasoningFlag) {
  script(std::string(kChat), {chat_reply("ok")});
  // Both providers share the same URL and model, so only the id can explain why "custom" gets the
  // member and "groq" does not.
  EXPECT_EQ(run(settings(provider("custom"))).kind, Kind::Processed);
  EXPECT_EQ(bodies(kChat).back()["reasoning_effort"], "none");
  EXPECT_EQ(run(settings(provider("groq"))).kind, Kind::Processed);
  EXPECT_FALSE(bodies(kChat).back().contains("reasoning_effort"));
}

TEST_F(PostProcessing, TheStructuredAttemptReadsTheTranscriptionMember) {
  // For the structured attempt the placeholder is taken out and the rest trimmed, which leaves
  // "Clean it up." as the system message. The transcript goes untrimmed into a user message of its
  // own.
  const AppSettings s = settings(provider("openai", PostProcessApiFormat::OpenAi, true),
                                 "  Clean it up. ${output}  ");
  // Only a string under "transcription" is unpacked, and a think block before the JSON does not
  // prevent that. Any other answer, such as the number 5 under that name, is kept whole as the
  // text.
  const struct {
    std::string_view answer;
    std::string_view text;
  } cases[] = {
      {R"({"transcription":"Hi\u200B there"})", "Hi there"},
      {"<think>x</think> {\"transcription\":\"Hi\"}", "Hi"},
      {R"({"text":"Hi"})", R"({"text":"Hi"})"},
      {R"({"transcription":5})", R"({"transcription":5})"},
      {"Just text", "Just text"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.answer);
    script(std::string(kChat), {chat_reply(std::string(c.answer))});
    EXPECT_EQ(run(s), PostProcessOutcome::processed(std::string(c.text)));
  }
  const nlohmann::json body = bodies(kChat).back();
  EXPECT_EQ(json::to_text(body["messages"]),
            R"([{"content":"Clean it up.","role":"system"},{"content":" hello ","role":"user"}])");
  EXPECT_EQ(body["response_format"]["json_schema"]["schema"], transcription_schema());

  script(std::string(kChat), {chat_reply(std::nullopt)});
  EXPECT_EQ(run(s).kind, Kind::Failed);
  // Five cases and the null content make six requests. A reply without text is a final failure; a
  // fall-back would have made it seven.
  EXPECT_EQ(server_.request_count(), std::size(cases) + 1);
}

TEST_F(PostProcessing, AFailedStructuredAttemptFallsBackOnceAndLogsNoBody) {
  LogCapture log;
  // The 500 meets the structured attempt and the 401 the plain one. Both bodies carry the marker,
  // so the log check at the end covers the warning and the error alike.
  script(std::string(kChat),
         {status_reply(500, "SECRET echo of the transcript"), status_reply(401, "SECRET again")});
  EXPECT_EQ(run(settings(provider("openai", PostProcessApiFormat::OpenAi, true))).kind,
            Kind::Failed);
  ASSERT_EQ(bodies(kChat).size(), 2u);
  EXPECT_TRUE(bodies(kChat)[0].contains("response_format"));
  EXPECT_FALSE(bodies(kChat)[1].contains("response_format"));
  EXPECT_EQ(log.count("WARN noru_app_lib::actions Structured output failed for provider 'openai': "
                      "API request failed with status 500 Internal Server Error. Falling back"),
            1u);
  EXPECT_EQ(log.count("ERROR noru_app_lib::actions LLM post-processing failed for provider "
                      "'openai': API request failed with status 401 Unauthorized. Falling back "
                      "to original transcription."),
            1u);
  EXPECT_EQ(log.count("SECRET"), 0u);
}

TEST_F(PostProcessing, AnthropicUsesMessagesExceptForTheStructuredAttempt) {
  PostProcessProvider p = provider("anthropic", PostProcessApiFormat::Anthropic, true);
  p.base_url += "//";
  // The single 404 answers every structured attempt, so each run goes on to the messages path.
  script(std::string(kChat), {status_reply(404, "no such endpoint")});
  script(std::string(kMessages),
         {messages_reply("<think>a</think>Done"), messages_reply("cut", "max_tokens"),
          status_reply(401, "no"), messages_reply("")});
  const AppSettings s = settings(p);
  EXPECT_EQ(run(s), PostProcessOutcome::processed("Done"));
  // These runs meet the reply cut at max_tokens, the 401 and the empty text, in that order, and
  // each one counts as a failure.
  for (int failing = 0; failing < 3; ++failing) EXPECT_EQ(run(s).kind, Kind::Failed);
  // Four runs make two requests each. The failed structured attempt is not remembered, so every
  // run tries the chat path again.
  EXPECT_THAT(targets(),
              ElementsAre(kChat, kMessages, kChat, kMessages, kChat, kMessages, kChat, kMessages));
  // The provider's own headers are sent on both paths, even for the attempt in the chat format.
  for (const auto& r : server_.requests()) {
    EXPECT_EQ(r.header("x-api-key"), "key-1");
    EXPECT_EQ(r.header("anthropic-version"), "2023-06-01");
    EXPECT_EQ(r.header("authorization"), std::nullopt);
  }
  // The raw text is compared because parsing would lose the member order. "Fix: " followed by "
  // hello " gives the two spaces.
  EXPECT_EQ(
      server_.requests()[1].body,
      R"({"model":"model-1","max_tokens":4096,"messages":[{"role":"user","content":"Fix:  hello "}]})");
}

TEST_F(PostProcessing, AnUnusableBaseUrlSendsNothing) {
  LogCapture log;
  PostProcessProvider p = provider("anthropic", PostProcessApiFormat::Anthropic);
  // This provider has no structured output, so the only attempt is the plain one and its failure
  // is logged as final.
  p.base_url = "not a url";
  EXPECT_EQ(run(settings(p)).kind, Kind::Failed);
  EXPECT_EQ(log.count("LLM post-processing failed for provider 'anthropic': HTTP request failed "
                      "(kind: builder)"),
            1u);
}

}  // namespace
}  // namespace noru
