#pragma once
// The border where an exception from code we call stops: thread bodies, tasks, listeners.

#include <exception>
#include <optional>
#include <string>
#include <utility>

namespace noru {

// Runs `f`; when an exception escapes it, returns its text ("unknown exception" for one
// that is not a std::exception) instead of letting it through.
template <class F>
std::optional<std::string> catch_panic(F&& f) noexcept {
  try {
    std::forward<F>(f)();
    return std::nullopt;
  } catch (const std::exception& e) {
    return std::string(e.what());
  } catch (...) {
    return std::string("unknown exception");
  }
}

}  // namespace noru
