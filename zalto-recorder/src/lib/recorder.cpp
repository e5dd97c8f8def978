/*
 * Opens, runs and closes a recording session whose work is done by a device thread and a delivery
 * thread, both driven through channels. Opening starts the two threads, waits for the device
 * thread's answer under a time limit and hands the resulting pipeline to the delivery thread.
 * Start and stop are commands to the delivery thread, guarded by a state that goes from Idle to
 * Recording to Stopping and back. A shared record keeps the first failure, which later calls then
 * report. Closing takes the thread handles out once, waits for each thread within a limit of its
 * own and detaches one that does not end in time.
 */
#include "zalto_recorder/recorder.h"

#include <chrono>
#include <string>
#include <utility>

#include "backend/permission/permission.h"
#include "capture/durations.h"
#include "capture/engine/device_thread.h"
#include "capture/engine/epoch.h"
#include "capture/engine/failure.h"
#include "capture/watchdog/supervision.h"
#include "core/log/log.h"
#include "lib/recorder_state.h"
#include "zalto_recorder/devices.h"

namespace zalto::recorder {
namespace {

using Clock = noru::Clock;
using detail::RecorderState;
using detail::RecordingState;
using detail::Workers;

// Limits in Hz, both inclusive: 1000 and 768000 pass, 999 and 768001 are refused.
constexpr std::uint32_t kMinRate = 1000;
constexpr std::uint32_t kMaxRate = 768000;

// For a call made in the wrong state. It is not latched in the shared record, so a later call can
// still succeed.
RecorderError call_error(RecorderErrorKind kind) { return RecorderError{kind, {}, {}, {}}; }

// For failures met without asking the session's record, so the error names no device.
RecorderError with_detail(RecorderErrorKind kind, std::string detail) {
  return RecorderError{kind, {}, std::move(detail), {}};
}

// Takes what the shared record knows about the session and replaces only the detail text. Nothing
// is latched here.
RecorderError engine_failure(const CaptureShared& shared, RecorderErrorKind kind,
                             std::string detail) {
  RecorderError error = capture_failure_from_engine(shared, kind);
  error.detail = std::move(detail);
  return error;
}

// The session's failure after latching `failure` (dropped when one is latched already).
RecorderError latch(CaptureShared& shared, RecorderErrorKind kind, std::string detail) {
  // The return value may therefore differ from the arguments: callers must pass on this result and
  // not the error they asked for.
  return record_capture_failure(shared, engine_failure(shared, kind, std::move(detail)));
}

// An id that is not stored yet gives false, so a caller is taken for an outside thread until the
// delivery thread has made itself known.
bool on_thread(const SetOnce<std::thread::id>& id) {
  const auto known = id.get();
  return known && *known == std::this_thread::get_id();
}

// start_thread takes a copyable body; the context moves into the thread's one call.
template <class Context, class Run>
noru::Result<noru::Thread> start_with(noru::ThreadFactory& threads, std::string name,
                                      Context context, Run run) {
  auto shared = std::make_shared<Context>(std::move(context));
  return noru::start_thread(threads, std::move(name),
                            [shared, run](std::stop_token) { run(std::move(*shared)); });
}

// What the delivery thread holds until the open hands it the pipeline.
struct PendingDelivery {
  // Brings one pipeline, or disconnects without one when the open fails.
  Receiver<CapturePipeline> pipeline;
  std::shared_ptr<CaptureShared> shared;
  Receiver<DeliveryCommand> commands;
  // Carries no message. Close learns of the thread's end from the disconnection when this is
  // dropped.
  Sender<Unit> done;
  // Shared with the Recorder, where stop and close use it to recognise a call made from inside the
  // sink.
  std::shared_ptr<SetOnce<std::thread::id>> thread_id;
};

}  // namespace

noru::Clock::time_point process_epoch() {
  // NOTE: the one process-wide value of the engine: every session's tick clock shares it.
  static EpochCell cell;
  return cell.get(noru::system_clock());
}

// Clock, thread factory, bounds and converter designs keep the defaults of CaptureEnvironment.
CaptureEnvironment default_capture_environment(std::shared_ptr<RecorderBackend> backend) {
  CaptureEnvironment environment;
  environment.backend = std::move(backend);
  environment.process_epoch = process_epoch();
  return environment;
}

// Checks the config, starts both threads, waits for the device thread's result, hands over the
// pipeline and builds the Recorder. Each early return has to leave no thread waiting: the device
// thread is joined, or detached when it may be stuck or still has to release its stream.
RecorderResult<Recorder> open_capture_engine(RecorderConfig config, OnFailure on_failure,
                                             CaptureEnvironment environment) {
  // The clock and the thread factory are dereferenced unchecked, so the environment must have both
  // set.
  Clock& clock = *environment.clock;
  const CaptureBounds bounds = environment.bounds;
  const Clock::time_point began = clock.now();

  // Both checks run before a thread exists, so a refusal needs no cleanup. A value that is not set
  // passes.
  if (config.sample_rate && (*config.sample_rate < kMinRate || *config.sample_rate > kMaxRate)) {
    return tl::unexpected(with_detail(RecorderErrorKind::UnsupportedFormat,
                                      fmt::format("sample_rate {} Hz is outside {}..={} Hz",
                                                  *config.sample_rate, kMinRate, kMaxRate)));
  }
  if (config.frames_per_chunk && *config.frames_per_chunk == 0) {
    return tl::unexpected(
        with_detail(RecorderErrorKind::UnsupportedFormat, "frames_per_chunk must be at least 1"));
  }

  // The shared record keeps a copy of this sender, and the device thread holds that record.
  // Dropping the other senders therefore does not disconnect the channel, and ending the thread
  // takes an explicit Shutdown.
  auto [device_tx, device_rx] = make_channel<DeviceCommand>();
  auto shared = std::make_shared<CaptureShared>(clock, device_tx, environment.process_epoch);
  auto [open_tx, open_rx] = make_channel<OpenResult>();
  // Settles the race between a timeout here and a stream that opens at the same moment: whichever
  // side changes Waiting first decides who has to release the stream.
  auto handshake = std::make_shared<noru::Guarded<OpenHandshake>>(OpenHandshake::Waiting);
  auto [device_done_tx, device_done_rx] = make_channel<Unit>();
  // Copied now because config is moved into the device thread below.
  const bool pause_when_idle = config.pause_when_idle;

  auto device_thread = start_with(
      *environment.threads, "zalto-recorder-device",
      DeviceThreadContext{std::move(config), environment.backend, shared, std::move(device_rx),
                          device_tx, std::move(open_tx), handshake, std::move(device_done_tx),
                          bounds, environment.threads, environment.process_epoch,
                          std::move(on_failure), environment.converter_designs},
      [](DeviceThreadContext context) { run_device_thread(std::move(context)); });
  // Nothing has started yet, so the error can be returned directly.
  if (!device_thread) {
    return tl::unexpected(
        with_detail(RecorderErrorKind::Backend,
                    fmt::format("cannot spawn a thread: {}", device_thread.error().message)));
  }

  // The delivery thread starts beside the open and waits for its pipeline there, so that its
  // start-up does not delay the first chunk. A refusal is reported once the open is known.
  auto [delivery_tx, delivery_rx] = make_channel<DeliveryCommand>();
  auto [delivery_done_tx, delivery_done_rx] = make_channel<Unit>();
  auto [pipeline_sender, pipeline_rx] = make_channel<CapturePipeline>();
  auto delivery_thread_id = std::make_shared<SetOnce<std::thread::id>>();
  auto delivery_thread = start_with(
      *environment.threads, "zalto-recorder-delivery",
      PendingDelivery{std::move(pipeline_rx), shared, std::move(delivery_rx),
                      std::move(delivery_done_tx), delivery_thread_id},
      [](PendingDelivery pending) {
        // Waits without a limit. It wakes with the pipeline, or with a disconnection once
        // pipeline_tx is destroyed by a failed open.
        auto pipeline = pending.pipeline.recv();
        if (pipeline.status != RecvStatus::Ready) return;  // the open failed
        run_delivery(DeliveryContext{std::move(*pipeline.value), std::move(pending.shared),
                                     std::move(pending.commands), std::move(pending.done),
                                     std::move(pending.thread_id)});
      });
  // Declared after the thread's handle: a return before the hand-over drops it first, which
  // ends the waiting thread before the handle joins it.
  Sender<CapturePipeline> pipeline_tx = std::move(pipeline_sender);

  auto got = open_rx.recv_until(clock, clock.now() + bounds.open_timeout);
  if (got.status == RecvStatus::TimedOut) {
    const bool delivered = handshake->with(
        [](OpenHandshake& state) {
          // The device thread has committed itself to a result, so the stream now belongs to this
          // call even though the wait ran out.
          if (state == OpenHandshake::Delivered) return true;
          // Set under the same lock, so a stream that opens later finds nobody waiting and is
          // released by its own thread.
          state = OpenHandshake::Abandoned;
          return false;
        },
        noru::OnPoison::recover());
    if (delivered) {
      // With a limit of 10 s and a stream delivered just as it expires, the result is in the
      // channel or about to be. No limit is needed, and giving up here would lose a stream that
      // nobody else releases.
      got = open_rx.recv_until(clock, Clock::time_point::max());
    } else {
      RecorderError timed_out =
          engine_failure(*shared, RecorderErrorKind::OpenTimedOut,
                         fmt::format("no result within {:.1f} s", seconds(bounds.open_timeout)));
      NORU_WARN(kEngineTarget,
                "{}; the opening thread is detached and will release the stream if the platform "
                "call ever completes",
                timed_out);
      // It releases a late stream itself; nobody waits for it.
      device_thread->detach();
      return tl::unexpected(std::move(timed_out));
    }
  }
  // Two cases meet here: no result at all, because the thread dropped its sender, or a result that
  // holds an error. Only the second has an error to move out.
  if (got.status != RecvStatus::Ready || !*got.value) {
    RecorderError failed =
        got.status == RecvStatus::Ready
            ? std::move(got.value->error())
            : with_detail(RecorderErrorKind::Processing, "the device thread exited during open");
    // The thread has answered or dropped its sender, so there is no platform call left to wait
    // for, unlike after the timeout.
    device_thread->join();
    NORU_WARN(kEngineTarget, "open failed: {}", failed);
    return tl::unexpected(std::move(failed));
  }
  OpenSuccess opened = std::move(**got.value);

  // Checked after the open's own failures, so those win if both went wrong. By now a stream exists
  // and has to be shut down.
  if (!delivery_thread) {
    (void)device_tx.send(DeviceCommand{DeviceCommand::Shutdown{}});
    // It releases the stream on its own once it sees the shutdown.
    device_thread->detach();
    return tl::unexpected(
        with_detail(RecorderErrorKind::Backend,
                    fmt::format("cannot spawn a thread: {}", delivery_thread.error().message)));
  }

  // A delivery thread that is gone already is what the first start finds.
  (void)pipeline_tx.send(std::move(opened.pipeline));

  // Refers into opened, whose description is moved into the state further down, so d must not be
  // used after that move.
  const StreamDescription& d = opened.description;
  NORU_INFO(kEngineTarget,
            "opened {} ({}) in {} ms at {} Hz, {} ch; delivering {} Hz, {} ch, {}-frame chunks",
            d.device.name, d.device.backend,
            std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - began).count(),
            d.device_rate, d.device_channels, d.delivery_rate, d.delivered_channels,
            d.frames_per_chunk);

  auto state = std::make_unique<RecorderState>();
  state->delivery_commands = std::move(delivery_tx);
  state->description = std::move(opened.description);
  state->bounds = bounds;
  state->shared = shared;
  // The last use of the environment's pointer. The device thread received its own copy.
  state->backend = std::move(environment.backend);
  state->delivery_thread_id = std::move(delivery_thread_id);
  // Built outside the lambda: clang 14 cannot capture structured bindings.
  Workers started{std::move(device_done_rx), std::move(delivery_done_rx), device_tx,
                  std::move(*device_thread), std::move(*delivery_thread)};
  // Only from here on does a close find threads to end.
  state->workers.with([&](std::optional<Workers>& workers) { workers = std::move(started); },
                      noru::OnPoison::recover());
  state->pause_when_idle = pause_when_idle;
  state->process_epoch = environment.process_epoch;
  return Recorder(std::move(state));
}

RecorderResult<Recorder> open_capture_engine(RecorderConfig config, OnFailure on_failure) {
  return open_capture_engine(std::move(config), std::move(on_failure),
                             default_capture_environment(audio_host_backend()));
}

Recorder::Recorder(std::unique_ptr<detail::RecorderState> state) : state_(std::move(state)) {}
// Leaves the source without a state. It may then only be destroyed or assigned to, since start,
// stop and close dereference state_ unchecked.
Recorder::Recorder(Recorder&&) noexcept = default;

Recorder& Recorder::operator=(Recorder&& other) noexcept {
  if (this != &other) {
    // The old session moves into a local, which closes it at the end of this block, after the new
    // state is in place. Without the self check, assigning a Recorder to itself would close its
    // session and leave it empty.
    Recorder old(std::move(*this));
    state_ = std::move(other.state_);
  }
  return *this;
}

// May block for the release limit plus the delivery exit limit. After an explicit close the
// workers are gone and this does nothing.
Recorder::~Recorder() {
  if (!state_) return;
  if (auto closed = close_capture_engine(); !closed)
    NORU_WARN("zalto_recorder", "closing the recorder on drop failed: {}", closed.error());
}

// Each refusal hands the sink back inside StartFailure, so the caller can use it again.
tl::expected<void, StartFailure> Recorder::start_capture_recording(
    std::unique_ptr<AudioSink> sink) {
  RecorderState& s = *state_;
  CaptureShared& shared = *s.shared;
  // The state stays locked across the send, so two starts cannot both reach the thread.
  return s.recording_state.with(
      [&](RecordingState& state) -> tl::expected<void, StartFailure> {
        if (state != RecordingState::Idle)
          return tl::unexpected(
              StartFailure{call_error(RecorderErrorKind::AlreadyRecording), std::move(sink)});
        // A latched failure ends the session for good: later starts get the same error, and
        // recording again takes a new Recorder.
        if (auto latched = shared.failure.get())
          return tl::unexpected(StartFailure{std::move(*latched), std::move(sink)});
        // Where a denial is silent no later error would reveal it, so the permission is asked for
        // at each start. A denial is latched too, so granting the permission afterwards does not
        // revive this session.
        if (s.backend->permission_denial_is_silent() &&
            s.backend->microphone_permission() == MicrophonePermission::Denied) {
          RecorderError denied =
              record_capture_failure(shared, with_desktop_privacy_hint(capture_failure_from_engine(
                                                 shared, RecorderErrorKind::PermissionDenied)));
          return tl::unexpected(StartFailure{std::move(denied), std::move(sink)});
        }
        // A refused try_send gives the command back, which is the way to recover the sink that was
        // moved into it.
        auto refused = s.delivery_commands.try_send(
            DeliveryCommand::start(std::move(sink), shared.clock.now()));
        if (refused) {
          return tl::unexpected(StartFailure{
              latch(shared, RecorderErrorKind::Processing, "the delivery thread exited"),
              std::move(refused->sink)});
        }
        // Changed only after the command was accepted, so a refused start leaves the state at
        // Idle.
        state = RecordingState::Recording;
        const Clock::time_point now = shared.clock.now();
        shared.recording_since.with([&](auto& since) { since = now; }, noru::OnPoison::recover());
        if (s.pause_when_idle)
          (void)shared.device_commands.send(DeviceCommand{DeviceCommand::SetActive{true}});
        return {};
      },
      noru::OnPoison::recover());
}

RecorderResult<StopReply> Recorder::stop_capture_recording() {
  RecorderState& s = *state_;
  CaptureShared& shared = *s.shared;
  Clock& clock = shared.clock;
  // The reply comes from the delivery thread, so waiting for it on that thread would block until
  // the timeout.
  if (on_thread(*s.delivery_thread_id)) {
    NORU_WARN(kEngineTarget, "stop called from inside the sink; the recording continues");
    return tl::unexpected(call_error(RecorderErrorKind::StopFromSink));
  }
  const bool stopping = s.recording_state.with(
      [](RecordingState& state) {
        // Claims the stop under the lock. Of two concurrent stops the second finds Stopping and
        // gets NotRecording, while a start in that time gets AlreadyRecording.
        if (state != RecordingState::Recording) return false;
        state = RecordingState::Stopping;
        return true;
      },
      noru::OnPoison::recover());
  if (!stopping) return tl::unexpected(call_error(RecorderErrorKind::NotRecording));

  // The device thread may not have ticked since the process resumed.
  if (!shared.failure.is_set())
    (void)check_suspension(shared, s.process_epoch, s.bounds.stall_timeout, false);

  // Wrapped in a lambda so that each of its returns still passes through the cleanup below.
  RecorderResult<StopReply> result = [&]() -> RecorderResult<StopReply> {
    // A stalled sink cannot answer, so waiting would only use up the stop limit. With other
    // latched failures the delivery thread is still asked for its reply.
    if (auto latched = shared.failure.get();
        latched && latched->kind == RecorderErrorKind::SinkStalled)
      return tl::unexpected(std::move(*latched));
    auto gone = [&] {
      return tl::unexpected(
          latch(shared, RecorderErrorKind::Processing, "the delivery thread exited"));
    };
    auto [reply_tx, reply_rx] = make_channel<StopReply>();
    // The reply sender travels inside the command, so a thread that exits without answering shows
    // as Disconnected and not as a timeout.
    if (!s.delivery_commands.send(DeliveryCommand::stop(std::move(reply_tx)))) return gone();
    auto got = reply_rx.recv_until(clock, clock.now() + s.bounds.stop_timeout);
    if (got.status == RecvStatus::Ready) return std::move(*got.value);
    if (got.status == RecvStatus::Disconnected) return gone();
    RecorderError stalled = engine_failure(
        shared, RecorderErrorKind::SinkStalled,
        fmt::format("stop did not complete within {:.1f} s", seconds(s.bounds.stop_timeout)));
    RecorderError first = record_capture_failure(shared, stalled);
    // An earlier failure of another kind is what the caller gets, so the stall is at least logged.
    if (first.kind != RecorderErrorKind::SinkStalled)
      NORU_ERROR(kEngineTarget, "recording lost: {}", stalled);
    // A reply that comes later is dropped by the delivery thread, with its sink.
    return tl::unexpected(std::move(first));
  }();

  if (s.pause_when_idle)
    (void)shared.device_commands.send(DeviceCommand{DeviceCommand::SetActive{false}});
  shared.recording_since.with([](auto& since) { since.reset(); }, noru::OnPoison::recover());
  // Idle comes last. If a new start were let in earlier, its recording_since could be cleared and
  // its SetActive{true} followed by the false sent above.
  s.recording_state.with([](RecordingState& state) { state = RecordingState::Idle; },
                         noru::OnPoison::recover());
  return result;
}

RecorderResult<void> Recorder::close_capture_engine() {
  RecorderState& s = *state_;
  CaptureShared& shared = *s.shared;
  Clock& clock = shared.clock;
  // The exchange makes close repeatable: a second call, or the destructor after a close, finds
  // nothing and returns success at once.
  std::optional<Workers> workers =
      s.workers.with([](std::optional<Workers>& slot) { return std::exchange(slot, std::nullopt); },
                     noru::OnPoison::recover());
  if (!workers) return {};

  (void)s.delivery_commands.send(DeliveryCommand::close());
  (void)workers->device_commands.send(DeviceCommand{DeviceCommand::Shutdown{}});

  RecorderResult<void> result;
  // Both threads have been told to end before this wait, so the delivery thread can finish while
  // the device is being released.
  const auto released =
      workers->device_done.recv_until(clock, clock.now() + s.bounds.release_timeout);
  // Disconnected is the good outcome: the sender is dropped when the stream is gone, so the join
  // is short.
  if (released.status == RecvStatus::Disconnected) {
    workers->device_thread.join();
  } else {
    RecorderError timed_out =
        engine_failure(shared, RecorderErrorKind::CloseTimedOut,
                       fmt::format("the platform did not release the stream within {:.1f} s",
                                   seconds(s.bounds.release_timeout)));
    NORU_WARN(kEngineTarget,
              "{}; the device thread is detached and the stream may stay open until the process "
              "exits",
              timed_out);
    // Stuck in the platform's teardown: it ends, if ever, on its own.
    workers->device_thread.detach();
    // Only this timeout makes close fail. A delivery thread that does not end is logged, and the
    // result stays as it is.
    result = tl::unexpected(std::move(timed_out));
  }

  if (on_thread(*s.delivery_thread_id)) {
    NORU_DEBUG(kEngineTarget,
               "closed from inside the sink; the delivery thread exits after it returns");
    // Joining here would wait for this very call to return.
    workers->delivery_thread.detach();
  } else {
    // A fresh limit, counted from now, so a slow device release takes nothing from the sink's
    // time.
    const auto ended =
        workers->delivery_done.recv_until(clock, clock.now() + s.bounds.delivery_exit_timeout);
    if (ended.status == RecvStatus::Disconnected) {
      workers->delivery_thread.join();
    } else {
      NORU_WARN(kEngineTarget, "the delivery thread is still inside the sink; it is detached");
      // A sink that never returns keeps it; it ends when the sink does.
      workers->delivery_thread.detach();
    }
  }
  if (result) NORU_DEBUG(kEngineTarget, "recorder closed");
  return result;
}

}  // namespace zalto::recorder
