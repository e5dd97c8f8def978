#pragma once
// One file over HTTP(S) into its partial file: a resumption asks only for the bytes that are
// not there yet, the answer is checked against them and against the expected size, the body
// is watched for stalls and reported as progress, and the finished file is checked against
// its SHA-256 digest. The caller gives the file its final name.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/error/error.h"
#include "managers/model/cancellation.h"
#include "managers/model/download_types.h"
#include "shell/app_handle.h"

namespace noru {

// What one call fetches, and where to.
struct ResumableDownload {
  std::string url;
  std::filesystem::path partial_path;
  std::optional<std::uint64_t> expected_size;  // of the complete file
  std::optional<std::string> sha256;           // lower-case hexadecimal, of the complete file
  // Without an expected size: the most the file may have, whatever the server says.
  std::optional<std::uint64_t> size_limit = std::nullopt;
};

// Makes exactly one GET (none when the partial file is already full-size) and never retries.
// Complete: the partial file holds the whole file and passed verification. Cancelled: the
// token stopped it and the partial file is kept for the next call. Blocks the calling thread
// (the download's own, never a runtime worker); progress and verification go to the windows
// as "model-download-progress" and the verification events of `progress.model_id`, which
// also names the download in log lines.
Result<DownloadOutcome> download_resumable(const shell::AppHandle& app,
                                           const DownloadProgressContext& progress,
                                           const ResumableDownload& download,
                                           const CancellationToken& token);

// The same with the events handed to `events`, called on the calling thread.
Result<DownloadOutcome> download_resumable(const shell::AppHandle& app, std::string_view model_id,
                                           const ResumableDownload& download,
                                           const CancellationToken& token,
                                           const DownloadCallback& events);

// The first byte a `Content-Range` value announces ("bytes 100-199/200" → 100); none when the
// value is not visible ASCII, does not begin with "bytes" or has no readable start. Pure.
std::optional<std::uint64_t> content_range_start(std::string_view value);

}  // namespace noru
