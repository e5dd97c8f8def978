#pragma once
// The user's hook program `hooks/transcription` in the application data folder: it gets the
// transcript on its standard input and its output replaces it.

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kTranscriptionHookTarget = "noru_app_lib::transcription_hook";
// For writing the text and waiting for the program to end.
inline constexpr std::chrono::seconds kTranscriptionHookLimit{30};
// More standard output than this fails the hook; standard error beyond it is dropped.
inline constexpr std::size_t kMaxHookOutputBytes = std::size_t{16} << 20;
// How much of the program's standard error a failure shows in the log.
inline constexpr std::size_t kMaxLoggedHookErrorBytes = 4096;

// The hook's output, or `text` unchanged when there is no hook or it fails (logged). A stop
// request kills the hook and answers `text`.
std::string run_transcription_hook(const shell::AppHandle& app, std::string text,
                                   std::stop_token stop = {});
// The same with `limit` on the application's clock in place of kTranscriptionHookLimit.
std::string run_transcription_hook(const shell::AppHandle& app, std::string text,
                                   std::stop_token stop, Clock::duration limit);

// Runs `program` with no arguments, `text` on its standard input, until `deadline` on `clock`:
// its standard output (lossy UTF-8, less one trailing line feed) when it exits with 0. Errors:
// "timed out", "exited with exit code: N: <standard error, trimmed>", the OS's texts, and
// Cancelled when `stop` is requested. The program and what it started are killed whenever it
// has not ended by the answer.
Result<std::string> run_hook_program(const std::filesystem::path& program, std::string_view text,
                                     Clock& clock, Clock::time_point deadline,
                                     std::stop_token stop = {});

}  // namespace noru
