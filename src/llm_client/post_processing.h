#pragma once
// The language-model post-processing of a finished transcript: the provider, model, key and
// prompt picked from a settings snapshot, a structured attempt where the provider supports it,
// else (or after its failure) a plain request, and the cleaned answer. No side effects but log
// records (targets noru_app_lib::actions, and noru_app_lib::llm_client for the messages
// request) and HTTP requests. Safe from any thread.

#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "llm_client/chat_completion.h"
#include "llm_client/http_client.h"
#include "settings/settings.h"

namespace noru {

// The post-processing flow logs as the actions do.
inline constexpr const char* kPostProcessTarget = "noru_app_lib::actions";
inline constexpr std::uint32_t kMessagesMaxTokens = 4096;

// What post-processing made of a transcript.
struct PostProcessOutcome {
  enum class Kind {
    NothingToProcess,  // the transcript is blank; no provider was asked
    Failed,            // wanted, but no text came of it
    Processed,         // `text` is the cleaned answer
  };
  Kind kind = Kind::Failed;
  std::string text;

  static PostProcessOutcome nothing_to_process() { return {Kind::NothingToProcess, {}}; }
  static PostProcessOutcome failed() { return {Kind::Failed, {}}; }
  static PostProcessOutcome processed(std::string text) {
    return {Kind::Processed, std::move(text)};
  }
  friend bool operator==(const PostProcessOutcome&, const PostProcessOutcome&) = default;
};

// Rewrites `transcript` with the selected provider, model and prompt of `settings`. Blocks
// until the provider answered or `call.stop` abandoned the request (then Failed).
PostProcessOutcome post_process_transcription(const AppSettings& settings,
                                              const std::string& transcript,
                                              const ProviderCall& call = {});

// `prompt` without any "${output}", trimmed: the system prompt of the structured attempt.
std::string strip_output_placeholder(std::string_view prompt);
// The schema of the structured attempt: an object with one string member "transcription".
nlohmann::json transcription_schema();

// POST {base}/messages with one user message and max_tokens 4096; the answer is the text of
// its text blocks joined, none when that is empty.
ProviderAnswer send_messages_request(const PostProcessProvider& provider,
                                     const std::string& api_key, const std::string& model,
                                     const std::string& user_message,
                                     const ProviderCall& call = {});

}  // namespace noru
