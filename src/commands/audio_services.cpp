/*
 * Connects the audio commands to the recording manager and the feedback module through two thin
 * adapters. manage_audio_services builds both and stores them under their interface types, so it
 * has to run at start-up, before a command looks either up. A call then goes from the command
 * through the interface straight to the manager or the module, and only the manager's errors are
 * reshaped on the way back.
 */
#include "commands/audio_services.h"

#include <memory>
#include <utility>

#include "audio_feedback/audio_feedback.h"
#include "managers/audio/audio_recording_manager.h"

namespace noru {
namespace {

// Gives every manager failure the kind Unavailable and keeps its message. The message is passed as
// an argument to "{}" and not as the format itself, so braces inside it are not taken for
// placeholders.
Status status_of(Status status) {
  if (!status) return fail(ErrorKind::Unavailable, "{}", status.error().message);
  return {};
}

class ManagerRecordingControls final : public RecordingControls {
 public:
  // Shares ownership, so the manager lives at least as long as this adapter.
  explicit ManagerRecordingControls(std::shared_ptr<audio::AudioRecordingManager> manager)
      : manager_(std::move(manager)) {}

  Status update_mode(bool always_on) override {
    return status_of(manager_->update_mode(always_on ? audio::MicrophoneMode::AlwaysOn
                                                     : audio::MicrophoneMode::OnDemand));
  }
  Status change_input_device() override { return status_of(manager_->change_input_device()); }
  Status change_input_channel(std::optional<std::uint16_t> channel) override {
    return status_of(manager_->change_input_channel(channel));
  }
  Status change_airpods_mode(bool enabled) override {
    return status_of(manager_->change_airpods_mode(enabled));
  }
  Status set_vad_backend(VadBackend backend) override {
    return status_of(manager_->set_vad_backend(backend));
  }
  bool is_recording() const override { return manager_->is_recording(); }

 private:
  std::shared_ptr<audio::AudioRecordingManager> manager_;
};

class ModuleFeedbackSounds final : public FeedbackSounds {
 public:
  std::optional<std::filesystem::path> resolve_feedback_sound_path(const shell::AppHandle& app,
                                                                   SoundTheme theme,
                                                                   FeedbackCue cue) override {
    // Anything but Start maps to Stop, so a cue added to FeedbackCue would silently play the stop
    // sound until this choice is extended.
    return audio_feedback::resolve_feedback_sound_path(app, theme,
                                                       cue == FeedbackCue::Start
                                                           ? audio_feedback::SoundType::Start
                                                           : audio_feedback::SoundType::Stop);
  }
  void play_feedback_sound_blocking(const shell::AppHandle& app,
                                    const std::filesystem::path& path) override {
    audio_feedback::play_feedback_sound_blocking(app, path);
  }
  Result<std::vector<OutputDeviceName>> list_output_devices() override {
    return audio_feedback::list_output_devices();
  }
};

}  // namespace

void manage_audio_services(const shell::AppHandle& app,
                           std::shared_ptr<audio::AudioRecordingManager> manager) {
  app.manage<RecordingControls>(std::make_shared<ManagerRecordingControls>(std::move(manager)));
  app.manage<FeedbackSounds>(std::make_shared<ModuleFeedbackSounds>());
}

}  // namespace noru
