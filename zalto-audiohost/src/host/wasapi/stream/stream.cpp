// The input stream: creation, commands, the capture loop, the per-type thread bodies and
// teardown.

#include "zalto_audiohost/stream.h"

#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/error/error.h"
#include "core/sync/guarded.h"
#include "host/wasapi/common.h"
#include "traits/typed_adaptor.h"
#include "zalto_audiohost/com.h"

namespace zalto::audiohost {
namespace detail {

struct ChannelState {
  std::deque<StreamCommand> queue;
  bool receiver_alive = true;
};

// An unbounded command channel: any thread sends, the capture thread receives.
struct CommandChannel {
  noru::Guarded<ChannelState> state;
};

// The start gate: the capture thread waits until it is opened or released.
struct LatchState {
  std::mutex mutex;
  std::condition_variable cv;
  bool open = false;
  bool released = false;
};

}  // namespace detail

namespace {

using detail::CommandChannel;
using detail::LatchState;
using SharedErrors = std::shared_ptr<noru::Guarded<ErrorCallback>>;

const HostError kChannelClosed{"Stream command channel closed", HostErrorKind::StreamInvalidated};

// The capture thread's end of the channel. Closing it makes every later send fail.
class CommandReceiver {
 public:
  explicit CommandReceiver(std::shared_ptr<CommandChannel> channel)
      : channel_(std::move(channel)) {}
  CommandReceiver(CommandReceiver&&) noexcept = default;
  CommandReceiver& operator=(CommandReceiver&&) = delete;
  ~CommandReceiver() { close(); }

  std::optional<StreamCommand> try_receive() {
    return channel_->state.with(
        [](detail::ChannelState& s) -> std::optional<StreamCommand> {
          if (s.queue.empty()) return std::nullopt;
          const StreamCommand c = s.queue.front();
          s.queue.pop_front();
          return c;
        },
        noru::OnPoison::recover());
  }

  void close() {
    if (!channel_) return;
    channel_->state.with(
        [](detail::ChannelState& s) {
          s.receiver_alive = false;
          s.queue.clear();
        },
        noru::OnPoison::recover());
    channel_.reset();
  }

 private:
  std::shared_ptr<CommandChannel> channel_;
};

// What the capture thread owns for the loop.
struct CaptureLoopState {
  CaptureSetup setup;
  CommandReceiver commands;
  std::vector<HANDLE> wait_handles;  // command event, audio event, the watcher's event if any
  bool follows_default = false;
  EDataFlow flow = eCapture;
  std::shared_ptr<std::atomic<bool>> watcher_flag;
  OwnedHandle command_event;

  CaptureLoopState(CaptureSetup s, CommandReceiver r)
      : setup(std::move(s)), commands(std::move(r)) {}
  CaptureLoopState(CaptureLoopState&&) noexcept = default;
  ~CaptureLoopState() {
    // NOTE: the channel closes before the command event: a sender checks the channel under its
    // lock before signalling, so it never signals a closed handle.
    commands.close();
    command_event.reset();
  }
};

using Adaptor = void (*)(DataCallback&, const CapturedBuffer&, const CaptureTimestamps&);

// Everything the capture thread owns; moved into it when it starts. Destroyed in reverse
// order: the loop state first, then the callbacks.
struct ThreadPayload {
  std::shared_ptr<std::atomic<std::thread::id>> thread_id;
  std::weak_ptr<LatchState> latch;
  SharedErrors errors;
  DataCallback data;
  CaptureLoopState loop;
};

void report(noru::Guarded<ErrorCallback>& errors, HostError error) {
  errors.with(
      [&](ErrorCallback& callback) {
        if (callback) callback(std::move(error));
      },
      noru::OnPoison::recover());
}

// Hands every pending packet to the data callback. The error that ends the loop, if any.
std::optional<HostError> drain_packets(CaptureLoopState& s, std::vector<std::int32_t>& scratch,
                                       DataCallback& data, Adaptor adaptor,
                                       noru::Guarded<ErrorCallback>& errors) {
  const ComPtr<IAudioCaptureClient> client = s.setup.capture_client;
  const SampleType type = s.setup.sample_type;
  for (;;) {
    UINT32 next = 0;
    if (const HRESULT hr = client->GetNextPacketSize(&next); FAILED(hr))
      return host_error_from_hresult(hr);
    if (next == 0) return std::nullopt;

    BYTE* bytes = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 device_position = 0;
    UINT64 qpc_position = 0;
    if (const HRESULT hr =
            client->GetBuffer(&bytes, &frames, &flags, &device_position, &qpc_position);
        FAILED(hr))
      return host_error_from_hresult(hr);
    // The scratch buffer holds one endpoint buffer; a packet beyond it is not to be trusted.
    if (frames > s.setup.max_frames_in_buffer)
      return HostError{"capture packet larger than the endpoint buffer",
                       HostErrorKind::StreamInvalidated};
    if (frames > 0 && bytes == nullptr)
      return HostError{"capture packet without data", HostErrorKind::StreamInvalidated};

    if ((flags & AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY) != 0 && device_position != 0) {
      // Never wait here: a report already under way makes this one redundant.
      if (auto guard = errors.try_lock(noru::OnPoison::recover()); guard && **guard)
        (**guard)(HostError{std::nullopt, HostErrorKind::Xrun});
    }

    const std::size_t size = std::size_t{frames} * s.setup.bytes_per_frame;
    const void* samples = bytes;
    if (type == SampleType::I24 && size > 0) {
      std::memcpy(scratch.data(), bytes, size);
      for (std::size_t i = 0; i < size / 4; ++i) scratch[i] >>= 8;  // sign-extends
      samples = scratch.data();
    }

    UINT64 position = 0;
    UINT64 callback_qpc = 0;
    if (const HRESULT hr = s.setup.audio_clock->GetPosition(&position, &callback_qpc); FAILED(hr))
      return failed("Failed to get clock position", hr);
    const CaptureTimestamps timestamps{clock_instant_of(callback_qpc),
                                       clock_instant_of(qpc_position)};
    adaptor(data, CapturedBuffer{samples, size / sample_bytes(type), type}, timestamps);

    if (const HRESULT hr = client->ReleaseBuffer(frames); FAILED(hr))
      return failed("Failed to release capture buffer", hr);
  }
}

// The loop of one stream, until Shutdown or the first error (reported before leaving).
void run_capture_loop(CaptureLoopState& s, DataCallback& data, Adaptor adaptor,
                      noru::Guarded<ErrorCallback>& errors) {
  std::vector<std::int32_t> scratch;
  if (s.setup.sample_type == SampleType::I24)
    scratch.assign(std::size_t{s.setup.max_frames_in_buffer} * s.setup.bytes_per_frame / 4, 0);

  const auto fail = [&](HostError error) { report(errors, std::move(error)); };
  for (;;) {
    while (const auto command = s.commands.try_receive()) {
      switch (*command) {
        case StreamCommand::Start:
          if (!s.setup.playing) {
            if (const HRESULT hr = s.setup.audio_client->Start(); FAILED(hr))
              return fail(failed("Failed to start audio client", hr));
            s.setup.playing = true;
          }
          break;
        case StreamCommand::Stop:
          if (s.setup.playing) {
            if (const HRESULT hr = s.setup.audio_client->Stop(); FAILED(hr))
              return fail(failed("Failed to stop audio client", hr));
            s.setup.playing = false;
          }
          break;
        case StreamCommand::Shutdown: return;
      }
    }

    if (s.watcher_flag && s.watcher_flag->exchange(false))
      report(errors, device_change_error(s.follows_default, s.flow));

    const DWORD woke = WaitForMultipleObjectsEx(static_cast<DWORD>(s.wait_handles.size()),
                                                s.wait_handles.data(), FALSE, INFINITE, FALSE);
    if (woke == WAIT_FAILED)
      return fail(HostError{"Failed to wait for audio event", HostErrorKind::StreamInvalidated});
    if (woke == WAIT_OBJECT_0) continue;
    if (woke == WAIT_OBJECT_0 + 1) {
      if (auto error = drain_packets(s, scratch, data, adaptor, errors)) return fail(*error);
      continue;
    }
    report(errors, device_change_error(s.follows_default, s.flow));
  }
}

void wait_for_start(const std::weak_ptr<LatchState>& weak) {
  const auto latch = weak.lock();
  if (!latch) return;  // released: go on as if opened
  std::unique_lock<std::mutex> lock(latch->mutex);
  latch->cv.wait(lock, [&] { return latch->open || latch->released; });
}

// The "audiohost_wasapi_in" body for one sample type. A fault from the loop or a callback
// ends the thread here; teardown has nothing to learn from it.
template <SampleType T>
void capture_thread_main(ThreadPayload& payload) noexcept {
  try {
    ThreadPayload p = std::move(payload);
    p.thread_id->store(std::this_thread::get_id());
    wait_for_start(p.latch);
    run_capture_loop(p.loop, p.data, &typed_data_adaptor<T>, *p.errors);
  } catch (...) {
  }
}

using ThreadBody = void (*)(ThreadPayload&) noexcept;

ThreadBody thread_body_of(SampleType type) {
  switch (type) {
    case SampleType::U8: return &capture_thread_main<SampleType::U8>;
    case SampleType::I8: return &capture_thread_main<SampleType::I8>;
    case SampleType::U16: return &capture_thread_main<SampleType::U16>;
    case SampleType::I16: return &capture_thread_main<SampleType::I16>;
    case SampleType::U24: return &capture_thread_main<SampleType::U24>;
    case SampleType::I24: return &capture_thread_main<SampleType::I24>;
    case SampleType::U32: return &capture_thread_main<SampleType::U32>;
    case SampleType::I32: return &capture_thread_main<SampleType::I32>;
    case SampleType::U64: return &capture_thread_main<SampleType::U64>;
    case SampleType::I64: return &capture_thread_main<SampleType::I64>;
    case SampleType::F32: return &capture_thread_main<SampleType::F32>;
    case SampleType::F64: return &capture_thread_main<SampleType::F64>;
    default: return nullptr;
  }
}

void open_latch(LatchState& latch) {
  {
    std::lock_guard<std::mutex> lock(latch.mutex);
    latch.open = true;
  }
  latch.cv.notify_all();
}

}  // namespace

ClockInstant clock_instant_of(std::uint64_t hundred_ns) {
  return ClockInstant{hundred_ns / 10'000'000,
                      static_cast<std::uint32_t>(hundred_ns % 10'000'000 * 100)};
}

HostError device_change_error(bool follows_default, EDataFlow flow) {
  if (!follows_default) return HostError{std::nullopt, HostErrorKind::DeviceNotAvailable};
  ensure_com_initialized();
  return default_endpoint_remains(flow)
             ? HostError{std::nullopt, HostErrorKind::StreamInvalidated}
             : HostError{std::nullopt, HostErrorKind::DeviceNotAvailable};
}

HostResult<InputStream> open_input_stream(const HostDevice& device, const StreamParams& params,
                                          SampleType type, DataCallback data, ErrorCallback errors,
                                          noru::ThreadFactory& threads) {
  auto setup = NORU_TRY(open_capture(device, params, type));
  const ThreadBody body = thread_body_of(setup.sample_type);
  if (body == nullptr) {  // open_capture refuses these types first
    return tl::unexpected(
        HostError{"Stream configuration could not be converted to a compatible format",
                  HostErrorKind::UnsupportedConfig});
  }
  auto shared_errors = std::make_shared<noru::Guarded<ErrorCallback>>(std::move(errors));

  auto watcher = NORU_TRY(watch_default_device(device.kind()));

  OwnedHandle command_event(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!command_event) throw HostFault("audiohost: could not create input stream event");
  auto channel = std::make_shared<CommandChannel>();
  LARGE_INTEGER frequency;
  frequency.QuadPart = 0;
  if (!QueryPerformanceFrequency(&frequency)) throw HostFault("QueryPerformanceFrequency failed");

  const HANDLE command_handle = command_event.get();
  CaptureLoopState loop(std::move(setup), CommandReceiver(channel));
  const HANDLE audio_handle = loop.setup.audio_event.get();
  loop.wait_handles = {command_handle, audio_handle};
  if (watcher) {
    loop.wait_handles.push_back(watcher->event());
    loop.follows_default = true;
    loop.flow = watcher->flow();
    loop.watcher_flag = watcher->signal_failed();
  }
  loop.command_event = std::move(command_event);

  auto latch = std::make_shared<LatchState>();
  auto thread_id = std::make_shared<std::atomic<std::thread::id>>();
  auto payload = std::make_shared<ThreadPayload>(
      ThreadPayload{thread_id, latch, std::move(shared_errors), std::move(data), std::move(loop)});
  auto thread = noru::start_thread(threads, "audiohost_wasapi_in",
                                   [payload, body](std::stop_token) { body(*payload); });
  payload.reset();  // a thread that never started disposes of its loop state with its body
  if (!thread) {
    return tl::unexpected(
        HostError{fmt::format("Failed to create audio thread: {}", thread.error().message),
                  HostErrorKind::ResourceExhausted});
  }

  InputStream stream;
  stream.commands_ = std::move(channel);
  stream.latch_ = latch;
  stream.thread_ = std::move(*thread);
  stream.thread_id_ = std::move(thread_id);
  stream.command_event_ = command_handle;
  stream.audio_event_ = audio_handle;
  stream.performance_frequency_ = frequency.QuadPart;
  if (watcher) stream.watcher_.emplace(std::move(*watcher));
  open_latch(*latch);
  return stream;
}

InputStream::InputStream(InputStream&& other) noexcept
    : commands_(std::move(other.commands_)),
      latch_(std::move(other.latch_)),
      thread_(std::move(other.thread_)),
      thread_id_(std::move(other.thread_id_)),
      command_event_(std::exchange(other.command_event_, nullptr)),
      audio_event_(std::exchange(other.audio_event_, nullptr)),
      performance_frequency_(other.performance_frequency_) {
  if (other.watcher_) {
    watcher_.emplace(std::move(*other.watcher_));
    other.watcher_.reset();
  }
}

InputStream::~InputStream() { tear_down(); }

HostResult<void> InputStream::send_command(StreamCommand command) {
  if (!commands_) return tl::unexpected(kChannelClosed);
  // NOTE: the event is signalled under the channel's lock: the capture thread closes the
  // channel under it before closing the event, so a live channel means a live event.
  const bool sent = commands_->state.with(
      [&](detail::ChannelState& s) {
        if (!s.receiver_alive) return false;
        s.queue.push_back(command);
        if (SetEvent(command_event_)) return true;
        // Not sent means not applied later either: a wake-up for another command would
        // otherwise still carry it to the loop.
        s.queue.pop_back();
        return false;
      },
      noru::OnPoison::recover());
  if (!sent) return tl::unexpected(kChannelClosed);
  return {};
}

// Queues Shutdown and wakes the capture thread. The command stays queued even when no event
// can be signalled, so any later wake-up (a packet) still ends the loop. A loop that already
// ended counts as woken: it is on its way out and never waits again.
bool InputStream::queue_shutdown() {
  // NOTE: both events are signalled under the channel's lock: the capture thread closes the
  // channel before it closes either event (the audio event goes with the set-up, after).
  return commands_->state.with(
      [&](detail::ChannelState& s) {
        if (!s.receiver_alive) return true;
        s.queue.push_back(StreamCommand::Shutdown);
        if (SetEvent(command_event_)) return true;
        // The audio event wakes the loop too: it drains what is pending, then reads its
        // commands. The watcher's event would first report a device change, which a
        // Shutdown must not cause.
        return SetEvent(audio_event_) != FALSE;
      },
      noru::OnPoison::recover());
}

void InputStream::tear_down() {
  if (!commands_) return;  // moved from
  open_latch(*latch_);
  const bool woken = queue_shutdown();
  if (thread_.joinable()) {
    if (thread_id_->load() == std::this_thread::get_id()) {
      // Disposed of from inside one of its own callbacks: the thread reads Shutdown once the
      // callback returns and ends by itself.
      thread_.detach();
    } else if (woken) {
      thread_.join();
    } else {
      // NOTE: nothing could wake the thread, and a stalled device may never do so: joining
      // could wait for ever. The thread owns its loop state and ends at its next wake-up; the
      // watcher's event, which it may still be waiting on, stays open for good.
      thread_.detach();
      if (watcher_) watcher_->keep_event();
    }
  }
  commands_.reset();
  watcher_.reset();
  {
    std::lock_guard<std::mutex> lock(latch_->mutex);
    latch_->released = true;
  }
  latch_->cv.notify_all();
  latch_.reset();
}

}  // namespace zalto::audiohost
