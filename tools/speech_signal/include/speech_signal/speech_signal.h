#pragma once
// The test speech signal: any UTF-8 text as tone bursts that the stand-in speech engine
// recognises. Each byte is two 20 ms tone symbols (high nibble first) from 16 frequencies
// between 800 and 3800 Hz, well below the 8 kHz that resampling to 16 kHz keeps. A word is
// one burst; words are parted by a short silence, sentences (after '.', '!' or '?') by a
// long one, so chunking at pauses never cuts a word. A language mark (two symbols of a
// 17th frequency, then the code's bytes) comes first when a language is given. Decisions
// take the strongest filter, so a gain change does not matter.
//
// Splitting is lossless: a text is cut only at a single space between two non-space
// bytes; other white space travels inside the bursts.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace noru::speech_signal {

// The layout both the generator and the engine's decoder follow.
inline constexpr double kSymbolMs = 20.0;
inline constexpr double kRampMs = 1.5;
inline constexpr double kWordGapMs = 80.0;
inline constexpr double kSentenceGapMs = 700.0;
inline constexpr double kLeadMs = 100.0;
inline constexpr double kTrailMs = 400.0;
inline constexpr double kFirstToneHz = 800.0;
inline constexpr double kToneStepHz = 200.0;
inline constexpr double kMarkToneHz = 500.0;
inline constexpr float kAmplitude = 0.3f;

// Mono samples at `sample_rate` (any rate from 8000 Hz; 16000, 44100 and 48000 are the
// usual ones). `language` empty: no mark. A rate below 8000 gives no samples.
std::vector<float> encode_speech(std::string_view text, std::string_view language,
                                 std::uint32_t sample_rate);

// Seconds of signal `encode_speech` makes for this text, at any rate.
double speech_duration_seconds(std::string_view text, std::string_view language);

// The words the generator makes bursts of, in order (what a recogniser gives back,
// joined by single spaces).
std::vector<std::string> speech_words(std::string_view text);

// A long dictation: four pangrams in turn, each followed by a pause of two to five seconds,
// until at least `min_samples` samples at 16 kHz; `text` is what a recogniser gives back.
struct SpeechTake {
  std::vector<float> samples;
  std::string text;
};
SpeechTake take_with_pauses(std::size_t min_samples);

// A 16-bit PCM WAV file of the samples (clipped to [-1, 1]).
std::string wav_bytes(const std::vector<float>& samples, std::uint32_t sample_rate);

}  // namespace noru::speech_signal
