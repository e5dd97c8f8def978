/*
 * Serves the audio commands: it lists devices, stores device choices, applies them to the
 * recording stream and plays the test cue. The settings hold the choices and RecordingControls the
 * live stream, so commands that touch both must mind the order. Microphone and mode are saved
 * before the stream changes; channel and AirPods mode are saved after the stream has accepted
 * them. Device lists are shaped by functions that take plain data and need no app handle.
 */
#include "commands/audio_commands.h"

#include <filesystem>
#include <system_error>
#include <utility>

#include "core/log/log.h"
#include "core/utf/ascii.h"
#include "settings/settings_store.h"
#include "zalto_recorder/devices.h"

namespace noru {
namespace {

namespace zr = zalto::recorder;

// "default" exactly is no device; any other text, the empty one included, is a name.
std::optional<std::string> device_choice(std::string_view device_name) {
  if (device_name == "default") return std::nullopt;
  return std::string(device_name);
}

// The reverse of device_choice: a missing name becomes "default", so a value read by a getter can
// be sent back to its setter unchanged.
std::string stored_or_default(const std::optional<std::string>& name) {
  return name.value_or("default");
}

// Puts the failed step before the cause and keeps the error kind, so callers can still branch on
// it.
tl::unexpected<Error> wrapped(std::string_view context, const Error& error) {
  return fail(error.kind, "{}: {}", context, error.message);
}

// Turns the recorder's own error into the Unavailable kind, the form in which both callers pass it
// on.
Result<std::vector<zr::InputDevice>> input_devices() {
  auto devices = zr::list_input_devices();
  if (!devices)
    return fail(ErrorKind::Unavailable, "Failed to list audio devices: {}",
                to_string(devices.error()));
  return std::move(*devices);
}

}  // namespace

// The id must stay the exact text that device_choice maps to "no device"; otherwise picking this
// entry would store a device called "default".
AudioDevice default_device_entry() { return {"default", "Default", true}; }

// Monitor sources are left out, since they capture what an output plays. Just the leading entry is
// marked as default, even if a listed device is the system's default. With no devices the list
// still has that one entry.
std::vector<AudioDevice> microphone_list(const std::vector<zr::InputDevice>& devices) {
  std::vector<AudioDevice> list{default_device_entry()};
  for (const auto& device : devices)
    if (!device.is_monitor) list.push_back({device.id, device.name, false});
  return list;
}

std::vector<AudioDevice> output_device_list(const std::vector<OutputDeviceName>& devices) {
  std::vector<AudioDevice> list{default_device_entry()};
  // The id is the position in the given list: the second device gets "1". An unnamed device is
  // kept as "Unknown", because skipping it would shift the ids after it.
  for (std::size_t i = 0; i < devices.size(); ++i)
    list.push_back({std::to_string(i), devices[i].value_or("Unknown"), false});
  return list;
}

std::uint16_t microphone_channels(const std::vector<zr::InputDevice>& devices,
                                  std::string_view device_name) {
  // Any letter case counts as default here, so "Default" works too, whereas device_choice accepts
  // only the exact lower-case text.
  const bool wants_default = utf::to_ascii_lower(device_name) == "default";
  // The first match decides, so of two devices with the same name the earlier one answers. A
  // device that does not report its channels counts as mono.
  for (const auto& device : devices)
    if (wants_default ? device.is_default : device.name == device_name)
      return device.channels.value_or(1);
  // An unknown name, or a list without a default device, also gives one channel instead of an
  // error.
  return 1;
}

// ---- Microphone mode ----

Status update_microphone_mode(const shell::AppHandle& app, bool always_on) {
  // Stored before the stream is moved, so after a failed move the new mode remains in the
  // settings.
  update_settings(app, [&](AppSettings& s) { s.always_on_microphone = always_on; });
  if (auto moved = app.state<RecordingControls>().update_mode(always_on); !moved)
    return wrapped("Failed to update microphone mode", moved.error());
  return {};
}

// ---- Device lists ----

Result<std::vector<AudioDevice>> get_available_microphones(const shell::AppHandle&) {
  return microphone_list(NORU_TRY(input_devices()));
}

Result<std::vector<AudioDevice>> get_available_output_devices(const shell::AppHandle& app) {
  auto devices = app.state<FeedbackSounds>().list_output_devices();
  if (!devices) return wrapped("Failed to list output devices", devices.error());
  return output_device_list(*devices);
}

Result<std::uint16_t> get_microphone_channels(const shell::AppHandle&,
                                              std::string_view device_name) {
  return microphone_channels(NORU_TRY(input_devices()), device_name);
}

// Has no result to report through: an unknown type is logged, and a cue without a sound path plays
// nothing. Otherwise the call lasts as long as the sound.
void play_test_sound(const shell::AppHandle& app, std::string_view sound_type) {
  FeedbackCue cue;
  if (sound_type == "start") {
    cue = FeedbackCue::Start;
  } else if (sound_type == "stop") {
    cue = FeedbackCue::Stop;
  } else {
    NORU_WARN(kAudioCommandsTarget, "Unknown sound type: {}", sound_type);
    return;
  }
  const AppSettings settings = load_or_create_app_settings(app);
  auto& sounds = app.state<FeedbackSounds>();
  // Resolved with the stored theme, so the test plays the sound now in use.
  if (auto path = sounds.resolve_feedback_sound_path(app, settings.sound_theme, cue))
    sounds.play_feedback_sound_blocking(app, *path);
}

// ---- Selections that reopen the stream ----

Status set_selected_microphone(const shell::AppHandle& app, std::string_view device_name) {
  // Saved first: the reopen resolves the device from the settings.
  update_settings(app, [&](AppSettings& s) { s.selected_microphone = device_choice(device_name); });
  if (auto changed = app.state<RecordingControls>().change_input_device(); !changed)
    return wrapped("Failed to update selected device", changed.error());
  return {};
}

Status set_selected_channel(const shell::AppHandle& app, std::optional<std::uint16_t> channel) {
  // The stream goes first: a channel it refuses is never stored, and the settings keep the
  // previous one.
  if (auto changed = app.state<RecordingControls>().change_input_channel(channel); !changed)
    return wrapped("Failed to update channel selection", changed.error());
  update_settings(app, [&](AppSettings& s) { s.selected_channel = channel; });
  return {};
}

Status change_airpods_mode_setting(const shell::AppHandle& app, bool enabled) {
  // Same order as for the channel: a refused change leaves the stored mode as it was.
  if (auto changed = app.state<RecordingControls>().change_airpods_mode(enabled); !changed)
    return wrapped("Failed to update AirPods mode", changed.error());
  update_settings(app, [&](AppSettings& s) { s.airpods_mode = enabled; });
  return {};
}

// ---- Stored device choices ----

Result<bool> get_microphone_mode(const shell::AppHandle& app) {
  return load_or_create_app_settings(app).always_on_microphone;
}
Result<std::string> get_selected_microphone(const shell::AppHandle& app) {
  return stored_or_default(load_or_create_app_settings(app).selected_microphone);
}
Result<std::string> get_selected_output_device(const shell::AppHandle& app) {
  return stored_or_default(load_or_create_app_settings(app).selected_output_device);
}
Result<std::string> get_clamshell_microphone(const shell::AppHandle& app) {
  return stored_or_default(load_or_create_app_settings(app).clamshell_microphone);
}

// Stores the choice and touches no stream or player.
Status set_selected_output_device(const shell::AppHandle& app, std::string_view device_name) {
  update_settings(app,
                  [&](AppSettings& s) { s.selected_output_device = device_choice(device_name); });
  return {};
}
Status set_clamshell_microphone(const shell::AppHandle& app, std::string_view device_name) {
  update_settings(app,
                  [&](AppSettings& s) { s.clamshell_microphone = device_choice(device_name); });
  return {};
}

CustomSounds check_custom_sounds(const shell::AppHandle& app) {
  // For "start" this looks for custom_start.wav in the app data folder. The error_code form does
  // not throw; an unreadable path or an unknown data folder counts as no custom sound.
  const auto exists = [&](std::string_view kind) {
    const auto& dir = app.paths().app_data_dir;
    if (!dir) return false;
    std::error_code error;
    return std::filesystem::exists(*dir / fmt::format("custom_{}.wav", kind), error) && !error;
  };
  return {exists("start"), exists("stop")};
}

bool is_recording(const shell::AppHandle& app) {
  return app.state<RecordingControls>().is_recording();
}

}  // namespace noru
