#pragma once
// The plugins over the Windows clipboard and hot keys (platform/win32), and launch at login
// through the Windows Run entry.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/thread/thread.h"
#include "shell/app_handle.h"
#include "shell/plugin.h"

namespace noru::shell {

// "clipboard-manager", namespace "clipboard": read_text () -> string, write_text {text} ->
// null. Each call runs on the blocking pool.
Plugin clipboard_manager_plugin();

// The clipboard's text (CF_UNICODETEXT as UTF-8; empty when there is none), and replacing the
// clipboard with `text`. While another application holds the clipboard open they try again a
// few times, pausing on `clock`, then fail with Unavailable. Safe from any thread; they block.
Result<std::string> read_clipboard_text(Clock& clock = system_clock());
Status write_clipboard_text(std::string_view text, Clock& clock = system_clock());

// An image as the clipboard carries it: `rgba` holds width x height pixels of four bytes
// (red, green, blue, alpha), rows from the top.
struct ClipboardImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgba;
  friend bool operator==(const ClipboardImage&, const ClipboardImage&) = default;
};

// The clipboard's image (CF_DIB: 24 or 32 bits a pixel, uncompressed or with the usual
// masks; a 32-bit image whose alpha is all zero counts as opaque), NotFound when it holds
// none, Unavailable for a form we do not read. Writing puts it as a 32-bit CF_DIB, replacing
// the clipboard; an `rgba` of the wrong size is InvalidInput. Busy clipboards as above.
Result<ClipboardImage> read_clipboard_image(Clock& clock = system_clock());
Status write_clipboard_image(const ClipboardImage& image, Clock& clock = system_clock());
// Empties the clipboard.
Status clear_clipboard(Clock& clock = system_clock());

// A chord as RegisterHotKey takes it: MOD_ALT / MOD_CONTROL / MOD_SHIFT / MOD_WIN and one
// virtual key.
struct ShortcutChord {
  std::uint32_t modifiers = 0;
  std::uint32_t key = 0;
  friend bool operator==(const ShortcutChord&, const ShortcutChord&) = default;
};

// Parses "CommandOrControl+Shift+Space", "Alt+F4", "ctrl+alt+KeyA": modifiers and one key
// joined by "+", case and spaces around the parts ignored. InvalidInput
// "invalid shortcut `<text>`: <why>" otherwise.
Result<ShortcutChord> parse_shortcut(std::string_view text);

// The chord's own text: "Ctrl", "Alt", "Shift", "Super" in this order, then the key ("Space",
// "A", "F5", "Comma"); parse_shortcut reads it back to the same chord.
std::string format_shortcut(const ShortcutChord& chord);

enum class ShortcutState { Pressed, Released };

// "global-shortcut", namespace "global_shortcut": register / unregister / is_registered
// {shortcut}, unregister_all (). Presses and releases reach the registering window as
// "noru://global-shortcut" {shortcut, state: "Pressed" / "Released"}, shortcut as the page
// wrote it. unregister_all removes the pages' shortcuts, not the core's. The hot keys live on
// one message thread ("global-shortcut", started from `threads` on the first registration).
// Windows reports presses only; the simulation also reports releases.
Plugin global_shortcut_plugin(ThreadFactory& threads = default_thread_factory());

// The core's own shortcuts. `handler` runs on the shortcut thread: keep it short; it may
// register and unregister shortcuts itself. Fails when the plugin is not set up, the chord
// does not parse, or it is taken ("shortcut `<text>` is already registered", with " by another
// application" when the system refuses it).
Status register_shortcut(const AppHandle& app, std::string_view chord,
                         std::function<void(ShortcutState)> handler);
// Removing a chord that is not registered is no error.
Status unregister_shortcut(const AppHandle& app, std::string_view chord);
// Whether this application holds `chord` through the plugin (the core or a page); false
// without the plugin.
bool is_shortcut_registered(const AppHandle& app, const ShortcutChord& chord);

// Launch at login on Windows: the value `app_name` of
// HKEY_CURRENT_USER\Software\Microsoft\Windows\CurrentVersion\Run holding the quoted
// executable path. Nothing is cached. Safe from any thread.
class RunEntryAutostart {
 public:
  RunEntryAutostart(std::filesystem::path executable, std::string app_name = "Noru")
      : executable_(std::move(executable)), app_name_(std::move(app_name)) {}

  Status enable();
  // Removes the value; none there is no error.
  Status disable();
  bool is_enabled() const;

 private:
  std::filesystem::path executable_;
  std::string app_name_;
};

}  // namespace noru::shell
