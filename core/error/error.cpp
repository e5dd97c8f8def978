#include "core/error/error.h"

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
  return Error(*this).wrapped(std::move(context));
}

Error Error::wrapped(std::string context) && {
  causes.insert(causes.begin(), std::move(message));
  message = std::move(context);
  return std::move(*this);
}

}  // namespace noru
