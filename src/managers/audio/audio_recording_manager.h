#pragma once
// The application's microphone: it resolves the chosen input device, opens, reopens and closes
// the capture stream, lends the voice-activity detector to each recording, hands the recorded
// pipeline samples back, mutes the speakers while recording and closes an idle stream later.
// Created once (managed state) and safe from any thread.
//
// Lock order, outermost first: recording_binding, stream_open, recorder, recording_active,
// vad; mute, device_cache and selected_channel are leaves. Every engine stop of a recording
// runs under recording_active, only while it is true, and clears it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <tl/expected.hpp>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "audio_toolkit/audio/sink/recorder_sink.h"
#include "audio_toolkit/vad/vad.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"
#include "managers/audio/capture.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace noru::audio {

inline constexpr const char* kAudioManagerTarget = "noru_app_lib::managers::audio";
// The refusal of a recording start while another recording runs.
inline constexpr std::string_view kAlreadyRecording = "Already recording";

enum class MicrophoneMode { AlwaysOn = 0, OnDemand = 1 };
// How a recording gates its samples through the detector.
enum class GatingMode { Off, Normal, Long };

// The recorder's errors are Errors. One that a capture error caused carries the capture
// library's kind, by its name, as its first cause: the dictation chooses its notice by it.

// The capture error's text, Unavailable, with its kind's name as the first cause.
Error capture_failure(const zr::RecorderError& error);
// The capture kind that `error` carries; none for an error no capture error caused.
std::optional<zr::RecorderErrorKind> capture_kind(const Error& error);
// "context: message", keeping the kind and the causes.
Error with_context(const Error& error, std::string_view context);

struct SlotIdle {};
struct SlotRecording {
  std::string binding_id;
};
struct SlotStopping {};
using RecordingSlot = std::variant<SlotIdle, SlotRecording, SlotStopping>;

struct VadEmpty {};
struct VadReady {
  LoadedVad vad;
};
struct VadLent {
  std::uint32_t frame_size = 0;
};
using VadSlot = std::variant<VadEmpty, VadReady, VadLent>;

// Builds the smoothed detector of a back end (the application handle is the factory's).
using VadFactory =
    std::function<Result<std::unique_ptr<vad::VoiceActivityDetector>>(VadBackend backend)>;

struct DeviceResolution {
  std::optional<std::string> device_id;        // none: the system default input
  std::optional<std::string> stale_selection;  // the configured name a listing did not have
  bool from_cache = false;
};

// What the manager is built over; everything but `capture` and `make_vad` may stay default.
struct AudioManagerDeps {
  std::shared_ptr<CaptureHost> capture;
  VadFactory make_vad;
  std::shared_ptr<OutputMute> mute = no_output_mute();
  LevelCallback level_callback;
  LiveTap live_tap;
  ThreadFactory* threads = &default_thread_factory();
};

// The back end's smoothed detector with its two hang-over lengths.
Result<LoadedVad> build_smoothed_vad(VadBackend backend, const VadFactory& make_vad);

class AudioRecordingManager : public std::enable_shared_from_this<AudioRecordingManager> {
 public:
  // `AlwaysOn` when the settings say so, and then the stream opens at once. A failed open
  // leaves the stream closed: it is logged, raised as a notice, and the next start retries.
  static std::shared_ptr<AudioRecordingManager> create(const shell::AppHandle& app,
                                                       const AppSettings& settings,
                                                       AudioManagerDeps deps);
  ~AudioRecordingManager();
  AudioRecordingManager(const AudioRecordingManager&) = delete;
  AudioRecordingManager& operator=(const AudioRecordingManager&) = delete;

  // ---- The stream ----
  Status start_microphone_stream();
  void stop_microphone_stream();
  void schedule_idle_close();
  // Mutes the default output once per open stream, when `expected_session` still is current.
  void apply_mute_while_recording(std::uint64_t expected_session);
  void remove_mute();
  void clear_device_cache();
  DeviceResolution resolve_input_device(const AppSettings& settings);

  // ---- Recordings ----
  // Returns the `recording_session` value that the start set.
  Result<std::uint64_t> try_start_recording(const std::string& binding_id,
                                            std::promise<void> first_audio, GatingMode gating);
  // The samples of the binding's recording (not padded); none when that binding is not
  // recording or a cancel came after `cancel_reference` was read.
  std::optional<PipelineSamples> stop_recording(const std::string& binding_id,
                                                std::uint64_t cancel_reference);
  void cancel_recording();
  bool is_recording() const { return is_recording_flag_.load(); }
  bool was_last_recording_silent() const { return last_recording_silent_.load(); }
  std::uint64_t recording_session() const { return recording_session_.load(); }
  // A stop of the dictation: a readiness waiter of the recording that is still waiting now
  // finds it inactive, and a later mute of it does nothing.
  void advance_recording_session() { ++recording_session_; }
  std::uint64_t cancel_generation() const { return cancel_generation_.load(); }

  // ---- The detector ----
  Status ensure_vad_detector();
  void store_vad_detector(LoadedVad vad);
  Status set_vad_backend(VadBackend backend);

  // ---- Mode and selection ----
  Status update_mode(MicrophoneMode mode);
  Status change_input_device();
  Status change_input_channel(std::optional<std::uint16_t> channel);
  Status change_airpods_mode(bool enabled);

  // Snapshots, for the commands and tests.
  MicrophoneMode mode();
  bool is_stream_open();
  std::optional<std::uint16_t> selected_channel();
  bool airpods_mode() const { return airpods_mode_.load(); }
  // Which slot state the detector is in: "Empty", "Ready" or "Lent".
  std::string_view vad_slot_state();

 private:
  struct OpenEngine {
    std::unique_ptr<CaptureEngine> engine;
    std::shared_ptr<std::atomic<bool>> failed;  // set by the library's OnFailure
  };
  // A recording that a stream close ended: its samples wait for the recording's stop.
  struct KeptRecording {
    std::vector<float> samples;
    bool silent = false;
  };
  struct RecordingActive {
    bool active = false;
    std::optional<KeptRecording> kept;
  };
  enum class PreviousMute { NotMuted, Muted, Unknown };
  struct MuteState {
    bool muted_by_us = false;
    PreviousMute previous_mute = PreviousMute::Unknown;
  };
  struct CachedDevice {
    std::string selected_name;
    std::string device_id;
  };
  struct IdleCloser {
    Thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  struct StopResult {
    std::vector<float> samples;
  };

  AudioRecordingManager(const shell::AppHandle& app, const AppSettings& settings,
                        AudioManagerDeps deps);

  Status start_stream_locked(bool& stream_open);
  void close_stream_locked(bool& stream_open);
  void undo_mute(bool log_it);
  zr::RecorderResult<OpenEngine> open_recorder(const std::optional<std::string>& device,
                                               std::optional<std::uint16_t> channel, bool airpods,
                                               std::uint32_t frames_per_chunk);
  // The engine stop of a running recording; `active` is held. Returns the samples.
  std::vector<float> engine_stop(OpenEngine& engine, RecordingActive& active);
  // Closes the stream after a stop or cancel, as the mode and settings say.
  void end_of_recording_stream();
  Result<std::uint64_t> start_attempt(const std::string& binding_id,
                                      std::promise<void>& first_audio, GatingMode gating,
                                      bool& retry);
  void idle_close_after(std::uint64_t generation, std::stop_token stop);

  shell::AppHandle app_;
  std::shared_ptr<CaptureHost> capture_;
  std::shared_ptr<OutputMute> output_mute_;
  VadFactory make_vad_;
  LevelCallback level_callback_;
  LiveTap live_tap_;
  ThreadFactory* threads_;
  std::shared_ptr<const SpectrumPlan> spectrum_plan_;

  Guarded<RecordingSlot> recording_binding_;
  Guarded<MicrophoneMode> mode_;
  Guarded<std::optional<OpenEngine>> recorder_;
  Guarded<VadSlot> vad_;
  Guarded<std::optional<std::uint16_t>> selected_channel_;
  std::atomic<bool> airpods_mode_;
  Guarded<bool> stream_open_;
  Guarded<RecordingActive> recording_active_;
  Guarded<MuteState> mute_;
  std::atomic<std::uint64_t> idle_close_generation_{0};
  std::atomic<std::uint64_t> cancel_generation_{0};
  std::atomic<bool> is_recording_flag_{false};
  std::atomic<std::uint64_t> recording_session_{0};
  Guarded<std::optional<CachedDevice>> device_cache_;
  std::atomic<bool> last_recording_silent_{false};
  Guarded<std::vector<IdleCloser>> idle_closers_;  // last: stopped and joined first
};

}  // namespace noru::audio
