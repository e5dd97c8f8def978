#pragma once
// The concrete parameters of one recording's engine passes: the language the policy settled,
// or the one spoken-language detection found in the recording's speech, and the run options
// built from it. Safe from any thread.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "audio_toolkit/text/language_policy.h"
#include "audio_toolkit/vad/vad.h"
#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/sync/guarded.h"
#include "engine_supervisor/protocol/records.h"
#include "language_detection/language_detector.h"
#include "language_detection/language_source.h"
#include "settings/settings.h"

namespace noru {

// The run options every engine pass of one recording uses, and its language.
struct RunPlan {
  engine_supervisor::protocol::RunOptions run_options;
  // The loaded model's languages: the allow-list of the text-based identification.
  std::vector<std::string> candidate_languages;
  std::optional<std::string> resolved_language;
  LanguageSource language_source = LanguageSource::Model;
  std::optional<std::string> run_language;  // the one sent as the options' language
  bool translate_to_english = false;

  friend bool operator==(const RunPlan&, const RunPlan&) = default;
};

// A language the policy or the detector settled on; none leaves it to the model.
struct SettledLanguage {
  std::optional<std::string> language;
  LanguageSource source = LanguageSource::Model;
};

// What a `Detect` plan falls back to when detection gives nothing, and the note its log lines
// end with: no language when there are no `languages` or the model detects by itself,
// otherwise the first of them; source `Fallback` either way.
struct DetectionFallback {
  SettledLanguage settled;
  std::string note;
};
DetectionFallback detection_fallback(const std::vector<std::string>& languages, bool model_detects);

// Less speech than this (0.5 s at 16 kHz) is not worth a detection.
inline constexpr std::size_t kMinDetectionSpeechSamples = 8000;

// Pushes the whole frames of `samples` through `detector`, keeping the samples of its speech
// results, until at least `window` are kept; answers the first `window` of them. A detector
// that failed to build or fails on a frame gives no speech (logged as a warning).
std::vector<float> gather_detection_speech(
    Result<std::unique_ptr<vad::VoiceActivityDetector>> detector, std::span<const float> samples,
    std::uint64_t window);

// The plan of a model described by `loaded`: the settled language is sent only when the model
// lists it exactly (else dropped, with a warning when detection or a fallback chose it), and
// translation into English happens when asked for, supported and not already English.
RunPlan build_run_plan(const engine_supervisor::protocol::LoadedInfo& loaded,
                       const AppSettings& settings, const SettledLanguage& settled);

// The transcription manager's detector slot: the loaded detector, kept between detections
// while its file stays the same, and the hand-off of an unload that came during a detection.
// Shared by every holder of the manager; safe from any thread.
class LanguageDetectorSlot {
 public:
  struct Loaded {
    std::filesystem::path path;
    std::unique_ptr<language_detection::LoadedLanguageDetector> detector;
  };

  // The loaded detector's file, none when nothing is loaded. Waits for a detection in progress.
  std::optional<std::filesystem::path> loaded_path();

  // Held for a whole detection (load and run), so one detection at a time uses the detector.
  Guarded<std::optional<Loaded>> loaded;
  // Set by an unload that found the lock held: whoever holds it unloads once it lets go.
  std::atomic<bool> unload_requested = false;
};

// Frees a loaded detector now, or, while a detection holds the slot, asks it to free it after
// its run. Never waits for the slot's lock.
void unload_language_detector(LanguageDetectorSlot& slot);

// What resolve_run_plan uses of the transcription manager.
struct RunPlanServices {
  // The detector's model file; none when it isn't downloaded.
  std::function<std::optional<std::filesystem::path>()> language_detector_path;
  // A recording's smoothed detector for the `vad_backend` setting (may fail).
  std::function<Result<std::unique_ptr<vad::VoiceActivityDetector>>(VadBackend)> make_vad;
  // May be empty: then loading fails like a load error.
  language_detection::LanguageDetectorLoader load_detector;
  // The manager's slot; when null, a detection loads a detector just for itself.
  LanguageDetectorSlot* detector_slot = nullptr;
  const Clock* clock = nullptr;  // for the "{} ms" timings; the system clock when null
};

// The plan of one recording (16 kHz mono `samples`, possibly none): a fixed language as it
// is, Auto as the model's choice, and a `Detect` plan settled by running the detector on the
// recording's first speech. Never fails: every detection problem ends in the logged fallback.
// Blocks while another detection holds the detector slot.
RunPlan resolve_run_plan(const RunPlanServices& services,
                         const engine_supervisor::protocol::LoadedInfo& loaded,
                         const AppSettings& settings, const LanguagePlan& plan,
                         std::span<const float> samples);

}  // namespace noru
