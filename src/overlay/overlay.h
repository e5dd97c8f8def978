#pragma once
// The recording overlay's side of the application as far as other modules call it. The overlay
// window itself is not built yet: its placement requests are only noted.

#include <atomic>

#include "notices/notice.h"
#include "shell/app.h"

namespace noru {

inline constexpr const char* kOverlayTarget = "noru_app_lib::overlay";

// Whether the rest of the program uses the overlay at all: false for the style `none`. Set at
// start-up from the stored style; the style command is its only writer after that.
extern std::atomic<bool> overlay_enabled;

// Schedules a re-placement of the overlay from the settings then stored; returns at once.
void update_overlay_position(const shell::AppHandle& app);

// Whether the overlay shows a dictation now; never, until the overlay window exists.
bool dictation_overlay_shown();

// Raises `notice` in the notice store, and on the overlay once it exists.
void raise_notice(const shell::AppHandle& app, Notice notice);

}  // namespace noru
