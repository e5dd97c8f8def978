// The whole capture path on the Core Audio simulation: one minute of 48 kHz stereo float
// packets through the audio host's capture thread, the ring, the averaging resampler to
// 16 kHz mono and the delivery loop into a sink, with the real back end, clock and threads.
// The simulation has no real-time pacing, so the packets go in as fast as the path takes them
// (kept within the ring's two seconds, so nothing is dropped) and the figure is the process's
// CPU time (user + system, less an idle baseline measured the same way) per second of audio.
//
// A second figure comes from feeding packets at the device's pace for a few seconds, so the
// engine's periodic waits and ticks count against wall time as they would with a microphone.
//
// Options: --runs N (default 3), --paced S (seconds of paced audio, default 10, 0 for none).
// Google Benchmark's flags are accepted and ignored.

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "win32/testing/core_audio.h"
#include "zalto_recorder/devices.h"
#include "zalto_recorder/recorder.h"

namespace {

using namespace zalto::recorder;
using Seconds = std::chrono::duration<double>;

constexpr std::uint32_t kDeviceRate = 48000;
constexpr std::uint16_t kDeviceChannels = 2;
constexpr std::uint32_t kPacketFrames = 480;  // 10 ms, the endpoint's period
constexpr int kAudioSeconds = 60;
constexpr int kPackets = kAudioSeconds * kDeviceRate / kPacketFrames;
constexpr int kBatch = 25;  // packets queued at once: 250 ms
constexpr std::uint64_t kAhead =
    kDeviceRate;  // input frames in flight at most: 1 s of the ring's 2
constexpr std::uint32_t kOutRate = 16000;
const std::u16string kMic = u"{bench-mic}";

// CPU time (from the scheduler's own count) and voluntary context switches (its waits) of
// each live thread of the process, by name and id: the engine's threads share a truncated name.
struct ThreadUse {
  double cpu = 0;    // seconds
  double waits = 0;  // voluntary context switches
};
std::map<std::string, ThreadUse> thread_use() {
  std::map<std::string, ThreadUse> by_thread;
  std::error_code ec;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task", ec)) {
    std::ifstream comm(task.path() / "comm");
    std::ifstream schedstat(task.path() / "schedstat");
    std::ifstream status(task.path() / "status");
    std::string name;
    double ns = 0;
    if (!std::getline(comm, name) || !(schedstat >> ns)) continue;
    ThreadUse& use = by_thread[name + " " + task.path().filename().string()];
    use.cpu = ns * 1e-9;
    for (std::string line; std::getline(status, line);)
      if (line.starts_with("voluntary_ctxt_switches:")) use.waits = std::atof(line.c_str() + 24);
  }
  return by_thread;
}

double this_thread_cpu_seconds() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec * 1e-9;
}

double process_cpu_seconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec * 1e-6; };
  return secs(usage.ru_utime) + secs(usage.ru_stime);
}

// A 440 Hz tone on the left, 1 kHz on the right, in 10 ms float packets.
std::vector<win32sim::Packet> minute_of_packets() {
  std::vector<win32sim::Packet> packets(kPackets);
  std::vector<float> samples(kPacketFrames * kDeviceChannels);
  for (int p = 0; p < kPackets; ++p) {
    for (std::uint32_t f = 0; f < kPacketFrames; ++f) {
      const double t = static_cast<double>(p * kPacketFrames + f) / kDeviceRate;
      samples[f * 2] = static_cast<float>(0.4 * std::sin(2 * M_PI * 440 * t));
      samples[f * 2 + 1] = static_cast<float>(0.4 * std::sin(2 * M_PI * 1000 * t));
    }
    win32sim::Packet& packet = packets[p];
    packet.bytes.resize(samples.size() * sizeof(float));
    std::memcpy(packet.bytes.data(), samples.data(), packet.bytes.size());
    packet.frames = kPacketFrames;
    packet.device_position = static_cast<UINT64>(p) * kPacketFrames;
  }
  return packets;
}

// Counts what reached it; the feeder waits on it to keep the ring from overflowing.
class CountingSink final : public AudioSink {
 public:
  void on_chunk(const AudioChunk& chunk) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      frames_ += chunk.frames;
    }
    cv_.notify_one();
  }
  // Blocks until at least `frames` output frames arrived, or a second passes without any.
  bool wait_frames(std::uint64_t frames) {
    std::unique_lock<std::mutex> lock(mutex_);
    return cv_.wait_for(lock, std::chrono::seconds(1), [&] { return frames_ >= frames; });
  }
  std::uint64_t frames() {
    std::lock_guard<std::mutex> lock(mutex_);
    return frames_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::uint64_t frames_ = 0;
};

struct RunResult {
  double cpu = 0;   // seconds, baseline not yet taken off
  double wall = 0;  // seconds
  std::uint64_t frames_out = 0;
  std::uint64_t dropped = 0;
  int failures = 0;
  double feeder = 0;  // of `cpu`, this thread's: the simulated device queuing its packets
  bool ok = false;
  std::map<std::string, ThreadUse> threads;  // by thread name and id, up to the stop
};

// `paced_packets` > 0: that many packets, one every 10 ms as a real device brings them, instead
// of the whole minute as fast as it goes through.
RunResult run_once(std::vector<win32sim::Packet> packets, int paced_packets = 0) {
  RunResult result;
  RecorderConfig config;
  config.sample_rate = kOutRate;
  config.channel = {1, 0};  // the average of the channels
  std::atomic<int> failures{0};
  auto recorder = open_capture_engine(
      config,
      [&](RecorderError e) {
        std::fprintf(stderr, "failure: %s\n", to_string(e).c_str());
        ++failures;
      },
      default_capture_environment(audio_host_backend()));
  if (!recorder) {
    std::fprintf(stderr, "open failed: %s\n", to_string(recorder.error()).c_str());
    return result;
  }
  auto owned = std::make_unique<CountingSink>();
  CountingSink* sink = owned.get();

  const auto threads0 = thread_use();
  const double cpu0 = process_cpu_seconds();
  const double feeder0 = this_thread_cpu_seconds();
  const auto wall0 = std::chrono::steady_clock::now();
  if (auto started = recorder->start_capture_recording(std::move(owned)); !started) {
    std::fprintf(stderr, "start failed: %s\n", to_string(started.error().error).c_str());
    return result;
  }
  bool stalled = false;
  const int total = paced_packets > 0 ? paced_packets : kPackets;
  const auto period = std::chrono::microseconds(1'000'000 * kPacketFrames / kDeviceRate);
  for (int p = 0; p < paced_packets; ++p) {
    std::this_thread::sleep_until(wall0 + period * (p + 1));
    win32sim::queue_packet(kMic, std::move(packets[p]));
  }
  for (int p = paced_packets > 0 ? kPackets : 0; p < kPackets && !stalled; p += kBatch) {
    const std::uint64_t queued_in = static_cast<std::uint64_t>(p) * kPacketFrames;
    if (queued_in > kAhead) {
      // Output frames standing for all but the last second of what was queued.
      const std::uint64_t need = (queued_in - kAhead) * kOutRate / kDeviceRate;
      while (!sink->wait_frames(need)) {
        if (failures.load() > 0) {
          stalled = true;
          break;
        }
      }
    }
    for (int i = p; i < std::min(p + kBatch, kPackets); ++i)
      win32sim::queue_packet(kMic, std::move(packets[i]));
  }
  // All of it delivered, short of the resampler's delay.
  const std::uint64_t all_out =
      static_cast<std::uint64_t>(total) * kPacketFrames * kOutRate / kDeviceRate;
  while (!stalled && !sink->wait_frames(all_out - kOutRate / 10)) {
    if (failures.load() > 0) stalled = true;
  }
  // The stop waits for the producer to pass its stop point, so the device keeps bringing
  // packets, as a real one does, until the stop returns.
  std::atomic<bool> stopped{false};
  std::thread trailing([&] {
    win32sim::Packet silence;
    silence.bytes.assign(kPacketFrames * kDeviceChannels * sizeof(float), BYTE{0});
    silence.frames = kPacketFrames;
    while (!stopped.load()) {
      if (win32sim::queued_packets(kMic) == 0) win32sim::queue_packet(kMic, silence);
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  });
  const auto threads = thread_use();
  for (const auto& [name, use] : threads) {
    const auto before = threads0.find(name);
    const ThreadUse from = before == threads0.end() ? ThreadUse{} : before->second;
    result.threads[name] = ThreadUse{use.cpu - from.cpu, use.waits - from.waits};
  }
  auto reply = recorder->stop_capture_recording();
  stopped = true;
  trailing.join();
  result.wall = Seconds(std::chrono::steady_clock::now() - wall0).count();
  result.cpu = process_cpu_seconds() - cpu0;
  result.feeder = this_thread_cpu_seconds() - feeder0;

  if (!reply) {
    std::fprintf(stderr, "stop failed: %s\n", to_string(reply.error()).c_str());
    return result;
  }
  result.frames_out = sink->frames();
  result.dropped = reply->dropped_frames;
  (void)recorder->close_capture_engine();
  result.failures = failures.load();
  if (const auto* failed = std::get_if<EndReason::Failed>(&reply->end_reason.reason))
    std::fprintf(stderr, "the recording failed: %s\n", to_string(failed->error).c_str());
  result.ok = !stalled && result.failures == 0 &&
              std::holds_alternative<EndReason::Stopped>(reply->end_reason.reason);
  return result;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 3;
  int paced_seconds = 10;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--runs" && i + 1 < argc) runs = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--paced" && i + 1 < argc)
      paced_seconds = std::clamp(std::atoi(argv[++i]), 0, kAudioSeconds);
  }

  win32sim::reset_core_audio();
  win32sim::EndpointConfig endpoint_config;
  endpoint_config.id = kMic;
  endpoint_config.friendly_name = std::u16string(u"Bench Mic");
  endpoint_config.mix_format = win32sim::extensible_format(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT,
                                                           kDeviceRate, kDeviceChannels, 32, 32);
  win32sim::add_endpoint(endpoint_config);
  win32sim::set_default_endpoint(eCapture, kMic);
  const std::vector<win32sim::Packet> packets = minute_of_packets();

  // What the process burns doing nothing, over a second, measured the same way.
  const double idle_cpu0 = process_cpu_seconds();
  const auto idle_wall0 = std::chrono::steady_clock::now();
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const double idle_rate = (process_cpu_seconds() - idle_cpu0) /
                           Seconds(std::chrono::steady_clock::now() - idle_wall0).count();

  std::printf("capture path: %d s of 48 kHz stereo f32 -> 16 kHz mono (average), %d run(s)\n",
              kAudioSeconds, runs);
  std::printf("idle baseline: %.4f ms CPU per second\n", idle_rate * 1e3);
  double best = 1e9;
  double fraction_less_feeder = 1e9;
  bool all_ok = true;
  for (int r = 0; r < runs; ++r) {
    const RunResult got = run_once(packets);
    const double cpu = std::max(0.0, got.cpu - idle_rate * got.wall);
    const double fraction = cpu / kAudioSeconds;
    fraction_less_feeder =
        std::min(fraction_less_feeder, std::max(0.0, cpu - got.feeder) / kAudioSeconds);
    std::printf(
        "run %d: %.3f s CPU in %.3f s wall (%.0fx real time), %llu frames out, %llu dropped, "
        "%d failure(s): %.3f ms CPU per second of audio = %.4f %% of real time%s\n",
        r + 1, got.cpu, got.wall, kAudioSeconds / std::max(got.wall, 1e-9),
        static_cast<unsigned long long>(got.frames_out),
        static_cast<unsigned long long>(got.dropped), got.failures, fraction * 1e3, fraction * 100,
        got.ok ? "" : "  [RUN FAILED]");
    all_ok = all_ok && got.ok && got.dropped == 0;
    best = std::min(best, fraction);
  }
  std::printf("%-52s %8.4f %%  (goal < 1 %%)\n", "capture path CPU / real time (best run)",
              best * 100);
  std::printf("%-52s %8.4f %%\n", "  less the thread playing the device (best run)",
              fraction_less_feeder * 100);
  if (paced_seconds > 0) {
    // The same path at the device's own pace: what the engine's idle waits and ticks cost
    // per second of wall time is in this one too.
    const RunResult got = run_once(packets, paced_seconds * 100);
    const double cpu = std::max(0.0, got.cpu - idle_rate * got.wall);
    std::printf(
        "paced run: %d s of audio in %.3f s wall, %.3f s CPU, %llu dropped, %d failure(s)%s\n",
        paced_seconds, got.wall, got.cpu, static_cast<unsigned long long>(got.dropped),
        got.failures, got.ok ? "" : "  [RUN FAILED]");
    std::printf("%-52s %8.4f %%  (goal < 1 %%)\n", "capture path CPU / real time (paced)",
                cpu / got.wall * 100);
    std::printf("%-52s %8.4f %%\n", "  less the thread playing the device (paced)",
                std::max(0.0, cpu - got.feeder) / got.wall * 100);
    for (const auto& [name, use] : got.threads)
      std::printf(
          "  thread %-22s %7.3f ms CPU per second, %6.1f waits per second, %6.1f us per wait\n",
          name.c_str(), use.cpu / got.wall * 1e3, use.waits / got.wall,
          use.cpu * 1e6 / std::max(use.waits, 1.0));
    all_ok = all_ok && got.ok && got.dropped == 0;
  }
  win32sim::reset_core_audio();
  return all_ok ? EXIT_SUCCESS : EXIT_FAILURE;
}
