/*
 * Turns blocks of band levels into JSON arrays and sends them to the overlay at a limited rate.
 * The callback keeps its own app handle and enters the short overload, which supplies the shared
 * gate and the clock to the long one.
 */
#include "overlay/mic_level.h"

#include "core/json/json.h"
#include "overlay/overlay.h"
#include "win32/sysinfo.h"

namespace noru {
namespace {

// FILETIME counts 100 ns from 1601; this many of them lie before 1970.
constexpr std::uint64_t kFiletimeAt1970 = 116'444'736'000'000'000;

}  // namespace

bool MicLevelGate::admit(std::uint64_t now_ms) {
  // This load and the store below are separate steps, so the spacing relies on calls coming one at
  // a time.
  const std::uint64_t last = last_sent_ms_.load(std::memory_order_relaxed);
  // Unsigned subtraction would wrap after a clock set back: with last 1000, a call at 990 gives 0
  // and is refused, and 1033 is the first time admitted.
  const std::uint64_t elapsed = now_ms > last ? now_ms - last : 0;
  if (elapsed < kMicLevelSpacingMs) return false;
  last_sent_ms_.store(now_ms, std::memory_order_relaxed);
  return true;
}

std::uint64_t system_time_ms() {
  FILETIME ft{};
  GetSystemTimePreciseAsFileTime(&ft);
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  return ticks < kFiletimeAt1970 ? 0 : (ticks - kFiletimeAt1970) / 10'000;
}

std::string mic_level_payload(std::span<const float> levels) {
  json::Writer out;
  out.begin_array();
  for (float level : levels) out.f32(level);
  out.end_array();
  return out.text();
}

void emit_mic_level(const shell::AppHandle& app, std::vector<float> levels, MicLevelGate& gate,
                    std::uint64_t now_ms) {
  // The flag is tested first, so a disabled overlay does not use up a send time in the gate.
  if (!app.state<OverlayState>().enabled.load() || !gate.admit(now_ms)) return;
  (void)app.emitter().emit_to(kOverlayWindowLabel, kMicLevelEvent, mic_level_payload(levels));
}

void emit_mic_level(const shell::AppHandle& app, std::vector<float> levels) {
  OverlayState& overlay = app.state<OverlayState>();
  if (!overlay.enabled.load()) return;  // no clock read for every block while it is off
  emit_mic_level(app, std::move(levels), overlay.mic_level_gate, system_time_ms());
}

std::function<void(std::vector<float>)> emit_mic_level_callback(shell::AppHandle app) {
  return
      [app = std::move(app)](std::vector<float> levels) { emit_mic_level(app, std::move(levels)); };
}

}  // namespace noru
