// The wire records: written compactly in member order with absent members left out, read
// strictly.

#include "llm_client/records.h"

#include <gtest/gtest.h>

#include "llm_client/post_processing.h"

namespace noru {
namespace {

// Each body is compared as exact text, so a reordered member, an added space or an absent member
// written as null fails the row. The requests are copies of one minimal request, which keeps each
// row's difference down to the member it sets.
TEST(LlmRecords, RequestsAreWrittenInMemberOrderWithoutAbsentMembers) {
  const ChatCompletionRequest minimal{.model = "m", .messages = {{"user", "x"}}, .stream = false};
  ChatCompletionRequest full = minimal;
  // The system message goes in front and its content is empty on purpose: an empty string is a
  // present value, so it is written as "content":"" and not left out.
  full.messages.insert(full.messages.begin(), {"system", ""});
  // Two orders meet in this row. The envelope keeps member order (name, strict, schema), while the
  // keys inside the schema come out alphabetically, from additionalProperties to type.
  full.response_format = ResponseFormat{
      .type = "json_schema",
      .json_schema = {
          .name = "transcription_output", .strict = true, .schema = transcription_schema()}};
  ChatCompletionRequest reasoning = minimal;
  reasoning.reasoning = ReasoningSettings{.effort = "none", .exclude = true};
  ChatCompletionRequest empty_reasoning = minimal;
  // Settings that are present with nothing set still count as present: the body gets
  // "reasoning":{}, whereas the minimal request has no such member at all.
  empty_reasoning.reasoning = ReasoningSettings{};
  ChatCompletionRequest thinking = minimal;
  thinking.thinking = nlohmann::json{{"type", "disabled"}};
  ChatCompletionRequest effort = minimal;
  effort.reasoning_effort = "none";

  // The written text is held as an owning string because it is built while the table is
  // initialised; the expected texts are literals, so views are enough. The last row also covers
  // escaping: a quote and a line feed in the content come out as backslash sequences.
  const struct {
    std::string_view name;
    std::string written;
    std::string_view want;
  } cases[] = {
      {"minimal", to_json_body(minimal),
       R"({"model":"m","messages":[{"role":"user","content":"x"}],"stream":false})"},
      {"schema, sorted", to_json_body(full),
       R"({"model":"m","messages":[{"role":"system","content":""},{"role":"user","content":"x"}],)"
       R"("stream":false,"response_format":{"type":"json_schema","json_schema":{"name":)"
       R"("transcription_output","strict":true,"schema":{"additionalProperties":false,)"
       R"("properties":{"transcription":{"description":"The cleaned and processed )"
       R"(transcription text","type":"string"}},"required":["transcription"],"type":"object"}}}})"},
      {"reasoning object", to_json_body(reasoning),
       R"({"model":"m","messages":[{"role":"user","content":"x"}],"stream":false,)"
       R"("reasoning":{"effort":"none","exclude":true}})"},
      {"empty reasoning object", to_json_body(empty_reasoning),
       R"({"model":"m","messages":[{"role":"user","content":"x"}],"stream":false,"reasoning":{}})"},
      {"thinking", to_json_body(thinking),
       R"({"model":"m","messages":[{"role":"user","content":"x"}],"stream":false,)"
       R"("thinking":{"type":"disabled"}})"},
      {"effort", to_json_body(effort),
       R"({"model":"m","messages":[{"role":"user","content":"x"}],"stream":false,)"
       R"("reasoning_effort":"none"})"},
      {"messages request",
       to_json_body(AnthropicMessagesRequest{
           .model = "c", .max_tokens = 4096, .messages = {{"user", "say \"hi\"\n"}}}),
       R"({"model":"c","max_tokens":4096,"messages":[{"role":"user","content":"say \"hi\"\n"}]})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.written, c.want);
  }
}

// Strict applies to the members the reader uses: choices and each choice's message must be there,
// content must be a string or null, and a repeated key or text after the object fails the whole
// reply. Members such as id, index and usage are passed over, and white space around the object is
// accepted.
TEST(LlmRecords, ChatRepliesAreReadStrictly) {
  // Rows that must not decode give only the body and false. In the others an absent optional
  // stands for a member that is null or missing, as in the row with null content and a null
  // finish_reason.
  const struct {
    std::string_view body;
    bool decodes;
    std::size_t choices = 0;
    std::optional<std::string> content = std::nullopt;
    std::optional<std::string> finish_reason = std::nullopt;
  } cases[] = {
      {R"({"id":"a","choices":[{"index":0,"message":{"role":"assistant","content":"x"},)"
       R"("finish_reason":"stop"},{"message":{}}],"usage":{"total_tokens":3}})",
       true, 2, "x", "stop"},
      {R"( {"choices":[{"message":{"content":null},"finish_reason":null}]} )", true, 1},
      {R"({"choices":[]})", true, 0},
      {R"({"id":"a"})", false},
      {R"({"choices":[{"finish_reason":"stop"}]})", false},
      {R"({"choices":[],"choices":[]})", false},
      {R"({"choices":[{"message":{"content":"a","content":"b"}}]})", false},
      {R"({"choices":[{"message":{"content":5}}]})", false},
      {R"({"choices":[]} x)", false},
      {R"([[]])", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    auto reply = read_chat_completion_response(c.body);
    // A fatal check, because the lines below dereference the reply; it also ends the test at the
    // first row that decodes when it should not.
    ASSERT_EQ(reply.has_value(), c.decodes);
    if (!c.decodes) continue;
    ASSERT_EQ(reply->choices.size(), c.choices);
    // An empty choices array is a valid reply, but it has no element 0 to look at.
    if (c.choices == 0) continue;
    EXPECT_EQ(reply->choices[0].message.content, c.content);
    EXPECT_EQ(reply->choices[0].finish_reason, c.finish_reason);
  }
}

TEST(LlmRecords, MessagesRepliesTellTextBlocksFromOthers) {
  // The first block carries a numeric text and still decodes, since text is checked only in blocks
  // of type text. The second names its type after its text, so the kind of a block cannot depend
  // on member order.
  auto reply = read_anthropic_messages_response(
      R"({"content":[{"type":"tool_use","id":"t","text":7},{"text":"hi","type":"text"}],)"
      R"("stop_reason":"end_turn"})");
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->content.size(), 2u);
  EXPECT_TRUE(std::holds_alternative<AnthropicContentBlock::Other>(reply->content[0].value));
  ASSERT_TRUE(std::holds_alternative<AnthropicContentBlock::Text>(reply->content[1].value));
  EXPECT_EQ(std::get<AnthropicContentBlock::Text>(reply->content[1].value).text, "hi");
  EXPECT_EQ(reply->stop_reason, "end_turn");

  // In turn: a block without a type, a text block without text, a text that is a number, a
  // repeated type, and a reply without content. One bad block rejects the whole reply.
  for (std::string_view body :
       {R"({"content":[{"text":"hi"}]})", R"({"content":[{"type":"text"}]})",
        R"({"content":[{"type":"text","text":1}]})",
        R"({"content":[{"type":"text","type":"text","text":"a"}]})",
        R"({"stop_reason":"end_turn"})"}) {
    SCOPED_TRACE(body);
    EXPECT_FALSE(read_anthropic_messages_response(body).has_value());
  }
}

}  // namespace
}  // namespace noru
