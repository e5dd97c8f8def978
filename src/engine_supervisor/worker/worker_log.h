#pragma once
// The worker's log: every record as lines on standard error that the supervisor tells apart
// from raw engine output by their leading 0x01 byte:
//
//   0x01 LEVEL \t target \t message-line \n
//
// Safe from any thread, the engine's included.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/log/log.h"

namespace noru::engine_supervisor::worker {

inline constexpr std::string_view kWorkerLogTarget = "noru_app_lib::engine_supervisor::worker";

// The filter value (0 off ... 5 trace) named by NORU_TRANSCRIBE_WORKER_LOG, compared without
// regard to ASCII case; absent or unknown: info (3).
std::uint8_t worker_log_level(std::optional<std::string_view> value);

// The record's lines: one per line of the message (a CR before an LF dropped, no empty line
// after a final LF); nothing for an empty message.
std::string worker_log_lines(log::Level level, std::string_view target, std::string_view message);

// Installs the worker's standard-error sink at `level`; at 0 nothing is installed, so every
// record is dropped.
void install_worker_log(std::uint8_t level);

}  // namespace noru::engine_supervisor::worker
