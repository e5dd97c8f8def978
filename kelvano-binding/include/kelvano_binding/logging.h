#pragma once
// The bridge from the engine's log messages to our log, under the target "kelvano_binding".
// The engine may call it on any of its threads at any time.

#include <cstdint>
#include <optional>

#include "core/log/log.h"

namespace kelvano_binding {

inline constexpr std::string_view kLogTarget = "kelvano_binding";

// Engine level 1 info, 2 warn, 3 error, 4 debug, 5 (a continuation) info; others: dropped.
std::optional<noru::log::Level> log_level_of(std::uint32_t engine_level);

// The engine's log callback (kelvano_log_set): a null text is ignored; the text is decoded
// as UTF-8 with invalid sequences replaced and its trailing line feeds removed. Never throws.
void log_bridge(std::uint32_t level, const char* text, void* user_data);

}  // namespace kelvano_binding
