// The capture library's soak on the Core Audio simulation: many open / record / stop / close
// cycles with the real back end, clock and threads, millisecond bounds, and random failures
// planned in the simulation (never at thread creation). After each cycle nothing may remain
// but what the library keeps on purpose; at the end, every session whose stream was held must
// have handed its first failure to on_failure exactly once, and none more than one.
//
// Options: --cycles N (default 1000), --seed S (default random; printed), --only K (run only
// cycle K of the seed's plans), --verbose (every cycle's plan and time). Exits non-zero on a
// violation, each printed with its cycle and what was planned.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "win32/testing/core_audio.h"
#include "zalto_recorder/devices.h"
#include "zalto_recorder/recorder.h"

namespace {

using namespace zalto::recorder;
using std::chrono::milliseconds;
using win32sim::CoreAudioCall;

const std::u16string kMic = u"{soak-mic}";
constexpr std::uint32_t kPacketFrames = 480;  // 10 ms of 48 kHz
constexpr milliseconds kSlack{500};

CaptureBounds soak_bounds() {
  CaptureBounds b;
  b.open_timeout = milliseconds(1000);
  b.release_timeout = milliseconds(500);
  b.delivery_exit_timeout = milliseconds(200);
  b.first_audio_timeout = milliseconds(300);
  b.stall_timeout = milliseconds(300);
  b.progress_timeout = milliseconds(500);
  b.stop_drain_timeout = milliseconds(100);
  b.stop_timeout = milliseconds(200);
  b.tick = milliseconds(10);
  return b;
}

void add_mic() {
  win32sim::EndpointConfig endpoint_config;
  endpoint_config.id = kMic;
  endpoint_config.friendly_name = std::u16string(u"Soak Mic");
  win32sim::add_endpoint(endpoint_config);
  win32sim::set_default_endpoint(eCapture, kMic);
}

// What a session told its caller and its failure handler.
struct SessionRecord {
  int cycle = 0;
  std::string plan;
  bool held = false;                      // the open succeeded
  std::optional<RecorderError> observed;  // the first latched failure a call revealed
  std::mutex mutex;
  int reports = 0;
  std::optional<RecorderError> reported;

  void report(RecorderError error) {
    std::lock_guard<std::mutex> lock(mutex);
    if (++reports == 1) reported = std::move(error);
  }
  void observe(const RecorderError& error) {
    if (!observed) observed = error;
  }
};

// A sink that can be made to block until released, as a stuck application would.
class SoakSink final : public AudioSink {
 public:
  explicit SoakSink(bool blocks) : blocks_(blocks) {}
  void on_chunk(const AudioChunk&) override {
    std::unique_lock<std::mutex> lock(mutex_);
    ++chunks_;
    cv_.notify_all();
    if (blocks_) cv_.wait(lock, [&] { return released_; });
  }
  void wait_chunks(int n, milliseconds within) {
    std::unique_lock<std::mutex> lock(mutex_);
    cv_.wait_for(lock, within, [&] { return chunks_ >= n; });
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex_);
    released_ = true;
    cv_.notify_all();
  }

 private:
  const bool blocks_;
  std::mutex mutex_;
  std::condition_variable cv_;
  int chunks_ = 0;
  bool released_ = false;
};

// The microphone bringing a 10 ms packet whenever its queue is empty, until stopped; and the
// odd packet a test slips in.
class Feeder {
 public:
  Feeder() : thread_([this] { run(); }) {}
  ~Feeder() {
    done_ = true;
    thread_.join();
  }

 private:
  void run() {
    win32sim::Packet p;
    p.bytes.assign(kPacketFrames * 2 * sizeof(float), BYTE{0});
    p.frames = kPacketFrames;
    while (!done_.load()) {
      if (win32sim::queued_packets(kMic) == 0) win32sim::queue_packet(kMic, p);
      std::this_thread::sleep_for(milliseconds(2));
    }
  }
  std::atomic<bool> done_{false};
  std::thread thread_;
};

struct Leftovers {
  long references = 0;
  std::size_t handles = 0;
  std::size_t clients = 0;
  long enumerator = 0;
  bool operator==(const Leftovers&) const = default;
};

Leftovers leftovers() {
  return {win32sim::live_references(), win32sim::open_handles(),
          win32sim::registered_notification_clients(), win32sim::enumerator_references()};
}

std::string describe(const Leftovers& l) {
  return fmt::format(
      "{} COM references, {} handles, {} notification clients, {} enumerator "
      "references",
      l.references, l.handles, l.clients, l.enumerator);
}

// Waits up to `within` for the leftovers to come back to `want`; returns the last seen.
Leftovers settle(const Leftovers& want, milliseconds within) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  Leftovers now = leftovers();
  while (!(now == want) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(milliseconds(1));
    now = leftovers();
  }
  return now;
}

const char* call_name(CoreAudioCall call) {
  switch (call) {
#define NAME(c) \
  case CoreAudioCall::c: return #c
    NAME(CoInitializeEx);
    NAME(CoCreateInstance);
    NAME(StringFromIID);
    NAME(QueryInterface);
    NAME(EnumAudioEndpoints);
    NAME(GetDefaultAudioEndpoint);
    NAME(RegisterEndpointNotificationCallback);
    NAME(UnregisterEndpointNotificationCallback);
    NAME(GetCount);
    NAME(Item);
    NAME(Activate);
    NAME(OpenPropertyStore);
    NAME(GetId);
    NAME(GetValue);
    NAME(GetDataFlow);
    NAME(ActivateAudioInterfaceAsync);
    NAME(GetActivateResult);
    NAME(Initialize);
    NAME(GetBufferSize);
    NAME(GetStreamLatency);
    NAME(GetMixFormat);
    NAME(GetDevicePeriod);
    NAME(Start);
    NAME(Stop);
    NAME(Reset);
    NAME(SetEventHandle);
    NAME(GetService);
    NAME(GetBufferSizeLimits);
    NAME(GetBuffer);
    NAME(ReleaseBuffer);
    NAME(GetNextPacketSize);
    NAME(GetPosition);
    NAME(GetCurrentPadding);
    NAME(GetRenderBuffer);
    NAME(ReleaseRenderBuffer);
    NAME(GetMute);
    NAME(SetMute);
    NAME(CreateEvent);
    NAME(SetEvent);
    NAME(WaitForMultipleObjects);
    NAME(QueryPerformanceFrequency);
#undef NAME
  }
  return "?";
}

bool is_kernel(CoreAudioCall call) {
  return call == CoreAudioCall::CreateEvent || call == CoreAudioCall::SetEvent ||
         call == CoreAudioCall::WaitForMultipleObjects ||
         call == CoreAudioCall::QueryPerformanceFrequency;
}

// Every call the capture path makes, from COM set-up to the capture loop and teardown.
constexpr CoreAudioCall kCalls[] = {
    CoreAudioCall::CoInitializeEx,
    CoreAudioCall::QueryInterface,
    CoreAudioCall::EnumAudioEndpoints,
    CoreAudioCall::GetDefaultAudioEndpoint,
    CoreAudioCall::RegisterEndpointNotificationCallback,
    CoreAudioCall::UnregisterEndpointNotificationCallback,
    CoreAudioCall::GetCount,
    CoreAudioCall::Item,
    CoreAudioCall::Activate,
    CoreAudioCall::OpenPropertyStore,
    CoreAudioCall::GetId,
    CoreAudioCall::GetValue,
    CoreAudioCall::ActivateAudioInterfaceAsync,
    CoreAudioCall::GetActivateResult,
    CoreAudioCall::Initialize,
    CoreAudioCall::GetBufferSize,
    CoreAudioCall::GetMixFormat,
    CoreAudioCall::GetDevicePeriod,
    CoreAudioCall::Start,
    CoreAudioCall::Stop,
    CoreAudioCall::Reset,
    CoreAudioCall::SetEventHandle,
    CoreAudioCall::GetService,
    CoreAudioCall::GetBufferSizeLimits,
    CoreAudioCall::GetBuffer,
    CoreAudioCall::ReleaseBuffer,
    CoreAudioCall::GetNextPacketSize,
    CoreAudioCall::GetPosition,
    CoreAudioCall::CreateEvent,
    CoreAudioCall::SetEvent,
    CoreAudioCall::WaitForMultipleObjects,
    CoreAudioCall::QueryPerformanceFrequency,
};
constexpr HRESULT kCodes[] = {AUDCLNT_E_DEVICE_INVALIDATED,
                              AUDCLNT_E_DEVICE_IN_USE,
                              AUDCLNT_E_SERVICE_NOT_RUNNING,
                              AUDCLNT_E_RESOURCES_INVALIDATED,
                              AUDCLNT_E_UNSUPPORTED_FORMAT,
                              E_FAIL,
                              E_OUTOFMEMORY,
                              E_ACCESSDENIED,
                              E_NOTFOUND};
constexpr DWORD kKernelCodes[] = {ERROR_INVALID_HANDLE, ERROR_NOT_ENOUGH_MEMORY,
                                  ERROR_INVALID_PARAMETER};

// One cycle's plan, drawn from the seeded generator.
struct Plan {
  std::vector<win32sim::Fault> open_faults;    // planned before the open
  std::vector<win32sim::Fault> stream_faults;  // planned once the recording runs
  std::optional<win32sim::Packet> odd_packet;  // slipped in during the recording
  std::string odd_packet_text;
  bool remove_device = false;  // the microphone unplugged during the recording
  bool blocking_sink = false;
  bool silent_device = false;  // no packets at all
  bool by_id = false;
  RecorderConfig config;

  bool unregister_may_fail() const {
    for (const auto* faults : {&open_faults, &stream_faults})
      for (const auto& f : *faults)
        if (f.call == CoreAudioCall::UnregisterEndpointNotificationCallback) return true;
    return false;
  }

  // Teardown wakes the capture thread through its command event, else its audio event; when
  // neither can be signalled it leaves the thread to end at its next wake-up, which a stalled
  // or removed microphone never brings. Faults on the capture thread itself do not count: it
  // signals nothing.
  bool teardown_signals_may_fail() const {
    int once = 0;
    for (const auto* faults : {&open_faults, &stream_faults})
      for (const auto& f : *faults) {
        if (f.call != CoreAudioCall::SetEvent || f.thread) continue;
        if (!f.once) return true;
        ++once;
      }
    return once >= 2;
  }

  std::string text() const {
    std::string out;
    auto faults = [&](const char* when, const std::vector<win32sim::Fault>& list) {
      for (const auto& f : list)
        out +=
            fmt::format("{} {}{} {}{}{}; ", when, call_name(f.call),
                        f.thread ? " on " + *f.thread : std::string(),
                        f.null_result ? std::string("null")
                                      : fmt::format("{:#010x}", static_cast<std::uint32_t>(f.code)),
                        f.once ? " once" : " always", "");
    };
    faults("open:", open_faults);
    faults("recording:", stream_faults);
    if (odd_packet) out += "packet " + odd_packet_text + "; ";
    if (remove_device) out += "device removed; ";
    if (blocking_sink) out += "blocking sink; ";
    if (silent_device) out += "silent device; ";
    out +=
        fmt::format("{}, rate {}, channel tag {}/{}, chunk {}", by_id ? "by id" : "default",
                    config.sample_rate ? std::to_string(*config.sample_rate) : "device",
                    config.channel.tag, config.channel.number,
                    config.frames_per_chunk ? std::to_string(*config.frames_per_chunk) : "10 ms");
    return out;
  }
};

win32sim::Fault random_fault(std::mt19937_64& rng) {
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  win32sim::Fault f;
  f.call = kCalls[pick(std::size(kCalls))];
  f.code = is_kernel(f.call) ? static_cast<HRESULT>(kKernelCodes[pick(std::size(kKernelCodes))])
                             : kCodes[pick(std::size(kCodes))];
  f.null_result = !is_kernel(f.call) && pick(8) == 0;
  f.once = pick(3) != 0;
  // Now and then only on the host's capture thread.
  if (pick(4) == 0) f.thread = "audiohost_wasap";
  return f;
}

Plan random_plan(std::mt19937_64& rng) {
  auto chance = [&](int percent) { return static_cast<int>(rng() % 100) < percent; };
  Plan plan;
  if (chance(35)) {
    const int n = 1 + static_cast<int>(rng() % 2);
    for (int i = 0; i < n; ++i) plan.open_faults.push_back(random_fault(rng));
  }
  if (chance(35)) {
    const int n = 1 + static_cast<int>(rng() % 2);
    for (int i = 0; i < n; ++i) plan.stream_faults.push_back(random_fault(rng));
  }
  if (chance(10)) {
    win32sim::Packet p;
    switch (rng() % 4) {
      case 0:
        p.frames = 1 << 20;
        plan.odd_packet_text = "larger than the buffer";
        break;
      case 1:
        p.frames = kPacketFrames;
        p.null_data = true;
        plan.odd_packet_text = "without data";
        break;
      case 2:
        p.frames = kPacketFrames;
        p.flags = AUDCLNT_BUFFERFLAGS_SILENT | AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY;
        plan.odd_packet_text = "silent, discontinuous";
        break;
      default:
        p.frames = 0;
        p.flags = AUDCLNT_BUFFERFLAGS_TIMESTAMP_ERROR;
        plan.odd_packet_text = "empty, timestamp error";
        break;
    }
    plan.odd_packet = std::move(p);
  }
  plan.remove_device = chance(4);
  plan.blocking_sink = chance(2);
  plan.silent_device = chance(1);
  plan.by_id = chance(50);
  if (plan.by_id) plan.config.device_id = "wasapi:{soak-mic}";
  switch (rng() % 4) {
    case 0: break;
    case 1: plan.config.sample_rate = 16000; break;
    case 2: plan.config.sample_rate = 44100; break;
    default: plan.config.sample_rate = 48000; break;
  }
  switch (rng() % 5) {
    case 0: plan.config.channel = {0, 0}; break;
    case 1:
    case 2: plan.config.channel = {1, 0}; break;
    case 3: plan.config.channel = {2, static_cast<std::uint16_t>(rng() % 2)}; break;
    default: plan.config.channel = {2, 2}; break;  // the device has two: refused at the open
  }
  if (chance(25)) plan.config.frames_per_chunk = 1 + rng() % 2000;
  return plan;
}

struct Tally {
  int opened = 0;
  int open_failed = 0;
  int recordings_stopped = 0;
  int recordings_failed = 0;
  int start_refused = 0;
  int stop_errors = 0;
  int close_timed_out = 0;
  int reported = 0;
  int reported_without_a_call_seeing_it = 0;
  int kept_watcher_events = 0;
  int kept_after_open = 0;
  int kept_after_close = 0;
  int kept_unwoken = 0;
  std::vector<std::string> violations;
};

std::string seen(const RecorderError& error) { return to_string(error); }

void run_cycle(int cycle, const Plan& plan, const std::shared_ptr<SessionRecord>& record,
               Tally& tally, Leftovers& baseline) {
  record->cycle = cycle;
  record->plan = plan.text();
  std::string outcome;
  auto happened = [&](const std::string& what) { outcome += (outcome.empty() ? "" : "; ") + what; };
  auto violation = [&](std::string what) {
    tally.violations.push_back(
        fmt::format("cycle {}: {} [{}] ({})", cycle, what, record->plan, outcome));
  };

  win32sim::clear_faults();
  std::optional<Feeder> feeder;
  if (!plan.silent_device) feeder.emplace();
  for (const auto& f : plan.open_faults) win32sim::plan_fault(f);

  CaptureEnvironment environment = default_capture_environment(audio_host_backend());
  environment.bounds = soak_bounds();
  const CaptureBounds& b = environment.bounds;
  // Every call returns within its bound; the slack is for a busy machine.
  auto timed = [&](const char* call, auto bound, auto&& body) {
    const auto t0 = std::chrono::steady_clock::now();
    auto result = body();
    const auto took = std::chrono::steady_clock::now() - t0;
    if (took > bound + kSlack)
      violation(fmt::format("{} took {} ms (bound {} ms)", call,
                            std::chrono::duration_cast<milliseconds>(took).count(),
                            std::chrono::duration_cast<milliseconds>(bound).count()));
    return result;
  };
  auto recorder = timed("open", b.open_timeout, [&] {
    return open_capture_engine(
        plan.config, [record](RecorderError e) { record->report(std::move(e)); }, environment);
  });
  bool timed_out = false;
  bool close_timed_out = false;
  SoakSink* sink = nullptr;
  if (!recorder) {
    happened("open: " + seen(recorder.error()));
    ++tally.open_failed;
    timed_out = recorder.error().kind == RecorderErrorKind::OpenTimedOut;
  } else {
    ++tally.opened;
    record->held = true;
    auto owned = std::make_unique<SoakSink>(plan.blocking_sink);
    sink = owned.get();
    if (auto started = recorder->start_capture_recording(std::move(owned)); !started) {
      ++tally.start_refused;
      happened("start: " + seen(started.error().error));
      if (started.error().error.kind != RecorderErrorKind::AlreadyRecording)
        record->observe(started.error().error);
      // The sink came back: the blocking one is never called.
      sink = nullptr;
    } else {
      for (const auto& f : plan.stream_faults) win32sim::plan_fault(f);
      if (plan.odd_packet) win32sim::queue_packet(kMic, *plan.odd_packet);
      if (plan.remove_device) win32sim::remove_endpoint(kMic);
      sink->wait_chunks(3, milliseconds(plan.silent_device ? 400 : 40));
      auto reply = timed("stop", b.stop_drain_timeout + b.stop_timeout,
                         [&] { return recorder->stop_capture_recording(); });
      if (!reply) {
        ++tally.stop_errors;
        happened("stop: " + seen(reply.error()));
        const auto kind = reply.error().kind;
        if (kind == RecorderErrorKind::NotRecording || kind == RecorderErrorKind::StopFromSink)
          violation("stop refused as a call error: " + seen(reply.error()));
        else record->observe(reply.error());
      } else if (const auto* failed = std::get_if<EndReason::Failed>(&reply->end_reason.reason)) {
        ++tally.recordings_failed;
        happened("recording failed: " + seen(failed->error));
        record->observe(failed->error);
      } else if (std::holds_alternative<EndReason::Stopped>(reply->end_reason.reason)) {
        ++tally.recordings_stopped;
      } else {
        violation("the sink was reported as panicking");
      }
      // A reply that came back owns the sink; only the stuck one stays ours to release.
      if (reply) sink = nullptr;
    }
    auto closed = timed("close", b.release_timeout + b.delivery_exit_timeout,
                        [&] { return recorder->close_capture_engine(); });
    if (!closed) {
      happened("close: " + seen(closed.error()));
      if (closed.error().kind == RecorderErrorKind::CloseTimedOut) {
        ++tally.close_timed_out;
        timed_out = close_timed_out = true;
      } else {
        violation("close failed: " + seen(closed.error()));
      }
    }
  }
  if (sink != nullptr) sink->release();
  feeder.reset();
  win32sim::clear_faults();

  // A normal close has released everything by the time it returns, and a stuck sink's
  // delivery thread lets go once the sink is released; what an open or close that timed out
  // leaves in the platform stays.
  Leftovers now = settle(baseline, milliseconds(timed_out ? 500 : plan.blocking_sink ? 3000 : 200));
  const bool grew = now.references > baseline.references || now.handles > baseline.handles ||
                    now.clients > baseline.clients || now.enumerator > baseline.enumerator;
  if (grew) {
    // The watcher's event stays behind, by design, when the watcher could not unregister; the
    // system then keeps its client registered too.
    const bool watcher_kept = plan.unregister_may_fail() && now.references == baseline.references &&
                              now.enumerator == baseline.enumerator &&
                              now.clients <= baseline.clients + 1 &&
                              now.handles == baseline.handles + 1;
    if (watcher_kept) {
      ++tally.kept_watcher_events;
    } else if (plan.teardown_signals_may_fail() && now.enumerator == baseline.enumerator &&
               now.references <= baseline.references + 3 && now.handles <= baseline.handles + 3) {
      // The stream's thread could not be woken: it keeps its client, capture client and clock,
      // its two events and the watcher's.
      ++tally.kept_unwoken;
    } else if (timed_out) {
      // The platform keeps the stream: it and the device thread stay, as the call said.
      ++(close_timed_out ? tally.kept_after_close : tally.kept_after_open);
    } else {
      violation(
          fmt::format("left behind: {} (before the cycle: {})", describe(now), describe(baseline)));
    }
  }
  // Judged once; the next cycle starts from here (lower when something kept earlier let go).
  baseline = now;
  // A fresh microphone for the next cycle: plugged in again, no packets left queued.
  win32sim::remove_endpoint(kMic);
  add_mic();
}

// Ends the process when a cycle outlives every bound by far: a call that never returns is a
// violation of its own, and the run cannot go on past it.
class CycleWatch {
 public:
  CycleWatch() : thread_([this] { run(); }) {}
  ~CycleWatch() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }
  void begin(int cycle, std::string plan) {
    std::lock_guard<std::mutex> lock(mutex_);
    cycle_ = cycle;
    plan_ = std::move(plan);
    since_ = std::chrono::steady_clock::now();
  }

 private:
  static constexpr std::chrono::seconds kLimit{20};
  void run() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      cv_.wait_for(lock, milliseconds(100));
      if (cycle_ >= 0 && std::chrono::steady_clock::now() - since_ > kLimit) {
        std::printf("VIOLATION cycle %d: still running after %lld s [%s]\nFAIL\n", cycle_,
                    static_cast<long long>(kLimit.count()), plan_.c_str());
        std::fflush(stdout);
        std::_Exit(2);
      }
    }
  }
  std::mutex mutex_;
  std::condition_variable cv_;
  bool done_ = false;
  int cycle_ = -1;
  std::string plan_;
  std::chrono::steady_clock::time_point since_;
  std::thread thread_;
};

}  // namespace

int main(int argc, char** argv) {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  int cycles = 1000;
  bool verbose = false;
  std::optional<int> only;
  std::uint64_t seed = std::random_device{}();
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--cycles" && i + 1 < argc) cycles = std::max(1, std::atoi(argv[++i]));
    else if (arg == "--verbose") verbose = true;
    else if (arg == "--only" && i + 1 < argc) only = std::atoi(argv[++i]);
    else if (arg == "--seed" && i + 1 < argc) seed = std::strtoull(argv[++i], nullptr, 10);
  }
  std::printf("capture soak: %d cycles, seed %llu\n", cycles,
              static_cast<unsigned long long>(seed));
  std::fflush(stdout);
  std::mt19937_64 rng(seed);

  win32sim::reset_core_audio();
  add_mic();
  // The process-wide enumerator is made by the first use and kept: count from after it.
  (void)list_input_devices();
  Leftovers baseline = leftovers();
  const Leftovers start = baseline;
  std::printf("baseline: %s\n", describe(start).c_str());

  Tally tally;
  CycleWatch watch;
  std::vector<std::shared_ptr<SessionRecord>> sessions;
  const auto t0 = std::chrono::steady_clock::now();
  for (int cycle = 0; cycle < cycles; ++cycle) {
    // Every plan is drawn, so that --only replays a cycle's plan of the seed.
    const Plan plan = random_plan(rng);
    if (only && *only != cycle) continue;
    sessions.push_back(std::make_shared<SessionRecord>());
    watch.begin(cycle, plan.text());
    const auto c0 = std::chrono::steady_clock::now();
    const std::size_t before = tally.violations.size();
    run_cycle(cycle, plan, sessions.back(), tally, baseline);
    if (verbose)
      std::printf(
          "cycle %d: %.0f ms [%s]\n", cycle,
          std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - c0).count(),
          sessions.back()->plan.c_str());
    for (std::size_t v = before; v < tally.violations.size(); ++v)
      std::printf("VIOLATION %s\n", tally.violations[v].c_str());
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();

  const std::size_t cycle_violations = tally.violations.size();
  // The handlers run on detached threads: give the last of them time to come in.
  std::this_thread::sleep_for(milliseconds(300));
  for (const auto& s : sessions) {
    std::lock_guard<std::mutex> lock(s->mutex);
    auto violation = [&](std::string what) {
      tally.violations.push_back(fmt::format("cycle {}: {} [{}]", s->cycle, what, s->plan));
    };
    if (s->reports > 0) ++tally.reported;
    if (s->reports > 1)
      violation(
          fmt::format("on_failure called {} times; first {}", s->reports, seen(*s->reported)));
    if (!s->held) {
      if (s->reports != 0)
        violation("on_failure called after a failed open: " + seen(*s->reported));
      continue;
    }
    if (s->observed) {
      if (s->reports == 0)
        violation("the latched failure never reached on_failure: " + seen(*s->observed));
      else if (seen(*s->reported) != seen(*s->observed))
        violation("on_failure got " + seen(*s->reported) + " but the calls saw " +
                  seen(*s->observed));
    } else if (s->reports == 1) {
      ++tally.reported_without_a_call_seeing_it;
    }
  }

  const Leftovers end = settle(baseline, milliseconds(3000));
  std::printf("after %d cycles in %.1f s:\n", cycles, secs);
  std::printf(
      "  opened %d, open failed %d; recordings stopped %d, failed %d; starts refused %d, "
      "stop errors %d; closes timed out %d\n",
      tally.opened, tally.open_failed, tally.recordings_stopped, tally.recordings_failed,
      tally.start_refused, tally.stop_errors, tally.close_timed_out);
  std::printf("  sessions reporting a failure: %d (%d after the last call)\n", tally.reported,
              tally.reported_without_a_call_seeing_it);
  std::printf(
      "  kept on purpose: %ld enumerator reference(s), %d watcher event(s); the stream "
      "and device thread after %d open(s) and %d close(s) that timed out; %d stream(s) "
      "whose thread teardown could not wake\n",
      end.enumerator, tally.kept_watcher_events, tally.kept_after_open, tally.kept_after_close,
      tally.kept_unwoken);
  std::printf("  at the end: %s (baseline: %s)\n", describe(end).c_str(), describe(start).c_str());
  if (!(end == baseline))
    tally.violations.push_back("the leftovers changed after the last cycle: " + describe(end));
  for (std::size_t v = cycle_violations; v < tally.violations.size(); ++v)
    std::printf("VIOLATION %s\n", tally.violations[v].c_str());
  // Without a kept stream, the run ends at the start's leftovers plus the kept watcher events.
  Leftovers expected = start;
  expected.handles += static_cast<std::size_t>(tally.kept_watcher_events);
  expected.clients = end.clients;  // each kept watcher may keep its client registered
  if (tally.kept_after_open + tally.kept_after_close + tally.kept_unwoken == 0 &&
      !(end == expected)) {
    tally.violations.push_back("the run's leftovers are not the baseline plus what is kept");
    std::printf("VIOLATION %s\n", tally.violations.back().c_str());
  }
  std::printf("%s: %zu violation(s), seed %llu\n", tally.violations.empty() ? "PASS" : "FAIL",
              tally.violations.size(), static_cast<unsigned long long>(seed));
  // Streams kept on purpose still have their threads blocked in the platform: leave without
  // running the process's destructors under them.
  std::fflush(stdout);
  std::_Exit(tally.violations.empty() ? EXIT_SUCCESS : EXIT_FAILURE);
}
