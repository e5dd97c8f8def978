#pragma once
// What a user does to the test host from outside: keys pressed and let go, and speech into the
// microphone, through the Windows stand-in's control API.

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"

namespace noru::testhost {

inline constexpr std::u16string_view kMicrophoneId = u"noru-testhost-microphone";
// The microphone's stream: 48 kHz stereo float, handed over in packets of 10 ms.
inline constexpr std::uint32_t kMicrophoneRate = 48'000;
inline constexpr std::uint32_t kPacketFrames = kMicrophoneRate / 100;

// Adds the capture endpoint and makes it the default for every role; before the application
// runs, so it opens this one.
void install_microphone();

// The application the user dictates into: the foreground window, which takes the simulated
// keyboard input and reads the clipboard on a paste chord. A new one replaces the old and what
// it received; an elevated one (its process above ours) receives nothing.
void focus_target(bool elevated);

// What the target received, once it has taken every input delivered and finished its reads:
// {"text", "chords", "pastes", "clipboard_reads", "keys_down"}.
nlohmann::json target_snapshot();

struct KeyOutcome {
  bool swallowed = false;
  int hooks_called = 0;
};
// The key `vk` goes down (`pressed`) or up, through the low-level keyboard hooks.
KeyOutcome inject_key_event(std::uint32_t vk, bool pressed);

// Speaks into the microphone: each text's tone speech (speech_signal) queued behind the speech
// before it and sent in 10 ms packets at real-time pace by the microphone's own thread, which
// from the first speech on sends silence whenever nothing is queued, as a microphone does. Any
// thread; the destructor stops the microphone.
class Speaker {
 public:
  explicit Speaker(Clock& clock, ThreadFactory& threads) : clock_(clock), threads_(threads) {}
  ~Speaker();

  // Queues `text` (with the language mark of `language` unless empty); returns its length in
  // seconds.
  Result<double> speak(std::string_view text, std::string_view language);

 private:
  static void deliver(Clock& clock, Guarded<std::deque<float>>& pending, std::stop_token stop);

  Clock& clock_;
  ThreadFactory& threads_;
  std::shared_ptr<Guarded<std::deque<float>>> pending_ =
      std::make_shared<Guarded<std::deque<float>>>();
  Guarded<std::optional<Thread>> microphone_;
};

// Log records written through the program's own log path at a steady rate, on a thread of its
// own, for a while: the load the web UI's live log view is measured under. Any thread; the
// destructor stops a flood still running.
class LogFlood {
 public:
  explicit LogFlood(ThreadFactory& threads) : threads_(threads) {}
  ~LogFlood();

  // `rate` records a second for `seconds`, replacing a flood still running.
  Status start(std::uint32_t rate, double seconds);

 private:
  ThreadFactory& threads_;
  Guarded<std::optional<Thread>> thread_;
};

}  // namespace noru::testhost
