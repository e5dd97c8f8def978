#pragma once
// Download progress as the page sees it: the "model-download-progress" payload built from a
// transfer's counts, the transfer rate, the direct transfer's event callback and the sink the
// hub fetch reports into (with the hub watchdog's once-a-second emission).

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/sync/guarded.h"
#include "managers/model/download_types.h"
#include "shell/app_handle.h"

namespace noru {

// The payload for a transfer-side count: `base_bytes` added, the total taken from
// `expected_total` when set and never below the count. Pure.
DownloadProgress make_download_progress(const DownloadProgressContext& context,
                                        std::uint64_t downloaded, std::uint64_t total,
                                        std::optional<double> bytes_per_sec);

// Sends "model-download-progress" to every window; a failed send is dropped.
void emit_progress(const shell::AppHandle& app, const DownloadProgressContext& context,
                   std::uint64_t downloaded, std::uint64_t total,
                   std::optional<double> bytes_per_sec);

// The callback of a direct transfer: progress as above, and the two verification events with
// the context's model id.
DownloadCallback direct_download_callback(shell::AppHandle app, DownloadProgressContext context);

// The rate over about the last five seconds of samples. Use from one thread.
class TransferRateEstimator {
 public:
  // `start_bytes`: the count the transfer began at (bytes already on disk).
  explicit TransferRateEstimator(std::uint64_t start_bytes) : start_bytes_(start_bytes) {}

  // Records `bytes` at `now`; bytes per second once the oldest kept sample is a second old.
  std::optional<double> sample(std::uint64_t bytes, Clock::time_point now);

 private:
  struct Sample {
    Clock::time_point at;
    std::uint64_t bytes;
  };
  std::deque<Sample> samples_;  // oldest first
  std::uint64_t start_bytes_;
};

// One hub attempt's progress, shared by its sink and its watchdog.
struct HubProgressState {
  std::optional<TransferRateEstimator> estimator;  // from the first byte report of a file on
  Clock::time_point last_emission;
  Clock::time_point last_progress;  // the watchdog's stall rule reads it
  std::uint64_t total = 0;          // the current file's size; 0 when unknown
  std::uint64_t downloaded = 0;     // of the current file

  // A state for an attempt that starts at `now`.
  static HubProgressState started_at(Clock::time_point now) {
    HubProgressState state;
    state.last_emission = now;
    state.last_progress = now;
    return state;
  }
};

using SharedHubProgress = std::shared_ptr<Guarded<HubProgressState>>;

// Where the hub fetch reports one file at a time: init, an update per chunk, finish. Times
// come from the application's clock. Safe from any thread; the watchdog emits from its own.
// A state left poisoned fails each call with an Internal error, which ends the caller.
class HubProgressSink {
 public:
  HubProgressSink(shell::AppHandle app, DownloadProgressContext context, SharedHubProgress state)
      : app_(std::move(app)), context_(std::move(context)), state_(std::move(state)) {}

  Status init(std::uint64_t size, std::string_view filename);
  Status update(std::uint64_t bytes);
  Status finish();

  // The watchdog's emission: at most one event, once a second has passed since the last one
  // and bytes have come for this file.
  Status emit_periodic();
  // When the fetch last reported anything.
  Result<Clock::time_point> last_progress() const;

  const DownloadProgressContext& context() const { return context_; }

 private:
  shell::AppHandle app_;
  DownloadProgressContext context_;
  SharedHubProgress state_;
};

}  // namespace noru
