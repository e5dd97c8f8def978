#include "managers/transcription/transcription_error.h"

#include "core/format/debug.h"

namespace noru::transcription {

std::string TranscriptionError::display() const {
  if (const auto* failed = std::get_if<Failed>(&value)) return failed->message;
  return "transcription was cancelled";
}

std::string TranscriptionError::diagnostic() const {
  if (const auto* failed = std::get_if<Failed>(&value))
    return "Failed(" + format::quoted(failed->message) + ")";
  return "Cancelled";
}

}  // namespace noru::transcription
