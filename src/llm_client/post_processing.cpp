/*
 * Turns a transcript and a settings snapshot into one outcome: nothing to process, failed, or
 * cleaned text. The selection is checked first, so an incomplete one ends before any request. A
 * provider with structured output is then asked for a JSON object, and only a failed call there
 * leads on to the plain request, where the transcript is placed inside the prompt. Both paths
 * remove think blocks and invisible characters from the text they return. No state is kept between
 * calls.
 */
#include "llm_client/post_processing.h"

#include <fmt/format.h>

#include "core/json/json.h"
#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "llm_client/records.h"

namespace noru {

namespace {

constexpr std::string_view kPlaceholder = "${output}";

bool is_blank(std::string_view text) { return unicode::trim_white_space(text).empty(); }

// Goes left to right and cuts the handled part off the view, so inserted text is not searched
// again: a transcript that itself contains "${output}" stays as spoken. With "x" for the
// placeholder, "a${output}b" becomes "axb". `what` must not be empty, since an empty match at 0
// would never advance.
std::string replace_all(std::string_view text, std::string_view what, std::string_view with) {
  std::string out;
  for (std::size_t at = text.find(what); at != std::string_view::npos; at = text.find(what)) {
    out += text.substr(0, at);
    out += with;
    text.remove_prefix(at + what.size());
  }
  out += text;
  return out;
}

// The first match wins if an id occurs twice. The pointer refers into `items`, so it holds only
// while that vector is alive and unchanged.
template <class T>
const T* find_by_id(const std::vector<T>& items, std::string_view id) {
  for (const T& item : items)
    if (item.id == id) return &item;
  return nullptr;
}

// A missing entry and an empty one look the same to the caller, which tests the model for
// blankness and lets an empty key through.
std::string value_or_empty(const std::map<std::string, std::string>& map, const std::string& key) {
  auto it = map.find(key);
  return it == map.end() ? std::string() : it->second;
}

// The values both attempts share, gathered once so that the fallback runs with the same provider,
// model, prompt and key as the structured attempt.
struct Selection {
  PostProcessProvider provider;
  std::string model;
  std::string prompt;
  std::string api_key;
  bool disable_reasoning = false;
};

// The structured attempt; none when it failed in a way that leaves the plain request to try.
std::optional<PostProcessOutcome> structured_attempt(const Selection& s,
                                                     const std::string& transcript,
                                                     const ProviderCall& call) {
  NORU_DEBUG(kPostProcessTarget, "Using structured outputs for provider '{}'", s.provider.id);
  // The transcript travels as an argument of its own here, so the placeholder has nothing to stand
  // for and is taken out.
  const std::string system_prompt = strip_output_placeholder(s.prompt);
  // Ends with Failed rather than an empty optional, which keeps the caller from trying a plain
  // request for this provider.
  if (s.provider.id == "apple_intelligence") {
    NORU_DEBUG(kPostProcessTarget, "Apple Intelligence provider selected on unsupported platform");
    return PostProcessOutcome::failed();
  }
  ProviderAnswer answer =
      send_chat_completion(s.api_key, transcript, system_prompt, transcription_schema(), s.provider,
                           s.model, s.disable_reasoning, call);
  // The only exit that lets the plain request run. From here on an answer has arrived, and
  // whatever it holds settles the outcome.
  if (!answer) {
    NORU_WARN(kPostProcessTarget,
              "Structured output failed for provider '{}': {}. Falling back to legacy mode.",
              s.provider.id, answer.error().log_text);
    return std::nullopt;
  }
  // Two layers: the outer one tells whether the call succeeded, the inner one whether the answer
  // had content. No content is final and isn't retried.
  if (!*answer) {
    NORU_ERROR(kPostProcessTarget, "LLM API response has no content");
    return PostProcessOutcome::failed();
  }
  // The think block has to go before parsing, because text around the JSON object would make the
  // parse fail.
  const std::string_view stripped = strip_think_block(**answer);
  auto parsed = json::parse(stripped);
  if (!parsed) {
    // The parser's message may quote the answer: only that it is no JSON goes to the log.
    NORU_ERROR(kPostProcessTarget,
               "Failed to parse structured output JSON: {}. Returning raw content.",
               "the answer is not valid JSON");
    // An answer that is not JSON still counts as Processed: a model that ignored the schema has
    // probably replied with the text itself.
    return PostProcessOutcome::processed(remove_invisible_characters(stripped));
  }
  // Both the shape and the member type are checked before get_ref, which throws on a mismatch. An
  // array, or an object such as {"transcription": 5}, drops to the end and is returned as its raw
  // JSON text.
  if (parsed->is_object()) {
    auto member = parsed->find("transcription");
    if (member != parsed->end() && member->is_string()) {
      std::string text = remove_invisible_characters(member->get_ref<const std::string&>());
      NORU_DEBUG(kPostProcessTarget,
                 "Structured output post-processing succeeded for provider '{}'. Output length: "
                 "{} chars",
                 s.provider.id, text.size());
      return PostProcessOutcome::processed(std::move(text));
    }
  }
  NORU_ERROR(kPostProcessTarget, "Structured output response missing 'transcription' field");
  return PostProcessOutcome::processed(remove_invisible_characters(stripped));
}

PostProcessOutcome plain_request(const Selection& s, const std::string& transcript,
                                 const ProviderCall& call) {
  // The transcript becomes part of the single user message, at each place where the prompt has the
  // placeholder.
  const std::string user = replace_all(s.prompt, kPlaceholder, transcript);
  NORU_DEBUG(kPostProcessTarget, "Processed prompt length: {} chars", user.size());
  // The API format picks the endpoint. On the chat side the two nullopt arguments leave out the
  // system prompt and the schema, which is what sets this call apart from the structured attempt.
  ProviderAnswer answer =
      s.provider.api_format == PostProcessApiFormat::Anthropic
          ? send_messages_request(s.provider, s.api_key, s.model, user, call)
          : send_chat_completion(s.api_key, user, std::nullopt, std::nullopt, s.provider, s.model,
                                 s.disable_reasoning, call);
  if (!answer) {
    NORU_ERROR(kPostProcessTarget,
               "LLM post-processing failed for provider '{}': {}. Falling back to original "
               "transcription.",
               s.provider.id, answer.error().log_text);
    // Failed carries no text, so the caller has to keep the transcript it already holds.
    return PostProcessOutcome::failed();
  }
  if (!*answer) {
    NORU_ERROR(kPostProcessTarget, "LLM API response has no content");
    return PostProcessOutcome::failed();
  }
  std::string text = remove_invisible_characters(strip_think_block(**answer));
  NORU_DEBUG(kPostProcessTarget,
             "LLM post-processing succeeded for provider '{}'. Output length: {} chars",
             s.provider.id, text.size());
  return PostProcessOutcome::processed(std::move(text));
}

}  // namespace

std::string strip_output_placeholder(std::string_view prompt) {
  // Trimming comes after the removal so that blanks next to the placeholder go too: "Fix this:
  // ${output}" gives "Fix this:". A prompt made of the placeholder alone gives an empty string.
  return std::string(unicode::trim_white_space(replace_all(prompt, kPlaceholder, "")));
}

// The member name must match the one structured_attempt looks up, or good answers would be
// returned as raw JSON. Listing it as required and refusing additional properties leaves a
// conforming answer exactly one shape.
nlohmann::json transcription_schema() {
  nlohmann::json transcription{{"type", "string"},
                               {"description", "The cleaned and processed transcription text"}};
  nlohmann::json schema = nlohmann::json::object();
  schema["type"] = "object";
  schema["properties"] = nlohmann::json{{"transcription", std::move(transcription)}};
  schema["required"] = nlohmann::json::array({"transcription"});
  schema["additionalProperties"] = false;
  return schema;
}

PostProcessOutcome post_process_transcription(const AppSettings& settings,
                                              const std::string& transcript,
                                              const ProviderCall& call) {
  // Tested before the settings, so a blank transcript gives NothingToProcess even when no provider
  // or model is configured.
  if (is_blank(transcript)) {
    NORU_DEBUG(kPostProcessTarget, "Post-processing skipped because the transcription is empty");
    return PostProcessOutcome::nothing_to_process();
  }
  const PostProcessProvider* provider =
      find_by_id(settings.post_process_providers, settings.post_process_provider_id);
  if (provider == nullptr) {
    NORU_DEBUG(kPostProcessTarget, "Post-processing enabled but no provider is selected");
    return PostProcessOutcome::failed();
  }
  Selection s{.provider = *provider};
  s.model = value_or_empty(settings.post_process_models, provider->id);
  // The model is stored per provider id, so switching providers can lead here although another
  // provider has a model.
  if (is_blank(s.model)) {
    NORU_DEBUG(kPostProcessTarget,
               "Post-processing skipped because provider '{}' has no model configured",
               provider->id);
    return PostProcessOutcome::failed();
  }
  // Must precede the lookup below, which dereferences the optional.
  if (!settings.post_process_selected_prompt_id) {
    NORU_DEBUG(kPostProcessTarget, "Post-processing skipped because no prompt is selected");
    return PostProcessOutcome::failed();
  }
  const LLMPrompt* prompt =
      find_by_id(settings.post_process_prompts, *settings.post_process_selected_prompt_id);
  if (prompt == nullptr) {
    NORU_DEBUG(kPostProcessTarget, "Post-processing skipped because prompt '{}' was not found",
               *settings.post_process_selected_prompt_id);
    return PostProcessOutcome::failed();
  }
  // Only the stored prompt is tested, so one that holds just the placeholder passes and sends the
  // bare transcript in the plain request.
  if (is_blank(prompt->prompt)) {
    NORU_DEBUG(kPostProcessTarget, "Post-processing skipped because the selected prompt is empty");
    return PostProcessOutcome::failed();
  }
  s.prompt = prompt->prompt;
  NORU_DEBUG(kPostProcessTarget, "Starting LLM post-processing with provider '{}' (model: {})",
             provider->id, s.model);
  // A missing key does not stop the run: with an empty one the client is built without the
  // authentication headers, which suits servers that need none.
  s.api_key = value_or_empty(settings.post_process_api_keys, provider->id);
  // Matched by provider id, so other providers get false and their requests carry no wish to turn
  // reasoning off.
  s.disable_reasoning = provider->id == "openrouter" || provider->id == "custom";

  // An outcome is returned even when it is Failed; only an empty optional continues to the plain
  // request. One run therefore makes at most two provider calls.
  if (provider->supports_structured_output)
    if (auto outcome = structured_attempt(s, transcript, call)) return std::move(*outcome);
  return plain_request(s, transcript, call);
}

ProviderAnswer send_messages_request(const PostProcessProvider& provider,
                                     const std::string& api_key, const std::string& model,
                                     const std::string& user_message, const ProviderCall& call) {
  const std::string url = fmt::format("{}/messages", trim_trailing_slashes(provider.base_url));
  NORU_DEBUG(kLlmClientTarget, "Sending Anthropic Messages request to: {}", url_for_log(url));
  const AnthropicMessagesRequest body{
      .model = model, .max_tokens = kMessagesMaxTokens, .messages = {{"user", user_message}}};
  auto client = build_provider_client(provider, api_key, call);
  // A key that is no valid header value ends here, before anything is sent.
  if (!client) return tl::unexpected(provider_error(std::move(client.error())));
  // No limit for the whole request is set here, unlike for the model list; `call.stop` is the
  // caller's means to abandon a long answer.
  auto response = start_http_request(*client->client, http::Method::Post, url)
                      .headers(client->headers)
                      .json(to_json_body(body))
                      .send(call.stop);
  if (!response)
    return tl::unexpected(
        provider_error(format_http_error("HTTP request failed", response.error())));
  NORU_DEBUG(kLlmClientTarget,
             "Anthropic Messages response received with status {} over {} from {}",
             response->status_text(), response->version, url_for_log(response->url));
  // The status is checked before the body is read as a reply, since an error body need not have
  // the reply's shape.
  if (!response->is_success()) return tl::unexpected(api_status_error(*response));
  auto reply = read_reply(*response, read_anthropic_messages_response);
  if (!reply) return tl::unexpected(std::move(reply.error()));
  // A cut-off reply is refused although it has text, because a partial text would otherwise pass
  // for the whole transcript. An absent stop_reason compares unequal and goes on.
  if (reply->stop_reason == "max_tokens")
    return tl::unexpected(provider_error(
        fmt::format("Response was truncated at the {} token limit", kMessagesMaxTokens)));
  // Blocks are joined without a separator, so "Hel" and "lo" give "Hello"; get_if is null for the
  // other block types, which are skipped.
  std::string joined;
  for (const AnthropicContentBlock& block : reply->content)
    if (const auto* text = std::get_if<AnthropicContentBlock::Text>(&block.value))
      joined += text->text;
  // A success without content, not an error: plain_request logs it separately from a failed call.
  if (joined.empty()) return std::optional<std::string>();
  return joined;
}

}  // namespace noru
