/*
 * Ties a binding's chord to the shell's global shortcuts, so that its presses and releases reach
 * handle_shortcut_event under the binding's id. Registration validates the text, parses it, checks
 * for a duplicate and only then asks the shell; the first step that fails ends it with an error
 * and nothing registered. Removal needs only a chord that parses. At start-up the bindings are
 * registered one after another, each failure logged on its own.
 */
#include "shortcut/global_shortcut.h"

#include <algorithm>
#include <array>
#include <string>

#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "shell/plugins/plugins_win32.h"
#include "shortcut/handler.h"
#include "shortcut/shortcut.h"

namespace noru {
namespace {

// Compared with parts already trimmed and lower-cased, so entries must be lower case. The array
// size has to match the number of words: a spare slot would be an empty string, and an empty part
// would then count as a modifier.
constexpr std::array<std::string_view, 11> kModifierWords{"alt",     "cmd",     "win",    "ctrl",
                                                          "meta",    "shift",   "super",  "option",
                                                          "control", "command", "windows"};

Error invalid(std::string message) { return Error{ErrorKind::InvalidInput, std::move(message)}; }

// The text handed on is formatted from the parsed chord, so its spelling can differ from the one
// in the settings.
void on_global_shortcut_event(const shell::AppHandle& app, const std::string& binding_id,
                              const shell::ShortcutChord& chord, shell::ShortcutState state) {
  // The shell calls each handler for its own chord only, so there is no other chord to skip.
  const std::string text = shell::format_shortcut(chord);
  const bool pressed = state == shell::ShortcutState::Pressed;
  NORU_DEBUG(kGlobalShortcutTarget, "Shortcut event: binding={}, shortcut={}, state={}", binding_id,
             text, pressed ? "Pressed" : "Released");
  handle_shortcut_event(app, binding_id, text, pressed);
}

}  // namespace

Status validate_global_shortcut(std::string_view text) {
  if (unicode::trim_white_space(text).empty())
    return tl::unexpected(invalid("Shortcut cannot be empty"));
  std::vector<std::string> parts;
  // "Ctrl + Shift+A" becomes "ctrl", "shift" and "a". For the last part plus is npos, and substr
  // cuts the oversized count at the end of the text. A trailing plus, as in "ctrl+", yields an
  // empty last part.
  for (std::size_t start = 0;;) {
    const std::size_t plus = text.find('+', start);
    parts.push_back(unicode::to_lower(unicode::trim_white_space(text.substr(start, plus - start))));
    if (plus == std::string_view::npos) break;
    start = plus + 1;
  }
  // Has to be tested by itself: "fn" is not among the modifier words, so "fn+ctrl" would pass the
  // main-key check below.
  if (std::ranges::any_of(parts, [](const std::string& p) { return p == "fn" || p == "function"; }))
    return tl::unexpected(
        invalid("The 'fn' key is not supported by the global shortcuts of the Tauri back end"));
  // "ctrl+shift" is refused here, while "ctrl+a" passes because "a" is no modifier. "ctrl+" passes
  // as well, its empty part not being in the list, and is left to the parser.
  if (std::ranges::all_of(parts, [](const std::string& p) {
        return std::ranges::find(kModifierWords, p) != kModifierWords.end();
      }))
    return tl::unexpected(invalid(
        "Tauri shortcuts must include a main key (letter, number, F-key, etc.) in addition to "
        "modifiers"));
  if (auto parsed = shell::parse_shortcut(text); !parsed)
    return tl::unexpected(
        invalid(fmt::format("Failed to parse shortcut '{}': {}", text, parsed.error().message)));
  return {};
}

Status register_global_shortcut(const shell::AppHandle& app, const ShortcutBinding& binding) {
  const std::string& chord = binding.current_binding;
  if (auto valid = validate_global_shortcut(chord); !valid) {
    NORU_WARN(kGlobalShortcutTarget, "Tauri shortcut validation error for '{}': {}", chord,
              valid.error().message);
    return valid;
  }
  // Validation returns only a status, so the text is parsed again to get the chord that the
  // duplicate check and the handler need.
  auto parsed = shell::parse_shortcut(chord);
  if (!parsed) {
    Error error =
        invalid(fmt::format("Failed to parse shortcut '{}': {}", chord, parsed.error().message));
    NORU_ERROR(kGlobalShortcutTarget, "Tauri parse error: {}", error.message);
    return tl::unexpected(std::move(error));
  }
  // Checked ahead of the shell call so that a chord in use is reported as InvalidInput with its
  // own message, apart from the Unavailable of a refused registration.
  if (shell::is_shortcut_registered(app, *parsed)) {
    Error error = invalid(fmt::format("Shortcut '{}' is already in use", chord));
    NORU_WARN(kGlobalShortcutTarget, "Tauri duplicate error: {}", error.message);
    return tl::unexpected(std::move(error));
  }
  // The handler runs long after this call returns, so it holds its own copies of the app handle,
  // the id and the chord rather than a reference to the binding.
  auto registered = shell::register_shortcut(
      app, chord, [app, id = binding.id, held = *parsed](shell::ShortcutState state) {
        on_global_shortcut_event(app, id, held, state);
      });
  if (!registered) {
    Error error{ErrorKind::Unavailable, fmt::format("Couldn't register shortcut '{}': {}", chord,
                                                    registered.error().message)};
    NORU_ERROR(kGlobalShortcutTarget, "Tauri registration error: {}", error.message);
    return tl::unexpected(std::move(error));
  }
  return {};
}

Status unregister_global_shortcut(const shell::AppHandle& app, const ShortcutBinding& binding) {
  const std::string& chord = binding.current_binding;
  // Parsed only to report unreadable text separately; the shell is given the text itself. The
  // stricter validation is not repeated, so a chord it would refuse can still be taken off.
  if (auto parsed = shell::parse_shortcut(chord); !parsed) {
    Error error = invalid(fmt::format("Failed to parse shortcut '{}' for unregistration: {}", chord,
                                      parsed.error().message));
    NORU_ERROR(kGlobalShortcutTarget, "{}", error.message);
    return tl::unexpected(std::move(error));
  }
  if (auto removed = shell::unregister_shortcut(app, chord); !removed) {
    Error error{removed.error().kind, fmt::format("Failed to unregister shortcut '{}': {}", chord,
                                                  removed.error().message)};
    NORU_ERROR(kGlobalShortcutTarget, "{}", error.message);
    return tl::unexpected(std::move(error));
  }
  return {};
}

// One chord that cannot be registered does not keep the others from being tried, and the caller
// gets no failure back.
void register_all_global_shortcuts(const shell::AppHandle& app) {
  for (const ShortcutBinding& binding : startup_bindings(app))
    if (auto registered = register_global_shortcut(app, binding); !registered)
      NORU_ERROR(kGlobalShortcutTarget, "Failed to register shortcut {} during init: {}",
                 binding.id, registered.error().message);
}

}  // namespace noru
