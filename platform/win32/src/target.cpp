// The simulated application in the foreground: a window of a made-up process whose thread takes
// the keyboard input SendInput delivers, types it into a text and pastes from the clipboard on
// a paste chord, as an editor would.

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/utf/utf.h"
#include "sim.h"
#include "win32/clipboard.h"
#include "win32/hooks.h"
#include "win32/hotkey.h"
#include "win32/messages.h"
#include "win32/testing/target.h"

namespace win32sim {
namespace {

// What the target's thread and the callers share, under `mutex`.
struct Inbox {
  std::mutex mutex;
  // The `_any` variant is needed for the wait that takes a stop token. Notified when input arrives
  // and after each input is handled.
  std::condition_variable_any changed;
  std::deque<INPUT> pending;
  bool is_busy = false;  // an input taken from `pending` is being handled
  // Kept as UTF-16 because Unicode input arrives one code unit at a time; target_received converts
  // the whole, when both halves of a surrogate pair are there.
  std::u16string text;
  TargetReceived received;  // `text` aside
};

struct Current {
  TargetOptions options;
  HWND hwnd = nullptr;
  // Shared with the target's thread and with callers that are still reading or waiting, so it
  // outlives a target that is replaced under them.
  std::shared_ptr<Inbox> inbox;
  std::jthread thread;  // last: stopped and joined first
};

// NOTE: the simulated desktop's foreground, one per process like the desktop it stands for.
struct Desktop {
  // Guards `current` and `next_window`, not the inbox. Code here lets go of it before locking an
  // inbox, so the two locks are not nested.
  std::mutex mutex;
  std::unique_ptr<Current> current;
  std::uintptr_t next_window = 0x7e000000;  // apart from the window manager's handles
};

Desktop& desktop() {
  static Desktop d;
  return d;
}

constexpr DWORD kTargetThread = 0x7e00;

// The last sub-authority of the integrity SID is the level. A token without any counts as 0, the
// lowest.
DWORD level_of(const ProcessToken& token) {
  return token.integrity_sid.empty() ? DWORD{0} : token.integrity_sid.back();
}

bool is_modifier(UINT vk) {
  switch (vk) {
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT:
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL:
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU:
    case VK_LWIN:
    case VK_RWIN: return true;
    default: return false;
  }
}

// The modifier a key counts as: "Ctrl", "Shift", "Alt", "Win", or empty.
std::string_view modifier_name(UINT vk) {
  switch (vk) {
    case VK_CONTROL:
    case VK_LCONTROL:
    case VK_RCONTROL: return "Ctrl";
    case VK_SHIFT:
    case VK_LSHIFT:
    case VK_RSHIFT: return "Shift";
    case VK_MENU:
    case VK_LMENU:
    case VK_RMENU: return "Alt";
    case VK_LWIN:
    case VK_RWIN: return "Win";
    default: return {};
  }
}

std::string key_name(UINT vk) {
  // The virtual-key codes of letters and digits equal their ASCII characters. Keys without a name
  // here come out in hexadecimal, VK_DELETE as "0x2E".
  if ((vk >= 'A' && vk <= 'Z') || (vk >= '0' && vk <= '9')) return std::string(1, char(vk));
  switch (vk) {
    case VK_RETURN: return "Enter";
    case VK_TAB: return "Tab";
    case VK_INSERT: return "Insert";
    case VK_SPACE: return "Space";
    case VK_ESCAPE: return "Escape";
    case VK_BACK: return "Backspace";
    default: return fmt::format("0x{:02X}", vk);
  }
}

struct Held {
  bool ctrl = false;
  bool shift = false;
  bool alt = false;
  bool win = false;
};

// Worked out afresh from the keys that are down, so with both Ctrl keys pressed, releasing one
// still leaves `ctrl` true.
Held held(const std::vector<UINT>& keys) {
  Held h;
  for (UINT vk : keys) {
    const auto name = modifier_name(vk);
    h.ctrl |= name == "Ctrl";
    h.shift |= name == "Shift";
    h.alt |= name == "Alt";
    h.win |= name == "Win";
  }
  return h;
}

// Takes one keyboard input into the text, the chords and the held keys; true for a paste
// chord. Runs under the inbox's lock.
bool take_input(Inbox& inbox, const KEYBDINPUT& ki) {
  const bool is_up = (ki.dwFlags & KEYEVENTF_KEYUP) != 0;
  if ((ki.dwFlags & KEYEVENTF_UNICODE) != 0) {
    // Text input carries a UTF-16 unit in wScan instead of a key. It goes straight into the text
    // and touches neither the held keys nor the chords, even while a modifier is down.
    if (!is_up) inbox.text.push_back(static_cast<char16_t>(ki.wScan));
    return false;
  }
  auto& down = inbox.received.keys_down;
  const UINT vk = ki.wVk;
  if (is_up) {
    std::erase(down, vk);
    return false;
  }
  // A repeated key-down is listed once, yet it goes on below and records its chord again, as
  // auto-repeat would.
  if (std::find(down.begin(), down.end(), vk) == down.end()) down.push_back(vk);
  if (is_modifier(vk)) return false;
  const Held h = held(down);
  std::string chord;
  // The prefix order is fixed, whatever order the keys were pressed in: Shift, then Ctrl, then V
  // gives "Ctrl+Shift+V".
  for (const auto& [on, name] : {std::pair{h.ctrl, "Ctrl+"}, std::pair{h.shift, "Shift+"},
                                 std::pair{h.alt, "Alt+"}, std::pair{h.win, "Win+"}})
    if (on) chord += name;
  inbox.received.chords.push_back(chord + key_name(vk));
  // Shift does not count against a plain key, so Shift+Enter still adds a line break. Letters sent
  // as virtual keys add no text; they appear as chords.
  const bool is_plain = !h.ctrl && !h.alt && !h.win;
  if (is_plain && vk == VK_RETURN) inbox.text.push_back(u'\n');
  if (is_plain && vk == VK_TAB) inbox.text.push_back(u'\t');
  if (h.alt || h.win) return false;
  // Ctrl+V pastes with or without Shift. Insert needs Shift and no Ctrl, since Ctrl+Insert is by
  // custom a copy.
  return (vk == 'V' && h.ctrl) || (vk == VK_INSERT && h.shift && !h.ctrl);
}

// One read of the clipboard's text, as an editor pastes it.
std::optional<std::u16string> read_clipboard(HWND hwnd) {
  // A clipboard that cannot be opened counts as a read without text; there is no retry here.
  if (!OpenClipboard(hwnd)) return std::nullopt;
  std::optional<std::u16string> text;
  if (HANDLE data = GetClipboardData(CF_UNICODETEXT)) {
    if (const auto* units = static_cast<const char16_t*>(GlobalLock(data))) {
      // The block's size is only an upper bound on the text, so it is cut at the first NUL.
      // Without one, find gives npos and substr keeps every unit, which avoids reading past the
      // block.
      std::u16string all(units, GlobalSize(data) / sizeof(char16_t));
      text = all.substr(0, all.find(u'\0'));
      GlobalUnlock(data);
    }
  }
  CloseClipboard();
  return text;
}

// The paste of one chord; false when the target was stopped meanwhile.
bool paste(Inbox& inbox, const TargetOptions& options, HWND hwnd, std::stop_token stop) {
  // The first read that finds text supplies what is pasted, and later ones only add to the count.
  // With three reads of which the first fails, the second one's text is pasted and
  // `clipboard_reads` grows by 2.
  std::optional<std::u16string> first;
  int found = 0;
  for (int i = 0; i < options.reads_per_paste; ++i) {
    const auto wait = i == 0 ? options.read_delay : options.read_interval;
    // Runs without the inbox's lock, so input can still be delivered and results read during the
    // delays and the clipboard calls.
    if (wait > noru::Clock::duration::zero() && detail::sim_clock().sleep_for(wait, stop))
      return false;
    if (auto text = read_clipboard(hwnd)) {
      ++found;
      if (!first) first = std::move(text);
    }
  }
  std::lock_guard<std::mutex> lock(inbox.mutex);
  inbox.received.clipboard_reads += found;
  // Each completed paste leaves an entry, an empty one when no read found text, so a failed paste
  // is still visible to a test.
  inbox.received.pastes.push_back(noru::utf::from_utf16(first.value_or(u"")));
  if (first) inbox.text += *first;
  return true;
}

void run_target(std::stop_token stop, std::shared_ptr<Inbox> inbox, TargetOptions options,
                HWND hwnd) {
  for (;;) {
    INPUT input{};
    bool is_paste = false;
    {
      std::unique_lock<std::mutex> lock(inbox->mutex);
      // Returns false only when a stop is requested and nothing is pending. Input queued before
      // the stop is still handled, unless a paste is interrupted in its delay.
      if (!inbox->changed.wait(lock, stop, [&] { return !inbox->pending.empty(); })) return;
      input = inbox->pending.front();
      inbox->pending.pop_front();
      // Set under the same lock as the pop. Otherwise wait_for_target could find the queue empty
      // and the target idle while this input is still in hand.
      inbox->is_busy = true;
      is_paste = take_input(*inbox, input.ki);
    }
    if (is_paste && !paste(*inbox, options, hwnd, stop)) return;
    {
      std::lock_guard<std::mutex> lock(inbox->mutex);
      inbox->is_busy = false;
      // Counted after the paste, so an input included here has already had its full effect on the
      // text.
      ++inbox->received.inputs_handled;
    }
    inbox->changed.notify_all();
  }
}

// The current target's inbox and options, or none.
std::pair<std::shared_ptr<Inbox>, std::optional<TargetOptions>> current_target() {
  std::lock_guard<std::mutex> lock(desktop().mutex);
  if (!desktop().current) return {nullptr, std::nullopt};
  return {desktop().current->inbox, desktop().current->options};
}

// Takes the target off the desktop; it stops and is joined when the result goes.
std::unique_ptr<Current> take_current() {
  // Only the move happens under the lock. The join comes when the caller drops the result, and a
  // paste in progress then does not hold up others who need the desktop.
  std::lock_guard<std::mutex> lock(desktop().mutex);
  return std::move(desktop().current);
}

}  // namespace

void focus_target(TargetOptions options) {
  // The old target is stopped and joined before the new one exists, so two targets do not read the
  // clipboard side by side.
  take_current().reset();
  if (options.process_id != 0) add_process(options.process_id, options.token, options.open_error);
  auto next = std::make_unique<Current>();
  next->options = options;
  next->inbox = std::make_shared<Inbox>();
  {
    std::lock_guard<std::mutex> lock(desktop().mutex);
    // The sum is stored and used, so the first window is 0x7e000010 and the next 0x7e000020. A
    // handle from an earlier target does not match the current one.
    next->hwnd = reinterpret_cast<HWND>(desktop().next_window += 0x10);
  }
  // The thread gets its own copies and its window handle as arguments, so it can start before the
  // target is placed on the desktop.
  next->thread = std::jthread(run_target, next->inbox, options, next->hwnd);
  std::lock_guard<std::mutex> lock(desktop().mutex);
  desktop().current = std::move(next);
}

void focus_nothing() { take_current().reset(); }

HWND target_window() {
  std::lock_guard<std::mutex> lock(desktop().mutex);
  return desktop().current ? desktop().current->hwnd : nullptr;
}

TargetReceived target_received() {
  auto inbox = current_target().first;
  if (!inbox) return {};
  std::lock_guard<std::mutex> lock(inbox->mutex);
  TargetReceived received = inbox->received;
  received.text = noru::utf::from_utf16(inbox->text);
  return received;
}

// True once everything delivered so far is handled, and at once without a target. Input is queued
// before deliver_to_target returns, so a wait begun afterwards covers it.
bool wait_for_target(std::chrono::milliseconds limit) {
  auto inbox = current_target().first;
  if (!inbox) return true;
  std::unique_lock<std::mutex> lock(inbox->mutex);
  return inbox->changed.wait_for(lock, limit,
                                 [&] { return inbox->pending.empty() && !inbox->is_busy; });
}

namespace detail {

bool target_refuses_input() {
  const auto options = current_target().second;
  // Equal levels are accepted; only a higher target refuses. A high-integrity target (0x3000)
  // refuses a medium caller (0x2000), while a token without a level refuses nobody.
  return options && level_of(options->token) > current_integrity_level();
}

void deliver_to_target(const INPUT* inputs, UINT count) {
  auto inbox = current_target().first;
  if (!inbox || count == 0) return;
  {
    std::lock_guard<std::mutex> lock(inbox->mutex);
    // The batch is queued under one lock, so input from another thread cannot land in the middle
    // of a chord. Mouse and hardware input is dropped.
    for (UINT i = 0; i < count; ++i)
      if (inputs[i].type == INPUT_KEYBOARD) inbox->pending.push_back(inputs[i]);
  }
  inbox->changed.notify_all();
}

}  // namespace detail
}  // namespace win32sim

extern "C" {

HWND GetForegroundWindow() { return win32sim::target_window(); }

DWORD GetWindowThreadProcessId(HWND hWnd, DWORD* lpdwProcessId) {
  using namespace win32sim;
  // Cleared first, so the paths that return 0 leave no stale process id with the caller.
  if (lpdwProcessId != nullptr) *lpdwProcessId = 0;
  {
    std::lock_guard<std::mutex> lock(desktop().mutex);
    const auto& current = desktop().current;
    if (current && hWnd != nullptr && current->hwnd == hWnd) {
      if (current->options.process_id == 0) return 0;
      if (lpdwProcessId != nullptr) *lpdwProcessId = current->options.process_id;
      return kTargetThread;
    }
  }
  // Any other window is looked up among the process's own, after the desktop's lock is released.
  if (auto thread = detail::window_thread(hWnd)) {
    if (lpdwProcessId != nullptr) *lpdwProcessId = detail::kCurrentProcessId;
    return *thread;
  }
  detail::set_last_error(ERROR_INVALID_WINDOW_HANDLE);
  return 0;
}

}  // extern "C"
