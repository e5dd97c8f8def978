/*
 * Turns the byte counts of a model download into progress events. A direct transfer feeds its
 * events through a callback, which sends each one on with the rate it came with. A hub fetch
 * reports into the sink, whose calls share one locked state: init clears it for a file, the first
 * update sets the starting count and later updates add to it. The sink estimates the rate itself
 * and limits how often events go out; emit_periodic reports a fetch that has gone quiet.
 */
#include "managers/model/progress.h"

#include <algorithm>
#include <chrono>
#include <string>

#include "core/json/json.h"
#include "shell/emitter.h"

namespace noru {
namespace {

using std::chrono::seconds;

constexpr std::string_view kProgressEvent = "model-download-progress";
constexpr std::string_view kVerificationStarted = "model-verification-started";
constexpr std::string_view kVerificationCompleted = "model-verification-completed";

constexpr Clock::duration kRateWindow = seconds(5);
constexpr std::size_t kSamplesKept = 2;
constexpr Clock::duration kLeastRateSpan = seconds(1);
constexpr Clock::duration kEmitSpacing = std::chrono::milliseconds(100);
constexpr Clock::duration kPeriodicSpacing = seconds(1);

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  const std::uint64_t sum = a + b;
  // Unsigned addition wraps, so a sum below an operand means overflow and the result is pinned to
  // the largest value.
  return sum < a ? UINT64_MAX : sum;
}

// Whole seconds of `d`, as the window and span rules count them.
bool at_least_whole(Clock::duration d, Clock::duration limit) {
  // Casting drops the fraction: 999 ms counts as 0 s and misses a 1 s limit, while 5.9 s counts as
  // 5 and meets a 5 s one.
  return std::chrono::duration_cast<seconds>(d) >= std::chrono::duration_cast<seconds>(limit);
}

}  // namespace

DownloadProgress make_download_progress(const DownloadProgressContext& context,
                                        std::uint64_t downloaded, std::uint64_t total,
                                        std::optional<double> bytes_per_sec) {
  const std::uint64_t count = saturating_add(context.base_bytes, downloaded);
  std::uint64_t all = context.expected_total.value_or(saturating_add(context.base_bytes, total));
  // With 100 base bytes, 50 downloaded and an expected total of 120, the count is 150, so the
  // total rises to 150 and the percentage stays at 100.
  all = std::max(all, count);
  const double percentage =
      all == 0 ? 0.0 : static_cast<double>(count) / static_cast<double>(all) * 100.0;
  return {context.model_id, count, all, percentage, bytes_per_sec};
}

void emit_progress(const shell::AppHandle& app, const DownloadProgressContext& context,
                   std::uint64_t downloaded, std::uint64_t total,
                   std::optional<double> bytes_per_sec) {
  const DownloadProgress progress =
      make_download_progress(context, downloaded, total, bytes_per_sec);
  std::string text =
      json::write_to_text([&](json::Sink& out) { json::write_value(out, progress); });
  (void)app.emitter().emit(kProgressEvent, std::move(text));
}

DownloadCallback direct_download_callback(shell::AppHandle app, DownloadProgressContext context) {
  return [app = std::move(app), context = std::move(context)](const DownloadEvent& event) {
    const auto id_text = [&] {
      return json::write_to_text(
          [&](json::Sink& out) { json::write_value(out, context.model_id); });
    };
    switch (event.kind) {
      case DownloadEvent::Kind::Progress:
        emit_progress(app, context, event.downloaded, event.total, event.bytes_per_sec);
        return;
      case DownloadEvent::Kind::VerificationStarted:
        (void)app.emitter().emit(kVerificationStarted, id_text());
        return;
      case DownloadEvent::Kind::VerificationCompleted:
        (void)app.emitter().emit(kVerificationCompleted, id_text());
        return;
    }
  };
}

std::optional<double> TransferRateEstimator::sample(std::uint64_t bytes, Clock::time_point now) {
  // Until the count passes the starting bytes nothing is recorded, so waiting before the first new
  // byte doesn't lower the rate.
  if (samples_.empty() && bytes <= start_bytes_) return std::nullopt;
  samples_.push_back({now, bytes});
  // The oldest kept sample is the last one older than the window; two always stay.
  while (samples_.size() > kSamplesKept && now - samples_[1].at >= Clock::duration::zero() &&
         at_least_whole(now - samples_[1].at, kRateWindow))
    samples_.pop_front();
  // With samples at 0, 2, 6 and 7 s and now at 7 s, the one at 0 is dropped because the next is 5
  // s old, and the rate spans the 5 s from 2 to 7.
  const Clock::duration age = now - samples_.front().at;
  if (age < Clock::duration::zero() || !at_least_whole(age, kLeastRateSpan)) return std::nullopt;
  const Sample& oldest = samples_.front();
  // A count that went down gives a rate of zero, since the unsigned subtraction would wrap.
  const std::uint64_t gained = bytes > oldest.bytes ? bytes - oldest.bytes : 0;
  return static_cast<double>(gained) / std::chrono::duration<double>(age).count();
}

Status HubProgressSink::init(std::uint64_t size, std::string_view /*filename*/) {
  const Clock::time_point now = app_.clock().now();
  return state_->try_with(
      [&](HubProgressState& s) {
        s.total = size;
        s.downloaded = 0;
        // An empty estimator marks that the next update is this file's first report.
        s.estimator.reset();
        s.last_progress = now;
      },
      OnPoison::fail());
}

namespace {
// A report decided under the state's lock and sent after it is released.
struct Emission {
  std::uint64_t downloaded;
  std::uint64_t total;
  std::optional<double> rate;
};
}  // namespace

Status HubProgressSink::update(std::uint64_t bytes) {
  const Clock::time_point now = app_.clock().now();
  const std::optional<Emission> due = NORU_TRY(state_->try_with(
      [&](HubProgressState& s) -> std::optional<Emission> {
        s.last_progress = now;
        if (!s.estimator) {
          // The first report is stored as the starting count and later ones are added: 1000 and
          // then 200 give 1200. It goes out at once, without a rate.
          s.downloaded = bytes;
          s.estimator.emplace(bytes);
          s.last_emission = now;
          return Emission{s.downloaded, s.total, std::nullopt};
        }
        s.downloaded = saturating_add(s.downloaded, bytes);
        const Clock::duration since = now - s.last_emission;
        // Reaching a known total skips the spacing rule, so the last bytes are reported even
        // within 100 ms of the previous event.
        const bool is_done = s.total > 0 && s.downloaded >= s.total;
        const bool is_spaced = since >= Clock::duration::zero() && since >= kEmitSpacing;
        if (!is_done && !is_spaced) return std::nullopt;
        s.last_emission = now;
        return Emission{s.downloaded, s.total, s.estimator->sample(s.downloaded, now)};
      },
      OnPoison::fail()));
  if (due) emit_progress(app_, context_, due->downloaded, due->total, due->rate);
  return {};
}

Status HubProgressSink::finish() {
  const std::uint64_t counted = NORU_TRY(state_->try_with(
      [](HubProgressState& s) { return std::max(s.total, s.downloaded); }, OnPoison::fail()));
  // The larger of size and count serves as both values, so a file of unknown size still finishes
  // with a total.
  emit_progress(app_, context_, counted, counted, std::nullopt);
  return {};
}

Status HubProgressSink::emit_periodic() {
  const Clock::time_point now = app_.clock().now();
  const std::optional<Emission> due = NORU_TRY(state_->try_with(
      [&](HubProgressState& s) -> std::optional<Emission> {
        const Clock::duration since = now - s.last_emission;
        if (!s.estimator || since < Clock::duration::zero() ||
            !at_least_whole(since, kPeriodicSpacing))
          return std::nullopt;
        // last_progress is left alone here, so these emissions can't hide a stall from whoever
        // reads it.
        s.last_emission = now;
        // Sampling an unchanged count lets the rate sink during a stall, down to zero once the
        // oldest kept sample has the same count.
        return Emission{s.downloaded, s.total, s.estimator->sample(s.downloaded, now)};
      },
      OnPoison::fail()));
  if (due) emit_progress(app_, context_, due->downloaded, due->total, due->rate);
  return {};
}

Result<Clock::time_point> HubProgressSink::last_progress() const {
  return state_->try_with([](HubProgressState& s) { return s.last_progress; }, OnPoison::fail());
}

}  // namespace noru
