#pragma once
// The records a model download is described and reported by: what its caller fixes for its
// progress reports, the progress payload, what a transfer tells its callback, the mirror
// candidates, what a catalog file must be and the hub request.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/format/record.h"

namespace noru {

// How a download ended when it did not fail: the file is there, or the token stopped it.
enum class DownloadOutcome { Complete, Cancelled };

// Fixed by the caller for every report of one download, which may span several files.
struct DownloadProgressContext {
  std::optional<std::uint64_t> expected_total;  // when set, the reported total
  std::string model_id;                         // the `model_id` of every event
  std::uint64_t base_bytes = 0;                 // bytes of earlier files, added to every count
};

// The payload of "model-download-progress".
struct DownloadProgress {
  std::string model_id;
  std::uint64_t downloaded = 0;         // base bytes included
  std::uint64_t total = 0;              // never less than `downloaded`
  double percentage = 0;                // 0 when `total` is 0
  std::optional<double> bytes_per_sec;  // written as null when absent or not finite

  friend bool operator==(const DownloadProgress&, const DownloadProgress&) = default;
};

constexpr auto describe(const DownloadProgress*) {
  using P = DownloadProgress;
  return format::record("DownloadProgress", format::field("model_id", &P::model_id),
                        format::field("downloaded", &P::downloaded),
                        format::field("total", &P::total),
                        format::field("percentage", &P::percentage),
                        format::field("bytes_per_sec", &P::bytes_per_sec));
}

// What a direct transfer reports to its callback, from the thread that runs it.
struct DownloadEvent {
  enum class Kind { Progress, VerificationStarted, VerificationCompleted };
  Kind kind = Kind::Progress;
  // Progress only: the file's own counts, before the context's adjustment.
  std::uint64_t downloaded = 0;
  std::uint64_t total = 0;  // 0 when unknown
  std::optional<double> bytes_per_sec;

  static DownloadEvent progress(std::uint64_t downloaded, std::uint64_t total,
                                std::optional<double> bytes_per_sec) {
    return {Kind::Progress, downloaded, total, bytes_per_sec};
  }
  static DownloadEvent verification_started() { return {Kind::VerificationStarted}; }
  static DownloadEvent verification_completed() { return {Kind::VerificationCompleted}; }
};

using DownloadCallback = std::function<void(const DownloadEvent&)>;

// What a catalog file must be once downloaded.
struct ExpectedFile {
  std::string sha256;  // lower-case hexadecimal
  std::uint64_t size = 0;

  friend bool operator==(const ExpectedFile&, const ExpectedFile&) = default;
};

// One copy of a file on the maker's download mirror.
struct MirrorSource {
  std::string url;
  std::string sha256;  // lower-case hexadecimal
  std::uint64_t size = 0;

  friend bool operator==(const MirrorSource&, const MirrorSource&) = default;
};

// One file to fetch from the hub, with the mirrors to fall back to in order.
struct HubDownloadRequest {
  DownloadProgressContext progress;
  std::vector<MirrorSource> mirrors;
  std::string label;  // for log lines only: "the language detector"
  std::string repo_id;
  std::string revision;
  std::string filename;
  // A catalog file's; none: the hub's tag decides.
  std::optional<ExpectedFile> expected = std::nullopt;
};

}  // namespace noru
