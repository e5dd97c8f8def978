/*
 * Converts hot keys between text and Hotkey values, and decides whether the modifiers held now
 * satisfy those of a hot key. parse_hotkey splits its text at plus signs and looks each piece up
 * first as a modifier, then as a key, in constant tables of names. Printing goes the other way
 * through kKeys and kFamilies, and what it prints for a hot key that is not empty parses back to
 * the same value. kKeys is indexed by the number of the Key, so its rows must follow the enum.
 * Nothing here keeps state between calls.
 */
#include "zalto_keys/hotkey.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/utf/utf.h"

namespace zalto_keys {
namespace {

// find_key accepts both forms in any ASCII case, while to_string prints only the second:
// "LeftArrow" and "left" both parse, and the key prints as "Left".
struct KeyNames {
  std::string_view member;
  std::string_view text;  // the printed form
};

// In Key's order.
constexpr std::array<KeyNames, kKeyCount> kKeys = {{
    {"A", "A"},
    {"B", "B"},
    {"C", "C"},
    {"D", "D"},
    {"E", "E"},
    {"F", "F"},
    {"G", "G"},
    {"H", "H"},
    {"I", "I"},
    {"J", "J"},
    {"K", "K"},
    {"L", "L"},
    {"M", "M"},
    {"N", "N"},
    {"O", "O"},
    {"P", "P"},
    {"Q", "Q"},
    {"R", "R"},
    {"S", "S"},
    {"T", "T"},
    {"U", "U"},
    {"V", "V"},
    {"W", "W"},
    {"X", "X"},
    {"Y", "Y"},
    {"Z", "Z"},
    {"Num0", "0"},
    {"Num1", "1"},
    {"Num2", "2"},
    {"Num3", "3"},
    {"Num4", "4"},
    {"Num5", "5"},
    {"Num6", "6"},
    {"Num7", "7"},
    {"Num8", "8"},
    {"Num9", "9"},
    {"PlayPause", "PlayPause"},
    {"Stop", "Stop"},
    {"PrevTrack", "PrevTrack"},
    {"NextTrack", "NextTrack"},
    {"F1", "F1"},
    {"F2", "F2"},
    {"F3", "F3"},
    {"F4", "F4"},
    {"F5", "F5"},
    {"F6", "F6"},
    {"F7", "F7"},
    {"F8", "F8"},
    {"F9", "F9"},
    {"F10", "F10"},
    {"F11", "F11"},
    {"F12", "F12"},
    {"F13", "F13"},
    {"F14", "F14"},
    {"F15", "F15"},
    {"F16", "F16"},
    {"F17", "F17"},
    {"F18", "F18"},
    {"F19", "F19"},
    {"F20", "F20"},
    {"F21", "F21"},
    {"F22", "F22"},
    {"F23", "F23"},
    {"F24", "F24"},
    {"Space", "Space"},
    {"Return", "Return"},
    {"Tab", "Tab"},
    {"Escape", "Escape"},
    {"Delete", "Delete"},
    {"ForwardDelete", "ForwardDelete"},
    {"Insert", "Insert"},
    {"Pause", "Pause"},
    {"Home", "Home"},
    {"End", "End"},
    {"PageUp", "PageUp"},
    {"PageDown", "PageDown"},
    {"LeftArrow", "Left"},
    {"RightArrow", "Right"},
    {"UpArrow", "Up"},
    {"DownArrow", "Down"},
    {"Minus", "-"},
    {"Equal", "="},
    {"LeftBracket", "["},
    {"RightBracket", "]"},
    {"Backslash", "\\"},
    {"Semicolon", ";"},
    {"Quote", "'"},
    {"Comma", ","},
    {"Period", "."},
    {"Slash", "/"},
    {"Grave", "`"},
    {"Section", "§"},
    {"JisYen", "¥"},
    {"JisUnderscore", "JisUnderscore"},
    {"JisEisu", "Eisu"},
    {"JisKana", "Kana"},
    {"Keypad0", "Keypad0"},
    {"Keypad1", "Keypad1"},
    {"Keypad2", "Keypad2"},
    {"Keypad3", "Keypad3"},
    {"Keypad4", "Keypad4"},
    {"Keypad5", "Keypad5"},
    {"Keypad6", "Keypad6"},
    {"Keypad7", "Keypad7"},
    {"Keypad8", "Keypad8"},
    {"Keypad9", "Keypad9"},
    {"KeypadDecimal", "KeypadDecimal"},
    {"KeypadMultiply", "KeypadMultiply"},
    {"KeypadPlus", "KeypadPlus"},
    {"KeypadClear", "KeypadClear"},
    {"KeypadDivide", "KeypadDivide"},
    {"KeypadEnter", "KeypadEnter"},
    {"KeypadMinus", "KeypadMinus"},
    {"KeypadEquals", "KeypadEquals"},
    {"KeypadComma", "KeypadComma"},
    {"CapsLock", "CapsLock"},
    {"ScrollLock", "ScrollLock"},
    {"NumLock", "NumLock"},
    {"PrintScreen", "PrintScreen"},
    {"ContextMenu", "ContextMenu"},
    {"Dictation", "Dictation"},
    {"MouseLeft", "MouseLeft"},
    {"MouseRight", "MouseRight"},
    {"MouseMiddle", "MouseMiddle"},
    {"MouseX1", "MouseX1"},
    {"MouseX2", "MouseX2"},
}};
// A row left out further up would shift the last one and fail here. Two swapped rows would not, so
// a new key needs its row at the same place as in the enum.
static_assert(kKeys[static_cast<std::size_t>(Key::MouseX2)].member == "MouseX2");

// Extra spellings, accepted but never printed. They are compared as they stand with lowered text,
// so each must be in lower case. There is no "keypad+", because parse_hotkey would split it at the
// plus sign.
constexpr std::pair<std::string_view, Key> kFurtherNames[] = {
    {"enter", Key::Return},
    {"esc", Key::Escape},
    {"backspace", Key::Delete},
    {"del", Key::ForwardDelete},
    {"ins", Key::Insert},
    {"break", Key::Pause},
    {"equals", Key::Equal},
    {"backtick", Key::Grave},
    {"yen", Key::JisYen},
    {"英数", Key::JisEisu},
    {"かな", Key::JisKana},
    {"keypad.", Key::KeypadDecimal},
    {"keypad*", Key::KeypadMultiply},
    {"keypad/", Key::KeypadDivide},
    {"keypad-", Key::KeypadMinus},
    {"keypad=", Key::KeypadEquals},
    {"keypad,", Key::KeypadComma},
    {"caps", Key::CapsLock},
    {"scroll", Key::ScrollLock},
    {"prtsc", Key::PrintScreen},
    {"sysrq", Key::PrintScreen},
    {"menu", Key::ContextMenu},
    {"apps", Key::ContextMenu},
    {"application", Key::ContextMenu},
    {"voice", Key::Dictation},
    {"globe", Key::Dictation},
    {"mouse1", Key::MouseLeft},
    {"leftclick", Key::MouseLeft},
    {"lmb", Key::MouseLeft},
    {"mouse2", Key::MouseRight},
    {"rightclick", Key::MouseRight},
    {"rmb", Key::MouseRight},
    {"mouse3", Key::MouseMiddle},
    {"middleclick", Key::MouseMiddle},
    {"mmb", Key::MouseMiddle},
    {"mouse4", Key::MouseX1},
    {"xbutton1", Key::MouseX1},
    {"back", Key::MouseX1},
    {"mouse5", Key::MouseX2},
    {"xbutton2", Key::MouseX2},
    {"forward", Key::MouseX2},
};

// Lower case too, for the same direct comparison. A name without a side carries both bits, which
// modifiers_match reads as either side: "ctrl" is 0x84, left 0x4 plus right 0x80. Names with a
// side carry one bit, and "altgr" is simply the right Alt, 0x100.
constexpr std::pair<std::string_view, std::uint32_t> kModifierNames[] = {
    {"cmd", 0x21},          {"command", 0x21},       {"win", 0x21},           {"windows", 0x21},
    {"meta", 0x21},         {"super", 0x21},         {"ctrl", 0x84},          {"control", 0x84},
    {"opt", 0x108},         {"option", 0x108},       {"alt", 0x108},          {"shift", 0x42},
    {"fn", 0x10},           {"function", 0x10},      {"lcmd", 0x1},           {"lcommand", 0x1},
    {"cmdleft", 0x1},       {"cmd_left", 0x1},       {"commandleft", 0x1},    {"command_left", 0x1},
    {"winleft", 0x1},       {"win_left", 0x1},       {"windowsleft", 0x1},    {"windows_left", 0x1},
    {"metaleft", 0x1},      {"meta_left", 0x1},      {"superleft", 0x1},      {"super_left", 0x1},
    {"rcmd", 0x20},         {"rcommand", 0x20},      {"cmdright", 0x20},      {"cmd_right", 0x20},
    {"commandright", 0x20}, {"command_right", 0x20}, {"winright", 0x20},      {"win_right", 0x20},
    {"windowsright", 0x20}, {"windows_right", 0x20}, {"metaright", 0x20},     {"meta_right", 0x20},
    {"superright", 0x20},   {"super_right", 0x20},   {"lctrl", 0x4},          {"lcontrol", 0x4},
    {"ctrlleft", 0x4},      {"ctrl_left", 0x4},      {"controlleft", 0x4},    {"control_left", 0x4},
    {"rctrl", 0x80},        {"rcontrol", 0x80},      {"ctrlright", 0x80},     {"ctrl_right", 0x80},
    {"controlright", 0x80}, {"control_right", 0x80}, {"lopt", 0x8},           {"loption", 0x8},
    {"lalt", 0x8},          {"optleft", 0x8},        {"opt_left", 0x8},       {"optionleft", 0x8},
    {"option_left", 0x8},   {"altleft", 0x8},        {"alt_left", 0x8},       {"ropt", 0x100},
    {"roption", 0x100},     {"ralt", 0x100},         {"altgr", 0x100},        {"optright", 0x100},
    {"opt_right", 0x100},   {"optionright", 0x100},  {"option_right", 0x100}, {"altright", 0x100},
    {"alt_right", 0x100},   {"lshift", 0x2},         {"shiftleft", 0x2},      {"shift_left", 0x2},
    {"rshift", 0x40},       {"shiftright", 0x40},    {"shift_right", 0x40},
};

// Unicode White_Space.
bool is_white_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// Strips white space from both ends by whole code points. The result is a view into the caller's
// text and lives no longer than it. Bytes that are not valid UTF-8 stop the trimming and stay.
std::string_view trim(std::string_view text) {
  while (!text.empty()) {
    auto d = noru::utf::decode_utf8(text);
    if (!d.is_valid || !is_white_space(d.code_point)) break;
    text.remove_prefix(d.length);
  }
  // Backwards: find the start of the last code point.
  while (!text.empty()) {
    // UTF-8 continuation bytes have the form 10xxxxxx, so this steps back to the byte that starts
    // the code point. For an ideographic space, E3 80 80, it goes back two bytes and all three are
    // removed.
    std::size_t start = text.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
    auto d = noru::utf::decode_utf8(text.substr(start));
    // The decoded length must cover the whole tail. For a space followed by a stray 0x80, the step
    // back lands on the space, whose length 1 is not the tail's 2, and nothing is cut.
    if (!d.is_valid || d.length != text.size() - start || !is_white_space(d.code_point)) break;
    text.remove_suffix(text.size() - start);
  }
  return text;
}

// NOTE: only lower-case forms that can equal a table name matter, and the names are ASCII
// apart from characters without case; of all code points outside ASCII only KELVIN SIGN
// lower-cases into ASCII ("k"). Everything else is kept as it is and so matches nothing.
std::string lower(std::string_view text) {
  std::string out;
  // An upper bound: a code point keeps its length, or shrinks from three bytes to one in the case
  // of the Kelvin sign.
  out.reserve(text.size());
  while (!text.empty()) {
    auto d = noru::utf::decode_utf8(text);
    if (d.is_valid && d.code_point == 0x212A) {
      out += 'k';
    } else if (d.length == 1) {
      const char c = text[0];
      out += (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
    } else {
      out.append(text.substr(0, d.length));
    }
    // The loop moves on by the decoded length, so it relies on decode_utf8 giving at least 1 for
    // text that is not empty, valid or not.
    text.remove_prefix(d.length);
  }
  return out;
}

// Only the table name is folded here; the first argument must already have gone through lower().
// Bytes outside ASCII, such as those of "§", must be equal as they are.
bool equals_lower_ascii(std::string_view lowered, std::string_view name) {
  if (lowered.size() != name.size()) return false;
  for (std::size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (lowered[i] != c) return false;
  }
  return true;
}

// The position of the matching row is the Key itself. kKeys is searched before the further names,
// so its spellings win if one were ever listed in both.
std::optional<Key> find_key(std::string_view lowered) {
  for (std::size_t i = 0; i < kKeys.size(); ++i) {
    if (equals_lower_ascii(lowered, kKeys[i].member) || equals_lower_ascii(lowered, kKeys[i].text))
      return static_cast<Key>(i);
  }
  for (const auto& [name, key] : kFurtherNames)
    if (lowered == name) return key;
  return std::nullopt;
}

std::optional<Modifiers> find_modifier(std::string_view lowered) {
  for (const auto& [name, bits] : kModifierNames)
    if (lowered == name) return Modifiers{bits};
  return std::nullopt;
}

// The two bits of one modifier and its printed name. to_string and modifiers_match both walk
// kFamilies; Fn has no sides and is handled apart in each.
struct Family {
  Modifiers left;
  Modifiers right;
  std::string_view name;
};
// The printing order.
constexpr Family kFamilies[] = {
    {Modifiers::CTRL_LEFT, Modifiers::CTRL_RIGHT, "Ctrl"},
    {Modifiers::OPT_LEFT, Modifiers::OPT_RIGHT, "Opt"},
    {Modifiers::SHIFT_LEFT, Modifiers::SHIFT_RIGHT, "Shift"},
    {Modifiers::CMD_LEFT, Modifiers::CMD_RIGHT, "Cmd"},
};

}  // namespace

std::string debug_text(HotkeyId id) { return fmt::format("HotkeyId({})", id.value); }

// The detail appears only in messages that have a place for it; other kinds ignore it. The switch
// has no default, so a compiler can warn when a new kind lacks a case.
std::string HotkeyError::message() const {
  switch (kind) {
    case HotkeyErrorKind::Io: return fmt::format("IO error: {}", detail);
    case HotkeyErrorKind::PermissionDenied:
      return fmt::format("Input monitoring permission denied: {}", detail);
    case HotkeyErrorKind::InputTapFailed: return "Failed to create the input tap";
    case HotkeyErrorKind::InputLoopFailed: return "Failed to start the input run loop";
    case HotkeyErrorKind::HotkeyNotFound: return fmt::format("Hotkey with id {} not found", detail);
    case HotkeyErrorKind::AlreadyRegistered:
      return fmt::format("Hotkey already registered: {}", detail);
    case HotkeyErrorKind::EventLoopNotRunning: return "Event loop not running";
    case HotkeyErrorKind::Timeout: return "Operation timed out";
    case HotkeyErrorKind::RecordingFailed: return "Failed to start recording";
    case HotkeyErrorKind::Platform: return fmt::format("Platform error: {}", detail);
    case HotkeyErrorKind::EmptyHotkey:
      return "Hotkey cannot be empty (must have at least a key or modifiers)";
    case HotkeyErrorKind::InvalidFormat: return fmt::format("Invalid hotkey format: {}", detail);
    case HotkeyErrorKind::UnknownKey: return fmt::format("Unknown key: {}", detail);
    case HotkeyErrorKind::UnknownModifier: return fmt::format("Unknown modifier: {}", detail);
    case HotkeyErrorKind::MutexPoisoned: return "Internal error: Mutex poisoned";
  }
  // Reached only when kind holds a value with no case above.
  return {};
}

// Modifiers may come in any order and repeat, since their bits are merged, but there can be one
// key at most. The first piece that fails ends the parse with its error, and no partial hot key is
// returned.
HotkeyResult<Hotkey> parse_hotkey(std::string_view text) {
  const std::string_view trimmed = trim(text);
  if (trimmed.empty()) return tl::unexpected(HotkeyError{HotkeyErrorKind::EmptyHotkey, {}});
  Hotkey hotkey;
  std::size_t start = 0;
  // With "ctrl+a", size 6, the first piece ends at 4 and start becomes 5; the second ends at 6 and
  // start becomes 7, which ends the loop.
  while (start <= trimmed.size()) {
    std::size_t end = trimmed.find('+', start);
    if (end == std::string_view::npos) end = trimmed.size();
    const std::string_view piece = trimmed.substr(start, end - start);
    start = end + 1;
    // Skips the gaps left by leading, trailing or doubled plus signs, so "ctrl++a" reads as
    // "ctrl+a".
    if (piece.empty()) continue;
    if (auto bits = find_modifier(lower(piece))) {
      hotkey.modifiers |= *bits;
      continue;
    }
    // Tested before the name is looked up, so a second key gives InvalidFormat even if it is
    // unknown or repeats the first.
    if (hotkey.key) {
      return tl::unexpected(HotkeyError{
          HotkeyErrorKind::InvalidFormat,
          fmt::format("Multiple keys specified: already have a key, found '{}'", piece)});
    }
    // The error carries the trimmed name in its original case. A piece of white space alone, as in
    // "a piece between two plus signs", trims to nothing, matches no name and gives UnknownKey
    // with an empty detail.
    const std::string_view name = trim(piece);
    auto key = find_key(lower(name));
    if (!key) return tl::unexpected(HotkeyError{HotkeyErrorKind::UnknownKey, std::string(name)});
    hotkey.key = key;
  }
  // Text made only of plus signs gets here, as each of its pieces was skipped.
  if (!hotkey.key && hotkey.modifiers.empty())
    return tl::unexpected(HotkeyError{HotkeyErrorKind::EmptyHotkey, {}});
  return hotkey;
}

// No range check: the key must be one of the enum's values. The view points at constant text and
// stays valid for the life of the program.
std::string_view to_string(Key key) { return kKeys[static_cast<std::size_t>(key)].text; }

// Both sides of a family print as the plain name, one side with its suffix: 0x86 gives
// "Ctrl+ShiftLeft". No modifiers give an empty string, which the Hotkey overload relies on to
// leave out the plus sign.
std::string to_string(Modifiers modifiers) {
  std::string out;
  const auto add = [&](std::string_view part, std::string_view side = {}) {
    if (!out.empty()) out += '+';
    out += part;
    out += side;
  };
  for (const Family& f : kFamilies) {
    const bool left = modifiers.contains(f.left);
    const bool right = modifiers.contains(f.right);
    if (left && right) add(f.name);
    else if (left) add(f.name, "Left");
    else if (right) add(f.name, "Right");
  }
  if (modifiers.contains(Modifiers::FN)) add("Fn");
  return out;
}

std::string to_string(const Hotkey& hotkey) {
  std::string out = to_string(hotkey.modifiers);
  if (hotkey.key) {
    if (!out.empty()) out += '+';
    out += to_string(*hotkey.key);
  }
  // The placeholder for an empty hot key is for display; parse_hotkey rejects it as an unknown
  // key.
  return out.empty() ? std::string("(none)") : out;
}

// The two arguments are not interchangeable: the first is the rule, the second what is held. Both
// bits in the rule mean either side, so 0x84 accepts 0x4, 0x80 or 0x84. One bit demands that side
// and does not look at the other, so 0x4 accepts 0x84 but not 0x80.
bool modifiers_match(Modifiers hotkey, Modifiers live) {
  for (const Family& f : kFamilies) {
    const bool want_left = hotkey.contains(f.left);
    const bool want_right = hotkey.contains(f.right);
    const bool left = live.contains(f.left);
    const bool right = live.contains(f.right);
    if (want_left && want_right) {
      if (!left && !right) return false;
    } else if (want_left) {
      if (!left) return false;
    } else if (want_right) {
      if (!right) return false;
    } else if (left || right) {
      return false;
    }
  }
  // Fn must agree exactly, held when asked for and up when not.
  return hotkey.contains(Modifiers::FN) == live.contains(Modifiers::FN);
}

}  // namespace zalto_keys
