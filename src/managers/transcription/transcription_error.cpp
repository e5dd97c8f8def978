/*
 * Renders an error as text for diagnostics, quoting a failure's message but leaving out a
 * cancellation's.
 */
#include "managers/transcription/transcription_error.h"

#include "core/format/debug.h"

namespace noru::transcription {

std::string diagnostic(const Error& error) {
  if (error.kind == ErrorKind::Cancelled) return "Cancelled";
  return "Failed(" + format::quoted(error.message) + ")";
}

}  // namespace noru::transcription
