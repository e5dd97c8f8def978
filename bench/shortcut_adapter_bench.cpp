// A key press on the simulated input path to handle_shortcut_event, through the zalto-keys
// back end: the hook thread, the hotkey manager's dispatch thread and the adapter's manager
// thread, which drains the manager's events between its 10 ms waits for commands. Each key
// comes after a random pause, as a user's would, not right after the last one arrived (then
// it would often meet the thread still draining). Counts the events that never arrive.
// Prints the median and the 99th percentile.
//
// Options: --events N (default 1000; every other one a release).

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "core/log/log.h"
#include "settings/settings_store.h"
#include "settings_app.h"
#include "shortcut/zalto_keys.h"
#include "win32/testing/input.h"

namespace {

using namespace noru;
using Steady = std::chrono::steady_clock;

// Notes when the handler has seen the bench binding: its line for a binding without action.
class Arrivals final : public log::Sink {
 public:
  void write(const log::Record& r) override {
    if (r.message.find("shortcut ID 'bench'") == std::string_view::npos) return;
    std::lock_guard lock(mutex_);
    ++count_;
    last_ = Steady::now();
    cv_.notify_all();
  }
  // The arrival time of event `n` (counted from 1), or none after a second.
  std::optional<Steady::time_point> wait_for(int n) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait_for(lock, std::chrono::seconds(1), [&] { return count_ >= n; }))
      return std::nullopt;
    return last_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  int count_ = 0;
  Steady::time_point last_;
};

double at(const std::vector<double>& sorted, double q) {
  return sorted[std::min(sorted.size() - 1, static_cast<std::size_t>(q * sorted.size()))];
}

}  // namespace

int main(int argc, char** argv) {
  int events = 1000;
  for (int i = 1; i < argc; ++i)
    if (std::string_view(argv[i]) == "--events" && i + 1 < argc)
      events = std::max(2, std::atoi(argv[++i]));

  auto arrivals = std::make_shared<Arrivals>();
  log::install({arrivals});
  std::vector<double> millis;
  int lost = 0;
  {
    test_support::SettingsApp app;
    update_settings(*app.handle, [](AppSettings& s) {
      s.keyboard_implementation = KeyboardImplementation::None;
    });
    if (!init_zalto_keys_backend(*app.handle)) {
      std::fprintf(stderr, "the zalto-keys back end did not start\n");
      return 1;
    }
    auto& state = app.handle->state<ZaltoKeysState>();
    ShortcutBinding bench = get_default_settings().bindings.at("transcribe");
    bench.id = "bench";
    bench.current_binding = "ctrl+b";
    if (!register_zalto_keys_shortcut(state, bench)) {
      std::fprintf(stderr, "ctrl+b could not be registered\n");
      return 1;
    }
    while (win32sim::installed_hooks(WH_MOUSE_LL) == 0) std::this_thread::yield();
    win32sim::inject_key({WM_KEYDOWN, VK_LCONTROL});
    millis.reserve(static_cast<std::size_t>(events));
    std::mt19937 random(7);
    std::uniform_int_distribution<int> pause_us(0, 12'000);
    for (int i = 0; i < events; ++i) {
      std::this_thread::sleep_for(std::chrono::microseconds(pause_us(random)));
      const auto start = Steady::now();
      win32sim::inject_key({i % 2 ? WM_KEYUP : WM_KEYDOWN, 'B'});
      auto arrived = arrivals->wait_for(i + 1 - lost);
      if (!arrived) {
        ++lost;
        continue;
      }
      millis.push_back(std::chrono::duration<double, std::milli>(*arrived - start).count());
    }
    win32sim::inject_key({WM_KEYUP, VK_LCONTROL});
  }
  log::uninstall();
  win32sim::reset_input();

  std::sort(millis.begin(), millis.end());
  std::printf("key event to handle_shortcut_event through the adapter's manager thread\n");
  std::printf("  %d events, %d lost\n", events, lost);
  if (!millis.empty())
    std::printf("  median %.3f ms, p99 %.3f ms (goal p99 <= 11 ms)\n", at(millis, 0.5),
                at(millis, 0.99));
  return lost == 0 ? 0 : 1;
}
