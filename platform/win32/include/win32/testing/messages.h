#pragma once
// Control of the simulated windows and their timers, for tests only. Product code never
// includes this.

#include <optional>

#include "core/clock/clock.h"
#include "win32/messages.h"

namespace win32sim {

// The clock timers run on (SetTimer), the real one until a test gives its own. The clock must
// outlive every timer that waits on it: go back with use_system_clock() before it ends.
void use_clock(noru::Clock& clock);
void use_system_clock();

// Sends `message` to the window procedure on the window's thread while that thread takes its
// messages, as the system sends it, and waits for the answer; nullopt when the window is gone
// or its thread does not answer within a second.
std::optional<LRESULT> send_message(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);

// The next GetModuleHandleW(nullptr) fails with `error`.
void fail_next_module_handle(DWORD error);

// Timers running at this moment, of every window.
int running_timers();

}  // namespace win32sim
