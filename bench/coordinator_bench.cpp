// A press sent with send_input to the action's start on the coordinator thread, against one
// message over the same channel to a thread that waits on it: what the coordinator adds to the
// hop its inputs take anyway. Each message comes after a pause, so the receiving thread is
// asleep when it is sent, as it is when a key goes down. Between two presses the bench tells
// the coordinator that the pipeline has drained, outside the timing.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <random>
#include <thread>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "core/clock/fake_clock.h"
#include "core/sync/channel.h"
#include "shell/testing/control.h"
#include "transcription_coordinator/transcription_coordinator.h"

namespace {

using namespace noru;
using Steady = std::chrono::steady_clock;

// Where the receiving side notes when each message reached it.
class Arrivals {
 public:
  void arrived() {
    at_.store(Steady::now().time_since_epoch().count(), std::memory_order_relaxed);
    count_.fetch_add(1, std::memory_order_release);
    count_.notify_one();
  }
  // The arrival time of message `n` (counted from 1).
  Steady::time_point wait_for(std::uint64_t n) {
    for (std::uint64_t seen = count_.load(std::memory_order_acquire); seen < n;
         seen = count_.load(std::memory_order_acquire))
      count_.wait(seen, std::memory_order_acquire);
    return Steady::time_point(Steady::duration(at_.load(std::memory_order_relaxed)));
  }

 private:
  std::atomic<Steady::rep> at_{0};
  std::atomic<std::uint64_t> count_{0};
};

class ArrivingAction final : public ShortcutAction {
 public:
  explicit ArrivingAction(Arrivals& arrivals) : arrivals_(arrivals) {}
  void start(const shell::AppHandle&, std::string_view, std::string_view) override {
    arrivals_.arrived();
  }
  void stop(const shell::AppHandle&, std::string_view, std::string_view) override {}

 private:
  Arrivals& arrivals_;
};

// A pause of 20 to 120 µs, a user's pause shortened: long enough for the receiver to sleep.
class Pauses {
 public:
  void pause() { std::this_thread::sleep_for(std::chrono::microseconds(micros_(random_))); }

 private:
  std::mt19937 random_{7};
  std::uniform_int_distribution<int> micros_{20, 120};
};

void BM_Coordinator_PressToStart(benchmark::State& state) {
  shell::testing::Control control;
  shell::App app = control.build().value();
  FakeClock clock;  // moved on between presses, so none is debounced
  Arrivals arrivals;
  const ActionMap actions{{"transcribe", std::make_shared<ArrivingAction>(arrivals)}};
  CoordinatorServices services;
  services.actions = &actions;
  services.is_recording = [] { return std::optional<bool>(true); };
  services.emit = [](RecordingPhase) { return Status{}; };
  services.clock = &clock;
  auto [sender, receiver] = make_channel<CoordinatorMessage>();
  std::optional<TranscriptionCoordinator> coordinator;
  coordinator.emplace(clock, std::move(sender));
  std::thread thread(run_transcription_coordinator, std::move(receiver), app.handle(),
                     std::move(services));

  Pauses pauses;
  std::uint64_t n = 0;
  for (auto _ : state) {
    pauses.pause();
    clock.advance(std::chrono::seconds(1));
    const auto sent = Steady::now();
    coordinator->send_input("transcribe", "ctrl+space", true, ShortcutActivation::Toggle,
                            std::chrono::milliseconds(500), false);
    const auto arrived = arrivals.wait_for(++n);
    state.SetIterationTime(std::chrono::duration<double>(arrived - sent).count());
    coordinator->notify_processing_finished();  // back to idle for the next press
  }
  coordinator.reset();
  thread.join();
}
BENCHMARK(BM_Coordinator_PressToStart)->UseManualTime()->MinTime(0.25);

void BM_Channel_OneHop(benchmark::State& state) {
  Arrivals arrivals;
  auto [sender, receiver] = make_channel<CoordinatorMessage>();
  std::thread thread([&arrivals, receiver = std::move(receiver)]() mutable {
    while (receiver.recv().status == RecvStatus::Ready) arrivals.arrived();
  });
  FakeClock clock;

  Pauses pauses;
  std::uint64_t n = 0;
  for (auto _ : state) {
    pauses.pause();
    const auto sent = Steady::now();
    // The message send_input makes, built and sent the same way.
    sender.send(CoordinatorMessage{
        CoordinatorMessage::Input{{"transcribe", "ctrl+space", std::chrono::milliseconds(500),
                                   clock.now(), true, false, ShortcutActivation::Toggle}}});
    const auto arrived = arrivals.wait_for(++n);
    state.SetIterationTime(std::chrono::duration<double>(arrived - sent).count());
  }
  sender.reset();
  thread.join();
}
BENCHMARK(BM_Channel_OneHop)->UseManualTime()->MinTime(0.25);

}  // namespace

int main(int argc, char** argv) {
  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  std::printf("\n");
  reporter.cost("press to start through the coordinator vs one channel hop",
                {"BM_Coordinator_PressToStart/min_time:0.250/manual_time"},
                {"BM_Channel_OneHop/min_time:0.250/manual_time"}, "goal <= 2x");
  return 0;
}
