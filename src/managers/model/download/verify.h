#pragma once
// The check of a finished download against its SHA-256 digest, on the blocking pool, with the
// "model-verification-started" and "-completed" signals around it.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "managers/model/download_types.h"
#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kDownloadTarget = "noru_app_lib::managers::model::download";

// True for 64 lower-case hexadecimal digits: the form of a SHA-256 digest here.
bool is_sha256_hex(std::string_view text);

// The file's SHA-256 as 64 lower-case hexadecimal digits, read 65,536 bytes at a time into one
// buffer. An Io error with the system's text when it cannot be opened or read. Any thread.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// What the waiting thread does every two seconds of the application's clock while a check
// runs, so that a long one is not taken for a stall; an error ends the wait.
using KeepAlive = std::function<Status()>;

// Runs `work` as one job of `app`'s blocking pool and blocks the calling thread until it has
// ended, calling `keep_alive` (when set) meanwhile; its error ends the wait, and the job goes
// on with what it owns. The outer error (kind Internal, the panic's text): the pool dropped
// the job unrun, or the job panicked.
Result<Status> run_blocking_job(const shell::AppHandle& app, std::function<Status()> work,
                                const KeepAlive& keep_alive);

// Checks `path` against `expected` (compared byte for byte, so an upper-case digest never
// matches) as one job of the application's blocking pool, and blocks the calling thread (the
// download's own, never a runtime worker) until it ends. No digest: nothing is read. A
// mismatch or a read failure deletes the file. The callback gets VerificationStarted first
// and VerificationCompleted only on success. A token does not stop it.
Status verify_download(const shell::AppHandle& app, const std::optional<std::string>& expected,
                       const std::filesystem::path& path, std::string_view model_id,
                       const DownloadCallback& callback, const KeepAlive& keep_alive = {});

}  // namespace noru
