/*
 * Both functions are thin wrappers over SetWindowPos: one hands the failure code back to its
 * caller, the other discards the result.
 */
#include "windows/window_placement.h"

namespace noru {

std::optional<DWORD> set_window_bounds(HWND window, std::int32_t x, std::int32_t y,
                                       std::int32_t width, std::int32_t height) {
  if (SetWindowPos(window, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE) == FALSE)
    return GetLastError();
  return std::nullopt;
}

void raise_window_to_topmost(HWND window) {
  // SWP_NOMOVE and SWP_NOSIZE make the four zeros ignored; SWP_NOZORDER must stay out, or
  // HWND_TOPMOST would be ignored too.
  SetWindowPos(window, HWND_TOPMOST, 0, 0, 0, 0,
               SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_SHOWWINDOW);
}

}  // namespace noru
