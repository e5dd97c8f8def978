#pragma once
// One request to a provider that speaks the chat-completions protocol, with the reasoning
// fall-back, and the two clean-ups every answer goes through. Log target
// noru_app_lib::llm_client. Safe from any thread.

#include <optional>
#include <set>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/sync/guarded.h"
#include "llm_client/http_client.h"
#include "settings/settings.h"

namespace noru {

// The host of the DeepSeek API, looked for in a lower-cased base URL.
inline constexpr std::string_view kDeepSeekHost = "api.deepseek.com";

// A failed provider call: `text` for the caller, as the user may see it; `log_text` the same
// without anything of the provider's body, for the log.
struct ProviderError {
  std::string text;
  std::string log_text;
};
// The answer's content; none when the reply had no choice or no content.
using ProviderAnswer = tl::expected<std::optional<std::string>, ProviderError>;

// A text that holds nothing of the provider's, for the caller and the log alike.
ProviderError provider_error(std::string text);
// "API request failed with status {}: {}" with the status and the body's text (or why it could
// not be read); the log form without the body.
ProviderError api_status_error(const ProviderResponse& response);
// The whole body decoded by `read`; a failure gives "Failed to parse API response" (logged).
template <class Read>
auto read_reply(const ProviderResponse& response, Read&& read)
    -> tl::expected<typename decltype(read(std::string_view()))::value_type, ProviderError> {
  auto bytes = response.bytes();
  if (!bytes)
    return tl::unexpected(
        provider_error(format_http_error("Failed to parse API response", bytes.error())));
  auto reply = read(std::string_view(*bytes));
  if (!reply)
    return tl::unexpected(provider_error(format_http_error(
        "Failed to parse API response", decode_failure(std::move(reply.error().message)))));
  return std::move(*reply);
}

// REASONING_SKIP_SET: "{base without trailing /}|{model}" of the endpoints that refused the
// reasoning-off members and took the same request without them. Only grows; kept in memory.
class ReasoningSkipSet {
 public:
  // False also when the lock is poisoned.
  bool contains(const std::string& key);
  // Nothing is added when the lock is poisoned.
  void add(std::string key);

 private:
  Guarded<std::set<std::string>> keys_;
};
// The process's set, made empty on first use.
ReasoningSkipSet& reasoning_skip_set();
std::string reasoning_skip_key(const PostProcessProvider& provider, std::string_view model);

// POST {base}/chat/completions with a system message (when given, even empty), the user
// message and, when given, `json_schema` as the response format "transcription_output". With
// `disable_reasoning`, a reasoning-off member goes too, unless the skip set holds this endpoint
// and model; a 400 or 422 to it is retried once without it.
ProviderAnswer send_chat_completion(const std::string& api_key, const std::string& user_content,
                                    const std::optional<std::string>& system_prompt,
                                    const std::optional<nlohmann::json>& json_schema,
                                    const PostProcessProvider& provider, const std::string& model,
                                    bool disable_reasoning, const ProviderCall& call = {});

// Drops a leading "<think>...</think>" block (after white space) and the white space after it;
// anything else comes back unchanged. A view of `text`.
std::string_view strip_think_block(std::string_view text);
// Without U+200B, U+200C, U+200D and U+FEFF.
std::string remove_invisible_characters(std::string_view text);

}  // namespace noru
