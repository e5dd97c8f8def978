/*
 * Converts provider requests to JSON text and reply bodies back to records. Most records go
 * through the shared record reader and writer, driven by their field tables. A content block has
 * its own reader because its "type" decides whether "text" is needed, which is settled only after
 * the whole object has been read.
 */
#include "llm_client/records.h"

namespace noru {

Status read_value(json::Source& in, AnthropicContentBlock& out) {
  const json::Kind kind = NORU_TRY(in.peek());
  if (kind != json::Kind::Object)
    return tl::unexpected(in.invalid_type("struct AnthropicContentBlock"));
  NORU_TRY(in.begin_object());
  std::optional<std::string> type;
  // "text" may come before "type" and matters only for a Text block.
  std::optional<nlohmann::json> text;
  // Reads to the end of the object before judging it, since members may come in any order. Each
  // branch consumes the value of its key, which the next next_key call relies on.
  for (;;) {
    const std::optional<std::string_view> key = NORU_TRY(in.next_key());
    if (!key) break;
    if (*key == "type") {
      if (type) return tl::unexpected(in.error(json::duplicate_field("type")));
      type = NORU_TRY(json::read_string(in));
    } else if (*key == "text") {
      if (text) return tl::unexpected(in.error(json::duplicate_field("text")));
      // Kept as a generic document so that its type can be judged later: {"type": "x", "text": 5}
      // is a valid Other block, while the same "text" in a Text block is refused.
      text = NORU_TRY(json::read_document(in));
    } else {
      NORU_TRY(in.skip());
    }
  }
  if (!type) return tl::unexpected(in.error(json::missing_field("type")));
  // Unknown types are accepted, so one unfamiliar block does not cost the caller the rest of the
  // reply.
  if (*type != "text") {
    out.value = AnthropicContentBlock::Other{};
    return {};
  }
  if (!text) return tl::unexpected(in.error(json::missing_field("text")));
  if (!text->is_string())
    return tl::unexpected(in.error(json::invalid_type(text->type_name(), "a string")));
  out.value = AnthropicContentBlock::Text{text->get<std::string>()};
  return {};
}

namespace {

template <class T>
std::string body_of(const T& record) {
  return json::write_to_text([&](json::Sink& out) { json::write_record(out, record); });
}

// `record` starts value-initialized, so a defaulted member that is absent from the body stays
// empty. A failed read returns the error and no half-filled record.
template <class T>
Result<T> read_body(std::string_view body) {
  return json::read_from_text(body, [](json::Source& in) -> Result<T> {
    T record{};
    NORU_TRY(json::read_record(in, record));
    return record;
  });
}

}  // namespace

std::string to_json_body(const ChatCompletionRequest& request) { return body_of(request); }
std::string to_json_body(const AnthropicMessagesRequest& request) { return body_of(request); }

Result<ChatCompletionResponse> read_chat_completion_response(std::string_view body) {
  return read_body<ChatCompletionResponse>(body);
}

Result<AnthropicMessagesResponse> read_anthropic_messages_response(std::string_view body) {
  return read_body<AnthropicMessagesResponse>(body);
}

}  // namespace noru
