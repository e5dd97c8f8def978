#pragma once
// The start and stop cues of a dictation: which file plays, on which output device, at which
// volume. No state between cues: each one reads the settings, opens its own output stream and
// lets it go when it has finished. Safe from any thread.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "core/thread/thread.h"
#include "settings/enums.h"
#include "shell/app_handle.h"

namespace noru::audio_feedback {

inline constexpr const char* kTarget = "noru_app_lib::audio_feedback";

enum class SoundType { Start, Stop };

// The names of the system's output devices in its order, the same names the cue player matches
// `selected_output_device` against; a name that cannot be read is absent. Fails with the audio
// host's text when the devices cannot be listed.
Result<std::vector<std::optional<std::string>>> list_output_devices();

// The cue's file: for `custom` in the application data folder, else the bundled resource.
// None when that folder or resource cannot be resolved. Whether the file exists is not checked.
std::optional<std::filesystem::path> resolve_feedback_sound_path(const shell::AppHandle& app,
                                                                 SoundTheme theme, SoundType type);

// Plays the file on the selected output device (or the default one) at the configured volume
// and returns once it has been played. Blocks the calling thread.
Status play_sound_at_path(const shell::AppHandle& app, const std::filesystem::path& path);

// play_sound_at_path on this thread; a failure is logged, not returned.
void play_feedback_sound_blocking(const shell::AppHandle& app, const std::filesystem::path& path);

// When `audio_feedback` is on, plays the cue of the current theme on a new detached thread and
// returns at once; a failure is logged there.
void play_feedback_sound(const shell::AppHandle& app, SoundType type,
                         ThreadFactory& threads = default_thread_factory());

}  // namespace noru::audio_feedback
