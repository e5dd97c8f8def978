#pragma once
// The simulated keyboard and mouse input the program makes. The web UI's request to prepare
// simulated text input puts one KeySynthesisState into the managed state; until then there is
// none, and everything that needs it goes without.

#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "core/error/error.h"
#include "core/sync/guarded.h"
#include "settings/enums.h"
#include "shell/app_handle.h"
#include "windows/cursor.h"

namespace noru {

// The input simulator. Used only under KeySynthesisState's lock.
class KeySynthesizer {
 public:
  // Where the mouse cursor is (cursor_position); the system's error when it cannot tell.
  Result<ScreenPoint> mouse_location() const;
};

// The simulator behind its lock, as managed state. Safe from any thread.
struct KeySynthesisState {
  Guarded<KeySynthesizer> synthesizer;
};

// The keyboard operations of the paste, each run on the shell's main thread: they look up
// KeySynthesisState, lock it and answer success or the error text the user may see.
// `method` is ctrl_v, shift_insert or ctrl_shift_v.
tl::expected<void, std::string> send_paste_chord(const shell::AppHandle& app, PasteMethod method);
tl::expected<void, std::string> send_auto_submit(const shell::AppHandle& app, AutoSubmitKey key);
tl::expected<void, std::string> type_text_directly(const shell::AppHandle& app,
                                                   std::string_view text);

}  // namespace noru
