#pragma once
// The audio commands of the web UI: the device lists, the channel count of a microphone, the
// test cue, the microphone, channel, AirPods and mode choices that reopen the stream, and the
// device and sound-file settings. The commands keep nothing between calls: every call lists
// the devices and loads the settings afresh. Safe from any thread; the ones that list devices
// or reopen the stream block, and are registered to run on the blocking pool.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/audio_services.h"
#include "core/error/error.h"
#include "core/format/record.h"
#include "shell/app_handle.h"
#include "zalto_recorder/input_device.h"

namespace noru {

inline constexpr const char* kAudioCommandsTarget = "noru_app_lib::commands::audio";
// The answer of a blocking audio command whose task did not complete.
inline constexpr std::string_view kAudioTaskJoinFailed = "audio task join failed: {}";

// One entry of a device list. `index` is informational: the UI sends names back.
struct AudioDevice {
  std::string index;
  std::string name;
  bool is_default = false;
  friend bool operator==(const AudioDevice&, const AudioDevice&) = default;
};
constexpr auto describe(const AudioDevice*) {
  return format::record("AudioDevice", format::field("index", &AudioDevice::index),
                        format::field("name", &AudioDevice::name),
                        format::field("is_default", &AudioDevice::is_default));
}
// The entry that heads both lists and stands for the system default, whichever it is then.
// No physical device is ever marked default.
AudioDevice default_device_entry();

struct CustomSounds {
  bool start = false;
  bool stop = false;
};
constexpr auto describe(const CustomSounds*) {
  return format::record("CustomSounds", format::field("start", &CustomSounds::start),
                        format::field("stop", &CustomSounds::stop));
}

// ---- The lists, from what the capture library and the audio output enumerate ----
// The default entry, then every input device the library does not exclude from listings.
std::vector<AudioDevice> microphone_list(const std::vector<zalto::recorder::InputDevice>& devices);
// The default entry, then the output devices numbered "0", "1", ... ("Unknown" for a name
// that cannot be read).
std::vector<AudioDevice> output_device_list(const std::vector<OutputDeviceName>& devices);
// "default" in any ASCII case: the first system-default input; else the first device of that
// exact name. Its channel count, or 1 when it has none or there is no such device.
std::uint16_t microphone_channels(const std::vector<zalto::recorder::InputDevice>& devices,
                                  std::string_view device_name);

// ---- Commands ----
// Saves `always_on_microphone` first (kept when the manager fails), then moves the manager.
Status update_microphone_mode(const shell::AppHandle& app, bool always_on);
Result<std::vector<AudioDevice>> get_available_microphones(const shell::AppHandle& app);
Result<std::vector<AudioDevice>> get_available_output_devices(const shell::AppHandle& app);
Result<std::uint16_t> get_microphone_channels(const shell::AppHandle& app,
                                              std::string_view device_name);
// "start" or "stop" exactly: plays that cue of the current theme until it ends, even with
// `audio_feedback` off. Anything else only logs a warning. Never fails.
void play_test_sound(const shell::AppHandle& app, std::string_view sound_type);
// Saves the name first ("default" exactly clears it), then reopens; no roll-back.
Status set_selected_microphone(const shell::AppHandle& app, std::string_view device_name);
// The manager first; the setting is saved only when the manager took the change.
Status set_selected_channel(const shell::AppHandle& app, std::optional<std::uint16_t> channel);
Status change_airpods_mode_setting(const shell::AppHandle& app, bool enabled);

// The stored settings; a device absent is "default".
Result<bool> get_microphone_mode(const shell::AppHandle& app);
Result<std::string> get_selected_microphone(const shell::AppHandle& app);
Result<std::string> get_selected_output_device(const shell::AppHandle& app);
Result<std::string> get_clamshell_microphone(const shell::AppHandle& app);
// "default" exactly stores none; any other text is stored as it came. Nothing reopens.
Status set_selected_output_device(const shell::AppHandle& app, std::string_view device_name);
Status set_clamshell_microphone(const shell::AppHandle& app, std::string_view device_name);
// Whether anything (a file or a folder) is at custom_start.wav and custom_stop.wav in the
// application data folder; false for a folder that cannot be resolved or a path unreadable.
CustomSounds check_custom_sounds(const shell::AppHandle& app);
bool is_recording(const shell::AppHandle& app);

}  // namespace noru
