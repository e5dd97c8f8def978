#pragma once
// Errors as values: every fallible call in Noru returns a Result<T>.

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <tl/expected.hpp>

namespace noru {

enum class ErrorKind {
  InvalidInput,   // the caller's input is wrong; retrying the same input fails again
  NotFound,       // a named thing (file, model, window, state) does not exist
  AlreadyExists,  // a thing that must be new is there already (a file never replaced)
  Io,             // the file system, a pipe or a socket failed
  Protocol,       // a peer sent something we cannot read
  Unavailable,    // a resource is busy or missing for now: a retry may work
  Cancelled,      // the caller or the user asked to stop
  Internal,       // a broken invariant of our own
};

std::string_view kind_name(ErrorKind kind);

// `message` is the one-line display form; `causes` are the messages of the errors that led
// to it, outermost first (core/format writes the error with its causes).
struct Error {
  ErrorKind kind = ErrorKind::Internal;
  std::string message;  // the exact text where one is given; it may reach the UI
  std::vector<std::string> causes;

  // The same error seen from a caller: `context` becomes the message, the old one a cause.
  Error wrapped(std::string context) const&;
  Error wrapped(std::string context) &&;

  friend bool operator==(const Error&, const Error&) = default;
};

// How os_error_text writes an error number: with it in brackets after the OS's words, or the
// words alone where a message has always shown only those.
enum class OsErrorForm { WithNumber, WordsOnly };

// An OS error number (errno) as text: "Resource temporarily unavailable (os error 11)", or
// "Resource temporarily unavailable" in the WordsOnly form.
std::string os_error_text(int code, OsErrorForm form = OsErrorForm::WithNumber);

template <class T>
using Result = tl::expected<T, Error>;
using Status = Result<void>;

inline tl::unexpected<Error> fail(ErrorKind kind, std::string message) {
  return tl::unexpected(Error{kind, std::move(message)});
}

template <class... Args>
tl::unexpected<Error> fail(ErrorKind kind, fmt::format_string<Args...> format, Args&&... args) {
  return tl::unexpected(Error{kind, fmt::format(format, std::forward<Args>(args)...)});
}

namespace detail {
// The value NORU_TRY gives: moved out of a temporary, copied from a named result, nothing for
// a Status.
template <class R>
auto try_value(R&& result) -> typename std::remove_cvref_t<R>::value_type {
  if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>)
    return *std::forward<R>(result);
}
}  // namespace detail

}  // namespace noru

// NORU_TRY(expr): the value of the `tl::expected` that `expr` gives, or else return its error
// from the enclosing function, so that a function reads as its steps. For a `Status` it is a
// statement. A GNU statement expression: g++, clang and MinGW-w64 accept it under our flags.
#define NORU_TRY(...)                                                                              \
  ({                                                                                               \
    auto&& noru_try_result_ = (__VA_ARGS__);                                                       \
    if (!noru_try_result_)                                                                         \
      return ::tl::unexpected(std::forward<decltype(noru_try_result_)>(noru_try_result_).error()); \
    ::noru::detail::try_value(std::forward<decltype(noru_try_result_)>(noru_try_result_));         \
  })
