/*
 * Settles the language of one recording and turns it into the engine's run options.
 * `resolve_run_plan` takes a fixed language as it is, leaves an automatic one open, or gathers
 * speech with the VAD, runs the detector on it and maps the winning label back to a language of
 * the plan; `build_run_plan` then checks the outcome against the loaded model's list. A detection
 * problem becomes a fallback value and a log line, not an error for the caller. Detections share
 * the detector slot: its lock covers load and run, and its atomic flag carries an unload request
 * that arrives meanwhile.
 */
#include "managers/transcription/run_plan.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "audio_toolkit/audio/pipeline_audio.h"
#include "core/format/debug.h"
#include "core/format/format.h"
#include "core/log/log.h"
#include "managers/transcription/accelerators.h"

namespace noru {

namespace protocol = engine_supervisor::protocol;
namespace fs = std::filesystem;
using language_detection::DetectionResult;

namespace {

constexpr double kSampleRate = audio::kPipelineRate;
// Indexed by the numeric value of `LanguageSource`, so the order must follow the enum, and a new
// enumerator needs its name here or the lookup in `resolve_run_plan` reads past the end.
constexpr std::array<std::string_view, 4> kSourceDebugNames = {"Selected", "Model", "Detected",
                                                               "Fallback"};
constexpr OnPoison kDetectorSlotPoisoned =
    OnPoison::warn(kTranscriptionTarget, "Language detector slot mutex was poisoned, recovering");

// The cast truncates, so 1.9 ms is reported as 1.
std::int64_t milliseconds_since(const Clock& clock, Clock::time_point began) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(clock.now() - began).count();
}

// `run_ms` covers the detector's run alone; the time of a load is logged separately.
struct Detection {
  DetectionResult result;
  std::int64_t run_ms = 0;
};

// Steps under the slot's lock: the detector for `path` (the loaded one when it came from the
// same file, else a fresh load in place of it) run on `speech`. The lock goes on return.
Result<Detection> detect_under_lock(LanguageDetectorSlot& slot, const fs::path& path,
                                    const RunPlanServices& services, const Clock& clock,
                                    std::span<const float> speech,
                                    const std::vector<std::string>& labels) {
  auto guard = NORU_TRY(slot.loaded.lock(kDetectorSlotPoisoned));
  std::optional<LanguageDetectorSlot::Loaded>& loaded = *guard;
  // fs::path equality compares component by component.
  if (!loaded || loaded->path != path) {
    // The old detector is freed before the new one loads, so the two are not held at once. If the
    // load then fails, the slot stays empty and the next detection tries again.
    loaded.reset();
    const auto began = clock.now();
    auto detector =
        services.load_detector
            ? services.load_detector(path)
            : fail(ErrorKind::Unavailable,
                   "Failed to load the language detector: this program has no detector engine");
    if (!detector) return tl::unexpected(std::move(detector.error()));
    loaded.emplace(LanguageDetectorSlot::Loaded{path, std::move(*detector)});
    NORU_INFO(kTranscriptionTarget, "Loaded the language detector {} in {} ms",
              path.filename().string(), milliseconds_since(clock, began));
  }
  // A fresh start time keeps a load that just happened out of `run_ms`.
  const auto began = clock.now();
  // A failed run returns from here with the detector still in the slot, so the next detection on
  // the same file needs no new load.
  auto result = NORU_TRY(loaded->detector->run(speech, labels));
  return Detection{std::move(result), milliseconds_since(clock, began)};
}

// "en 55.0%, de 40.0%".
std::string candidates_text(const DetectionResult& result) {
  std::string text;
  for (const auto& candidate : result.candidates) {
    if (!text.empty()) text += ", ";
    text += fmt::format("{} {:.1f}%", candidate.label, candidate.probability * 100.0f);
  }
  return text;
}

// The runner-up is close behind the first.
bool is_uncertain(const DetectionResult& result) {
  const auto& c = result.candidates;
  // Expects the candidates best first. With 55% and 40%, 1.5 × 40 = 60 exceeds 55, so the result
  // is uncertain; with 60% and 30%, 45 does not exceed 60. The answer only adds a word to the log
  // line and does not change the choice.
  return c.size() >= 2 && 1.5f * c[1].probability > c[0].probability;
}

// The language of a `Detect` plan: the detector's first candidate when it is one of the
// plan's languages, else the plan's fallback.
SettledLanguage detect_language(const RunPlanServices& services, const AppSettings& settings,
                                const LanguagePlan::Detect& detect,
                                std::span<const float> samples) {
  // Worked out up front because each early return below hands back the same settled value and ends
  // its log line with the same note.
  const DetectionFallback fallback = detection_fallback(detect.languages, detect.model_detects);
  const std::optional<fs::path> path =
      services.language_detector_path ? services.language_detector_path() : std::nullopt;
  if (!path) {
    NORU_INFO(kTranscriptionTarget, "Language detection: the detector isn't downloaded; {}",
              fallback.note);
    return fallback.settled;
  }

  // A missing factory is turned into an error value here, which `gather_detection_speech` logs and
  // answers with no speech, so it leaves through the length check below.
  auto vad = services.make_vad
                 ? services.make_vad(settings.vad_backend)
                 : fail(ErrorKind::Unavailable, "this program has no voice-activity detector");
  const std::vector<float> speech = gather_detection_speech(
      std::move(vad), samples, settings.language_detection_window_samples());
  const double speech_secs = static_cast<double>(speech.size()) / kSampleRate;
  // Also catches the empty result of a VAD failure. Exactly 8000 samples pass; 6400 samples, 0.40
  // s, do not.
  if (speech.size() < kMinDetectionSpeechSamples) {
    NORU_INFO(kTranscriptionTarget,
              "Language detection: skipped, {:.2f} s of speech is under the 0.5 s minimum; {}",
              speech_secs, fallback.note);
    return fallback.settled;
  }

  // Without the manager's slot the detector lives for this detection only.
  LanguageDetectorSlot own_slot;
  LanguageDetectorSlot& slot = services.detector_slot ? *services.detector_slot : own_slot;
  const Clock& clock = services.clock ? *services.clock : system_clock();
  auto detection = detect_under_lock(slot, *path, services, clock, speech, detect.labels);
  // An unload that found the lock held could only leave its flag. It is honoured here, after
  // `detect_under_lock` has released the lock and whether or not the detection worked; while the
  // lock was still held, the try-lock inside would fail and the detector would stay loaded.
  if (slot.unload_requested.load()) unload_language_detector(slot);
  if (!detection) {
    NORU_WARN(kTranscriptionTarget, "Language detection failed: {}; {}",
              format::with_causes(detection.error()), fallback.note);
    return fallback.settled;
  }

  const DetectionResult& result = detection->result;
  std::optional<std::string> accepted;
  // Only the first candidate counts: when it is unusable, the second is not tried. The finite
  // check keeps a NaN or infinite score from choosing a language.
  if (!result.candidates.empty() && std::isfinite(result.candidates.front().probability)) {
    const auto& labels = detect.labels;
    // `labels` and `languages` run in parallel: the detector answers with a label, and its
    // position picks the plan's own code. With labels {"en", "zh"} and languages {"en",
    // "zh-Hans"}, "zh" is found at 1 and gives "zh-Hans".
    const auto label = std::find(labels.begin(), labels.end(), result.candidates.front().label);
    const auto index = static_cast<std::size_t>(label - labels.begin());
    // The second test guards the lookup should `languages` be shorter than `labels`.
    if (label != labels.end() && index < detect.languages.size())
      accepted = detect.languages[index];
  }
  NORU_INFO(kTranscriptionTarget,
            "Language detection: {} ({}; {:.2f} s of speech, allowed mass {:.1f}%{}, {} ms)",
            accepted.value_or("none"), candidates_text(result), speech_secs,
            result.allowed_mass * 100.0f, is_uncertain(result) ? ", uncertain" : "",
            detection->run_ms);
  if (!accepted) {
    NORU_WARN(kTranscriptionTarget, "Language detection returned no usable language; {}",
              fallback.note);
    return fallback.settled;
  }
  return {std::move(accepted), LanguageSource::Detected};
}

}  // namespace

DetectionFallback detection_fallback(const std::vector<std::string>& languages,
                                     bool model_detects) {
  // The empty check must precede the use of `front()` below. For {"de", "en"} the fallback is
  // "de", unless the model detects by itself, when no language is named.
  if (languages.empty() || model_detects)
    return {{std::nullopt, LanguageSource::Fallback}, "using the model's own detection"};
  return {{languages.front(), LanguageSource::Fallback},
          fmt::format("transcribing as {}, the first preferred language", languages.front())};
}

std::vector<float> gather_detection_speech(
    Result<std::unique_ptr<vad::VoiceActivityDetector>> detector, std::span<const float> samples,
    std::uint64_t window) {
  std::vector<float> speech;
  // Gives up the speech gathered so far too, so a VAD that breaks midway counts as no speech
  // rather than a shortened sample.
  const auto failed = [&](const Error& error) {
    NORU_WARN(kTranscriptionTarget, "Language detection: VAD failed: {}",
              format::with_causes(error));
    return std::vector<float>{};
  };
  if (!detector) return failed(detector.error());
  vad::VoiceActivityDetector& vad = **detector;
  // Must not be zero, since it is the loop's step. With a frame of 480 and 1000 samples, frames
  // start at 0 and 480 and the last 40 samples are left out.
  const std::size_t frame = vad.frame_size();
  // Whole frames only: a trailing partial frame is never looked at.
  for (std::size_t at = 0; at + frame <= samples.size() && speech.size() < window; at += frame) {
    auto result = vad.push_frame(samples.subspan(at, frame));
    if (!result) return failed(result.error());
    if (const auto* voiced = std::get_if<vad::Speech>(&*result))
      speech.insert(speech.end(), voiced->samples.begin(), voiced->samples.end());
  }
  // The loop tests the length before a push, so the last result can overshoot. With a window of
  // 1000 and results of 480 samples, it stops at 1440, which is cut to 1000.
  if (speech.size() > window) speech.resize(window);
  return speech;
}

RunPlan build_run_plan(const protocol::LoadedInfo& loaded, const AppSettings& settings,
                       const SettledLanguage& settled) {
  RunPlan plan;
  const std::vector<std::string>& languages = loaded.capabilities.languages;
  plan.candidate_languages = languages;
  NORU_DEBUG(kTranscriptionTarget,
             "kelvano model '{}' on '{}': initial_prompt={}, vocabulary={}, translate={}, "
             "languages={}",
             settings.selected_model, loaded.backend, loaded.supports_initial_prompt,
             loaded.supports_vocabulary, loaded.capabilities.supports_translate,
             format::debug_text(languages));

  plan.resolved_language = settled.language;
  plan.language_source = settled.source;
  // With no settled language the source is kept as given, so a plan can carry `Fallback` and still
  // name no language.
  if (settled.language) {
    const std::string& language = *settled.language;
    // The match is exact: "zh-Hans" is not found in a list that holds only "zh".
    const bool listed = std::find(languages.begin(), languages.end(), language) != languages.end();
    if (language != "auto" && listed) {
      plan.run_language = language;
    } else {
      // A picked language the model lacks is the registry's view, not a fault: dropped quietly.
      if (language != "auto" && (settled.source == LanguageSource::Detected ||
                                 settled.source == LanguageSource::Fallback))
        NORU_WARN(kTranscriptionTarget,
                  "Language '{}' isn't one the loaded model advertises ({}); it runs without a "
                  "language",
                  language, format::debug_text(languages));
      // Reached by "auto" as well as by an unlisted language. Both fields go back to the model's
      // choice so that the plan does not report a language that was never sent to the engine.
      plan.resolved_language.reset();
      plan.language_source = LanguageSource::Model;
    }
  }

  protocol::RunOptions& options = plan.run_options;
  options.task = protocol::Task::Transcribe;
  options.timestamps = protocol::TimestampKind::Auto;
  options.pnc = options.itn = options.diarize = protocol::Tristate::Default;
  options.language = plan.run_language;
  options.keep_special_tags = false;
  options.spec_k_drafts = -1;
  // An empty `run_language` also compares unequal to "en", so a recording whose language is left
  // to the model is translated too.
  if (settings.translate_to_english && loaded.capabilities.supports_translate &&
      plan.run_language != "en") {
    options.task = protocol::Task::Translate;
    options.target_language = "en";
    plan.translate_to_english = true;
  }
  // Without vocabulary support the custom words are left out and the options keep their default
  // list.
  if (loaded.supports_vocabulary) options.vocabulary = settings.custom_words;
  NORU_DEBUG(kTranscriptionTarget, "kelvano run: task={}, language={}, vocabulary_terms={}",
             protocol::kTaskNames[static_cast<std::size_t>(options.task)],
             format::debug_text(options.language), options.vocabulary.size());
  return plan;
}

std::optional<fs::path> LanguageDetectorSlot::loaded_path() {
  return loaded.with(
      [](const std::optional<Loaded>& l) { return l ? std::optional(l->path) : std::nullopt; },
      kDetectorSlotPoisoned);
}

void unload_language_detector(LanguageDetectorSlot& slot) {
  // The flag is set before the lock is tried. In the other order, a detection could release the
  // lock and check the flag between the two steps, and the request would wait until a later
  // detection.
  slot.unload_requested.store(true);
  auto guard = slot.loaded.try_lock(kDetectorSlotPoisoned);
  // Busy: the holder sees the request once it lets go of the lock.
  if (!guard) return;
  // This call meets the request itself. A flag left standing would make the next detection throw
  // away the detector it had just used.
  slot.unload_requested.store(false);
  std::optional<LanguageDetectorSlot::Loaded> taken = std::exchange(**guard, std::nullopt);
  if (!taken) return;
  taken.reset();  // freed while the lock keeps detections out
  NORU_DEBUG(kTranscriptionTarget, "Language detector unloaded");
}

// `samples` is read only for a `Detect` plan; the other plans touch neither the VAD nor the
// detector slot.
RunPlan resolve_run_plan(const RunPlanServices& services, const protocol::LoadedInfo& loaded,
                         const AppSettings& settings, const LanguagePlan& plan,
                         std::span<const float> samples) {
  SettledLanguage settled;  // Auto: the model decides
  if (const auto* fixed = std::get_if<LanguagePlan::Fixed>(&plan.value))
    settled = {fixed->language, fixed->source};
  else if (const auto* detect = std::get_if<LanguagePlan::Detect>(&plan.value))
    settled = detect_language(services, settings, *detect, samples);
  NORU_INFO(kTranscriptionTarget, "Transcription language: {} ({})",
            settled.language.value_or("auto"),
            kSourceDebugNames[static_cast<std::size_t>(settled.source)]);
  return build_run_plan(loaded, settings, settled);
}

}  // namespace noru
