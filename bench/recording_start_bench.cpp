// From try_start_recording to the first chunk appended to the recording, through the real
// capture library on the Core Audio simulation, whose endpoint has packets waiting at once.
// Gating off. Two cases: the stream closed beforehand (on demand: every start opens it), and
// the always-on microphone (the stream stays open between recordings). Prints the median and
// the 95th percentile over the runs.
//
// Options: --runs N (default 200).

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "managers/audio/audio_recording_manager.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "win32/testing/core_audio.h"

namespace {

using namespace noru;
using Millis = std::chrono::duration<double, std::milli>;

const std::u16string kMic = u"{start-bench-mic}";
constexpr std::uint32_t kPacketFrames = 480;

// Gating is off; the manager still frames chunks by a detector.
class FrameOnlyVad final : public vad::VoiceActivityDetector {
 public:
  Result<vad::VadFrame> push_frame(std::span<const float> frame) override {
    return vad::VadFrame{vad::Speech{frame}};
  }
  std::uint32_t frame_size() const override { return 512; }
  void reset() override {}
};

// Keeps a packet waiting on the endpoint, as a microphone that always has audio.
class Feeder {
 public:
  Feeder() : thread_([this] { run(); }) {}
  ~Feeder() {
    stop_ = true;
    thread_.join();
  }

 private:
  void run() {
    win32sim::Packet packet;
    std::vector<float> samples(kPacketFrames * 2, 0.25f);
    packet.bytes.resize(samples.size() * sizeof(float));
    std::memcpy(packet.bytes.data(), samples.data(), packet.bytes.size());
    packet.frames = kPacketFrames;
    while (!stop_) {
      if (win32sim::queued_packets(kMic) < 8) win32sim::queue_packet(kMic, packet);
      else std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

struct FirstChunk {
  std::mutex mutex;
  std::condition_variable cv;
  bool arrived = false;
};

std::vector<double> measure(bool always_on, int runs) {
  test_support::SettingsApp app;
  update_settings(*app.handle, [&](AppSettings& s) { s.always_on_microphone = always_on; });
  auto first = std::make_shared<FirstChunk>();
  audio::AudioManagerDeps deps;
  deps.capture = audio::zalto_capture_host();
  deps.make_vad = [](VadBackend) -> Result<std::unique_ptr<vad::VoiceActivityDetector>> {
    return std::make_unique<FrameOnlyVad>();
  };
  deps.live_tap = [first](std::span<const float>) {
    std::lock_guard<std::mutex> lock(first->mutex);
    if (!first->arrived) {
      first->arrived = true;
      first->cv.notify_all();
    }
  };
  auto manager = audio::AudioRecordingManager::create(*app.handle, app.load(), std::move(deps));
  std::vector<double> times;
  for (int r = 0; r < runs; ++r) {
    {
      std::lock_guard<std::mutex> lock(first->mutex);
      first->arrived = false;
    }
    const auto t0 = std::chrono::steady_clock::now();
    auto started =
        manager->try_start_recording("transcribe", std::promise<void>(), audio::GatingMode::Off);
    if (!started) {
      std::fprintf(stderr, "start failed: %s\n", started.error().message.c_str());
      std::exit(EXIT_FAILURE);
    }
    std::unique_lock<std::mutex> lock(first->mutex);
    if (!first->cv.wait_for(lock, std::chrono::seconds(5), [&] { return first->arrived; })) {
      std::fprintf(stderr, "no audio within 5 s\n");
      std::exit(EXIT_FAILURE);
    }
    times.push_back(Millis(std::chrono::steady_clock::now() - t0).count());
    lock.unlock();
    (void)manager->stop_recording("transcribe", manager->cancel_generation());
  }
  return times;
}

void report(const char* label, std::vector<double> times, const char* goal) {
  std::sort(times.begin(), times.end());
  const double median = times[times.size() / 2];
  const double p95 = times[std::min(times.size() - 1, times.size() * 95 / 100)];
  std::printf("%-44s median %7.3f ms  p95 %7.3f ms  (goal: p95 %s)\n", label, median, p95, goal);
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 200;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--runs" && i + 1 < argc)
      runs = std::max(1, std::atoi(argv[++i]));
  win32sim::reset_core_audio();
  win32sim::EndpointConfig endpoint;
  endpoint.id = kMic;
  endpoint.friendly_name = std::u16string(u"Bench Mic");
  win32sim::add_endpoint(endpoint);
  win32sim::set_default_endpoint(eCapture, kMic);
  {
    Feeder feeder;
    std::printf("try_start_recording to the first appended chunk, %d runs, gating off\n", runs);
    report("stream closed beforehand (on demand)", measure(false, runs), "<= 20 ms");
    report("always-on microphone", measure(true, runs), "<= 5 ms");
  }
  win32sim::reset_core_audio();
  return EXIT_SUCCESS;
}
