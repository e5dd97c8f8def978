#pragma once
// What the engine's tests share: a fake clock, a thread factory that knows when every thread
// it started has ended, the fake back end, and helpers that move fake time only while the
// engine's threads are all blocked on the clock.

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/clock/fake_clock.h"
#include "core/thread/thread.h"
#include "support/fake_backend.h"
#include "zalto_recorder/recorder.h"

namespace zalto::recorder::testing {

using namespace std::chrono_literals;

// Starts real threads, can refuse a thread by name, and counts the threads still running
// (detached ones included).
class TrackingFactory final : public noru::ThreadFactory {
 public:
  noru::Result<std::unique_ptr<noru::OsThread>> create(const std::string& name,
                                                       const noru::ThreadOptions& options,
                                                       std::function<void()> entry) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      names_.push_back(name);
      if (name == refused_) return noru::fail(noru::ErrorKind::Unavailable, "no more threads");
      ++running_;
    }
    auto made = noru::default_thread_factory().create(name, options, [this, name, entry] {
      entry();
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
      ended_.push_back(name);
      changed_.notify_all();
    });
    if (!made) {
      std::lock_guard<std::mutex> lock(mutex_);
      --running_;
    }
    return made;
  }

  void refuse(std::string name) {
    std::lock_guard<std::mutex> lock(mutex_);
    refused_ = std::move(name);
  }
  std::vector<std::string> names() {
    std::lock_guard<std::mutex> lock(mutex_);
    return names_;
  }
  // Blocks until a thread named `name` has returned from its body.
  void wait_ended(const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock,
                  [&] { return std::find(ended_.begin(), ended_.end(), name) != ended_.end(); });
  }
  // Blocks until every thread started here has returned from its body.
  void wait_all_ended() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return running_ == 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
  std::vector<std::string> ended_;
  std::string refused_;
  int running_ = 0;
};

// Collects what a recording delivers. Optionally blocks inside on_chunk, throws on a chosen
// chunk, or calls back into the recorder.
class RecordingSink final : public AudioSink {
 public:
  struct Seen {
    std::vector<float> samples;
    std::size_t frames;
    std::uint32_t sample_rate;
    std::uint16_t channels;
  };

  ~RecordingSink() override {
    if (destroyed) *destroyed = true;
  }

  void on_chunk(const AudioChunk& chunk) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      chunks_.push_back({{chunk.samples.begin(), chunk.samples.end()},
                         chunk.frames,
                         chunk.sample_rate,
                         chunk.channels});
    }
    if (inside) inside(chunks_.size());
    if (block) block->wait();
    if (throw_on == chunks_.size()) throw std::runtime_error("sink exploded");
  }

  std::vector<Seen> chunks() {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_;
  }
  std::size_t count() {
    std::lock_guard<std::mutex> lock(mutex_);
    return chunks_.size();
  }

  std::shared_ptr<Gate> block;              // on_chunk waits for it
  std::size_t throw_on = 0;                 // 1-based chunk that throws; 0 none
  std::function<void(std::size_t)> inside;  // called with the chunk count
  std::shared_ptr<bool> destroyed;          // set when the sink is destroyed

 private:
  std::mutex mutex_;
  std::vector<Seen> chunks_;
};

// Remembers every failure handed to on_failure.
class FailureProbe {
 public:
  OnFailure handler() {
    return [this](RecorderError error) {
      std::lock_guard<std::mutex> lock(mutex_);
      seen_.push_back(std::move(error));
      changed_.notify_all();
    };
  }
  std::vector<RecorderError> seen() {
    std::lock_guard<std::mutex> lock(mutex_);
    return seen_;
  }
  bool called() {
    std::lock_guard<std::mutex> lock(mutex_);
    return !seen_.empty();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<RecorderError> seen_;
};

struct EngineRig {
  explicit EngineRig(FakeBackendOptions options = {})
      : backend(std::make_shared<FakeBackend>(std::move(options))), epoch(clock.now()) {}
  // Every thread of the session, detached ones too, has ended before the clock goes.
  ~EngineRig() { threads.wait_all_ended(); }

  CaptureEnvironment environment() {
    CaptureEnvironment env;
    env.backend = backend;
    env.clock = &clock;
    env.threads = &threads;
    env.process_epoch = epoch;
    env.bounds = bounds;
    return env;
  }

  RecorderResult<Recorder> open(RecorderConfig config = {}) {
    return open_capture_engine(std::move(config), failures.handler(), environment());
  }

  // Spins until `done` holds (true) or `waiters` waits are pending on the clock (false).
  template <class Done>
  bool settle(std::size_t waiters, Done done) {
    while (true) {
      if (done()) return true;
      if (clock.waiter_count() >= waiters) return false;
      std::this_thread::yield();
    }
  }

  // Lets the delivery thread turn (10 ms steps while it and the device thread wait) until
  // `done` holds.
  template <class Done>
  void nudge(Done done) {
    drive(2, 10ms, done);
  }

  // Once `waiters` threads are blocked on the clock, moves it by `step`.
  void turn(std::size_t waiters = 2, noru::Clock::duration step = 10ms) {
    settle(waiters, [] { return false; });
    clock.advance(step);
  }

  // Moves the clock by `step` each time `waiters` threads block on it, until `done` holds;
  // `between` runs before each step (a producer pulse, say).
  template <class Done, class Between>
  void drive(std::size_t waiters, noru::Clock::duration step, Done done, Between between) {
    while (!settle(waiters, done)) {
      between();
      clock.advance(step);
    }
  }
  template <class Done>
  void drive(std::size_t waiters, noru::Clock::duration step, Done done) {
    drive(waiters, step, done, [] {});
  }

  // Starts a recording whose sink blocks inside its first chunk of 480 frames, and returns
  // once the delivery thread is there; opening the gate lets it go.
  std::shared_ptr<Gate> start_blocked_recording(Recorder& recorder) {
    auto sink = std::make_unique<RecordingSink>();
    auto gate = sink->block = std::make_shared<Gate>();
    RecordingSink* seen = sink.get();
    EXPECT_TRUE(recorder.start_capture_recording(std::move(sink)));
    backend->stream()->feed_frames(480);
    nudge([&] { return seen->count() >= 1; });
    return gate;
  }

  // Stops on another thread and drives time until it returns, pulsing the producer.
  RecorderResult<StopReply> stop_with_pulses(Recorder& recorder, std::size_t waiters = 3) {
    auto stopped =
        std::async(std::launch::async, [&] { return recorder.stop_capture_recording(); });
    drive(
        waiters, 1ms, [&] { return stopped.wait_for(0s) == std::future_status::ready; },
        [&] { backend->stream()->pulse(); });
    return stopped.get();
  }

  noru::FakeClock clock;
  TrackingFactory threads;
  std::shared_ptr<FakeBackend> backend;
  noru::Clock::time_point epoch;
  CaptureBounds bounds;
  FailureProbe failures;
};

}  // namespace zalto::recorder::testing
