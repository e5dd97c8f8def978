#pragma once
// The JSON records exchanged with the language-model providers, each described once by its
// field table. Written compactly with the members in the order below, an absent optional member
// left out; read strictly: as an object, members in any order, unknown ones skipped, a member
// given twice, one of the wrong type, a required one missing or anything but blanks after the
// value refuse the whole body. Plain values.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/error/error.h"
#include "core/format/record.h"
#include "core/json/json.h"

namespace noru {

struct ChatMessage {
  std::string role;  // "system" or "user"
  std::string content;
};

struct JsonSchemaFormat {
  std::string name;
  bool strict = false;
  nlohmann::json schema;  // written unchanged, its members sorted
};

struct ResponseFormat {
  std::string type;
  JsonSchemaFormat json_schema;
};

struct ReasoningSettings {
  std::optional<std::string> effort;
  std::optional<bool> exclude;
};

// Sent to "{base}/chat/completions".
struct ChatCompletionRequest {
  std::string model;
  std::vector<ChatMessage> messages;
  bool stream = false;
  std::optional<ResponseFormat> response_format;
  std::optional<std::string> reasoning_effort;
  std::optional<ReasoningSettings> reasoning;
  std::optional<nlohmann::json> thinking;
};

struct ChatMessageResponse {
  std::optional<std::string> content;
};

struct ChatChoice {
  ChatMessageResponse message;
  std::optional<std::string> finish_reason;
};

// The reply of "{base}/chat/completions".
struct ChatCompletionResponse {
  std::vector<ChatChoice> choices;
};

// Sent to "{base}/messages".
struct AnthropicMessagesRequest {
  std::string model;
  std::uint32_t max_tokens = 0;
  std::vector<ChatMessage> messages;
};

// A content block of a messages reply, tagged by its member "type": "text" is Text (which
// needs a string "text"), any other type is Other.
struct AnthropicContentBlock {
  struct Text {
    std::string text;
  };
  struct Other {};
  std::variant<Text, Other> value;
};

// The reply of "{base}/messages".
struct AnthropicMessagesResponse {
  std::vector<AnthropicContentBlock> content;
  std::optional<std::string> stop_reason;
};

constexpr auto describe(const ChatMessage*) {
  return format::record("ChatMessage", format::field("role", &ChatMessage::role),
                        format::field("content", &ChatMessage::content));
}
constexpr auto describe(const JsonSchemaFormat*) {
  using F = JsonSchemaFormat;
  return format::record("JsonSchemaFormat", format::field("name", &F::name),
                        format::field("strict", &F::strict), format::field("schema", &F::schema));
}
constexpr auto describe(const ResponseFormat*) {
  return format::record("ResponseFormat", format::field("type", &ResponseFormat::type),
                        format::field("json_schema", &ResponseFormat::json_schema));
}
constexpr auto describe(const ReasoningSettings*) {
  using R = ReasoningSettings;
  return format::record("ReasoningSettings",
                        format::field("effort", &R::effort).omitted_when_absent(),
                        format::field("exclude", &R::exclude).omitted_when_absent());
}
constexpr auto describe(const ChatCompletionRequest*) {
  using R = ChatCompletionRequest;
  return format::record(
      "ChatCompletionRequest", format::field("model", &R::model),
      format::field("messages", &R::messages), format::field("stream", &R::stream),
      format::field("response_format", &R::response_format).omitted_when_absent(),
      format::field("reasoning_effort", &R::reasoning_effort).omitted_when_absent(),
      format::field("reasoning", &R::reasoning).omitted_when_absent(),
      format::field("thinking", &R::thinking).omitted_when_absent());
}
constexpr auto describe(const ChatMessageResponse*) {
  return format::record("ChatMessageResponse",
                        format::field("content", &ChatMessageResponse::content).defaulted())
      .as_object_only();
}
constexpr auto describe(const ChatChoice*) {
  return format::record("ChatChoice", format::field("message", &ChatChoice::message),
                        format::field("finish_reason", &ChatChoice::finish_reason).defaulted())
      .as_object_only();
}
constexpr auto describe(const ChatCompletionResponse*) {
  return format::record("ChatCompletionResponse",
                        format::field("choices", &ChatCompletionResponse::choices))
      .as_object_only();
}
constexpr auto describe(const AnthropicMessagesRequest*) {
  using R = AnthropicMessagesRequest;
  return format::record("AnthropicMessagesRequest", format::field("model", &R::model),
                        format::field("max_tokens", &R::max_tokens),
                        format::field("messages", &R::messages));
}
constexpr auto describe(const AnthropicMessagesResponse*) {
  using R = AnthropicMessagesResponse;
  return format::record("AnthropicMessagesResponse", format::field("content", &R::content),
                        format::field("stop_reason", &R::stop_reason).defaulted())
      .as_object_only();
}

Status read_value(json::Source& in, AnthropicContentBlock& out);

// The compact body of a request.
std::string to_json_body(const ChatCompletionRequest& request);
std::string to_json_body(const AnthropicMessagesRequest& request);
// A whole reply body; the error is the reader's (it may quote the body: keep it out of logs).
Result<ChatCompletionResponse> read_chat_completion_response(std::string_view body);
Result<AnthropicMessagesResponse> read_anthropic_messages_response(std::string_view body);

}  // namespace noru
