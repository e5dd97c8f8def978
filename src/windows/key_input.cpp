/*
 * Turns a span of key events into one array of keyboard inputs and submits it with a single
 * SendInput call, which keeps other input from landing between them.
 */
#include "windows/key_input.h"

#include <vector>

#include "win32/hooks.h"
#include "windows/windows_error.h"

namespace noru {

Status send_key_events(std::span<const KeyEvent> events) {
  if (events.empty()) return {};
  std::vector<INPUT> inputs(events.size());
  for (std::size_t i = 0; i < events.size(); ++i) {
    const KeyEvent& e = events[i];
    INPUT& in = inputs[i];
    in.type = INPUT_KEYBOARD;
    // A typed unit travels in wScan with wVk zero, a virtual key the other way round: u'é' gives
    // wVk 0, wScan 0xE9.
    in.ki.wVk = e.is_unicode ? 0 : e.code;
    in.ki.wScan = e.is_unicode ? e.code : 0;
    in.ki.dwFlags = (e.is_unicode ? KEYEVENTF_UNICODE : 0) | (e.is_up ? KEYEVENTF_KEYUP : 0) |
                    (e.is_extended ? KEYEVENTF_EXTENDEDKEY : 0);
  }
  const UINT wanted = static_cast<UINT>(inputs.size());
  const UINT accepted = SendInput(wanted, inputs.data(), sizeof(INPUT));
  if (accepted == wanted) return {};
  return fail(ErrorKind::Unavailable, "SendInput accepted {} of {} inputs: {}", accepted, wanted,
              windows_error_text(GetLastError()));
}

}  // namespace noru
