/*
 * Turns key chords, single keys and text into synthetic Windows keyboard input. A chord is a
 * constant table of steps that run_steps plays on a KeySynthesizer, which translates each key into
 * a virtual-key event and sends it; text needs no table and becomes one batch of events. The
 * paste, submit and typing functions that take an app handle first lock the shared simulator and
 * hold it until their input is out, so two of them cannot mix their keys. When a step fails, keys
 * still down are released before the error text goes back.
 */
#include "actions/key_synthesis.h"

#include <algorithm>
#include <chrono>
#include <span>
#include <vector>

#include <fmt/format.h>

#include "core/utf/utf.h"
#include "win32/hooks.h"
#include "win32/hotkey.h"
#include "windows/key_input.h"

namespace noru {
// The sequences' own names, apart from those of the sources compiled in one batch with this.
namespace key_sequences {
namespace {

using namespace std::chrono_literals;

// How long a chord holds its keys before the first release, so that a slow target still sees
// the modifiers down when it handles the key.
constexpr Clock::duration kChordHold = 100ms;

// Windows uses the extended flag to tell these navigation keys from their twins on the numeric
// keypad; the logo keys carry it too. Insert (0x2D) therefore gets the flag in the Shift+Insert
// chord, while V (0x56) does not.
bool is_extended_key(std::uint16_t vk) {
  switch (vk) {
    case VK_INSERT:
    case VK_DELETE:
    case VK_HOME:
    case VK_END:
    case VK_PRIOR:
    case VK_NEXT:
    case VK_LEFT:
    case VK_RIGHT:
    case VK_UP:
    case VK_DOWN:
    case VK_LWIN:
    case VK_RWIN: return true;
    default: return false;
  }
}

// Raw leaves the switch and answers the code stored in the key, so virtual_key(0x56) gives 0x56.
// The named keys ignore raw. Meta becomes the left logo key.
std::uint16_t code_of(Key key) {
  switch (key.name) {
    case Key::Name::Control: return VK_CONTROL;
    case Key::Name::Shift: return VK_SHIFT;
    case Key::Name::Meta: return VK_LWIN;
    case Key::Name::Return: return VK_RETURN;
    case Key::Name::Tab: return VK_TAB;
    case Key::Name::Raw: break;
  }
  return key.raw;
}

// The second field is false because the value is a virtual-key code; text() sets it to true for
// UTF-16 units.
KeyEvent key_event(std::uint16_t vk, bool is_up) {
  return KeyEvent{vk, false, is_up, is_extended_key(vk)};
}

// One step of a key sequence: a key in a direction, or the chord's hold.
struct Step {
  Key key;
  Direction direction = Direction::Press;
  std::string_view failure;  // the error's text before the simulator's
  bool is_hold = false;
};

// A hold has no key and no failure text: run_steps handles it before it looks at either, and a
// pause reports no error.
constexpr Step hold() { return Step{{}, Direction::Press, {}, true}; }

// The virtual-key code of a letter is its uppercase ASCII value, hence 0x56 for V; 0x2D is
// VK_INSERT.
constexpr Key kV = Key::virtual_key(0x56);
constexpr Key kInsert = Key::virtual_key(0x2D);

constexpr std::string_view kPressModifier = "Failed to press modifier key";
constexpr std::string_view kReleaseModifier = "Failed to release modifier key";
constexpr std::string_view kPressShift = "Failed to press Shift key";
constexpr std::string_view kReleaseShift = "Failed to release Shift key";
constexpr std::string_view kClickV = "Failed to click V key";
constexpr std::string_view kPressReturn = "Failed to press Return key";
constexpr std::string_view kReleaseReturn = "Failed to release Return key";

// The click sends V down and up before the hold starts, so during the pause Control is the key
// still down.
constexpr Step kCtrlV[] = {{Key::control(), Direction::Press, kPressModifier},
                           {kV, Direction::Click, kClickV},
                           hold(),
                           {Key::control(), Direction::Release, kReleaseModifier}};
constexpr Step kShiftInsert[] = {{Key::shift(), Direction::Press, kPressShift},
                                 {kInsert, Direction::Click, "Failed to click Insert key"},
                                 hold(),
                                 {Key::shift(), Direction::Release, kReleaseShift}};
// The modifiers are released in the reverse order of their presses, the same order the cleanup in
// run_steps uses.
constexpr Step kCtrlShiftV[] = {{Key::control(), Direction::Press, kPressModifier},
                                {Key::shift(), Direction::Press, kPressShift},
                                {kV, Direction::Click, kClickV},
                                hold(),
                                {Key::shift(), Direction::Release, kReleaseShift},
                                {Key::control(), Direction::Release, kReleaseModifier}};
// Press and release are separate steps so that each failure has its own text. The submit sequences
// contain no hold.
constexpr Step kEnter[] = {{Key::enter(), Direction::Press, kPressReturn},
                           {Key::enter(), Direction::Release, kReleaseReturn}};
constexpr Step kCtrlEnter[] = {
    {Key::control(), Direction::Press, "Failed to press Control key"},
    {Key::enter(), Direction::Press, kPressReturn},
    {Key::enter(), Direction::Release, kReleaseReturn},
    {Key::control(), Direction::Release, "Failed to release Control key"}};
constexpr Step kCmdEnter[] = {{Key::meta(), Direction::Press, "Failed to press Meta/Cmd key"},
                              {Key::enter(), Direction::Press, kPressReturn},
                              {Key::enter(), Direction::Release, kReleaseReturn},
                              {Key::meta(), Direction::Release, "Failed to release Meta/Cmd key"}};

// Runs the steps until one fails; then releases what is still down, newest first, and answers
// that step's error.
tl::expected<void, std::string> run_steps(KeySynthesizer& keys, std::span<const Step> steps) {
  // Keys pressed and not yet released. For Ctrl+Shift+V it grows to Control, Shift, V and shrinks
  // again as each is released. If pressing V fails, Shift and then Control are released and the
  // error begins with "Failed to click V key".
  std::vector<Key> down;
  const auto failed = [&](const Step& step, const Error& error) {
    for (auto it = down.rbegin(); it != down.rend(); ++it) (void)keys.key(*it, Direction::Release);
    return tl::unexpected(fmt::format("{}: {}", step.failure, error.message));
  };
  for (const Step& step : steps) {
    if (step.is_hold) {
      keys.pause(kChordHold);
      continue;
    }
    // A click passes through both this branch and the next, as a press and a release of its own.
    // The key is recorded only once its press has succeeded, so a refused press is not undone.
    if (step.direction != Direction::Release) {
      if (auto pressed = keys.key(step.key, Direction::Press); !pressed)
        return failed(step, pressed.error());
      down.push_back(step.key);
    }
    // If the release fails, the key is still in the list and the cleanup tries to release it once
    // more.
    if (step.direction != Direction::Press) {
      if (auto released = keys.key(step.key, Direction::Release); !released)
        return failed(step, released.error());
      std::erase(down, step.key);
    }
  }
  return {};
}

}  // namespace
}  // namespace key_sequences

KeySynthesizer::KeySynthesizer() : KeySynthesizer(system_clock()) {}

// The clock is kept by reference and must outlive the simulator. A default stop token can never be
// stopped, so a stop request cannot cut a pause short.
KeySynthesizer::KeySynthesizer(Clock& clock)
    : pause_([&clock](Clock::duration d) { clock.sleep_for(d, std::stop_token()); }) {}

KeySynthesizer::KeySynthesizer(std::function<void(Clock::duration)> pause)
    : pause_(std::move(pause)) {}

Result<ScreenPoint> KeySynthesizer::mouse_location() const { return cursor_position(); }

// Press and release go out in separate calls, and a refused press returns before the release is
// tried. A click enters both branches.
Status KeySynthesizer::key(Key key, Direction direction) {
  const std::uint16_t vk = key_sequences::code_of(key);
  if (direction != Direction::Release) {
    const KeyEvent press = key_sequences::key_event(vk, false);
    NORU_TRY(send_key_events({&press, 1}));
  }
  if (direction != Direction::Press) {
    const KeyEvent release = key_sequences::key_event(vk, true);
    NORU_TRY(send_key_events({&release, 1}));
  }
  return {};
}

Status KeySynthesizer::text(std::string_view utf8) {
  std::vector<KeyEvent> events;
  // Works on UTF-16 units, each sent as a down and an up event. A character outside the basic
  // plane, such as an emoji, is two units and so makes four events; "a" followed by a line feed
  // also makes four, the last two being the Return key.
  for (char16_t unit : utf::to_utf16(utf8)) {
    if (unit == u'\n' || unit == u'\t') {
      const std::uint16_t vk = unit == u'\n' ? VK_RETURN : VK_TAB;
      events.push_back(key_sequences::key_event(vk, false));
      events.push_back(key_sequences::key_event(vk, true));
      continue;
    }
    events.push_back(KeyEvent{unit, true, false, false});
    events.push_back(KeyEvent{unit, true, true, false});
  }
  return send_key_events(events);
}

void KeySynthesizer::pause(Clock::duration d) { pause_(d); }

tl::expected<void, std::string> send_ctrl_v(KeySynthesizer& keys) {
  return key_sequences::run_steps(keys, key_sequences::kCtrlV);
}

tl::expected<void, std::string> send_shift_insert(KeySynthesizer& keys) {
  return key_sequences::run_steps(keys, key_sequences::kShiftInsert);
}

tl::expected<void, std::string> send_ctrl_shift_v(KeySynthesizer& keys) {
  return key_sequences::run_steps(keys, key_sequences::kCtrlShiftV);
}

// The switch returns for the first two keys; CmdEnter leaves it and reaches the last return.
tl::expected<void, std::string> send_auto_submit_keys(KeySynthesizer& keys, AutoSubmitKey key) {
  switch (key) {
    case AutoSubmitKey::Enter: return key_sequences::run_steps(keys, key_sequences::kEnter);
    case AutoSubmitKey::CtrlEnter: return key_sequences::run_steps(keys, key_sequences::kCtrlEnter);
    case AutoSubmitKey::CmdEnter: break;
  }
  return key_sequences::run_steps(keys, key_sequences::kCmdEnter);
}

// Methods without a chord reach the error at the end, and no key has been sent by then.
tl::expected<void, std::string> send_paste_chord_keys(KeySynthesizer& keys, PasteMethod method) {
  switch (method) {
    case PasteMethod::CtrlV: return send_ctrl_v(keys);
    case PasteMethod::ShiftInsert: return send_shift_insert(keys);
    case PasteMethod::CtrlShiftV: return send_ctrl_shift_v(keys);
    default: break;
  }
  return tl::unexpected(
      fmt::format("Paste method {} has no key chord",
                  EnumInfo<PasteMethod>::debug_names.at(static_cast<std::size_t>(method))));
}

// The lock stays held for as long as the caller keeps the returned guard. A poisoned lock is
// reported as an error instead of being taken over.
tl::expected<Guard<KeySynthesizer>, std::string> lock_key_synthesizer(const shell::AppHandle& app) {
  auto* state = app.try_state<KeySynthesisState>();
  if (state == nullptr)
    return tl::unexpected(std::string("Input simulator state is not initialized"));
  auto guard = state->synthesizer.lock(OnPoison::fail());
  if (!guard)
    return tl::unexpected(
        fmt::format("Failed to lock the input simulator: {}", guard.error().message));
  return std::move(*guard);
}

// The guard lives until the function returns, so the lock also covers the chord's 100 ms pause and
// other users of the simulator wait that long.
tl::expected<void, std::string> send_paste_chord(const shell::AppHandle& app, PasteMethod method) {
  auto keys = lock_key_synthesizer(app);
  if (!keys) return tl::unexpected(std::move(keys.error()));
  return send_paste_chord_keys(keys->get(), method);
}

tl::expected<void, std::string> send_auto_submit(const shell::AppHandle& app, AutoSubmitKey key) {
  auto keys = lock_key_synthesizer(app);
  if (!keys) return tl::unexpected(std::move(keys.error()));
  return send_auto_submit_keys(keys->get(), key);
}

tl::expected<void, std::string> type_text_directly(const shell::AppHandle& app,
                                                   std::string_view text) {
  auto keys = lock_key_synthesizer(app);
  if (!keys) return tl::unexpected(std::move(keys.error()));
  if (auto typed = keys->get().text(text); !typed)
    return tl::unexpected(fmt::format("Failed to send text directly: {}", typed.error().message));
  return {};
}

}  // namespace noru
