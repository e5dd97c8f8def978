/*
 * Plays a scripted capture device in place of the platform. FakeBackend hands out a Handle, whose
 * run() builds a FakeStream and returns an Active that tears it down; the test reaches the same
 * stream through stream(). Blocks and errors travel as queued jobs to the stream's one thread, so
 * its two callbacks never overlap, and the caller waits until they have run. The options are fixed
 * at construction and read without a lock, while counters, recorded calls and the stream pointer
 * sit behind mutexes.
 */
#pragma once
// A back end for the engine's tests: a chosen device and format; an open that fails, throws
// or blocks until the test lets it go; and a stream whose own thread calls the library's real
// callbacks with the blocks and error reports the test hands it.

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "backend/backend.h"
#include "core/thread/thread.h"

namespace zalto::recorder::testing {

// Blocks its waiters, for real, until the test opens it.
class Gate {
 public:
  void open() {
    {
      // The flag changes under the mutex so that a waiter cannot test it, miss the notification
      // and then sleep for good. Nothing closes the gate again.
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

struct FakeBackendOptions {
  CaptureFormat format{48000, 2, SampleEncoding::F32};
  InputDevice device{.id = "wasapi:{usb}",
                     .name = "USB Mic",
                     .backend = "WASAPI",
                     .is_default = true,
                     .id_is_stable = true,
                     .channels = 2};
  // When several are set, open_stream waits for open_gate first, then throws, and only then
  // returns open_error.
  std::optional<RecorderBackendError> open_error;
  bool open_throws = false;
  std::shared_ptr<Gate> open_gate;  // open_stream waits for it
  // Returned by run() before it builds a stream, so stream() keeps whatever it held.
  std::optional<RecorderBackendError> run_error;
  std::shared_ptr<Gate> release_gate;  // the stream's teardown waits for it
  std::optional<RecorderBackendError> check_error;
  bool check_throws = false;  // a fault on the device thread
  MicrophonePermission permission = MicrophonePermission::Allowed;
  bool permission_denial_is_silent = false;
};

// A running stream as the test sees it. Every call runs on the stream's thread and returns
// once it has; after the stream is torn down they do nothing and return false.
class FakeStream {
 public:
  FakeStream(InputDataCallback data, StreamErrorCallback errors, std::uint16_t channels)
      : data_(std::move(data)), errors_(std::move(errors)), channels_(channels) {
    auto started = noru::start_thread(noru::default_thread_factory(), "fake-capture",
                                      [this](std::stop_token stop) { serve(stop); });
    if (!started) throw std::runtime_error(started.error().message);
    thread_ = std::move(*started);
  }
  ~FakeStream() { teardown(); }

  // One captured block of interleaved f32 samples.
  bool feed(std::vector<float> samples) {
    // The job owns the samples, so the pointer handed to data_ stays valid for the whole callback.
    return run([this, samples = std::move(samples)] {
      data_(InputSamples{SampleEncoding::F32, samples.data(), samples.size()});
    });
  }
  // `frames` frames of `value` on every channel.
  bool feed_frames(std::size_t frames, float value = 0.25f) {
    return feed(std::vector<float>(frames * channels_, value));
  }
  // A callback without frames: the producer runs, nothing is captured.
  bool pulse() { return feed({}); }
  bool report(RecorderBackendError error) {
    return run([this, error = std::move(error)] { errors_(error); });
  }

  std::vector<bool> set_active_calls() {
    std::lock_guard<std::mutex> lock(mutex_);
    return set_active_calls_;
  }
  void record_set_active(bool active) {
    std::lock_guard<std::mutex> lock(mutex_);
    set_active_calls_.push_back(active);
  }

  // Stops the thread; no callback runs afterwards.
  void teardown() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (torn_down_) return;
      torn_down_ = true;
    }
    changed_.notify_all();
    // The lock is already released here because serve() needs mutex_ to see torn_down_ and return.
    // data_ and errors_ stay in place, so what they own lives as long as the FakeStream, which the
    // back end's stream_ also holds.
    thread_ = noru::Thread();
  }

 private:
  // Waits until the whole queue is empty and the thread idle, or until teardown. A callback must
  // not call this on its own stream: busy_ stays true until that callback returns, so the wait
  // would not end. False can also mean that teardown came while the job ran.
  bool run(std::function<void()> job) {
    auto done = std::make_shared<bool>(false);
    std::unique_lock<std::mutex> lock(mutex_);
    if (torn_down_) return false;
    jobs_.push_back([job = std::move(job), done] { job(); });
    changed_.notify_all();
    changed_.wait(lock, [&] { return torn_down_ || (jobs_.empty() && !busy_); });
    return !torn_down_;
  }

  void serve(std::stop_token) {
    std::unique_lock<std::mutex> lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return torn_down_ || !jobs_.empty(); });
      // Tested before the queue is touched, so jobs still waiting at teardown are dropped. This
      // flag, not the stop token, ends the loop.
      if (torn_down_) return;
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      // Set before the lock is released: the queue may be empty by now, and run() would otherwise
      // take the job for finished while it is still running.
      busy_ = true;
      lock.unlock();
      job();
      lock.lock();
      busy_ = false;
      changed_.notify_all();
    }
  }

  InputDataCallback data_;
  StreamErrorCallback errors_;
  std::uint16_t channels_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<std::function<void()>> jobs_;
  bool busy_ = false;
  bool torn_down_ = false;
  std::vector<bool> set_active_calls_;
  noru::Thread thread_;  // last: joined first
};

class FakeBackend final : public RecorderBackend, public std::enable_shared_from_this<FakeBackend> {
 public:
  // permission_ reads options_ because the parameter has been moved from by then, which relies on
  // options_ being declared first. A shared_ptr must own the object, or shared_from_this() in
  // open_stream throws.
  explicit FakeBackend(FakeBackendOptions options = {})
      : options_(std::move(options)), permission_(options_.permission) {}

  BackendResult<std::vector<InputDevice>> list_input_devices() override {
    return std::vector<InputDevice>{options_.device};
  }

  BackendResult<std::unique_ptr<CaptureStreamHandle>> open_stream(
      const std::optional<std::string>& device_id) override {
    {
      // Recorded before the gate and the failures, so a test can see a request that is still
      // blocked or that failed. The lock covers just this step, so the accessors work while an
      // open waits. Any id opens the one configured device.
      std::lock_guard<std::mutex> lock(mutex_);
      requested_ids_.push_back(device_id);
    }
    if (options_.open_gate) options_.open_gate->wait();
    if (options_.open_throws) throw std::runtime_error("the platform call blew up");
    if (options_.open_error) return tl::unexpected(*options_.open_error);
    return std::make_unique<Handle>(shared_from_this());
  }

  MicrophonePermission microphone_permission() override { return permission_.load(); }
  void set_permission(MicrophonePermission permission) { permission_.store(permission); }
  bool permission_denial_is_silent() override { return options_.permission_denial_is_silent; }

  // The stream that run() built last; null before.
  std::shared_ptr<FakeStream> stream() {
    std::lock_guard<std::mutex> lock(mutex_);
    return stream_;
  }
  std::vector<std::optional<std::string>> requested_ids() {
    std::lock_guard<std::mutex> lock(mutex_);
    return requested_ids_;
  }
  int streams_released() {
    std::lock_guard<std::mutex> lock(mutex_);
    return released_;
  }
  void wait_released(int n) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return released_ >= n; });
  }

 private:
  class Active final : public ActiveCapture {
   public:
    Active(std::shared_ptr<FakeBackend> backend, std::shared_ptr<FakeStream> stream)
        : backend_(std::move(backend)), stream_(std::move(stream)) {}
    ~Active() override {
      // The stream still runs during this wait, so a test can feed it while the release is held
      // up. Teardown comes before the count, so once wait_released() returns, the counted streams
      // run no more callbacks.
      if (backend_->options_.release_gate) backend_->options_.release_gate->wait();
      stream_->teardown();
      std::lock_guard<std::mutex> lock(backend_->mutex_);
      ++backend_->released_;
      backend_->changed_.notify_all();
    }
    void set_active(bool active) override { stream_->record_set_active(active); }
    BackendResult<void> check() override {
      if (backend_->options_.check_throws) throw std::logic_error("check went wrong");
      if (backend_->options_.check_error) return tl::unexpected(*backend_->options_.check_error);
      return {};
    }

   private:
    std::shared_ptr<FakeBackend> backend_;
    std::shared_ptr<FakeStream> stream_;
  };

  class Handle final : public CaptureStreamHandle {
   public:
    explicit Handle(std::shared_ptr<FakeBackend> backend) : backend_(std::move(backend)) {}
    const InputDevice& device() const override { return backend_->options_.device; }
    CaptureFormat format() const override { return backend_->options_.format; }
    BackendResult<std::unique_ptr<ActiveCapture>>
        run(InputDataCallback data, StreamErrorCallback errors) && override {
      if (backend_->options_.run_error) return tl::unexpected(*backend_->options_.run_error);
      auto stream = std::make_shared<FakeStream>(std::move(data), std::move(errors),
                                                 backend_->options_.format.channels);
      {
        // Published before the Active is returned, so a test can feed the stream as soon as the
        // engine has it.
        std::lock_guard<std::mutex> lock(backend_->mutex_);
        backend_->stream_ = stream;
      }
      return std::make_unique<Active>(backend_, std::move(stream));
    }

   private:
    std::shared_ptr<FakeBackend> backend_;
  };

  const FakeBackendOptions options_;
  std::atomic<MicrophonePermission> permission_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::optional<std::string>> requested_ids_;
  std::shared_ptr<FakeStream> stream_;
  int released_ = 0;
};

}  // namespace zalto::recorder::testing
