/*
 * Carries engine messages into the application log: a message is dropped if its level is unknown
 * or disabled, and only then decoded, trimmed and written, so filtered messages cost no decoding.
 */
#include "kelvano_binding/logging.h"

#include <string>

#include "core/utf/utf.h"

namespace kelvano_binding {

std::optional<noru::log::Level> log_level_of(std::uint32_t engine_level) {
  using noru::log::Level;
  switch (engine_level) {
    case 1:
    case 5: return Level::Info;
    case 2: return Level::Warn;
    case 3: return Level::Error;
    case 4: return Level::Debug;
    default: return std::nullopt;
  }
}

void log_bridge(std::uint32_t level, const char* text, void* /*user_data*/) {
  if (text == nullptr) return;
  const auto to = log_level_of(level);
  if (!to || !noru::log::enabled(*to)) return;
  // Called from C on an engine thread: nothing may unwind out of here.
  try {
    // Only line feeds at the end go: "a\nb\n\n" keeps its inner one.
    std::string message = noru::utf::decode_lossy(text);
    while (!message.empty() && message.back() == '\n') message.pop_back();
    noru::log::write(*to, kLogTarget, message);
  } catch (...) {
  }
}

}  // namespace kelvano_binding
