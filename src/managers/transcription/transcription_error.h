#pragma once
// How a transcription or a model load ends when it gives no result: `Failed` with the
// engine's message, or `Cancelled`. The dictation tells a cancellation from a failure by it.

#include <string>
#include <utility>
#include <variant>

namespace noru::transcription {

struct TranscriptionError {
  struct Failed {
    std::string message;
    friend bool operator==(const Failed&, const Failed&) = default;
  };
  struct Cancelled {
    friend bool operator==(const Cancelled&, const Cancelled&) = default;
  };
  std::variant<Failed, Cancelled> value;

  static TranscriptionError failed(std::string message) { return {Failed{std::move(message)}}; }
  static TranscriptionError cancelled() { return {Cancelled{}}; }
  bool is_cancelled() const { return std::holds_alternative<Cancelled>(value); }

  // The message for `Failed`, "transcription was cancelled" for `Cancelled`.
  std::string display() const;
  // Names the variant: `Failed("the message")` or `Cancelled`.
  std::string diagnostic() const;

  friend bool operator==(const TranscriptionError&, const TranscriptionError&) = default;
};

}  // namespace noru::transcription
