#pragma once
// Control of the simulated clipboard, for tests only. Product code never includes this. The
// calls here act as another application (or the user) would.

#include <cstddef>
#include <optional>
#include <string>

#include "win32/clipboard.h"

namespace win32sim {

// Another application puts `text` on the clipboard as CF_UNICODETEXT (null-terminated), all
// other formats gone. Ignores whether the clipboard is open.
void set_clipboard_text(std::u16string text);
// Another application empties the clipboard.
void clear_clipboard();
// The CF_UNICODETEXT data up to its first null; nullopt when the format is not there.
std::optional<std::u16string> clipboard_text();

// The next `times` OpenClipboard calls fail with ERROR_ACCESS_DENIED, as while another
// application has the clipboard open.
void fail_next_clipboard_opens(int times);
// Successful OpenClipboard and CloseClipboard calls since the last reset.
int clipboard_opens();
int clipboard_closes();
bool is_clipboard_open();

// Global memory blocks alive and still the caller's (not given to the clipboard).
std::size_t global_blocks_owned_by_callers();

// Empties the clipboard, closes it and clears the counts and planned failures.
void reset_clipboard();

}  // namespace win32sim
