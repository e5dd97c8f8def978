/*
 * Plays the start and stop cues and lists the output devices. play_feedback_sound checks the
 * settings, resolves the cue's file and hands it to a detached thread, which picks a device, opens
 * a stream, reads the file and plays it. Errors from the audio host are turned into Unavailable,
 * and a failure to play a cue ends in the log, not with the caller.
 */
#include "audio_feedback/audio_feedback.h"

#include <fmt/format.h>

#include "audio_feedback/wav_reader.h"
#include "core/log/log.h"
#include "folders/folders.h"
#include "settings/settings_store.h"
#include "zalto_audiohost/output.h"

namespace noru::audio_feedback {
namespace {

namespace host = zalto::audiohost;

// The reserved setting for the system's default output; letter case matters.
constexpr std::string_view kDefaultDeviceName = "Default";

Error host_failure(const host::HostError& error) {
  return Error{ErrorKind::Unavailable, host::to_string(error)};
}

// A named device that is missing falls back to the default with a warning, but a failed
// enumeration is returned as an error without trying the default. "default" in lower case is
// looked up like any other name.
Result<host::HostDevice> choose_device(const std::optional<std::string>& selected) {
  std::optional<host::HostDevice> device;
  if (!selected || *selected == kDefaultDeviceName) {
    NORU_DEBUG(kTarget, "Using default device");
  } else {
    auto devices = NORU_TRY(host::enumerate_output_devices().map_error(host_failure));
    for (auto& entry : devices) {
      if (entry.name && *entry.name == *selected) {
        device = std::move(entry.device);
        break;
      }
    }
    if (!device) NORU_WARN(kTarget, "Device '{}' not found, using default device", *selected);
  }
  if (device) return std::move(*device);
  auto fallback = NORU_TRY(host::default_output_device().map_error(host_failure));
  // The query can succeed and still find no device, which is a failure of its own.
  if (!fallback) return fail(ErrorKind::Unavailable, "no output device available");
  return std::move(*fallback);
}

void log_failure(const std::filesystem::path& path, const Error& error) {
  NORU_ERROR(kTarget, "Failed to play sound '{}': {}", path.string(), error.message);
}

}  // namespace

Result<std::vector<std::optional<std::string>>> list_output_devices() {
  auto devices = NORU_TRY(host::enumerate_output_devices().map_error(host_failure));
  std::vector<std::optional<std::string>> names;
  names.reserve(devices.size());
  // A device without a name keeps its place as an empty optional.
  for (auto& entry : devices) names.push_back(std::move(entry.name));
  return names;
}

// No check is made that a custom file exists: Custom with Start just gives custom_start.wav in the
// app data directory, and a missing file shows up when it is read.
std::optional<std::filesystem::path> resolve_feedback_sound_path(const shell::AppHandle& app,
                                                                 SoundTheme theme, SoundType type) {
  const std::string_view cue = type == SoundType::Start ? "start" : "stop";
  if (theme == SoundTheme::Custom) {
    auto dir = resolve_app_data_dir(app);
    if (!dir) return std::nullopt;
    return *dir / fmt::format("custom_{}.wav", cue);
  }
  auto path = app.resolve_resource(fmt::format("resources/{}_{}.wav", to_text(theme), cue));
  if (!path) return std::nullopt;
  return std::move(*path);
}

Status play_sound_at_path(const shell::AppHandle& app, const std::filesystem::path& path) {
  // Read again here, so the device and volume are those in force when the cue plays, for direct
  // callers as well.
  const AppSettings settings = load_or_create_app_settings(app);
  const host::HostDevice device = NORU_TRY(choose_device(settings.selected_output_device));
  auto stream = NORU_TRY(host::RenderStream::open(device).map_error(host_failure));
  const host::Sound sound = NORU_TRY(read_wav_file(path));
  NORU_TRY(stream.play(sound, settings.audio_feedback_volume, app.clock()).map_error(host_failure));
  return {};
}

void play_feedback_sound_blocking(const shell::AppHandle& app, const std::filesystem::path& path) {
  if (auto played = play_sound_at_path(app, path); !played) log_failure(path, played.error());
}

void play_feedback_sound(const shell::AppHandle& app, SoundType type, ThreadFactory& threads) {
  const AppSettings settings = load_or_create_app_settings(app);
  if (!settings.audio_feedback) return;
  auto path = resolve_feedback_sound_path(app, settings.sound_theme, type);
  if (!path) return;
  // Unnamed, as every cue thread is: it lives exactly as long as its cue.
  auto thread = start_thread(threads, "", [app, path = *path](std::stop_token) {
    // The thread outlives the call that started it, so it works on its own copies of app and path.
    play_feedback_sound_blocking(app, path);
  });
  if (!thread) {
    log_failure(*path, thread.error());
    return;
  }
  // NOTE: nobody waits for a cue; a stop cue may still play while the next dictation starts.
  thread->detach();
}

}  // namespace noru::audio_feedback
