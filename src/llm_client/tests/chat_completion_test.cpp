// Chat completions against the loopback server: the reasoning-off members and their fall-back,
// the reply's shapes, and the two clean-ups.

#include "llm_client/chat_completion.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "llm_client/tests/llm_fixture.h"
#include "noru_test/log_capture.h"

namespace noru {
namespace {

using test_support::chat_reply;
using test_support::LlmServerTest;
using test_support::LogCapture;
using test_support::status_reply;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Optional;

// Each test sets the loopback server's replies, sends through the public call, and then checks
// both the returned answer and the request bodies the server recorded. An answer has two layers:
// the outer one tells success from an error, the inner one tells a text from no text. Rejected
// reasoning members are remembered under a key made of base URL and model, so the cases that ask
// for reasoning off use a model name of their own. Requests are counted as well as read, because
// an unwanted retry can leave the final answer unchanged.
constexpr std::string_view kPath = "/v1/chat/completions";

class ChatCompletion : public LlmServerTest {
 protected:
  // The key, the prompt "hello" and the two empty optionals stay fixed, so a difference between
  // two bodies comes from the provider, the model or the flag.
  ProviderAnswer send(const PostProcessProvider& p, const std::string& model,
                      bool disable_reasoning) {
    return send_chat_completion("key", "hello", std::nullopt, std::nullopt, p, model,
                                disable_reasoning, call());
  }
};

// Which reasoning-off member goes, and which ones do not.
std::vector<std::string> reasoning_members(const nlohmann::json& body) {
  std::vector<std::string> out;
  // The names are tried in a fixed order and absent ones leave no entry, so comparing the whole
  // list catches an extra member as well as a missing one.
  for (const char* name : {"reasoning_effort", "reasoning", "thinking"})
    if (body.contains(name)) out.push_back(fmt::format("{}={}", name, json::to_text(body[name])));
  return out;
}

TEST_F(ChatCompletion, SendsOneReasoningOffMemberByProvider) {
  script(std::string(kPath), {chat_reply("ok")});
  script("/API.DEEPSEEK.COM/v1/chat/completions", {chat_reply("ok")});
  PostProcessProvider deepseek = provider("custom");
  // The host name stands only in the path of a loopback URL, and in capitals. The case still
  // expects the "thinking" member although the id is "custom", so the base URL decides here and
  // letter case does not count.
  deepseek.base_url = server_.url("/API.DEEPSEEK.COM/v1");
  const struct {
    std::string_view name;
    PostProcessProvider provider;
    bool disable;
    std::vector<std::string> members;
  } cases[] = {
      {"not asked", provider("openrouter"), false, {}},
      {"openrouter",
       provider("openrouter"),
       true,
       {R"(reasoning={"effort":"none","exclude":true})"}},
      {"custom", provider("custom"), true, {R"(reasoning_effort="none")"}},
      {"deepseek host in capitals", deepseek, true, {R"(thinking={"type":"disabled"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = server_.request_count();
    EXPECT_THAT(send(c.provider, fmt::format("model-{}", c.name), c.disable),
                Optional(Optional(std::string("ok"))));
    // Exactly one more request shows that the member was accepted without a retry, and it makes
    // the back() below the request of this case.
    ASSERT_EQ(server_.request_count(), before + 1);
    EXPECT_EQ(reasoning_members(json::parse(server_.requests().back().body).value()), c.members);
  }
  // The first body on this path belongs to the "not asked" case. The JSON library sorts object
  // keys, which puts "content" before "role" in the text.
  const nlohmann::json body = bodies(kPath).front();
  EXPECT_EQ(json::to_text(body["messages"]), R"([{"content":"hello","role":"user"}])");
  EXPECT_EQ(body["stream"], false);
  EXPECT_FALSE(body.contains("response_format"));
}

TEST_F(ChatCompletion, ARejectedReasoningMemberIsRetriedOnceAndThenSkipped) {
  LogCapture log;
  PostProcessProvider p = provider("custom");
  p.base_url = server_.url("/v1//");
  // The 422 answers the body with the member, "fine" answers the retry, and the 400 is left for
  // the second send further down.
  script(std::string(kPath), {status_reply(422, R"({"error":"SECRET unknown field"})"),
                              chat_reply("fine"), status_reply(400, "still bad")});
  EXPECT_THAT(send(p, "m-retry", true), Optional(Optional(std::string("fine"))));
  auto sent = bodies(kPath);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0]["reasoning_effort"], "none");
  // Erasing the one member from a copy of the first body must give the second body, so the retry
  // may change nothing else.
  nlohmann::json without = sent[0];
  without.erase("reasoning_effort");
  EXPECT_EQ(sent[1], without);
  // The base URL was set to "/v1//", yet the key holds "/v1": trailing slashes are dropped, and
  // spellings that differ only in them share one key.
  EXPECT_EQ(reasoning_skip_key(p, "m-retry"), server_.url("/v1") + "|m-retry");
  EXPECT_TRUE(reasoning_skip_set().contains(reasoning_skip_key(p, "m-retry")));
  EXPECT_EQ(log.count("Retrying without reasoning fields"), 1u);
  EXPECT_EQ(log.count("SECRET"), 0u);

  // The key is used: no member, and a 400 is a plain failure.
  auto skipped = send(p, "m-retry", true);
  ASSERT_FALSE(skipped.has_value());
  // The text carries the provider's reply body while log_text stops at the status, which keeps
  // reply content out of the log.
  EXPECT_EQ(skipped.error().text, "API request failed with status 400 Bad Request: still bad");
  EXPECT_EQ(skipped.error().log_text, "API request failed with status 400 Bad Request");
  // Two requests came from the first send and one from this one. A retry would make four, since
  // the last scripted reply goes on answering.
  ASSERT_EQ(bodies(kPath).size(), 3u);
  EXPECT_EQ(reasoning_members(bodies(kPath).back()), std::vector<std::string>{});
}

TEST_F(ChatCompletion, ARetryThatFailsAddsNoKey) {
  // The 400 triggers the retry without the member, and the retry's own 401 is the error the caller
  // gets, not the first one.
  script(std::string(kPath), {status_reply(400, "no reasoning here"), status_reply(401, "who?")});
  auto got = send(provider("openrouter"), "m-401", true);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().text, "API request failed with status 401 Unauthorized: who?");
  EXPECT_EQ(server_.request_count(), 2u);
  // A key is added only when leaving the member out helped. After this 401 the cause is still
  // open, so the next send may try the member again.
  EXPECT_FALSE(reasoning_skip_set().contains(reasoning_skip_key(provider("openrouter"), "m-401")));

  // Without a member a 400 is not retried.
  script(std::string(kPath), {status_reply(400, "bad")});
  EXPECT_EQ(send(provider("openai"), "m-401", false).error().text,
            "API request failed with status 400 Bad Request: bad");
  EXPECT_EQ(server_.request_count(), 3u);
}

TEST_F(ChatCompletion, RepliesBecomeAnAnswerNoneOrAnError) {
  std::string deep = "{\"choices\":[{\"message\":{\"content\":\"x\",\"extra\":";
  // Four containers already surround this value, so the reply nests kMaxDepth + 4 levels. Its
  // content "x" is well placed, but the whole reply is refused with the same text as one that is
  // not JSON.
  for (int i = 0; i < json::kMaxDepth; ++i) deep += '[';
  for (int i = 0; i < json::kMaxDepth; ++i) deep += ']';
  deep += "}}]}";
  const std::string url = server_.url(std::string(kPath));
  // An empty content is still an answer, while an empty choice list or a null content is a success
  // without text. A finish reason of "length" turns the partial "half" into an error, so cut text
  // does not reach the caller as if it were whole.
  const struct {
    std::string_view name;
    test_support::Route reply;
    ProviderAnswer want;
  } cases[] = {
      {"content", chat_reply("  text  "), std::optional<std::string>("  text  ")},
      {"empty content", chat_reply(""), std::optional<std::string>("")},
      {"no choice", {.body = R"({"choices":[]})"}, std::optional<std::string>()},
      {"content null", chat_reply(std::nullopt), std::optional<std::string>()},
      {"cut at the limit", chat_reply("half", "length"),
       tl::unexpected(
           provider_error("Response was truncated at the provider's output token limit"))},
      {"not json",
       {.body = "<html>busy</html>"},
       tl::unexpected(provider_error(
           "Failed to parse API response (kind: decode): error decoding response body"))},
      {"too deep",
       {.body = deep},
       tl::unexpected(provider_error(
           "Failed to parse API response (kind: decode): error decoding response body"))},
      {"too long",
       {.body = std::string(kMaxAnswerBytes + 1, ' ')},
       tl::unexpected(provider_error(
           fmt::format("Failed to parse API response (kind: body, url: {}): caused by: the "
                       "answer is longer than 16 MiB",
                       url)))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server_.serve(std::string(kPath), c.reply);
    auto got = send(provider("openai"), "m", false);
    // Both sides must agree here before the branch below reads either the value or the error from
    // both.
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) EXPECT_EQ(*got, *c.want);
    else EXPECT_EQ(got.error().text, c.want.error().text);
  }
}

TEST_F(ChatCompletion, AnUnusableProviderSendsNothing) {
  PostProcessProvider hostless = provider("openai");
  hostless.base_url = "api.example.com/v1";
  // A line feed is not allowed in an HTTP header value. The provider is a usable one, so the key
  // alone causes this failure.
  auto got = send_chat_completion("key\n", "x", std::nullopt, std::nullopt, provider("openai"), "m",
                                  false, call());
  EXPECT_EQ(got.error().text, "Invalid authorization header value: failed to parse header value");
  EXPECT_THAT(send(hostless, "m", false).error().text,
              ::testing::StartsWith("HTTP request failed (kind: builder): caused by: "));
  EXPECT_EQ(server_.request_count(), 0u);
}

TEST(TextCleanUps, StripTheThinkBlockAndInvisibleCharacters) {
  // Only a closed, lower-case block at the start is removed, together with the white space around
  // it, and U+3000 counts as white space. The first closing tag ends the block, so a second one
  // stays in the text. Without such a block the input comes back unchanged, leading spaces
  // included.
  const struct {
    std::string_view in;
    std::string_view out;
  } thinks[] = {
      {"  <think>plan</think>  Hello  ", "Hello  "},
      {"<think>plan", "<think>plan"},
      {"Hello <think>plan</think> there", "Hello <think>plan</think> there"},
      {"<THINK>plan</THINK>x", "<THINK>plan</THINK>x"},
      {"\u3000<think>a</think></think>b", "</think>b"},
      {"  plain", "  plain"},
  };
  for (const auto& c : thinks) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(strip_think_block(c.in), c.out);
  }
  EXPECT_EQ(remove_invisible_characters("a\u200Bb\uFEFF"), "ab");
  EXPECT_EQ(remove_invisible_characters("\u200C\u200Dx\u2060"), "x\u2060");
  // The first byte is a stray lead byte and the next three are U+200B. The scan must keep the
  // stray byte and start afresh at the second one, or the invisible character would slip through.
  EXPECT_EQ(remove_invisible_characters("\xE2\xE2\x80\x8B"), "\xE2");
}

}  // namespace
}  // namespace noru
