#pragma once
// Control of the simulated input, windows and notices, for tests only. Product code never
// includes this.

#include <optional>
#include <string>
#include <vector>

#include "win32/hooks.h"
#include "win32/session.h"

namespace win32sim {

// A key the user presses or lets go of, as the keyboard hooks see it.
struct KeyInput {
  UINT message = WM_KEYDOWN;  // WM_KEYDOWN, WM_KEYUP, WM_SYSKEYDOWN, WM_SYSKEYUP
  DWORD vk = 0;
  DWORD scan = 0;
  DWORD flags = 0;  // LLKHF_*
  ULONG_PTR extra = 0;
};

// A mouse button (or any mouse message) as the mouse hooks see it.
struct MouseInput {
  UINT message = WM_LBUTTONDOWN;
  DWORD mouse_data = 0;
  DWORD flags = 0;
  ULONG_PTR extra = 0;
};

struct InputOutcome {
  bool swallowed = false;
  int hooks_called = 0;  // hooks that ran (a hook whose thread did not answer in time is skipped)
};

// Runs the input through the installed hooks, newest first, each on its own thread, and
// waits for them. Input that SendInput fed back (set_send_input_feedback) goes first.
InputOutcome inject_key(const KeyInput& input);
InputOutcome inject_mouse(const MouseInput& input);
// Delivers the input SendInput fed back and not yet delivered, in order.
std::vector<InputOutcome> flush_sent_input();

// The physical state GetAsyncKeyState reads. Left and right keys also set the generic one
// (VK_SHIFT, VK_CONTROL, VK_MENU) while either is down.
void set_key_state(UINT vk, bool down);

// Every input SendInput accepted, in order.
std::vector<INPUT> sent_inputs();
// Whether SendInput's keyboard input reaches the keyboard hooks later, as the system's does
// (with LLKHF_INJECTED). Off by default.
void set_send_input_feedback(bool feed_back);
// SendInput accepts at most `count` inputs of each call; nullopt: all.
void set_send_input_accepts(std::optional<UINT> count);
// After `skip` more calls, one SendInput call accepts only its first `accepted` inputs and
// fails with `error`.
void fail_send_input(unsigned skip, UINT accepted = 0, DWORD error = ERROR_ACCESS_DENIED);

// The next hook installs of `id_hook` fail: after `skip` successful ones, the next fails with
// `error` (and FormatMessageW's text for it, when `text` is given).
void fail_hook_install(int id_hook, DWORD error, unsigned skip = 0,
                       std::optional<std::u16string> text = std::nullopt);
void fail_window_creation(DWORD error);
void fail_session_registration(DWORD error);

struct HookRecord {
  bool installed = false;  // false: removed
  int id_hook = 0;
  HHOOK hook = nullptr;
  DWORD thread = 0;
};
// Hook installs and removals, oldest first.
std::vector<HookRecord> hook_log();
// Hooks of the type installed at this moment.
int installed_hooks(int id_hook);

// Windows of the class alive at this moment, and how many are registered for session notices.
int windows_of_class(const std::u16string& class_name);
int session_registrations();

enum class Delivery {
  Posted,  // into the window thread's queue, for its loop to take and dispatch
  Sent,    // straight to the window procedure, on its thread while it takes its messages
};
// WM_POWERBROADCAST with `event` to every window; WM_WTSSESSION_CHANGE with `code` to every
// registered window. Sent notices are waited for. Returns the windows reached.
int broadcast_power(WPARAM event, Delivery delivery);
int notify_session_change(WPARAM code, Delivery delivery);

// Key state, fed-back and recorded input, faults and logs back to their start. Hooks and
// windows of live threads stay.
void reset_input();

}  // namespace win32sim
