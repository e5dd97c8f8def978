/*
 * Runs a single-threaded loop that alternates between obeying commands and emptying the capture
 * ring. Audio passes from the ring through take() into the resampler, which calls back into
 * on_chunk(), and from there to the sink. Failures do not travel as return values: they are
 * latched in the shared state, and the loop or a stop in progress turns the latched failure into
 * the recording's end reason. A recording that has ended stays in place, receiving nothing more,
 * until a stop collects its sink and reason. Draining and flushing must come before the end reason
 * is set, because chunks are refused afterwards.
 */
#include "capture/delivery/delivery.h"

#include <algorithm>
#include <cstdint>
#include <exception>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "capture/durations.h"
#include "capture/engine/failure.h"
#include "capture/transport/transport.h"
#include "core/format/format.h"
#include "core/log/log.h"

namespace zalto::recorder {
namespace {

using namespace std::chrono_literals;
using Clock = noru::Clock;

// How long an empty ring is left before it is looked at again: about one device period, and
// a tenth of that while a recording waits for its first chunk, whose delay the user sees. The
// producer makes no system call, so it cannot wake this thread.
constexpr Clock::duration kCommandWait = 10ms;
constexpr Clock::duration kFirstChunkWait = 1ms;
// Used only while a stop waits for the producer and the ring had nothing to give.
constexpr Clock::duration kStopDrainPause = 1ms;

// Compares b with the room left above a, so the sum itself never wraps: with a at the maximum
// minus 2 and b = 5, 5 > 2 gives the maximum.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

// Counters of one recording. frames_read and the zero runs count device frames before resampling,
// frames_delivered counts frames the sink accepted, so the two totals may differ without any loss.
struct Recording {
  std::unique_ptr<AudioSink> sink;
  Clock::time_point started;
  // Empty while chunks still go to the sink. Once set, stop() reports this reason in preference to
  // a failure latched later.
  std::optional<EndReason> end;
  std::optional<Clock::duration> first_audio_delay;
  std::uint64_t frames_delivered = 0;
  std::uint64_t frames_read = 0;
  std::uint64_t dropped_total = 0;
  std::uint64_t overflow_events = 0;
  std::uint64_t zero_run = 0;
  std::uint64_t longest_zero_run = 0;
  bool non_zero_seen = false;
};

// Both interfaces are called back on this same thread, from inside drain_ring and the resampler,
// so the recording's state needs no lock.
class DeliveryLoop final : RingInput, ChunkConsumer {
 public:
  // The ring's consumer moves into drain_, so pipeline_ must not be used to read the ring
  // afterwards. The references point into the context, which has to outlive the loop.
  explicit DeliveryLoop(DeliveryContext& context)
      : context_(context),
        shared_(*context.shared),
        clock_(context.shared->clock),
        pipeline_(context.pipeline),
        drain_{std::move(context.pipeline.consumer), context.pipeline.slots_per_frame,
               drain_batch(context.pipeline.device_rate, context.pipeline.slots_per_frame),
               context.shared} {}

  // Returns when the session ends.
  void run() {
    while (true) {
      shared_.delivery_heartbeat.fetch_add(1, std::memory_order_relaxed);
      // The thread sleeps on the command channel only when the ring is empty; with audio queued,
      // commands are merely polled so that draining is not held up.
      const bool waits = drain_.consumer.ready_slots() == 0;
      if (!handle_commands(waits ? std::optional(wait_period()) : std::nullopt)) return;

      if (recording_ && !recording_->end) {
        // Audio captured before the failure still belongs to the recording, so it is drained and
        // flushed first; setting the end reason earlier would make on_chunk() drop it.
        if (auto latched = shared_.failure.get()) {
          drain_everything();
          take_dropped_frames(/*even_when_ended=*/true);
          flush();
          recording_->end = EndReason{EndReason::Failed{std::move(*latched)}};
        }
      }
      // Evaluated after the failure check, so a recording that has just ended is already
      // discarding. The ring is emptied even then, which leaves the producer room.
      const bool discard = !recording_ || recording_->end.has_value();
      drain_ring(drain_, discard, drain_.cap, *this);
      take_dropped_frames(/*even_when_ended=*/false);
    }
  }

  // Drops what the thread still owns; a recording goes with its sink, and a stop in progress
  // unanswered.
  void abandon() {
    // The recording goes first, so its sink is already destroyed when dropping the reply sender
    // releases the stopper.
    recording_.reset();
    stop_reply_.reset();
  }

 private:
  Clock::duration wait_period() const {
    const bool awaits_first_chunk =
        recording_ && !recording_->end && !recording_->first_audio_delay;
    return awaits_first_chunk ? kFirstChunkWait : kCommandWait;
  }

  // Every pending command, after waiting up to `wait` for the first one. False when the
  // thread must end.
  bool handle_commands(std::optional<Clock::duration> wait) {
    // Only the first receive may wait; later ones take what is already queued, so a burst of
    // commands is handled before the ring is looked at again.
    for (bool first = true;; first = false) {
      Received<DeliveryCommand> got =
          first && wait ? context_.commands.recv_until(clock_, clock_.now() + *wait)
                        : context_.commands.try_recv();
      if (got.status == RecvStatus::Disconnected) return false;
      if (got.status == RecvStatus::TimedOut) return true;
      if (!handle(std::move(*got.value))) return false;
    }
  }

  // False when the thread must end.
  bool handle(DeliveryCommand command) {
    switch (command.kind) {
      case DeliveryCommand::Kind::Start: start(std::move(command.sink), command.sent); return true;
      case DeliveryCommand::Kind::Stop: stop(std::move(command.reply)); return true;
      case DeliveryCommand::Kind::Close: break;
    }
    close();
    return false;
  }

  // Leaves the ring alone, so audio already queued becomes the beginning of the recording. An
  // earlier recording that was never stopped is destroyed, with its sink, when the new one
  // replaces it.
  void start(std::unique_ptr<AudioSink> sink, Clock::time_point sent) {
    if (noru::log::enabled(noru::log::Level::Debug)) {
      NORU_DEBUG(kDeliveryTarget,
                 "start processed {} after it was sent; the recording begins with {} audio",
                 noru::format::duration_compact(non_negative(clock_.now() - sent)),
                 drain_.consumer.ready_slots() > 0 ? "the queued" : "the next");
    }
    // Losses and xruns from before the start must not count against this recording, nor may old
    // samples held by the resampler leak into it.
    shared_.dropped_frames.store(0, std::memory_order_relaxed);
    shared_.xrun_count.store(0, std::memory_order_relaxed);
    pipeline_.resampler.reset();
    auto next = std::make_unique<Recording>();
    next->sink = std::move(sink);
    next->started = clock_.now();
    // A session that has already failed still accepts the sink, but the recording starts out
    // ended: the sink gets no chunk, and the next stop returns it together with the failure.
    if (auto latched = shared_.failure.get())
      next->end = EndReason{EndReason::Failed{std::move(*latched)}};
    recording_ = std::move(next);
  }

  void stop(Sender<StopReply> reply) {
    if (!recording_) return;  // the reply sender goes unanswered
    // Kept by the loop, not this frame: a fault on the way must latch its failure before the
    // stopper hears that the reply is gone.
    stop_reply_.emplace(std::move(reply));
    // Skipped for an ended recording, because this call would zero the shared counter without
    // adding it to the total; the later call with true counts those frames instead.
    if (!recording_->end) take_dropped_frames(/*even_when_ended=*/false);
    wait_for_stop_point();
    // The order matters: the ring is emptied into the resampler, the last losses are counted, and
    // only then is the resampler's remainder flushed to the sink.
    drain_everything();
    take_dropped_frames(/*even_when_ended=*/true);
    flush();

    EndReason outcome{EndReason::Stopped{}};
    // An end reason set earlier wins, then a failure latched by now, including one from this very
    // stop such as a stall; otherwise the stop was a normal one.
    if (recording_->end) {
      outcome = *recording_->end;
    } else if (auto latched = shared_.failure.get()) {
      outcome = EndReason{EndReason::Failed{std::move(*latched)}};
    }
    log_silence();
    const std::uint64_t xruns = shared_.xrun_count.exchange(0, std::memory_order_relaxed);
    if (xruns != 0) {
      NORU_WARN(kDeliveryTarget,
                "the platform reported {} xruns during the recording: audio may be missing "
                "before the library received it, not counted in dropped_frames",
                xruns);
    }
    log_summary(outcome);

    // The loop is made idle before the answer goes out, so nothing here still refers to the sink
    // once the stopper owns it.
    std::unique_ptr<Recording> done = std::move(recording_);
    Sender<StopReply> answer = std::move(*stop_reply_);
    stop_reply_.reset();
    // A stopper that gave up has dropped its receiver: the reply and its sink go here.
    (void)answer.send(StopReply{std::move(done->sink), std::move(outcome), done->dropped_total});
  }

  void close() {
    // Nothing on this path clears the flag again, as the thread is about to end.
    shared_.stop_requested.store(true, std::memory_order_release);
    if (recording_) {
      recording_.reset();
      NORU_DEBUG(kDeliveryTarget, "recorder closed during a recording; discarded it");
    }
  }

  // Waits until the producer has run since the stop was asked for, so that everything it had
  // captured by then is in the ring.
  void wait_for_stop_point() {
    // After a failure the producer may never run again, so waiting for it would only use up the
    // timeout.
    if (shared_.failure.is_set()) return;
    // Cleared before the request is raised: a leftover true would end the wait at once, and
    // clearing it afterwards could wipe out the producer's answer.
    shared_.stop_point_reached.store(false, std::memory_order_release);
    shared_.stop_requested.store(true, std::memory_order_release);
    const Clock::time_point requested = clock_.now();
    while (!shared_.stop_point_reached.load(std::memory_order_acquire)) {
      if (shared_.failure.is_set()) return;
      // Bounds the wait when callbacks have ceased. The stall is latched rather than returned, and
      // stop() goes on to deliver what the ring holds.
      if (clock_.now() - requested >= pipeline_.stop_drain_timeout) {
        RecorderError stalled = capture_failure_from_engine(shared_, RecorderErrorKind::Stalled);
        stalled.detail = fmt::format("the audio callback did not run for {:.1f} s while stopping",
                                     seconds(pipeline_.stop_drain_timeout));
        (void)record_capture_failure(shared_, std::move(stalled));
        return;
      }
      // Keeps emptying the ring while waiting, so that audio arriving before the stop point does
      // not overflow it; the pause is taken only when a pass moved nothing.
      if (drain_ring(drain_, false, drain_.cap, *this) == 0)
        (void)clock_.sleep_for(kStopDrainPause, std::stop_token());
    }
    // Only a clean stop point re-arms the producer; after a failure it stays stopped.
    shared_.stop_point_reached.store(false, std::memory_order_release);
    shared_.stop_requested.store(false, std::memory_order_release);
  }

  // Limited to what was queued on entry, so a producer that is still writing cannot keep it going.
  // With 1000 slots queued and passes of 400, 400 and 200, left falls to 600, 200 and 0. A pass
  // that takes nothing must end the loop, since left would no longer shrink.
  void drain_everything() {
    std::size_t left = drain_.consumer.ready_slots();
    while (left > 0) {
      const std::size_t taken = drain_ring(drain_, false, left, *this);
      if (taken == 0) break;
      left -= taken;
    }
  }

  // Both steps hand chunks to on_chunk(), so the recording must not have ended yet. A tail that
  // fails is latched, and the last chunk is still emitted.
  void flush() {
    if (auto flushed = pipeline_.resampler.flush_tail(*this); !flushed)
      latch_processing(flushed.error().message);
    pipeline_.resampler.emit_last_chunk(*this);
  }

  void take_dropped_frames(bool even_when_ended) {
    // The exchange empties the counter even when the result is then ignored, so losses while idle
    // do not pile up. Two takes of 480 and 120 frames make a total of 600 in 2 overruns, and only
    // the first is logged.
    const std::uint64_t dropped = shared_.dropped_frames.exchange(0, std::memory_order_relaxed);
    if (dropped == 0 || !recording_) return;
    if (recording_->end && !even_when_ended) return;
    recording_->dropped_total = saturating_add(recording_->dropped_total, dropped);
    if (++recording_->overflow_events == 1) {
      NORU_WARN(kDeliveryTarget,
                "microphone capture ring dropped {} frames; continuing the active recording",
                dropped);
    }
  }

  // Does not end the recording itself: run() does so on its next pass, or a stop in progress picks
  // the failure up for its outcome.
  void latch_processing(std::string detail) {
    RecorderError error = capture_failure_from_engine(shared_, RecorderErrorKind::Processing);
    error.detail = std::move(detail);
    (void)record_capture_failure(shared_, std::move(error));
  }

  // RingInput: one contiguous piece of whole frames from the ring.
  void take(std::span<const float> samples, bool discard) override {
    // Noted before the discard check, since the first audio of a session usually arrives while no
    // recording runs.
    if (!first_audio_seen_) {
      first_audio_seen_ = true;
      if (noru::log::enabled(noru::log::Level::Debug)) {
        const auto start = shared_.stream_start.get();
        NORU_DEBUG(kDeliveryTarget, "first audio arrived {} after the stream started",
                   noru::format::duration_compact(start ? non_negative(clock_.now() - *start)
                                                        : Clock::duration::zero()));
      }
    }
    if (discard || !recording_) return;
    Recording& r = *recording_;
    const std::size_t slots = pipeline_.slots_per_frame;
    // Samples are interleaved: 960 samples at 2 slots per frame are 480 frames.
    r.frames_read += samples.size() / slots;
    for (std::size_t at = 0; at + slots <= samples.size(); at += slots) {
      // == treats -0.0 as zero and NaN as sound.
      const bool silent = std::all_of(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                      samples.begin() + static_cast<std::ptrdiff_t>(at + slots),
                                      [](float s) { return s == 0.0f; });
      // A frame counts as silent only when every slot in it is zero. A run still open at the end
      // is not folded in here, so log_silence() compares it separately.
      if (silent) {
        ++r.zero_run;
      } else {
        r.longest_zero_run = std::max(r.longest_zero_run, r.zero_run);
        r.zero_run = 0;
        r.non_zero_seen = true;
      }
    }
    // Calls on_chunk() from within for each chunk it completes, so the recording may have ended by
    // the time it returns.
    if (auto pushed = pipeline_.resampler.push_input(samples, *this); !pushed)
      latch_processing(pushed.error().message);
  }

  // ChunkConsumer: a completed chunk for the sink.
  void on_chunk(std::span<const float> samples, std::size_t frames) override {
    // One push can complete several chunks; after the sink has thrown on one, the rest stop here.
    if (!recording_ || recording_->end) return;
    Recording& r = *recording_;
    const AudioChunk chunk{samples, frames, pipeline_.delivery_rate,
                           static_cast<std::uint16_t>(pipeline_.slots_per_frame)};
    // Caught here so that a throwing sink ends only its recording: the session is not marked as
    // failed and the thread keeps serving commands.
    try {
      r.sink->on_chunk(chunk);
    } catch (...) {
      std::string text = panic_payload_text(std::current_exception());
      NORU_ERROR(kDeliveryTarget, "the sink panicked; ending the recording: {}", text);
      r.end = EndReason{EndReason::SinkPanicked{std::move(text)}};
      return;
    }
    // Set after the sink has accepted its first chunk, so it includes the time spent in that call.
    // It also returns wait_period() to the longer wait.
    if (!r.first_audio_delay) r.first_audio_delay = non_negative(clock_.now() - r.started);
    r.frames_delivered += frames;
  }

  // Needs the recording still in place, so stop() calls it before moving the recording out.
  void log_silence() {
    const Recording& r = *recording_;
    const double rate = pipeline_.device_rate;
    if (r.frames_read > 0 && !r.non_zero_seen) {
      NORU_WARN(kDeliveryTarget,
                "the whole recording ({:.1f} s) was exact digital silence: microphone access "
                "denied, a muted device, or a stale stream",
                static_cast<double>(r.frames_read) / rate);
      return;
    }
    const std::uint64_t longest = std::max(r.longest_zero_run, r.zero_run);
    // The run is in frames, so the device rate stands for one second: at 48000 Hz a run of 72000
    // frames is logged as 1.5 s, and one of 40000 is not mentioned.
    if (longest >= pipeline_.device_rate) {
      NORU_DEBUG(kDeliveryTarget,
                 "the recording contained {:.1f} s of exact digital silence: a muted device or a "
                 "stalled stream",
                 static_cast<double>(longest) / rate);
    }
  }

  void log_summary(const EndReason& outcome) {
    const Recording& r = *recording_;
    const double took = seconds(non_negative(clock_.now() - r.started));
    // A missing delay means that no chunk was ever accepted by the sink, even if frames were read.
    const std::string first =
        r.first_audio_delay
            ? fmt::format(
                  "first audio after {} ms",
                  std::chrono::duration_cast<std::chrono::milliseconds>(*r.first_audio_delay)
                      .count())
            : std::string("no audio");
    const std::string dropped =
        r.dropped_total > 0
            ? fmt::format(", {} dropped in {} overruns", r.dropped_total, r.overflow_events)
            : std::string();
    // Reads, for example, "first audio after 12 ms, 48000 frames, 600 dropped in 2 overruns"; the
    // dropped part brings its own comma and is empty without losses.
    const std::string stats = fmt::format("{}, {} frames{}", first, r.frames_delivered, dropped);
    std::visit(
        [&](const auto& reason) {
          using R = std::decay_t<decltype(reason)>;
          if constexpr (std::is_same_v<R, EndReason::Stopped>) {
            if (r.dropped_total == 0)
              NORU_INFO(kDeliveryTarget, "recording stopped after {:.1f} s: {}", took, stats);
            else
              NORU_WARN(kDeliveryTarget, "recording stopped after {:.1f} s with audio dropped: {}",
                        took, stats);
          } else if constexpr (std::is_same_v<R, EndReason::Failed>) {
            NORU_WARN(kDeliveryTarget, "recording ended early after {:.1f} s ({}): {}", took,
                      kind_name(reason.error.kind), stats);
          } else {
            // Takes every remaining alternative, so a further end reason would be logged under
            // this name until it gets a branch of its own.
            NORU_WARN(kDeliveryTarget, "recording ended early after {:.1f} s (SinkPanicked): {}",
                      took, stats);
          }
        },
        outcome.reason);
  }

  DeliveryContext& context_;
  CaptureShared& shared_;
  Clock& clock_;
  CapturePipeline& pipeline_;
  RingDrain drain_;
  // Belongs to the thread's whole life, not to a recording, so the first-audio line is logged at
  // most once per session.
  bool first_audio_seen_ = false;
  std::unique_ptr<Recording> recording_;
  std::optional<Sender<StopReply>> stop_reply_;  // while a stop is under way
};

}  // namespace

void run_delivery(DeliveryContext context) {
  context.thread_id->set(std::this_thread::get_id());
  // A handle of its own, so the shared state can still take a failure whatever has become of the
  // context's members.
  std::shared_ptr<CaptureShared> shared = context.shared;
  const auto latch_panic = [&] {
    RecorderError error = capture_failure_from_engine(*shared, RecorderErrorKind::Processing);
    error.detail = fmt::format("the delivery thread panicked: {}",
                               panic_payload_text(std::current_exception()));
    (void)record_capture_failure(*shared, std::move(error));
  };
  // The inner try keeps the loop alive for abandon() after a fault in run(); the outer one covers
  // faults outside it, such as in the loop's construction, when there is nothing to abandon.
  try {
    DeliveryLoop loop(context);
    try {
      loop.run();
    } catch (...) {
      latch_panic();  // before abandon() lets a waiting stopper go
      loop.abandon();
    }
  } catch (...) {
    latch_panic();
  }
}

}  // namespace zalto::recorder
