/*
 * Gives errors their text: a name for each kind, layers of context, and the system's words for an
 * error code. Wrapping makes the new context the message and puts the old message first among the
 * causes, so these run from the outermost to the root.
 */
#include "core/error/error.h"

#include <cstring>

namespace noru {

std::string_view kind_name(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::InvalidInput: return "invalid input";
    case ErrorKind::NotFound: return "not found";
    case ErrorKind::AlreadyExists: return "already exists";
    case ErrorKind::Io: return "i/o";
    case ErrorKind::Protocol: return "protocol";
    case ErrorKind::Unavailable: return "unavailable";
    case ErrorKind::Cancelled: return "cancelled";
    case ErrorKind::Internal: return "internal";
  }
  return "internal";
}

Error Error::wrapped(std::string context) const& {
  // Works on a copy, so the error it is called on stays as it was.
  return Error(*this).wrapped(std::move(context));
}

Error Error::wrapped(std::string context) && {
  // The old message must move into the causes before the next line overwrites it.
  causes.insert(causes.begin(), std::move(message));
  message = std::move(context);
  return std::move(*this);
}

std::string os_error_text(int code, OsErrorForm form) {
  char buffer[256] = {};
#ifdef _WIN32
  const char* words = strerror_s(buffer, sizeof buffer, code) == 0 ? buffer : "Unknown error";
#else
  // This form may return a fixed string and leave the buffer untouched, so only the returned
  // pointer is used.
  const char* words = strerror_r(code, buffer, sizeof buffer);  // the GNU form
#endif
  if (form == OsErrorForm::WordsOnly) return words;
  return fmt::format("{} (os error {})", words, code);
}

}  // namespace noru
