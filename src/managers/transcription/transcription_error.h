#pragma once
// How a transcription or a model load ends when it gives no result is an Error: kind
// Cancelled (the engine's `transcription_cancelled()`, "transcription was cancelled"), or a
// failure with the engine's message. The dictation tells a cancellation from a failure by the
// kind.

#include <string>

#include "core/error/error.h"

namespace noru::transcription {

// Names the outcome: `Failed("the message")`, or `Cancelled`.
std::string diagnostic(const Error& error);

}  // namespace noru::transcription
