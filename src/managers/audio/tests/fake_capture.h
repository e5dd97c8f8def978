/*
 * Lets a test script the capture side and count what was asked of it. FakeCapture logs the opens
 * and hands out FakeEngine objects, while the state of a recording lives in a FakeSession that
 * host and engine share, so the test can reach it through engine() whatever the manager does with
 * its engine. Listing and open failures stay in force, whereas start and stop results are used up
 * by one call. Engine methods read the host's script first and lock the session afterwards, so
 * they never hold both mutexes themselves.
 */
#pragma once
// A scripted capture library, output mute and detector factory for the recording manager's
// tests. The test thread plays the delivery thread: deliver() calls the running sink.

#include <cmath>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "managers/audio/audio_recording_manager.h"

namespace noru::audio::testing {

inline zr::RecorderError capture_error(zr::RecorderErrorKind kind, std::string detail = "") {
  zr::RecorderError e;
  e.kind = kind;
  if (!detail.empty()) e.detail = std::move(detail);
  return e;
}

// The id may be empty, which stands for a device without an identifier. The channel count matters:
// open() rejects a channel index at or above it.
inline zr::InputDevice device(std::string id, std::string name, std::uint16_t channels = 2) {
  zr::InputDevice d;
  d.id = std::move(id);
  d.name = std::move(name);
  d.backend = "WASAPI";
  d.channels = channels;
  return d;
}

class FakeCapture;

// One opened session's state; the host keeps it after the manager dropped the engine.
class FakeSession {
 public:
  explicit FakeSession(zr::OnFailure on_failure) : on_failure_(std::move(on_failure)) {}

  // One chunk to the running sink, as the delivery thread would; false when none runs.
  bool deliver(std::vector<float> chunk) {
    // The lock is held during on_chunk, so a stop waits until the chunk is done, and the sink must
    // not call back into this session.
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sink_) return false;
    sink_->on_chunk(as_chunk(chunk));
    return true;
  }
  // The microphone fails: the library reports it once and the recording ends Failed.
  void fail_microphone(zr::RecorderError error) {
    {
      // Stored under the lock but reported after it is released, so the handler may call
      // recording() or stop the recording without blocking on this mutex. The sink stays in place,
      // and the next stop normally returns it with this error as the reason.
      std::lock_guard<std::mutex> lock(mutex_);
      failure_ = error;
    }
    if (on_failure_) on_failure_(std::move(error));
  }
  bool recording() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sink_ != nullptr;
  }

  static zr::AudioChunk as_chunk(const std::vector<float>& chunk) {
    zr::AudioChunk c;
    c.samples = chunk;
    c.frames = chunk.size();
    c.sample_rate = 16000;
    c.channels = 1;
    return c;
  }

 private:
  friend class FakeEngine;
  zr::OnFailure on_failure_;
  std::mutex mutex_;
  // Set exactly while a recording runs; deliver(), recording() and the engine's start and stop go
  // by it.
  std::unique_ptr<zr::AudioSink> sink_;
  // Stays set once the microphone has failed, so each later stop of this session that returns a
  // sink ends as Failed.
  std::optional<zr::RecorderError> failure_;
};

class FakeEngine final : public CaptureEngine {
 public:
  FakeEngine(FakeCapture& host, std::shared_ptr<FakeSession> session)
      : host_(host), session_(std::move(session)) {}

  tl::expected<void, zr::StartFailure> start_recording(
      std::unique_ptr<zr::AudioSink> sink) override;
  zr::RecorderResult<zr::StopReply> stop_recording() override;
  zr::RecorderResult<void> close() override;

 private:
  FakeCapture& host_;
  std::shared_ptr<FakeSession> session_;
};

class FakeCapture final : public CaptureHost {
  template <class F>
  decltype(auto) with(F&& f) {
    // The mutex is not recursive, so f must not call another method that goes through with().
    std::lock_guard<std::mutex> lock(mutex_);
    return f();
  }

 public:
  // ---- Script ----
  void set_devices(std::vector<zr::InputDevice> devices) {
    with([&] { devices_ = devices; });
  }
  void fail_listing(zr::RecorderError e) {
    with([&] { listing_error_ = e; });
  }
  // Opening this device id ("" for the default) fails with `e` until cleared.
  void fail_open(std::string id, std::optional<zr::RecorderError> e) {
    with([&] {
      if (e) open_errors_[id] = *e;
      else open_errors_.erase(id);
    });
  }
  // Channels of the default device (the listed devices carry their own).
  void set_default_channels(std::uint16_t n) {
    with([&] { default_channels_ = n; });
  }
  void fail_next_start(zr::RecorderError e) {
    with([&] { start_errors_.push_back(e); });
  }
  void fail_next_stop(zr::RecorderError e) {
    with([&] { stop_error_ = e; });
  }
  void next_stop_panicked(std::string text) {
    with([&] { stop_panic_ = text; });
  }
  void next_stop_dropped(std::uint64_t frames) {
    with([&] { dropped_ = frames; });
  }
  // Runs during every open, before its result: lets a test act "meanwhile".
  std::function<void()> on_open;
  // Runs on the starting thread right after a recording started, with its sink.
  std::function<void(zr::AudioSink&)> on_start;

  // ---- Observe ----
  std::vector<CaptureOpen> opens() {
    return with([&] { return opens_; });
  }
  std::size_t listings() {
    return with([&] { return listings_; });
  }
  std::size_t closes() {
    return with([&] { return closes_; });
  }
  // Failed opens are left out, so two successful opens and one close give 1. It relies on each
  // engine being closed at most once.
  std::size_t open_engines() {
    return with([&] { return opens_ok_ - closes_; });
  }
  // The session opened last.
  FakeSession& engine() {
    // Needs a successful open first, as last_ is null until then. The reference stays valid after
    // later opens because sessions_ keeps each session alive.
    return *with([&] { return last_; });
  }
  bool deliver(std::vector<float> chunk) { return engine().deliver(std::move(chunk)); }

  // ---- CaptureHost ----
  tl::expected<std::vector<zr::InputDevice>, zr::RecorderError> list_input_devices() override {
    return with([&]() -> tl::expected<std::vector<zr::InputDevice>, zr::RecorderError> {
      ++listings_;
      if (listing_error_) return tl::unexpected(*listing_error_);
      return devices_;
    });
  }
  zr::RecorderResult<std::unique_ptr<CaptureEngine>> open(const CaptureOpen& request,
                                                          zr::OnFailure on_failure) override {
    // Called before the lock is taken, so that the hook can use the host's own methods without a
    // deadlock.
    if (on_open) on_open();
    std::lock_guard<std::mutex> lock(mutex_);
    // Logged before any check, so opens() holds failed attempts too.
    opens_.push_back(request);
    const std::string id = request.config.device_id.value_or("");
    if (auto it = open_errors_.find(id); it != open_errors_.end())
      return tl::unexpected(it->second);
    std::uint16_t channels = default_channels_;
    // A listed device without a channel count, or an id that is not listed, gets the default
    // count. With 2 channels the valid numbers are 0 and 1; number 5 is refused, while a 4-channel
    // device accepts 3.
    for (const auto& d : devices_)
      if (d.id == id && d.channels) channels = *d.channels;
    if (request.config.channel.tag == 2 && request.config.channel.number >= channels)
      return tl::unexpected(capture_error(zr::RecorderErrorKind::InvalidChannel));
    last_ = std::make_shared<FakeSession>(std::move(on_failure));
    sessions_.push_back(last_);
    ++opens_ok_;
    return std::make_unique<FakeEngine>(*this, last_);
  }

 private:
  friend class FakeEngine;
  std::mutex mutex_;
  std::vector<zr::InputDevice> devices_;
  std::optional<zr::RecorderError> listing_error_;
  std::map<std::string, zr::RecorderError> open_errors_;
  std::uint16_t default_channels_ = 2;
  std::vector<zr::RecorderError> start_errors_;
  std::optional<zr::RecorderError> stop_error_;
  std::optional<std::string> stop_panic_;
  std::uint64_t dropped_ = 0;
  std::vector<CaptureOpen> opens_;
  std::size_t listings_ = 0;
  std::size_t closes_ = 0;
  std::size_t opens_ok_ = 0;
  std::shared_ptr<FakeSession> last_;
  std::vector<std::shared_ptr<FakeSession>> sessions_;
};

inline tl::expected<void, zr::StartFailure> FakeEngine::start_recording(
    std::unique_ptr<zr::AudioSink> sink) {
  std::optional<zr::RecorderError> refused = host_.with([&]() -> std::optional<zr::RecorderError> {
    if (host_.start_errors_.empty()) return std::nullopt;
    auto e = host_.start_errors_.front();
    host_.start_errors_.erase(host_.start_errors_.begin());
    return e;
  });
  std::lock_guard<std::mutex> lock(session_->mutex_);
  if (!refused && session_->sink_) refused = capture_error(zr::RecorderErrorKind::AlreadyRecording);
  // The sink goes back to the caller with the failure, so a refused start does not destroy it.
  if (refused) return tl::unexpected(zr::StartFailure{*refused, std::move(sink)});
  session_->sink_ = std::move(sink);
  // The session is still locked here. The hook has to use the sink it is given, since deliver()
  // would lock the same mutex again.
  if (host_.on_start) host_.on_start(*session_->sink_);
  return {};
}

inline zr::RecorderResult<zr::StopReply> FakeEngine::stop_recording() {
  // All three are taken together, so a script meant for this stop cannot leak into the next one,
  // even when the call fails for lack of a recording.
  auto [error, panic, dropped] = host_.with([&] {
    return std::tuple(std::exchange(host_.stop_error_, std::nullopt),
                      std::exchange(host_.stop_panic_, std::nullopt),
                      std::exchange(host_.dropped_, 0));
  });
  std::lock_guard<std::mutex> lock(session_->mutex_);
  if (!session_->sink_) return tl::unexpected(capture_error(zr::RecorderErrorKind::NotRecording));
  // A scripted error ends the recording all the same and destroys the sink, so nothing of it comes
  // back to the caller.
  if (error) {
    session_->sink_.reset();
    return tl::unexpected(*error);
  }
  zr::StopReply reply;
  reply.sink = std::move(session_->sink_);
  reply.dropped_frames = dropped;
  // A microphone failure takes precedence over a scripted panic; with neither, the reason keeps
  // its default.
  if (session_->failure_) reply.end_reason.reason = zr::EndReason::Failed{*session_->failure_};
  else if (panic) reply.end_reason.reason = zr::EndReason::SinkPanicked{*panic};
  return reply;
}

inline zr::RecorderResult<void> FakeEngine::close() {
  // Only counts: the session and any sink in it stay as they were.
  host_.with([&] { ++host_.closes_; });
  return {};
}

// The default output's mute with a user's state, and every set call.
class FakeMute final : public OutputMute {
 public:
  std::optional<bool> get_default_render_mute() override {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!readable) return std::nullopt;
    return muted;
  }
  void set_default_render_mute(bool m) override {
    std::lock_guard<std::mutex> lock(mutex_);
    muted = m;
    // Logged even if the state does not change, which lets a test tell a redundant mute from none.
    sets.push_back(m);
  }
  std::mutex mutex_;
  bool readable = true;
  bool muted = false;
  std::vector<bool> sets;
};

// A detector that calls a frame speech when its first sample is at least 0.5, fails on a NaN,
// and records what the manager asked of it.
struct ScriptedVadLog {
  std::mutex mutex;
  std::vector<std::uint32_t> hangovers;
  std::size_t resets = 0;
};

class ScriptedVad final : public vad::VoiceActivityDetector {
 public:
  ScriptedVad(std::uint32_t frame_size, std::shared_ptr<ScriptedVadLog> log)
      : frame_size_(frame_size), log_(std::move(log)) {}
  Result<vad::VadFrame> push_frame(std::span<const float> frame) override {
    // The size is checked first so that frame[0] exists, and NaN before the threshold, because NaN
    // >= 0.5 is false and would pass as noise.
    if (frame.size() != frame_size_) return fail(ErrorKind::InvalidInput, "wrong frame size");
    if (std::isnan(frame[0])) return fail(ErrorKind::InvalidInput, "bad sample");
    if (frame[0] >= 0.5f) return vad::VadFrame{vad::Speech{frame}};
    return vad::VadFrame{vad::Noise{}};
  }
  std::uint32_t frame_size() const override { return frame_size_; }
  void set_hangover_frames(std::uint32_t frames) override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    log_->hangovers.push_back(frames);
  }
  std::optional<vad::VadSnapshot> state_snapshot() const override { return vad::VadSnapshot{}; }
  void reset() override {
    std::lock_guard<std::mutex> lock(log_->mutex);
    ++log_->resets;
  }

 private:
  std::uint32_t frame_size_;
  std::shared_ptr<ScriptedVadLog> log_;
};

// Builds ScriptedVads: 256-sample frames for earshot, 512 for silero; counts builds; a
// scripted failure per back end.
struct ScriptedVadFactory {
  // Shared pointers, because factory() captures a copy of this struct: failures added later still
  // reach that copy, and its builds are seen by build_count().
  std::shared_ptr<ScriptedVadLog> log = std::make_shared<ScriptedVadLog>();
  std::shared_ptr<std::mutex> mutex = std::make_shared<std::mutex>();
  std::shared_ptr<std::vector<VadBackend>> builds = std::make_shared<std::vector<VadBackend>>();
  std::shared_ptr<std::map<VadBackend, std::string>> failures =
      std::make_shared<std::map<VadBackend, std::string>>();

  VadFactory factory() const {
    return [*this](VadBackend backend) -> Result<std::unique_ptr<vad::VoiceActivityDetector>> {
      std::lock_guard<std::mutex> lock(*mutex);
      // A scripted failure returns before the build is recorded, so build_count() counts only
      // detectors that were made.
      if (auto it = failures->find(backend); it != failures->end())
        return fail(ErrorKind::NotFound, it->second);
      builds->push_back(backend);
      return std::make_unique<ScriptedVad>(backend == VadBackend::Earshot ? 256 : 512, log);
    };
  }
  std::size_t build_count() const {
    std::lock_guard<std::mutex> lock(*mutex);
    return builds->size();
  }
};

}  // namespace noru::audio::testing
