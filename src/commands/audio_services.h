#pragma once
// What the audio commands drive of the two modules beside them: the recording manager and the
// feedback sounds. Each is managed state under its interface type, looked up when a command
// runs (its absence is a fault of the start-up): the program manages adapters over
// AudioRecordingManager and the feedback module, the commands' tests manage fakes.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/error/error.h"
#include "settings/enums.h"
#include "shell/app_handle.h"

namespace noru {

namespace audio {
class AudioRecordingManager;
}

// The recording manager's operations that the commands call, with the manager's own error
// texts. Safe from any thread; each call blocks while the stream closes and reopens.
class RecordingControls {
 public:
  virtual ~RecordingControls() = default;
  // The manager's update_mode: AlwaysOn when `always_on`, else OnDemand.
  virtual Status update_mode(bool always_on) = 0;
  virtual Status change_input_device() = 0;
  virtual Status change_input_channel(std::optional<std::uint16_t> channel) = 0;
  virtual Status change_airpods_mode(bool enabled) = 0;
  // Refused while a recording runs; rebuilds the detector and the stream.
  virtual Status set_vad_backend(VadBackend backend) = 0;
  // The manager's recording flag, read without its locks.
  virtual bool is_recording() const = 0;
};

// The feedback module's cue kinds.
enum class FeedbackCue { Start, Stop };

// One device of the output-device enumeration; none when its name cannot be read.
using OutputDeviceName = std::optional<std::string>;

// The feedback sounds and the audio output's device enumeration. Safe from any thread.
class FeedbackSounds {
 public:
  virtual ~FeedbackSounds() = default;
  // The cue's file for `theme`; none when it cannot be resolved. No existence check.
  virtual std::optional<std::filesystem::path> resolve_feedback_sound_path(
      const shell::AppHandle& app, SoundTheme theme, FeedbackCue cue) = 0;
  // Plays `path` on the calling thread until it has finished; failures are logged there.
  virtual void play_feedback_sound_blocking(const shell::AppHandle& app,
                                            const std::filesystem::path& path) = 0;
  // The default host's output devices, in its order; an error when the enumeration cannot
  // be started.
  virtual Result<std::vector<OutputDeviceName>> list_output_devices() = 0;
};

// Manages the program's RecordingControls over `manager` and its FeedbackSounds.
void manage_audio_services(const shell::AppHandle& app,
                           std::shared_ptr<audio::AudioRecordingManager> manager);

}  // namespace noru
