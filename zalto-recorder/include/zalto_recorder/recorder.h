#pragma once
// The capture session: open it once on an input device, then record many times into sinks of
// the application's, and close it (dropping the Recorder closes it too). Every call returns
// within its bound, whatever the platform or the sink does.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <tl/expected.hpp>

#include "core/clock/clock.h"
#include "core/thread/thread.h"
#include "zalto_recorder/audio_sink.h"
#include "zalto_recorder/recorder_error.h"

namespace zalto::recorder {

class ConverterDesigns;
class RecorderBackend;

template <class T>
using RecorderResult = tl::expected<T, RecorderError>;

// Which channels reach the sink: tag 0 all of them, tag 1 their average, any other tag the
// one channel `number` (counted from 0).
struct ChannelRequest {
  std::uint16_t tag = 0;
  std::uint16_t number = 0;
};

struct RecorderConfig {
  std::optional<std::size_t> frames_per_chunk;  // at least 1; about 10 ms of audio when absent
  std::optional<std::string> device_id;         // the system default when absent
  std::optional<std::uint32_t> sample_rate;     // 1000 to 768000 Hz; the device's when absent
  ChannelRequest channel;
  bool pause_when_idle = false;  // pause the platform stream between recordings
};

// The application's one-shot failure handler: it gets the session's first failure, on the
// thread "zalto-recorder-notify", and must neither block nor call back into the engine.
using OnFailure = std::function<void(RecorderError)>;

// The bounds of every wait and check of a session.
struct CaptureBounds {
  using duration = noru::Clock::duration;
  duration open_timeout = std::chrono::seconds(10);          // open: the device thread's result
  duration release_timeout = std::chrono::seconds(5);        // close: the stream released
  duration delivery_exit_timeout = std::chrono::seconds(1);  // close: the delivery thread ended
  duration first_audio_timeout = std::chrono::seconds(10);   // watchdog: first callback
  duration stall_timeout = std::chrono::seconds(5);          // watchdog: callback gap, suspension
  duration progress_timeout = std::chrono::seconds(10);      // watchdog: delivery heartbeat
  duration stop_drain_timeout = std::chrono::seconds(2);     // stop: producer passes stop point
  duration stop_timeout = std::chrono::seconds(5);           // stop: the delivery thread's reply
  duration tick = std::chrono::milliseconds(50);             // supervision period
};

// What a session runs on. Tests hand in a fake back end, clock and thread factory.
struct CaptureEnvironment {
  std::shared_ptr<RecorderBackend> backend;
  noru::Clock* clock = &noru::system_clock();  // every instant and bounded wait
  noru::ThreadFactory* threads = &noru::default_thread_factory();
  noru::Clock::time_point process_epoch;  // on `clock`'s timeline
  CaptureBounds bounds;
  // Where the resampler's converter design is kept between sessions, so that the next open at
  // the same rates skips planning and designing it; none: every open makes its own.
  std::shared_ptr<ConverterDesigns> converter_designs;
};

// The real clock, the real threads, the process epoch and the fixed bounds, over `backend`.
CaptureEnvironment default_capture_environment(std::shared_ptr<RecorderBackend> backend);

// The instant the process first asked for, on the real clock; the same for every session.
noru::Clock::time_point process_epoch();

namespace detail {
struct RecorderState;
}

// The application's handle on an open capture session. Use it from one thread at a time;
// its calls block only within their bounds.
class Recorder {
 public:
  Recorder(Recorder&&) noexcept;
  Recorder& operator=(Recorder&&) noexcept;
  ~Recorder();  // closes the session; a failure is logged

  // Starts a recording into `sink`. A refusal gives the sink back: AlreadyRecording, the
  // latched failure of the session, or Processing when the delivery thread is gone.
  tl::expected<void, StartFailure> start_capture_recording(std::unique_ptr<AudioSink> sink);
  // Ends the recording: the audio up to now reaches the sink, which comes back with the
  // outcome. NotRecording, StopFromSink (called from the sink), or the latched failure when
  // the delivery thread is stuck or gone.
  RecorderResult<StopReply> stop_capture_recording();
  // Ends the session: the stream released and both threads ended. CloseTimedOut when the
  // platform keeps the stream; a second close does nothing.
  RecorderResult<void> close_capture_engine();

 private:
  friend RecorderResult<Recorder> open_capture_engine(RecorderConfig, OnFailure,
                                                      CaptureEnvironment);
  explicit Recorder(std::unique_ptr<detail::RecorderState> state);

  std::unique_ptr<detail::RecorderState> state_;
};

// Opens a session on the configured device and starts its two threads. Returns within about
// `open_timeout`. `on_failure` gets the session's first failure after the open succeeded.
RecorderResult<Recorder> open_capture_engine(RecorderConfig config, OnFailure on_failure,
                                             CaptureEnvironment environment);
// The same over the process-wide audio host back end (audio_host_backend()) with
// default_capture_environment's clock, threads, epoch and bounds.
RecorderResult<Recorder> open_capture_engine(RecorderConfig config, OnFailure on_failure);

}  // namespace zalto::recorder
