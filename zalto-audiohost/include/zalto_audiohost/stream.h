#pragma once
// The input stream: one capture thread ("audiohost_wasapi_in") per stream that sleeps on
// Windows events, hands every captured packet to the data callback with its timestamps, obeys
// one-byte commands and reports errors to the error callback. Destroying the stream is its
// teardown: the thread is told to shut down and joined (or, from inside one of its own
// callbacks, left to finish by itself). When no event can be signalled to wake it, teardown
// does not wait either: the thread ends at its next wake-up, by itself.

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <thread>

#include "core/thread/thread.h"
#include "zalto_audiohost/com_ptr.h"
#include "zalto_audiohost/device.h"
#include "zalto_audiohost/traits.h"
#include "zalto_audiohost/unique_function.h"
#include "zalto_audiohost/watcher.h"

namespace zalto::audiohost {

enum class StreamCommand : std::uint8_t {
  Start = 0,     // IAudioClient::Start unless playing
  Stop = 1,      // IAudioClient::Stop while playing
  Shutdown = 2,  // leave the capture loop at once, reporting nothing
};

// An instant on the performance-counter timeline.
struct ClockInstant {
  std::uint64_t secs = 0;
  std::uint32_t nanos = 0;  // below 1,000,000,000
  friend bool operator==(const ClockInstant&, const ClockInstant&) = default;
};

// 100-ns units as an instant.
ClockInstant clock_instant_of(std::uint64_t hundred_ns);

struct CaptureTimestamps {
  ClockInstant callback;  // the audio clock's counter position when the packet was handed on
  ClockInstant capture;   // the packet's own counter position
  friend bool operator==(const CaptureTimestamps&, const CaptureTimestamps&) = default;
};

// One packet as the capture loop sees it: valid only during the call.
struct CapturedBuffer {
  const void* data = nullptr;
  std::size_t samples = 0;  // frames × channels
  SampleType type = SampleType::F32;
};

// One packet as the capture library takes it: its variant (capture_variant()), the samples
// and their count. Valid only during the call.
struct TypedSamples {
  std::uint8_t variant = 0;
  const void* data = nullptr;
  std::size_t count = 0;
};

// Called on the capture thread only, for every packet in capture order.
using DataCallback = UniqueFunction<void(const TypedSamples&, const CaptureTimestamps&)>;
// Called on the capture thread only, never concurrently with itself.
using ErrorCallback = UniqueFunction<void(HostError)>;

namespace detail {
struct CommandChannel;
struct LatchState;
}  // namespace detail

// A running capture stream. Owned by one thread (its creator's); commands may be sent from
// any thread that can reach it. Move-only.
class InputStream {
 public:
  InputStream(InputStream&& other) noexcept;
  InputStream& operator=(InputStream&&) = delete;
  InputStream(const InputStream&) = delete;
  ~InputStream();

  // Queues the command and wakes the capture thread. StreamInvalidated "Stream command
  // channel closed" once the loop has ended (the event is then left alone) or when the event
  // cannot be signalled (the command is then taken back).
  HostResult<void> send_command(StreamCommand command);

 private:
  friend HostResult<InputStream> open_input_stream(const HostDevice&, const StreamParams&,
                                                   SampleType, DataCallback, ErrorCallback,
                                                   noru::ThreadFactory&);
  InputStream() = default;
  bool queue_shutdown();
  void tear_down();

  std::shared_ptr<detail::CommandChannel> commands_;
  std::shared_ptr<detail::LatchState> latch_;
  noru::Thread thread_;
  std::shared_ptr<std::atomic<std::thread::id>> thread_id_;  // the capture thread, once it runs
  HANDLE command_event_ = nullptr;  // owned and closed by the capture thread
  HANDLE audio_event_ = nullptr;    // the set-up's; likewise
  std::int64_t performance_frequency_ = 0;
  std::optional<DefaultDeviceWatcher> watcher_;
};

// Initialises capture on the device in `type` and starts its capture thread, not yet
// playing: send Start. On the default input or output a watcher wakes the thread when that
// default changes or goes away. Errors: those of open_capture and watch_default_device, and
// ResourceExhausted "Failed to create audio thread: {}". Faults: "audiohost: could not create
// input stream event", "QueryPerformanceFrequency failed".
HostResult<InputStream> open_input_stream(
    const HostDevice& device, const StreamParams& params, SampleType type, DataCallback data,
    ErrorCallback errors, noru::ThreadFactory& threads = noru::default_thread_factory());

// What a device change means to a stream: on a default that still exists the stream must be
// rebuilt (StreamInvalidated); without one, or on a specific endpoint, the device is gone
// (DeviceNotAvailable). Neither has a message.
HostError device_change_error(bool follows_default, EDataFlow flow);

}  // namespace zalto::audiohost
