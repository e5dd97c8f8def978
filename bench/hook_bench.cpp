// The hook library on the simulated input path: the keyboard hook procedure's own cost per
// key event, and the time from a key reaching the hook to its HotkeyEvent at the manager.

#include <algorithm>
#include <chrono>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "hook_state.h"
#include "win32/hotkey.h"
#include "win32/testing/input.h"
#include "zalto_keys/manager.h"

namespace {

using namespace zalto_keys;

// The procedure as the system calls it, on a thread with a hook state and a blocking set.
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
    if (++n % 512 == 0) {
      while (receiver.try_recv().status == noru::RecvStatus::Ready) {
      }
    }
  }
  st.SetItemsProcessed(static_cast<std::int64_t>(st.iterations()) * 2);
  detail::remove_state();
}
BENCHMARK(BM_KeyboardHookProc);

// Injected Ctrl+Space presses and releases to their HotkeyEvents, polled by the owner.
void BM_HookToHotkeyEvent(benchmark::State& st) {
  auto manager = HotkeyManager::create();
  while (win32sim::installed_hooks(WH_MOUSE_LL) == 0) std::this_thread::yield();
  (void)manager->register_hotkey({Modifiers::CTRL, Key::Space});
  win32sim::inject_key({WM_KEYDOWN, VK_LCONTROL});
  std::vector<double> micros;
  micros.reserve(10'000);
  for (auto _ : st) {
    for (int i = 0; i < 10'000; ++i) {
      const auto start = std::chrono::steady_clock::now();
      win32sim::inject_key({i % 2 ? WM_KEYUP : WM_KEYDOWN, VK_SPACE});
      while (!manager->poll_event()) {
      }
      micros.push_back(
          std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
              .count());
    }
  }
  std::sort(micros.begin(), micros.end());
  st.counters["median_us"] = micros[micros.size() / 2];
  st.counters["p99_us"] = micros[micros.size() * 99 / 100];
  win32sim::inject_key({WM_KEYUP, VK_LCONTROL});
  win32sim::reset_input();
}
BENCHMARK(BM_HookToHotkeyEvent)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
