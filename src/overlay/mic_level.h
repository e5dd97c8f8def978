#pragma once
// "mic-level": the recorder's band levels for the overlay's moving bars, to the overlay window
// only, at most one event every 33 ms and only while the overlay is enabled. Runs on the
// recorder's delivery thread, one call at a time.

#include <atomic>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "shell/app_handle.h"

namespace noru {

inline constexpr std::string_view kOverlayWindowLabel = "recording_overlay";
inline constexpr std::string_view kMicLevelEvent = "mic-level";
inline constexpr std::uint64_t kMicLevelSpacingMs = 33;

// The spacing of the events: a vector is sent when at least 33 ms of the system clock passed
// since the last one sent (nothing was sent at 0, so the first one is). A clock set back sends
// nothing until it has passed that time again.
class MicLevelGate {
 public:
  // True when a vector at `now_ms` goes out; then `now_ms` is the last send.
  bool admit(std::uint64_t now_ms);

 private:
  std::atomic<std::uint64_t> last_sent_ms_{0};  // `last_mic_level_ms`
};

// The system clock in whole milliseconds since 1970, 0 before it.
std::uint64_t system_time_ms();

// `[0.25,0.5]`: each level in its shortest round-trip form, null where it is not finite.
std::string mic_level_payload(std::span<const float> levels);

// Sends `levels` to the overlay when the managed OverlayState's gate (or `gate`) admits them and
// the overlay is enabled.
void emit_mic_level(const shell::AppHandle& app, std::vector<float> levels);
void emit_mic_level(const shell::AppHandle& app, std::vector<float> levels, MicLevelGate& gate,
                    std::uint64_t now_ms);

// The recording manager's level callback.
std::function<void(std::vector<float>)> emit_mic_level_callback(shell::AppHandle app);

}  // namespace noru
