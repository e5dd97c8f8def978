#pragma once
// The simulated application the user works in, for tests and the test host only. Product code
// never includes this.
//
// A focused target is the foreground window. It takes the keyboard input SendInput delivers on
// a thread of its own, as an application's window thread does: Unicode input and the Return and
// Tab keys become text; a key pressed with modifiers held is a chord; a paste chord (Ctrl+V,
// Shift+Insert, Ctrl+Shift+V) reads CF_UNICODETEXT from the clipboard (a format waiting for
// rendering is rendered by its owner, as for any reader) and inserts it into the text. A
// target whose process has a higher integrity level than the current process's (elevated)
// receives nothing: SendInput into it accepts no input. Safe from any thread.

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

#include "core/clock/clock.h"
#include "win32/messages.h"
#include "win32/testing/process_token.h"

namespace win32sim {

struct TargetOptions {
  DWORD process_id = 4100;           // 0: GetWindowThreadProcessId cannot tell the window's process
  ProcessToken token;                // its process's, as OpenProcess finds it (medium by default)
  DWORD open_error = ERROR_SUCCESS;  // OpenProcess on its process fails with it
  int reads_per_paste = 1;           // CF_UNICODETEXT reads per paste chord; 0: never reads
  noru::Clock::duration read_delay{};     // from the chord to the first read,
  noru::Clock::duration read_interval{};  // and between reads, on the timers' clock
};

// What the target received so far.
struct TargetReceived {
  // UTF-8: typed characters, Return (without Ctrl, Alt or Win) as "\n", Tab as "\t", and the
  // text each paste read, in the order they came.
  std::string text;
  // Keys other than modifiers, pressed while the modifiers before them were held: "Ctrl+V",
  // "Shift+Insert", "Ctrl+Shift+V", "Enter", "Ctrl+Enter", "Win+Enter", "Tab".
  std::vector<std::string> chords;
  // Per paste chord, the clipboard text it read first (UTF-8; "" when it found none).
  std::vector<std::string> pastes;
  int clipboard_reads = 0;         // CF_UNICODETEXT reads that found text
  std::vector<UINT> keys_down;     // virtual keys held down now, in the order pressed
  std::size_t inputs_handled = 0;  // keyboard inputs taken so far
};

// Makes a new target the foreground window (the old one goes), its process added to the
// processes OpenProcess opens (win32/testing/process_token.h).
void focus_target(TargetOptions options = {});
// No foreground window; the target goes, and what it received is forgotten.
void focus_nothing();
// The target's window; NULL when there is none.
HWND target_window();

TargetReceived target_received();
// Waits until the target has taken every input delivered to it and finished its reads: false
// when `limit` (real time; a bound for a broken test, not a measure) passed first.
bool wait_for_target(std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace win32sim
