// The hook library on the simulated input path: the keyboard hook procedure's own cost per
// key event, the time from a key reaching the hook to its HotkeyEvent at the manager's owner
// (and its two hops apart), and 10,000 events a second counted at the owner.
//
// Owners wait the way a real one does, blocked in a receive, so a hop costs its thread's
// wake-up and never a spinning core. "switches_per_event" counts the process's context
// switches per event: each hop that wakes a thread costs at least one.

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "hook_state.h"
#include "win32/hotkey.h"
#include "win32/testing/input.h"
#include "zalto_keys/manager.h"

namespace {

using namespace zalto_keys;
using Micros = std::chrono::duration<double, std::micro>;
using std::chrono::steady_clock;

constexpr int kEvents = 10'000;
constexpr auto kWait = std::chrono::milliseconds(5000);

long context_switches() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_nvcsw + usage.ru_nivcsw;
}

// Voluntary and involuntary context switches so far, per thread name of this process.
std::map<std::string, std::pair<long, long>> thread_switches() {
  std::map<std::string, std::pair<long, long>> out;
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    std::ifstream status(task.path() / "status");
    std::string line, name;
    long vol = 0, invol = 0;
    while (std::getline(status, line)) {
      if (line.starts_with("Name:")) name = line.substr(line.find_first_not_of(" \t", 5));
      if (line.starts_with("voluntary_ctxt_switches:")) vol = std::stol(line.substr(24));
      if (line.starts_with("nonvoluntary_ctxt_switches:")) invol = std::stol(line.substr(27));
    }
    auto& [v, i] = out[name];
    v += vol;
    i += invol;
  }
  return out;
}

void report_threads(benchmark::State& st, const std::map<std::string, std::pair<long, long>>& a,
                    const std::map<std::string, std::pair<long, long>>& b, int events) {
  for (const auto& [name, counts] : b) {
    auto it = a.find(name);
    if (it == a.end()) continue;
    st.counters[name + "_vol"] = static_cast<double>(counts.first - it->second.first) / events;
    st.counters[name + "_invol"] = static_cast<double>(counts.second - it->second.second) / events;
  }
}

void report(benchmark::State& st, std::vector<double>& micros, long switches) {
  if (micros.empty()) return;
  std::sort(micros.begin(), micros.end());
  st.counters["median_us"] = micros[micros.size() / 2];
  st.counters["p99_us"] = micros[micros.size() * 99 / 100];
  st.counters["max_us"] = micros.back();
  st.counters["switches_per_event"] =
      static_cast<double>(switches) / static_cast<double>(micros.size());
}

// Ctrl+Space on a fresh manager whose hooks are in, with the left Ctrl key held.
HotkeyManager hooked_manager() {
  auto manager = HotkeyManager::create();
  while (win32sim::installed_hooks(WH_MOUSE_LL) == 0) std::this_thread::yield();
  (void)manager->register_hotkey({Modifiers::CTRL, Key::Space});
  win32sim::inject_key({WM_KEYDOWN, VK_LCONTROL});
  return std::move(*manager);
}

void release_ctrl() {
  win32sim::inject_key({WM_KEYUP, VK_LCONTROL});
  win32sim::reset_input();
}

win32sim::KeyInput space(int i) { return {i % 2 ? WM_KEYUP : WM_KEYDOWN, VK_SPACE}; }

// The procedure as the system calls it, on a thread with a hook state and a blocking set, and
// the hand-over of its events that follows.
void BM_KeyboardHookProc(benchmark::State& st) {
  auto [sender, receiver] = noru::make_channel<KeyEvent>();
  auto set = std::make_shared<BlockingSet>(
      std::unordered_set<Hotkey>{{Modifiers::CTRL, Key::Space}, {Modifiers::OPT, Key::A}});
  detail::install_state(detail::HookState{sender, set});
  KBDLLHOOKSTRUCT down{VK_SPACE, 0x39, 0, 0, 0};
  KBDLLHOOKSTRUCT up{VK_SPACE, 0x39, LLKHF_UP, 0, 0};
  std::size_t n = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(
        detail::keyboard_hook_proc(HC_ACTION, WM_KEYDOWN, reinterpret_cast<LPARAM>(&down)));
    benchmark::DoNotOptimize(
        detail::keyboard_hook_proc(HC_ACTION, WM_KEYUP, reinterpret_cast<LPARAM>(&up)));
    detail::hand_over_events();
    if (++n % 512 == 0) {
      while (receiver.try_recv().status == noru::RecvStatus::Ready) {
      }
    }
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * 2);
  detail::remove_state();
}
BENCHMARK(BM_KeyboardHookProc);

// The procedures alone, with the channel's owner blocked in a receive as the dispatch thread
// waits: the time the system's input is held up.
void BM_KeyboardHookProcWithWaitingOwner(benchmark::State& st) {
  auto [sender, receiver] = noru::make_channel<KeyEvent>();
  auto set = std::make_shared<BlockingSet>(
      std::unordered_set<Hotkey>{{Modifiers::CTRL, Key::Space}, {Modifiers::OPT, Key::A}});
  detail::install_state(detail::HookState{sender, set});
  sender = {};
  std::thread owner([rx = std::move(receiver)]() mutable {
    while (rx.recv().status == noru::RecvStatus::Ready) {
    }
  });
  KBDLLHOOKSTRUCT down{VK_SPACE, 0x39, 0, 0, 0};
  KBDLLHOOKSTRUCT up{VK_SPACE, 0x39, LLKHF_UP, 0, 0};
  steady_clock::duration handed_over{};
  for (auto _ : st) {
    const auto start = steady_clock::now();
    benchmark::DoNotOptimize(
        detail::keyboard_hook_proc(HC_ACTION, WM_KEYDOWN, reinterpret_cast<LPARAM>(&down)));
    benchmark::DoNotOptimize(
        detail::keyboard_hook_proc(HC_ACTION, WM_KEYUP, reinterpret_cast<LPARAM>(&up)));
    const auto returned = steady_clock::now();
    st.SetIterationTime(std::chrono::duration<double>(returned - start).count());
    detail::hand_over_events();
    handed_over += steady_clock::now() - returned;
    // Input comes one key at a time: let the owner take it and block again.
    std::this_thread::sleep_for(std::chrono::microseconds(50));
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * 2);
  // Off the input path: the hook thread's send of the two events, after the calls returned.
  st.counters["hand_over_us"] = Micros(handed_over).count() / static_cast<double>(st.iterations());
  detail::remove_state();
  owner.join();
}
BENCHMARK(BM_KeyboardHookProcWithWaitingOwner)->Iterations(20'000)->UseManualTime();

// The whole road: injected Ctrl+Space presses and releases to their HotkeyEvents.
void BM_HookToHotkeyEvent(benchmark::State& st) {
  auto manager = hooked_manager();
  std::vector<double> micros;
  micros.reserve(kEvents);
  const long switches = context_switches();
  const auto per_thread = thread_switches();
  for (auto _ : st) {
    for (int i = 0; i < kEvents; ++i) {
      const auto start = steady_clock::now();
      win32sim::inject_key(space(i));
      if (!manager.wait_event(kWait)) {
        st.SkipWithError("a HotkeyEvent did not arrive");
        break;
      }
      micros.push_back(Micros(steady_clock::now() - start).count());
    }
  }
  report(st, micros, context_switches() - switches);
  report_threads(st, per_thread, thread_switches(), kEvents);
  release_ctrl();
}
BENCHMARK(BM_HookToHotkeyEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

// The first hop alone: an injected key to its KeyEvent at the listener's owner.
void BM_HookToKeyEvent(benchmark::State& st) {
  auto set =
      std::make_shared<BlockingSet>(std::unordered_set<Hotkey>{{Modifiers::CTRL, Key::Space}});
  auto listener = spawn_hook_listener(set);
  while (win32sim::installed_hooks(WH_MOUSE_LL) == 0) std::this_thread::yield();
  win32sim::inject_key({WM_KEYDOWN, VK_LCONTROL});
  (void)listener.recv_timeout(kWait);
  std::vector<double> micros;
  micros.reserve(kEvents);
  const long switches = context_switches();
  const auto per_thread = thread_switches();
  for (auto _ : st) {
    for (int i = 0; i < kEvents; ++i) {
      const auto start = steady_clock::now();
      win32sim::inject_key(space(i));
      if (!listener.recv_timeout(kWait)) {
        st.SkipWithError("a KeyEvent did not arrive");
        break;
      }
      micros.push_back(Micros(steady_clock::now() - start).count());
    }
  }
  report(st, micros, context_switches() - switches);
  report_threads(st, per_thread, thread_switches(), kEvents);
  release_ctrl();
}
BENCHMARK(BM_HookToKeyEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

// The second hop alone: a KeyEvent sent to the dispatch thread to its HotkeyEvent.
void BM_KeyEventToHotkeyEvent(benchmark::State& st) {
  auto [sender, receiver] = noru::make_channel<KeyEvent>();
  auto manager =
      HotkeyManager::with_listener(HookListener::from_channel(std::move(receiver)), nullptr);
  (void)manager->register_hotkey({Modifiers::CTRL, Key::Space});
  std::vector<double> micros;
  micros.reserve(kEvents);
  const long switches = context_switches();
  const auto per_thread = thread_switches();
  for (auto _ : st) {
    for (int i = 0; i < kEvents; ++i) {
      const auto start = steady_clock::now();
      sender.send(KeyEvent{Modifiers::CTRL_LEFT, Key::Space, i % 2 == 0, std::nullopt});
      if (!manager->wait_event(kWait)) {
        st.SkipWithError("a HotkeyEvent did not arrive");
        break;
      }
      micros.push_back(Micros(steady_clock::now() - start).count());
    }
  }
  report(st, micros, context_switches() - switches);
  report_threads(st, per_thread, thread_switches(), kEvents);
}
BENCHMARK(BM_KeyEventToHotkeyEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

// 10,000 key events a second for a second from an injecting thread, while the owner waits
// for each HotkeyEvent: "lost" counts what never arrived (the goal is 0), the latencies are
// from each injection to its event at the owner.
void BM_TenThousandPerSecond(benchmark::State& st) {
  auto manager = hooked_manager();
  std::vector<steady_clock::time_point> injected(kEvents);
  std::atomic<int> injected_count{0};
  std::vector<double> micros;
  micros.reserve(kEvents);
  int lost = 0;
  for (auto _ : st) {
    std::thread injector([&] {
      const auto start = steady_clock::now();
      for (int i = 0; i < kEvents; ++i) {
        std::this_thread::sleep_until(start + std::chrono::microseconds(100) * i);
        injected[i] = steady_clock::now();
        injected_count.store(i + 1, std::memory_order_release);
        win32sim::inject_key(space(i));
      }
    });
    int received = 0;
    while (received < kEvents) {
      auto event = manager.wait_event(kWait);
      if (!event) break;
      const auto at = steady_clock::now();
      const bool in_order =
          event->state == (received % 2 ? HotkeyState::Released : HotkeyState::Pressed);
      if (!in_order || received >= injected_count.load(std::memory_order_acquire)) {
        st.SkipWithError("a HotkeyEvent out of order");
        break;
      }
      micros.push_back(Micros(at - injected[received]).count());
      ++received;
    }
    injector.join();
    while (manager.wait_event(std::chrono::milliseconds(0))) ++received;
    lost = kEvents - received;
  }
  st.counters["lost"] = lost;
  report(st, micros, 0);
  st.counters.erase("switches_per_event");
  release_ctrl();
}
BENCHMARK(BM_TenThousandPerSecond)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
