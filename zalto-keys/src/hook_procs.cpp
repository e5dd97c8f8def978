// The low-level hook procedures: modifier tracking, key mapping, swallowing and the menu mask.

#include <cstdio>
#include <optional>
#include <vector>

#include "hook_state.h"

namespace zalto_keys::detail {
namespace {

// Windows calls a low-level hook on the thread that installed it and passes no user pointer, so
// the procedures find their state here. Empty before install_state and again after remove_state.
thread_local std::optional<HookState> tls_state;
// Set while a BorrowedState holds tls_state. A nested hook call on this thread then gets nullptr
// instead of changing the state halfway through the outer call.
thread_local bool tls_borrowed = false;

// Both Windows bits (0x1, 0x20) and both Alt bits (0x8, 0x100): the keys that open a menu when
// pressed and released alone.
constexpr Modifiers kMenuBits{0x129};

// The physical modifier keys, in the order stale ones are released.
constexpr struct {
  int vk;
  Modifiers bit;
} kPhysical[] = {
    {0x5B, Modifiers::CMD_LEFT},    {0x5C, Modifiers::CMD_RIGHT}, {0xA0, Modifiers::SHIFT_LEFT},
    {0xA1, Modifiers::SHIFT_RIGHT}, {0xA2, Modifiers::CTRL_LEFT}, {0xA3, Modifiers::CTRL_RIGHT},
    {0xA4, Modifiers::OPT_LEFT},    {0xA5, Modifiers::OPT_RIGHT},
};

// With a hot key's own input swallowed, the system would see its Alt or Windows key tapped alone
// and open a menu. A press and release of another key in between prevents that.
void inject_menu_mask() {
  INPUT inputs[2] = {};
  for (INPUT& in : inputs) {
    in.type = INPUT_KEYBOARD;
    in.ki.wVk = static_cast<WORD>(kMenuMaskVk);
    in.ki.dwExtraInfo = kInjectedMarker;
  }
  inputs[1].ki.dwFlags = KEYEVENTF_KEYUP;
  if (SendInput(2, inputs, sizeof(INPUT)) != 2)
    std::fputs("zalto-keys: menu mask injection failed\n", stderr);
}

// Whether a swallowed input needs the menu mask now; notes that it went out.
bool take_menu_mask(HookState& s, bool swallow) {
  // One pair per hold is enough, so menu_mask stays set until no Windows or Alt key is tracked. An
  // input that is not swallowed reaches the system and needs no mask.
  if (!swallow || !s.tracked.intersects(kMenuBits) || s.menu_mask) return false;
  s.menu_mask = true;
  return true;
}

// The codes without a side (0x10, 0x11, 0x12) count as the left key.
std::optional<Modifiers> modifier_of(DWORD vk) {
  switch (vk) {
    case 0x10:
    case 0xA0: return Modifiers::SHIFT_LEFT;
    case 0xA1: return Modifiers::SHIFT_RIGHT;
    case 0x11:
    case 0xA2: return Modifiers::CTRL_LEFT;
    case 0xA3: return Modifiers::CTRL_RIGHT;
    case 0x12:
    case 0xA4: return Modifiers::OPT_LEFT;
    case 0xA5: return Modifiers::OPT_RIGHT;
    case 0x5B: return Modifiers::CMD_LEFT;
    case 0x5C: return Modifiers::CMD_RIGHT;
    default: return std::nullopt;
  }
}

LRESULT pass(int code, WPARAM wParam, LPARAM lParam) {
  return CallNextHookEx(nullptr, code, wParam, lParam);
}

bool is_oem_vk(DWORD vk) {
  return (vk >= 0xBA && vk <= 0xC0) || (vk >= 0xDB && vk <= 0xDF) || vk == 0xE2;
}

}  // namespace

BorrowedState::BorrowedState() {
  if (tls_state && !tls_borrowed) {
    tls_borrowed = true;
    state_ = &*tls_state;
  }
}

BorrowedState::~BorrowedState() { release(); }

// Only the object that got the state clears the flag, so a nested borrower holding nullptr cannot
// end the outer loan. After an explicit release the destructor does nothing.
void BorrowedState::release() {
  if (state_ != nullptr) tls_borrowed = false;
  state_ = nullptr;
}

void install_state(HookState state) {
  tls_state.emplace(std::move(state));
  tls_state->pending.reserve(16);  // a hook call adds a few at most: no allocation on input
}

// Not to be called while a BorrowedState is live, since its pointer leads into tls_state.
void remove_state() { tls_state.reset(); }

void hand_over_events() {
  BorrowedState borrowed;
  HookState* s = borrowed.get();
  if (s == nullptr) return;
  for (KeyEvent& e : s->pending) s->events.send(std::move(e));
  // clear() keeps the capacity reserved by install_state.
  s->pending.clear();
}

// An absent key asks for hot keys made of modifiers alone. If try_with yields no value the answer
// is false, so the input goes on to other programs.
bool is_blocked(const std::shared_ptr<BlockingSet>& set, Modifiers modifiers,
                std::optional<Key> key) {
  if (!set) return false;
  auto found = set->try_with(
      [&](const std::unordered_set<Hotkey>& hotkeys) {
        // A scan, not a hash lookup: a hot key for either Ctrl has bits 0x84 and must match a live
        // 0x4, which equality would miss.
        for (const Hotkey& h : hotkeys)
          if (h.key == key && modifiers_match(h.modifiers, modifiers)) return true;
        return false;
      },
      noru::OnPoison::fail());
  return found.value_or(false);
}

// Corrects the tracked modifiers from the real key state, for presses and releases the hook did
// not see. Missed releases are queued as events; missed presses are only added to the tracked set.
void sync_modifiers(HookState& s) {
  Modifiers physical;
  for (const auto& p : kPhysical)
    if (GetAsyncKeyState(p.vk) & 0x8000) physical |= p.bit;
  if (!physical.contains(Modifiers::CTRL_LEFT)) s.altgr = false;
  // Swallowed modifiers are left out because the system never recorded their press and reports
  // them as up. Fn is left out because kPhysical has no key code to ask for.
  const Modifiers stale{s.tracked.bits & ~physical.bits & ~s.swallowed.bits & ~Modifiers::FN.bits};
  if (!stale.empty()) {
    std::vector<KeyEvent> releases;
    Modifiers tracked = s.tracked;
    for (const auto& p : kPhysical) {
      if (!stale.contains(p.bit)) continue;
      tracked = Modifiers{tracked.bits & ~p.bit.bits};
      releases.push_back(KeyEvent{tracked, std::nullopt, false, p.bit});
    }
    // Each release carries the modifiers left after it. With tracked 0x3 and nothing held, left
    // Windows goes first with 0x2, then left Shift with 0.
    for (KeyEvent& e : releases) {
      s.tracked = e.modifiers;
      s.pending.push_back(std::move(e));
    }
  }
  // AltGr shows up as left Ctrl plus right Alt, 0x104; dropping the fake Ctrl leaves 0x100. This
  // comes after the altgr test above, which needs the Ctrl bit.
  if (s.altgr) physical = Modifiers{physical.bits & ~Modifiers::CTRL_LEFT.bits};
  s.tracked |= physical;
  if (!s.tracked.intersects(kMenuBits)) s.menu_mask = false;
}

std::optional<Key> map_key(DWORD vk, DWORD scan, DWORD flags) {
  const bool extended = (flags & LLKHF_EXTENDED) != 0;
  // Layouts assign these codes to different positions, so the scan code decides: 0xBA at scan 0x1A
  // gives LeftBracket, not Semicolon. An unlisted scan code falls through to the table by key code
  // below.
  if (!extended && is_oem_vk(vk)) {
    switch (scan) {
      case 0x0C: return Key::Minus;
      case 0x0D: return Key::Equal;
      case 0x1A: return Key::LeftBracket;
      case 0x1B: return Key::RightBracket;
      case 0x27: return Key::Semicolon;
      case 0x28: return Key::Quote;
      case 0x29: return Key::Grave;
      case 0x2B: return Key::Backslash;
      case 0x33: return Key::Comma;
      case 0x34: return Key::Period;
      case 0x35: return Key::Slash;
      case 0x56: return Key::Section;
      default: break;
    }
  }
  // Relies on letters, digits, function keys and keypad digits each being consecutive in Key: 0x87
  // is F1 + 23, F24.
  const auto offset = [](Key first, DWORD n) {
    return static_cast<Key>(static_cast<std::uint8_t>(first) + n);
  };
  if (vk >= 0x41 && vk <= 0x5A) return offset(Key::A, vk - 0x41);
  if (vk >= 0x30 && vk <= 0x39) return offset(Key::Num0, vk - 0x30);
  if (vk >= 0x70 && vk <= 0x87) return offset(Key::F1, vk - 0x70);
  if (vk >= 0x60 && vk <= 0x69) return offset(Key::Keypad0, vk - 0x60);
  switch (vk) {
    // Backspace is Key::Delete here; the Del key, 0x2E, is Key::ForwardDelete.
    case 0x08: return Key::Delete;
    case 0x09: return Key::Tab;
    case 0x0C: return Key::KeypadClear;
    // Both Enter keys send 0x0D; only the extended flag tells them apart.
    case 0x0D: return extended ? Key::KeypadEnter : Key::Return;
    case 0x03:
    case 0x13: return Key::Pause;
    case 0x14: return Key::CapsLock;
    case 0x1B: return Key::Escape;
    case 0x20: return Key::Space;
    case 0x21: return Key::PageUp;
    case 0x22: return Key::PageDown;
    case 0x23: return Key::End;
    case 0x24: return Key::Home;
    case 0x25: return Key::LeftArrow;
    case 0x26: return Key::UpArrow;
    case 0x27: return Key::RightArrow;
    case 0x28: return Key::DownArrow;
    case 0x2C: return Key::PrintScreen;
    case 0x2D: return Key::Insert;
    case 0x2E: return Key::ForwardDelete;
    case 0x5D: return Key::ContextMenu;
    case 0x6A: return Key::KeypadMultiply;
    case 0x6B: return Key::KeypadPlus;
    case 0x6D: return Key::KeypadMinus;
    case 0x6E: return Key::KeypadDecimal;
    case 0x6F: return Key::KeypadDivide;
    case 0x90: return Key::NumLock;
    case 0x91: return Key::ScrollLock;
    case 0xB0: return Key::NextTrack;
    case 0xB1: return Key::PrevTrack;
    case 0xB2: return Key::Stop;
    case 0xB3: return Key::PlayPause;
    case 0xBA: return Key::Semicolon;
    case 0xBB: return Key::Equal;
    case 0xBC: return Key::Comma;
    case 0xBD: return Key::Minus;
    case 0xBE: return Key::Period;
    case 0xBF: return Key::Slash;
    case 0xC0: return Key::Grave;
    case 0xDB: return Key::LeftBracket;
    case 0xDC: return Key::Backslash;
    case 0xDD: return Key::RightBracket;
    case 0xDE: return Key::Quote;
    case 0xDF: return Key::Grave;
    case 0xE2: return Key::Section;
    default: return std::nullopt;
  }
}

// Updates the state, queues at most one event for the input itself besides any releases from
// sync_modifiers, and returns 1 to swallow the input. Sending is left to hand_over_events.
LRESULT CALLBACK keyboard_hook_proc(int code, WPARAM wParam, LPARAM lParam) {
  if (code < 0) return pass(code, wParam, lParam);
  BorrowedState borrowed;
  HookState* s = borrowed.get();
  if (s == nullptr) return pass(code, wParam, lParam);
  const auto* input = reinterpret_cast<const KBDLLHOOKSTRUCT*>(lParam);
  const bool down = wParam == WM_KEYDOWN || wParam == WM_SYSKEYDOWN;
  const DWORD vk = input->vkCode & 0xFFFF;

  // AltGr's fake left Ctrl is noted but neither tracked nor reported, or AltGr would match Ctrl
  // hot keys.
  if (vk == 0xA2 && input->scanCode == 0x21D) {
    s->altgr = down;
    return pass(code, wParam, lParam);
  }
  // The hook's own mask key must not come back as an event.
  if (vk == kMenuMaskVk && input->dwExtraInfo == kInjectedMarker) return pass(code, wParam, lParam);

  bool swallow = false;
  bool inject = false;
  if (auto m = modifier_of(vk)) {
    const bool was_tracked = s->tracked.contains(*m);
    bool changed = false;
    // Auto-repeat of a modifier: no new event, and the same fate as its first press.
    if (down && was_tracked) {
      swallow = s->swallowed.contains(*m);
    } else if (down) {
      // Tracked before the lookup, so that a hot key of modifiers alone matches on the press that
      // completes it.
      s->tracked |= *m;
      changed = true;
      if (is_blocked(s->blocking_set, s->tracked, std::nullopt)) s->swallowed |= *m;
      swallow = s->swallowed.contains(*m);
    } else {
      // A release is swallowed exactly when its press was, even if the blocking set has changed
      // since; other programs never see half a pair.
      s->tracked = Modifiers{s->tracked.bits & ~m->bits};
      swallow = s->swallowed.contains(*m);
      s->swallowed = Modifiers{s->swallowed.bits & ~m->bits};
      changed = was_tracked;
    }
    if (changed) {
      inject = take_menu_mask(*s, swallow);
      s->pending.push_back(KeyEvent{s->tracked, std::nullopt, down, *m});
    }
    if (!s->tracked.intersects(kMenuBits)) s->menu_mask = false;
  } else {
    sync_modifiers(*s);
    const auto key = map_key(vk, input->scanCode, input->flags);
    if (!key) return pass(code, wParam, lParam);
    swallow = is_blocked(s->blocking_set, s->tracked, key);
    inject = take_menu_mask(*s, swallow);
    s->pending.push_back(KeyEvent{s->tracked, key, down, std::nullopt});
  }
  // SendInput can lead back into this procedure, so the loan ends first.
  borrowed.release();
  if (inject) inject_menu_mask();
  return swallow ? 1 : pass(code, wParam, lParam);
}

LRESULT CALLBACK mouse_hook_proc(int code, WPARAM wParam, LPARAM lParam) {
  if (code < 0) return pass(code, wParam, lParam);
  bool down = false;
  // Moves and wheel turns leave here, before any state is borrowed or key state queried.
  switch (wParam) {
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
    case WM_XBUTTONDOWN: down = true; break;
    case WM_LBUTTONUP:
    case WM_RBUTTONUP:
    case WM_MBUTTONUP:
    case WM_XBUTTONUP: break;
    default: return pass(code, wParam, lParam);
  }
  BorrowedState borrowed;
  HookState* s = borrowed.get();
  if (s == nullptr) return pass(code, wParam, lParam);
  sync_modifiers(*s);
  const auto* input = reinterpret_cast<const MSLLHOOKSTRUCT*>(lParam);
  std::optional<Key> key;
  switch (wParam) {
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
      // Left and right clicks count only with a modifier held; plain ones pass unreported and
      // cannot be swallowed.
      if (!s->tracked.empty()) key = Key::MouseLeft;
      break;
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP:
      if (!s->tracked.empty()) key = Key::MouseRight;
      break;
    case WM_MBUTTONDOWN:
    case WM_MBUTTONUP: key = Key::MouseMiddle; break;
    // Only the X buttons get here, as the first switch turned other messages away; the high word
    // of mouseData says which one.
    default:
      if (HIWORD(input->mouseData) == XBUTTON1) key = Key::MouseX1;
      else if (HIWORD(input->mouseData) == XBUTTON2) key = Key::MouseX2;
  }
  if (!key) return pass(code, wParam, lParam);
  const bool swallow = is_blocked(s->blocking_set, s->tracked, key);
  const bool inject = take_menu_mask(*s, swallow);
  s->pending.push_back(KeyEvent{s->tracked, key, down, std::nullopt});
  borrowed.release();
  if (inject) inject_menu_mask();
  return swallow ? 1 : pass(code, wParam, lParam);
}

}  // namespace zalto_keys::detail
