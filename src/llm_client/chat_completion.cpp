/*
 * Sends one chat request to a provider and cleans the text that comes back. The request is built
 * from the settings, with a member that turns reasoning off where wanted; if the endpoint rejects
 * it, the same request goes out again without that member. A process-wide set remembers endpoint
 * and model pairs for which the second try worked, so later calls skip the member from the start.
 * Failures are returned as a pair of texts, one for the caller and one fit for the log.
 */
#include "llm_client/chat_completion.h"

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "core/utf/utf.h"
#include "llm_client/records.h"

namespace noru {

namespace {

// Works by code point, not by byte, so white space beyond ASCII goes too. Invalid UTF-8 ends the
// trimming and stays in the text.
std::string_view trim_leading_white_space(std::string_view text) {
  while (!text.empty()) {
    const utf::Decoded d = utf::decode_utf8(text);
    if (!d.is_valid || !unicode::is_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  return text;
}

bool has_reasoning_member(const ChatCompletionRequest& body) {
  return body.reasoning_effort || body.reasoning || body.thinking;
}

}  // namespace

ProviderError provider_error(std::string text) {
  // The copy has to be taken before the next statement moves `text` away.
  std::string log_text = text;
  return ProviderError{std::move(text), std::move(log_text)};
}

// A body that could not be read does not hide the status: the reason for the read failure takes
// the body's place in the caller's text.
ProviderError api_status_error(const ProviderResponse& response) {
  auto text = response.text();
  const std::string body_text =
      text ? *text : format_http_error("Failed to read API error response", text.error());
  return ProviderError{
      fmt::format("API request failed with status {}: {}", response.status_text(), body_text),
      fmt::format("API request failed with status {}", response.status_text())};
}

// `found` is empty when the lock is poisoned. The answer is then false, so the caller sends the
// reasoning member and at worst pays for one more rejected request.
bool ReasoningSkipSet::contains(const std::string& key) {
  auto found = keys_.try_with([&](std::set<std::string>& keys) { return keys.contains(key); },
                              OnPoison::fail());
  return found && *found;
}

void ReasoningSkipSet::add(std::string key) {
  (void)keys_.try_with([&](std::set<std::string>& keys) { keys.insert(std::move(key)); },
                       OnPoison::fail());
}

ReasoningSkipSet& reasoning_skip_set() {
  // NOTE: one per process by design, never destroyed: an abandoned request may still finish.
  static ReasoningSkipSet* const set = new ReasoningSkipSet();
  return *set;
}

// The base is trimmed as it is for the request's URL, so a base saved with and without a final
// slash shares one entry.
std::string reasoning_skip_key(const PostProcessProvider& provider, std::string_view model) {
  return fmt::format("{}|{}", trim_trailing_slashes(provider.base_url), model);
}

ProviderAnswer send_chat_completion(const std::string& api_key, const std::string& user_content,
                                    const std::optional<std::string>& system_prompt,
                                    const std::optional<nlohmann::json>& json_schema,
                                    const PostProcessProvider& provider, const std::string& model,
                                    bool disable_reasoning, const ProviderCall& call) {
  const std::string base(trim_trailing_slashes(provider.base_url));
  const std::string url = base + "/chat/completions";
  NORU_DEBUG(kLlmClientTarget, "Sending chat completion request to: {}", url_for_log(url));
  auto client = build_provider_client(provider, api_key, call);
  if (!client) return tl::unexpected(provider_error(std::move(client.error())));

  ChatCompletionRequest body{.model = model, .messages = {}, .stream = false};
  if (system_prompt) body.messages.push_back({"system", *system_prompt});
  body.messages.push_back({"user", user_content});
  if (json_schema)
    body.response_format = ResponseFormat{
        .type = "json_schema",
        .json_schema = {.name = "transcription_output", .strict = true, .schema = *json_schema}};
  const std::string key = reasoning_skip_key(provider, model);
  // Exactly one of the three members is set. The DeepSeek host is tested first and so wins over
  // the provider's id; any provider not recognised gets `reasoning_effort`.
  if (disable_reasoning && !reasoning_skip_set().contains(key)) {
    if (unicode::to_lower(provider.base_url).find(kDeepSeekHost) != std::string::npos)
      body.thinking = nlohmann::json{{"type", "disabled"}};
    else if (provider.id == "openrouter")
      body.reasoning = ReasoningSettings{.effort = "none", .exclude = true};
    else body.reasoning_effort = "none";
  }

  // Both tries go through this lambda, so the retry has the same URL, headers and stop token and
  // differs only in the body.
  auto send = [&](const ChatCompletionRequest& request) {
    return start_http_request(*client->client, http::Method::Post, url)
        .headers(client->headers)
        .json(to_json_body(request))
        .send(call.stop);
  };
  auto response = send(body);
  if (!response)
    return tl::unexpected(
        provider_error(format_http_error("HTTP request failed", response.error())));
  NORU_DEBUG(kLlmClientTarget, "Chat completion response received with status {} over {} from {}",
             response->status_text(), response->version, url_for_log(response->url));

  // Without a reasoning member in the body, a 400 or 422 has some other cause, and the same
  // request would just fail again.
  if ((response->status == 400 || response->status == 422) && has_reasoning_member(body)) {
    // The rejection's body stays out of the log: providers echo the request in it.
    auto rejection = response->text();
    const std::string reason =
        rejection
            ? fmt::format("response body of {} bytes not logged", rejection->size())
            : format_http_error("Failed to read reasoning rejection response", rejection.error());
    NORU_INFO(kLlmClientTarget,
              "Endpoint rejected request with reasoning disabled (status {}): {}. Retrying "
              "without reasoning fields",
              response->status_text(), reason);
    // All three are cleared, whichever was set, leaving the body as it would be with
    // `disable_reasoning` false.
    body.reasoning_effort.reset();
    body.reasoning.reset();
    body.thinking.reset();
    // The retry's answer replaces the first, so the checks below judge the retry alone. A second
    // 400 ends as an API error, not as another retry.
    response = send(body);
    if (!response)
      return tl::unexpected(
          provider_error(format_http_error("HTTP retry failed", response.error())));
    NORU_DEBUG(kLlmClientTarget,
               "Chat completion retry response received with status {} over {} from {}",
               response->status_text(), response->version, url_for_log(response->url));
    if (response->is_success()) {
      NORU_INFO(kLlmClientTarget,
                "Retry without reasoning fields succeeded; '{}' (model '{}') will skip them from "
                "now on",
                url_for_log(base), model);
      // Only a success proves that the reasoning member was the cause. After a failed retry
      // nothing is stored, and the next call tries the member again.
      reasoning_skip_set().add(key);
    }
  }

  if (!response->is_success()) return tl::unexpected(api_status_error(*response));
  auto reply = read_reply(*response, read_chat_completion_response);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  // A reply without choices is a success with no content, not an error; the caller has to handle
  // the empty optional.
  if (reply->choices.empty()) return std::optional<std::string>();
  const ChatChoice& first = reply->choices.front();
  // A cut-off answer is reported as an error even though it has content, so that partial text is
  // not taken for the whole.
  if (first.finish_reason == "length")
    return tl::unexpected(
        provider_error("Response was truncated at the provider's output token limit"));
  return first.message.content;
}

std::string_view strip_think_block(std::string_view text) {
  constexpr std::string_view kOpen = "<think>";
  constexpr std::string_view kClose = "</think>";
  // The trimmed view serves only to find the tag. For " <think>a</think> b" the result is "b", but
  // without a block, or with one never closed, `text` returns with its leading white space.
  const std::string_view t = trim_leading_white_space(text);
  if (!t.starts_with(kOpen)) return text;
  const std::string_view rest = t.substr(kOpen.size());
  const std::size_t end = rest.find(kClose);
  if (end == std::string_view::npos) return text;
  return trim_leading_white_space(rest.substr(end + kClose.size()));
}

std::string remove_invisible_characters(std::string_view text) {
  // U+200B, U+200C, U+200D and U+FEFF. Their first bytes are lead bytes, so a match never
  // starts inside another character.
  constexpr std::string_view kInvisible[] = {"\xE2\x80\x8B", "\xE2\x80\x8C", "\xE2\x80\x8D",
                                             "\xEF\xBB\xBF"};
  std::string out;
  out.reserve(text.size());
  while (!text.empty()) {
    bool dropped = false;
    // One match is dropped per turn of the outer loop, which then starts over, so several in a row
    // all go. Other bytes are copied one at a time, invalid UTF-8 included: the five bytes
    // "a\xE2\x80\x8Bb" become "ab".
    for (std::string_view invisible : kInvisible) {
      if (text.starts_with(invisible)) {
        text.remove_prefix(invisible.size());
        dropped = true;
        break;
      }
    }
    if (!dropped) {
      out += text.front();
      text.remove_prefix(1);
    }
  }
  return out;
}

}  // namespace noru
