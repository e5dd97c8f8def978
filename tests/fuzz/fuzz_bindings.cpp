// Any bytes as a shortcut binding: the hot-key parser of zalto-keys and the global-shortcut
// parser give a chord or an error, never a crash; every chord they give prints as a text that
// parses back to the same chord; and each back end's check accepts only what its parser does.

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "shell/plugins/plugins_win32.h"
#include "shortcut/zalto_keys.h"
#include "zalto_keys/hotkey.h"

using noru::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  const auto hotkey = zalto_keys::parse_hotkey(text);
  if (hotkey) {
    const std::string printed = zalto_keys::to_string(*hotkey);
    if (printed != "(none)") {
      const auto again = zalto_keys::parse_hotkey(printed);
      require(again.has_value() && *again == *hotkey);
    }
  } else {
    (void)hotkey.error().message();
  }

  const auto chord = noru::shell::parse_shortcut(text);
  if (chord) {
    const auto again = noru::shell::parse_shortcut(noru::shell::format_shortcut(*chord));
    require(again.has_value() && *again == *chord);
  }

  if (noru::validate_shortcut_for_implementation(text, noru::KeyboardImplementation::ZaltoKeys))
    require(hotkey.has_value());
  if (noru::validate_shortcut_for_implementation(text, noru::KeyboardImplementation::Tauri))
    require(chord.has_value());
  require(noru::validate_shortcut_for_implementation(text, noru::KeyboardImplementation::None)
              .has_value());
  return 0;
}
