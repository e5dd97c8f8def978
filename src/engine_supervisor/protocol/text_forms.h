#pragma once
// One-line text forms of the replies and what they hold, for log lines and error texts such as
// "unexpected transcription worker response: {}". Records read "Name { a: 1, b: \"x\" }" with
// every member in declaration order; unit variants by name; one-value variants "Name(v)";
// optionals Some(v) / None; lists [a, b]; floats in their shortest round-trip form with ".0" on
// whole values, in exponent form below 1e-4 or from 1e16 on ("5e-5"), NaN as NaN.
//
// NOTE: transcript text never appears here. Every non-empty text the engine recognised (a
// transcript's `text` and `raw_text`, segment, word and token texts, stream texts) shows as
// "[REDACTED]", an empty one as "". Pure functions, safe from any thread.

#include <string>

#include "engine_supervisor/protocol/records.h"
#include "kelvano_binding/error.h"

namespace noru::engine_supervisor::protocol {

std::string text_form(const Response& response);
std::string text_form(const LoadedInfo& info);
std::string text_form(const Capabilities& capabilities);
std::string text_form(const DeviceInfo& device);
std::string text_form(DeviceType type);
std::string text_form(const Transcript& transcript);
std::string text_form(TimestampKind kind);
std::string text_form(const Segment& segment);
std::string text_form(const SpeakerSegment& segment);
std::string text_form(const Word& word);
std::string text_form(const Token& token);
std::string text_form(const Timings& timings);
std::string text_form(const StreamUpdate& update);
std::string text_form(const StreamText& text);
// The binding's error in detail: `Backend("run: ...")` with the message alone (no display
// prefix); Aborted, OutputTruncated and OutputRepetition as records with `message` and
// `partial`; `Nul(NulError(3, [104, 105, 0]))` with the position and the text's bytes.
std::string text_form(const kelvano_binding::EngineError& error);

// A float as the forms show it: "2.0", "0.1", "5e-5", "1e16", "NaN", "-inf".
std::string float_text(float value);

}  // namespace noru::engine_supervisor::protocol
