// Chord texts as pages and settings write them, turned into RegisterHotKey's modifiers and
// virtual key.

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "core/utf/ascii.h"
#include "shell/plugins/plugins_win32.h"
#include "win32/hotkey.h"

namespace noru::shell {
namespace {

// A row of the tables below; the code is a modifier flag in some of them and a virtual key in the
// others.
struct Named {
  std::string_view name;
  std::uint32_t code;
};

// On Windows "CommandOrControl" is Control.
constexpr std::array<Named, 10> kModifiers{{
    {"ctrl", MOD_CONTROL},
    {"control", MOD_CONTROL},
    {"commandorcontrol", MOD_CONTROL},
    {"cmdorctrl", MOD_CONTROL},
    {"alt", MOD_ALT},
    {"option", MOD_ALT},
    {"shift", MOD_SHIFT},
    {"super", MOD_WIN},
    {"meta", MOD_WIN},
    {"win", MOD_WIN},
}};

// Names must be lower case, because parse_shortcut lowers the text before the lookup. There is no
// "+" entry since that character separates the parts; the key is written "plus" or "equal", which
// share one code. Letters, digits and F1-F24 are computed in key_code.
constexpr std::array<Named, 45> kKeys{{
    {"space", VK_SPACE},       {"enter", VK_RETURN},
    {"return", VK_RETURN},     {"tab", VK_TAB},
    {"escape", VK_ESCAPE},     {"esc", VK_ESCAPE},
    {"backspace", VK_BACK},    {"up", VK_UP},
    {"arrowup", VK_UP},        {"down", VK_DOWN},
    {"arrowdown", VK_DOWN},    {"left", VK_LEFT},
    {"arrowleft", VK_LEFT},    {"right", VK_RIGHT},
    {"arrowright", VK_RIGHT},  {"home", VK_HOME},
    {"end", VK_END},           {"pageup", VK_PRIOR},
    {"pagedown", VK_NEXT},     {"insert", VK_INSERT},
    {"delete", VK_DELETE},     {"del", VK_DELETE},
    {"comma", VK_OEM_COMMA},   {",", VK_OEM_COMMA},
    {"period", VK_OEM_PERIOD}, {".", VK_OEM_PERIOD},
    {"minus", VK_OEM_MINUS},   {"-", VK_OEM_MINUS},
    {"equal", VK_OEM_PLUS},    {"=", VK_OEM_PLUS},
    {"plus", VK_OEM_PLUS},     {"semicolon", VK_OEM_1},
    {";", VK_OEM_1},           {"quote", VK_OEM_7},
    {"'", VK_OEM_7},           {"backquote", VK_OEM_3},
    {"`", VK_OEM_3},           {"slash", VK_OEM_2},
    {"/", VK_OEM_2},           {"backslash", VK_OEM_5},
    {"\\", VK_OEM_5},          {"bracketleft", VK_OEM_4},
    {"[", VK_OEM_4},           {"bracketright", VK_OEM_6},
    {"]", VK_OEM_6},
}};

// The text form's key names; each one is also a name parse_shortcut knows.
constexpr std::array<Named, 26> kKeyNames{{
    {"Space", VK_SPACE},       {"Enter", VK_RETURN},
    {"Tab", VK_TAB},           {"Escape", VK_ESCAPE},
    {"Backspace", VK_BACK},    {"Up", VK_UP},
    {"Down", VK_DOWN},         {"Left", VK_LEFT},
    {"Right", VK_RIGHT},       {"Home", VK_HOME},
    {"End", VK_END},           {"PageUp", VK_PRIOR},
    {"PageDown", VK_NEXT},     {"Insert", VK_INSERT},
    {"Delete", VK_DELETE},     {"Comma", VK_OEM_COMMA},
    {"Period", VK_OEM_PERIOD}, {"Minus", VK_OEM_MINUS},
    {"Equal", VK_OEM_PLUS},    {"Semicolon", VK_OEM_1},
    {"Quote", VK_OEM_7},       {"Backquote", VK_OEM_3},
    {"Slash", VK_OEM_2},       {"Backslash", VK_OEM_5},
    {"BracketLeft", VK_OEM_4}, {"BracketRight", VK_OEM_6},
}};

// Strips spaces and tabs. The result is a view into the same text, not a copy.
std::string_view trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

std::optional<std::uint32_t> find(std::span<const Named> table, std::string_view name) {
  for (const Named& entry : table)
    if (entry.name == name) return entry.code;
  return std::nullopt;
}

// A key name, lower-cased: letters, digits (also as "keya", "digit0"), F1-F24 and the table.
std::optional<std::uint32_t> key_code(std::string_view name) {
  // The exact lengths make sure that one character is left: "keya" becomes "a" and "digit0"
  // becomes "0".
  if (name.size() == 4 && name.starts_with("key")) name.remove_prefix(3);
  if (name.size() == 6 && name.starts_with("digit")) name.remove_prefix(5);
  // The virtual keys of letters and digits equal their upper-case ASCII codes, so "a" gives 'A'
  // and "7" gives '7'.
  if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z')
    return static_cast<std::uint32_t>('A' + (name[0] - 'a'));
  if (name.size() == 1 && name[0] >= '0' && name[0] <= '9')
    return static_cast<std::uint32_t>(name[0]);
  // "f5" gives n = 5 and VK_F1 + 4, which is VK_F5. A leading zero as in "f05" is kept out, and
  // "f25" falls through to the table, which does not know it. A bare "f" was already taken as a
  // letter.
  if (name.size() >= 2 && name.size() <= 3 && name[0] == 'f' && name[1] != '0') {
    unsigned n = 0;
    for (char c : name.substr(1)) {
      if (c < '0' || c > '9') return find(kKeys, name);
      n = n * 10 + static_cast<unsigned>(c - '0');
    }
    if (n >= 1 && n <= 24) return VK_F1 + n - 1;
  }
  return find(kKeys, name);
}

}  // namespace

// The parts may come in any order and a repeated modifier changes nothing, so "K+Ctrl+Ctrl" equals
// "Ctrl+K". Exactly one key is required; naming the same key twice is an error as well.
Result<ShortcutChord> parse_shortcut(std::string_view text) {
  auto invalid = [&](std::string why) {
    return fail(ErrorKind::InvalidInput, "invalid shortcut `{}`: {}", text, why);
  };
  if (trim(text).empty()) return invalid("it is empty");
  ShortcutChord chord;
  // A view of the key as the caller spelled it, kept for the error message and to tell that a key
  // was seen.
  std::optional<std::string_view> key;
  std::string_view rest = text;
  for (;;) {
    const auto plus = rest.find('+');
    const std::string_view part = trim(rest.substr(0, plus));
    // Also catches a "+" at either end. "Ctrl++" leaves "+" after the first part, whose own first
    // part is empty, so the plus key must be spelled "Ctrl+Plus".
    if (part.empty()) return invalid("a part between two \"+\" is empty");
    const std::string name = utf::to_ascii_lower(part);
    if (auto modifier = find(kModifiers, name)) {
      chord.modifiers |= *modifier;
    } else if (auto code = key_code(name)) {
      if (key) return invalid(fmt::format("more than one key (`{}` and `{}`)", *key, part));
      key = part;
      chord.key = *code;
    } else {
      return invalid(fmt::format("unknown key `{}`", part));
    }
    if (plus == std::string_view::npos) break;
    rest.remove_prefix(plus + 1);
  }
  if (!key) return invalid("it has no key besides the modifiers");
  return chord;
}

// Writes one fixed spelling for each chord: "win+control+del" parsed and formatted gives
// "Ctrl+Super+Delete". Modifier bits other than these four are left out of the text.
std::string format_shortcut(const ShortcutChord& chord) {
  std::string text;
  constexpr std::array<Named, 4> kOrder{
      {{"Ctrl", MOD_CONTROL}, {"Alt", MOD_ALT}, {"Shift", MOD_SHIFT}, {"Super", MOD_WIN}}};
  for (const Named& modifier : kOrder)
    if (chord.modifiers & modifier.code) text += fmt::format("{}+", modifier.name);
  const std::uint32_t key = chord.key;
  if ((key >= 'A' && key <= 'Z') || (key >= '0' && key <= '9')) {
    text += static_cast<char>(key);
  } else if (key >= VK_F1 && key <= VK_F24) {
    text += fmt::format("F{}", key - VK_F1 + 1);
  } else {
    const auto name = std::find_if(kKeyNames.begin(), kKeyNames.end(),
                                   [&](const Named& n) { return n.code == key; });
    // The hexadecimal form is for display: parse_shortcut does not accept it back.
    text += name != kKeyNames.end() ? std::string(name->name) : fmt::format("0x{:02X}", key);
  }
  return text;
}

}  // namespace noru::shell
