// Construction and destruction of the recording manager, and its error values.

#include "managers/audio/audio_recording_manager.h"

#include "core/log/log.h"
#include "managers/audio/locks.h"
#include "notices/notice_store.h"

namespace noru::audio {
namespace {

// The notice the dictation would raise for the same failure.
NoticeCode notice_code_for(const Error& error) {
  // An error without a recognisable kind gives an empty optional, which equals neither kind below
  // and so ends as RecordingFailed.
  const auto kind = capture_kind(error);
  if (kind == zr::RecorderErrorKind::DeviceUnavailable) return NoticeCode::NoMicrophone;
  if (kind == zr::RecorderErrorKind::PermissionDenied) return NoticeCode::MicPermissionDenied;
  return NoticeCode::RecordingFailed;
}

}  // namespace

// The kind's name is stored as the first cause. capture_kind reads it back from there, so this
// position is a contract between the two functions.
Error capture_failure(const zr::RecorderError& error) {
  return Error{
      ErrorKind::Unavailable, zr::to_string(error), {std::string(zr::kind_name(error.kind))}};
}

std::optional<zr::RecorderErrorKind> capture_kind(const Error& error) {
  if (error.causes.empty()) return std::nullopt;
  // The kinds are numbered from 0 to CloseTimedOut without a gap.
  constexpr auto kLast = static_cast<std::uint8_t>(zr::RecorderErrorKind::CloseTimedOut);
  // Goes through the enum by number and compares names, with the last kind included. A kind
  // numbered after CloseTimedOut would not be found until the bound moves with it; an unknown name
  // ends in an empty result.
  for (std::uint8_t value = 0; value <= kLast; ++value) {
    const auto kind = static_cast<zr::RecorderErrorKind>(value);
    if (zr::kind_name(kind) == error.causes.front()) return kind;
  }
  return std::nullopt;
}

// The context goes in front of the message, as in "context: message", while kind and causes are
// carried over unchanged, so capture_kind still works on the result.
Error with_context(const Error& error, std::string_view context) {
  return Error{error.kind, fmt::format("{}: {}", context, error.message), error.causes};
}

// The constructor opens nothing, so always-on mode opens its stream here, once the manager is
// owned. A failure to open does not fail creation: the caller gets the manager either way.
std::shared_ptr<AudioRecordingManager> AudioRecordingManager::create(const shell::AppHandle& app,
                                                                     const AppSettings& settings,
                                                                     AudioManagerDeps deps) {
  std::shared_ptr<AudioRecordingManager> manager(
      new AudioRecordingManager(app, settings, std::move(deps)));
  if (settings.always_on_microphone) {
    if (auto opened = manager->start_microphone_stream(); !opened) {
      // The next recording opens it; the user learns now why the microphone is off.
      NORU_WARN(kAudioManagerTarget,
                "The always-on microphone could not be opened; it opens at the next recording: {}",
                opened.error().message);
      // Without a notice store the warning in the log is the only trace of the failure.
      if (auto* notices = app.try_state<NoticeStore>()) {
        notices->raise(app, Notice{notice_code_for(opened.error()), NoticeLevel::error,
                                   NoticeSource::dictation, opened.error().message});
      }
    }
  }
  return manager;
}

// A missing mute or thread factory is replaced by a default, so neither member starts out null.
// The factory is held by plain pointer, so one passed in must outlive the manager.
AudioRecordingManager::AudioRecordingManager(const shell::AppHandle& app,
                                             const AppSettings& settings, AudioManagerDeps deps)
    : app_(app),
      capture_(std::move(deps.capture)),
      output_mute_(deps.mute ? std::move(deps.mute) : no_output_mute()),
      make_vad_(std::move(deps.make_vad)),
      level_callback_(std::move(deps.level_callback)),
      live_tap_(std::move(deps.live_tap)),
      threads_(deps.threads ? deps.threads : &default_thread_factory()),
      spectrum_plan_(SpectrumPlan::make()),
      recording_binding_(SlotIdle{}),
      mode_(settings.always_on_microphone ? MicrophoneMode::AlwaysOn : MicrophoneMode::OnDemand),
      vad_(VadEmpty{}),
      selected_channel_(settings.selected_channel),
      airpods_mode_(settings.airpods_mode),
      stream_open_(false) {}

AudioRecordingManager::~AudioRecordingManager() {
  // Sleeping closers wake on the stop request; nothing else can reach the manager now.
  auto closers = std::move(*hold(idle_closers_));
  // All closers are asked to stop before any is destroyed, so they wind down together and not one
  // after another. The list was moved out first, so the temporary from hold is already gone by
  // now.
  for (auto& closer : closers) closer.thread.request_stop();
  closers.clear();
}

}  // namespace noru::audio
