#pragma once
// The hot-key values of the hook library: modifier sets, keys, hot keys and their text form,
// the identifiers the manager hands out, and the library's errors. Pure values and
// functions, safe from any thread.

#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

namespace zalto_keys {

// A set of modifier keys, one bit per physical key. In a hot key both bits of a family mean
// either side; in the live state a bit means that key is down.
struct Modifiers {
  std::uint32_t bits = 0;

  static const Modifiers CMD_LEFT;
  static const Modifiers SHIFT_LEFT;
  static const Modifiers CTRL_LEFT;
  static const Modifiers OPT_LEFT;
  static const Modifiers FN;
  static const Modifiers CMD_RIGHT;
  static const Modifiers SHIFT_RIGHT;
  static const Modifiers CTRL_RIGHT;
  static const Modifiers OPT_RIGHT;
  static const Modifiers CMD;
  static const Modifiers SHIFT;
  static const Modifiers CTRL;
  static const Modifiers OPT;

  constexpr bool empty() const { return bits == 0; }
  // Every bit of `m` is set.
  constexpr bool contains(Modifiers m) const { return (bits & m.bits) == m.bits; }
  constexpr bool intersects(Modifiers m) const { return (bits & m.bits) != 0; }
  constexpr Modifiers& operator|=(Modifiers m) {
    bits |= m.bits;
    return *this;
  }
  constexpr Modifiers& operator&=(Modifiers m) {
    bits &= m.bits;
    return *this;
  }
  friend constexpr Modifiers operator|(Modifiers a, Modifiers b) { return {a.bits | b.bits}; }
  friend constexpr Modifiers operator&(Modifiers a, Modifiers b) { return {a.bits & b.bits}; }
  friend constexpr Modifiers operator~(Modifiers a) { return {~a.bits & 0x1FF}; }
  friend constexpr bool operator==(Modifiers, Modifiers) = default;
};

inline constexpr Modifiers Modifiers::CMD_LEFT{0x1};
inline constexpr Modifiers Modifiers::SHIFT_LEFT{0x2};
inline constexpr Modifiers Modifiers::CTRL_LEFT{0x4};
inline constexpr Modifiers Modifiers::OPT_LEFT{0x8};
inline constexpr Modifiers Modifiers::FN{0x10};
inline constexpr Modifiers Modifiers::CMD_RIGHT{0x20};
inline constexpr Modifiers Modifiers::SHIFT_RIGHT{0x40};
inline constexpr Modifiers Modifiers::CTRL_RIGHT{0x80};
inline constexpr Modifiers Modifiers::OPT_RIGHT{0x100};
inline constexpr Modifiers Modifiers::CMD{0x21};
inline constexpr Modifiers Modifiers::SHIFT{0x42};
inline constexpr Modifiers Modifiers::CTRL{0x84};
inline constexpr Modifiers Modifiers::OPT{0x108};

// A key or mouse button. The numbering is fixed: stored values and events depend on it.
enum class Key : std::uint8_t {
  A,
  B,
  C,
  D,
  E,
  F,
  G,
  H,
  I,
  J,
  K,
  L,
  M,
  N,
  O,
  P,
  Q,
  R,
  S,
  T,
  U,
  V,
  W,
  X,
  Y,
  Z,
  Num0,
  Num1,
  Num2,
  Num3,
  Num4,
  Num5,
  Num6,
  Num7,
  Num8,
  Num9,
  PlayPause,
  Stop,
  PrevTrack,
  NextTrack,
  F1,
  F2,
  F3,
  F4,
  F5,
  F6,
  F7,
  F8,
  F9,
  F10,
  F11,
  F12,
  F13,
  F14,
  F15,
  F16,
  F17,
  F18,
  F19,
  F20,
  F21,
  F22,
  F23,
  F24,
  Space,
  Return,
  Tab,
  Escape,
  Delete,
  ForwardDelete,
  Insert,
  Pause,
  Home,
  End,
  PageUp,
  PageDown,
  LeftArrow,
  RightArrow,
  UpArrow,
  DownArrow,
  Minus,
  Equal,
  LeftBracket,
  RightBracket,
  Backslash,
  Semicolon,
  Quote,
  Comma,
  Period,
  Slash,
  Grave,
  Section,
  JisYen,
  JisUnderscore,
  JisEisu,
  JisKana,
  Keypad0,
  Keypad1,
  Keypad2,
  Keypad3,
  Keypad4,
  Keypad5,
  Keypad6,
  Keypad7,
  Keypad8,
  Keypad9,
  KeypadDecimal,
  KeypadMultiply,
  KeypadPlus,
  KeypadClear,
  KeypadDivide,
  KeypadEnter,
  KeypadMinus,
  KeypadEquals,
  KeypadComma,
  CapsLock,
  ScrollLock,
  NumLock,
  PrintScreen,
  ContextMenu,
  Dictation,
  MouseLeft,
  MouseRight,
  MouseMiddle,
  MouseX1,
  MouseX2,
};
inline constexpr std::size_t kKeyCount = 126;
// The byte that stands for "no key" where an optional key is stored as one byte.
inline constexpr std::uint8_t kNoKey = 255;

// Modifiers and an optional key. Equality is exact: Ctrl (either side) + Space is not
// left Ctrl + Space.
struct Hotkey {
  Modifiers modifiers;
  std::optional<Key> key;

  friend bool operator==(const Hotkey&, const Hotkey&) = default;
};

// The identifier of a registered hot key.
struct HotkeyId {
  std::uint32_t value = 0;
  friend constexpr auto operator<=>(HotkeyId, HotkeyId) = default;
};

// "HotkeyId(3)".
std::string debug_text(HotkeyId id);

enum class HotkeyErrorKind : std::uint8_t {
  Io = 0,
  // 1 to 3 stand for other systems' input facilities; nothing here raises them.
  PermissionDenied = 1,
  InputTapFailed = 2,
  InputLoopFailed = 3,
  HotkeyNotFound = 4,
  AlreadyRegistered = 5,
  EventLoopNotRunning = 6,
  Timeout = 7,
  RecordingFailed = 8,
  Platform = 9,
  EmptyHotkey = 10,
  InvalidFormat = 11,
  UnknownKey = 12,
  UnknownModifier = 13,
  MutexPoisoned = 14,
};

// The library's error: a kind and, for the kinds that carry one, its text (for
// HotkeyNotFound the id's debug text).
struct HotkeyError {
  HotkeyErrorKind kind;
  std::string detail;

  static HotkeyError not_found(HotkeyId id) {
    return {HotkeyErrorKind::HotkeyNotFound, debug_text(id)};
  }
  // The text users see, e.g. "Unknown key: foo".
  std::string message() const;
  friend bool operator==(const HotkeyError&, const HotkeyError&) = default;
};

template <class T>
using HotkeyResult = tl::expected<T, HotkeyError>;

// Parses the stored text form ("ctrl+space", "CtrlLeft+OptLeft", "mouse4").
HotkeyResult<Hotkey> parse_hotkey(std::string_view text);

// Text forms: "Space", "Ctrl+Shift", "Ctrl+Shift+Space", "(none)". Every printed hot key but
// "(none)" parses back to an equal one.
std::string_view to_string(Key key);
std::string to_string(Modifiers modifiers);
std::string to_string(const Hotkey& hotkey);

// Whether the live modifier state satisfies a hot key's modifiers: per family, both bits
// accept either side, one bit needs that side (the other is free), no bit needs none; FN equal.
bool modifiers_match(Modifiers hotkey, Modifiers live);

}  // namespace zalto_keys

template <>
struct std::hash<zalto_keys::Hotkey> {
  std::size_t operator()(const zalto_keys::Hotkey& h) const noexcept {
    const std::uint32_t key = h.key ? static_cast<std::uint8_t>(*h.key) : zalto_keys::kNoKey;
    return std::hash<std::uint64_t>{}((std::uint64_t{h.modifiers.bits} << 8) | key);
  }
};
