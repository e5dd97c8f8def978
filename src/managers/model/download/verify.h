#pragma once
// The check of a finished download against its SHA-256 digest, on the blocking pool, with the
// "model-verification-started" and "-completed" signals around it.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "managers/model/download_types.h"
#include "shell/app.h"

namespace noru {

inline constexpr const char* kDownloadTarget = "noru_app_lib::managers::model::download";

// The file's SHA-256 as 64 lower-case hexadecimal digits, read 65,536 bytes at a time into one
// buffer. An Io error with the system's text when it cannot be opened or read. Any thread.
Result<std::string> sha256_file_hex(const std::filesystem::path& path);

// Checks `path` against `expected` (compared byte for byte, so an upper-case digest never
// matches) as one job of the application's blocking pool, and blocks the calling thread (the
// download's own, never a runtime worker) until it ends. No digest: nothing is read. A
// mismatch or a read failure deletes the file. The callback gets VerificationStarted first
// and VerificationCompleted only on success. A token does not stop it.
Status verify_download(const shell::AppHandle& app, const std::optional<std::string>& expected,
                       const std::filesystem::path& path, std::string_view model_id,
                       const DownloadCallback& callback);

}  // namespace noru
