#include "managers/transcription/run_plan.h"

#include <algorithm>
#include <variant>

#include <fmt/format.h>

#include "core/format/debug.h"
#include "core/format/format.h"
#include "core/log/log.h"
#include "managers/transcription/accelerators.h"

namespace noru {

namespace protocol = engine_supervisor::protocol;

DetectionFallback detection_fallback(const std::vector<std::string>& languages,
                                     bool model_detects) {
  if (languages.empty() || model_detects)
    return {{std::nullopt, LanguageSource::Fallback}, "using the model's own detection"};
  return {{languages.front(), LanguageSource::Fallback},
          fmt::format("transcribing as {}, the first preferred language", languages.front())};
}

std::vector<float> gather_detection_speech(
    Result<std::unique_ptr<vad::VoiceActivityDetector>> detector, std::span<const float> samples,
    std::uint64_t window) {
  std::vector<float> speech;
  const auto failed = [&](const Error& error) {
    NORU_WARN(kTranscriptionTarget, "Language detection: VAD failed: {}",
              format::with_causes(error));
    return std::vector<float>{};
  };
  if (!detector) return failed(detector.error());
  vad::VoiceActivityDetector& vad = **detector;
  const std::size_t frame = vad.frame_size();
  // Whole frames only: a trailing partial frame is never looked at.
  for (std::size_t at = 0; at + frame <= samples.size() && speech.size() < window; at += frame) {
    auto result = vad.push_frame(samples.subspan(at, frame));
    if (!result) return failed(result.error());
    if (const auto* voiced = std::get_if<vad::Speech>(&*result))
      speech.insert(speech.end(), voiced->samples.begin(), voiced->samples.end());
  }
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
  if (settled.language) {
    const std::string& language = *settled.language;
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
  if (settings.translate_to_english && loaded.capabilities.supports_translate &&
      plan.run_language != "en") {
    options.task = protocol::Task::Translate;
    options.target_language = "en";
    plan.translate_to_english = true;
  }
  if (loaded.supports_vocabulary) options.vocabulary = settings.custom_words;
  NORU_DEBUG(kTranscriptionTarget, "kelvano run: task={}, language={}, vocabulary_terms={}",
             protocol::kTaskNames[static_cast<std::size_t>(options.task)],
             format::debug_text(options.language), options.vocabulary.size());
  return plan;
}

}  // namespace noru
