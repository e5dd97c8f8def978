#pragma once
// Control of the simulated clipboard, for tests only. Product code never includes this. The
// calls here act as another application (or the user) would: one that takes the clipboard
// over sends WM_DESTROYCLIPBOARD to its owner window first, and owns it from another process.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "win32/clipboard.h"

namespace win32sim {

// Another application puts `text` on the clipboard as CF_UNICODETEXT (null-terminated), all
// other formats gone. Ignores whether the clipboard is open.
void set_clipboard_text(std::u16string text);
// Another application empties the clipboard.
void clear_clipboard();
// The CF_UNICODETEXT data up to its first null; nullopt when the format is not there (or waits
// for rendering).
std::optional<std::u16string> clipboard_text();

// A bitmap as the clipboard holds it: its size and its pixels, as the test made them up.
struct ClipboardBitmap {
  LONG width = 0;
  LONG height = 0;
  std::vector<BYTE> pixels;
  friend bool operator==(const ClipboardBitmap&, const ClipboardBitmap&) = default;
};

// The application that copied last adds a format to its copy (after set_clipboard_text or
// clear_clipboard): global memory holding `bytes`; a bitmap as CF_BITMAP; or a handle that is
// no global memory (a palette, a metafile, an owner-display format).
void add_clipboard_data(UINT format, std::vector<BYTE> bytes);
void add_clipboard_bitmap(ClipboardBitmap bitmap);
void add_clipboard_object(UINT format);

// The formats in the order they were set, those waiting for rendering included.
std::vector<UINT> clipboard_formats();
// The bytes of a global-memory format; nullopt when it is not there, waits for rendering or
// is no global memory.
std::optional<std::vector<BYTE>> clipboard_data(UINT format);
bool is_clipboard_format_delayed(UINT format);
std::optional<ClipboardBitmap> clipboard_bitmap();

// The next `times` OpenClipboard calls fail with ERROR_ACCESS_DENIED, as while another
// application has the clipboard open.
void fail_next_clipboard_opens(int times);

enum class ClipboardCall { Open, Empty, SetData, Close };
// The call after the next `skip` successful ones fails with `error` (and changes nothing).
void fail_clipboard_call(ClipboardCall call, DWORD error, unsigned skip = 0);

// Successful OpenClipboard and CloseClipboard calls since the last reset.
int clipboard_opens();
int clipboard_closes();
bool is_clipboard_open();

// Global memory blocks and bitmaps alive and still the caller's (not given to the clipboard).
std::size_t global_blocks_owned_by_callers();
std::size_t bitmaps_owned_by_callers();

// Empties the clipboard, closes it, forgets its owner and clears the counts and planned
// failures.
void reset_clipboard();

}  // namespace win32sim
