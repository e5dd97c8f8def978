#pragma once
// The simulated keyboard and mouse input the program makes. The web UI's request to prepare
// simulated text input puts one KeySynthesisState into the managed state; until then there is
// none, and everything that needs it goes without.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>

#include <tl/expected.hpp>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/sync/guarded.h"
#include "settings/enums.h"
#include "shell/app_handle.h"
#include "windows/cursor.h"

namespace noru {

// A key as the simulator names it: a modifier, Return, Tab, or a raw virtual-key code.
struct Key {
  enum class Name { Control, Shift, Meta, Return, Tab, Raw };
  Name name = Name::Raw;
  std::uint16_t raw = 0;  // the virtual-key code of a Raw key

  static constexpr Key control() { return {Name::Control}; }
  static constexpr Key shift() { return {Name::Shift}; }
  static constexpr Key meta() { return {Name::Meta}; }  // the Windows logo key
  static constexpr Key enter() { return {Name::Return}; }
  static constexpr Key tab() { return {Name::Tab}; }
  static constexpr Key virtual_key(std::uint16_t code) { return {Name::Raw, code}; }
  friend bool operator==(const Key&, const Key&) = default;
};

// Click: a press, then a release.
enum class Direction { Press, Release, Click };

// The input simulator: keys and text as synthetic input of the system. Used only under
// KeySynthesisState's lock.
class KeySynthesizer {
 public:
  // Pauses sleep on the system's clock, or on `clock`.
  KeySynthesizer();
  explicit KeySynthesizer(Clock& clock);
  // Pauses go to `pause` (a test's record of them).
  explicit KeySynthesizer(std::function<void(Clock::duration)> pause);

  // Where the mouse cursor is (cursor_position); the system's error when it cannot tell.
  Result<ScreenPoint> mouse_location() const;

  // The system's error when it refuses the input; a Click whose release fails leaves the key
  // down.
  Status key(Key key, Direction direction);
  // Types `utf8` as Unicode character input, line feeds as the Return key and tabs as the Tab
  // key, in one go; the system's error when it did not take all of it.
  Status text(std::string_view utf8);
  void pause(Clock::duration d);

 private:
  std::function<void(Clock::duration)> pause_;
};

// The simulator behind its lock, as managed state. Safe from any thread.
struct KeySynthesisState {
  KeySynthesisState() = default;
  explicit KeySynthesisState(KeySynthesizer synthesizer) : synthesizer(std::move(synthesizer)) {}

  Guarded<KeySynthesizer> synthesizer;
};

// The key sequences, on the simulator the caller holds. Each answers success or the error text
// of the step that failed; a sequence that fails first releases, errors ignored, every key it
// pressed and did not release. The chords hold their keys 100 ms before the first release.
tl::expected<void, std::string> send_ctrl_v(KeySynthesizer& keys);
tl::expected<void, std::string> send_shift_insert(KeySynthesizer& keys);
tl::expected<void, std::string> send_ctrl_shift_v(KeySynthesizer& keys);
tl::expected<void, std::string> send_auto_submit_keys(KeySynthesizer& keys, AutoSubmitKey key);
// The chord of ctrl_v, shift_insert or ctrl_shift_v; an error for any other method.
tl::expected<void, std::string> send_paste_chord_keys(KeySynthesizer& keys, PasteMethod method);

// Looks KeySynthesisState up and locks it, waiting; the error the user may see when it is
// missing or poisoned.
tl::expected<Guard<KeySynthesizer>, std::string> lock_key_synthesizer(const shell::AppHandle& app);

// The keyboard operations of the paste, each run on the shell's main thread: they look up
// KeySynthesisState, lock it and answer success or the error text the user may see.
// `method` is ctrl_v, shift_insert or ctrl_shift_v.
tl::expected<void, std::string> send_paste_chord(const shell::AppHandle& app, PasteMethod method);
tl::expected<void, std::string> send_auto_submit(const shell::AppHandle& app, AutoSubmitKey key);
tl::expected<void, std::string> type_text_directly(const shell::AppHandle& app,
                                                   std::string_view text);

}  // namespace noru
