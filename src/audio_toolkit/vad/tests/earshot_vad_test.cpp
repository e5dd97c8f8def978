/*
 * Checks the Earshot detector against generated audio: malformed frames, silence and steady noise,
 * tone bursts, a synthetic voice, samples beyond full scale, and state across frames. The helpers
 * build the signals and run them through a fresh detector, so one signal cannot affect the next;
 * tests about state or errors hold a detector of their own. Speech is counted from 0.5 up, the
 * detector's own threshold.
 */
#include "audio_toolkit/vad/earshot_vad.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <random>

#include <gtest/gtest.h>

#include "speech_signal/speech_signal.h"

namespace noru::vad {
namespace {

constexpr std::size_t kFrame = kEarshotFrameSize;

std::vector<float> white_noise(std::size_t n, float rms, unsigned seed) {
  std::mt19937 gen(seed);
  std::normal_distribution<float> dist(0.0f, rms);
  std::vector<float> v(n);
  for (float& x : v) x = dist(gen);
  return v;
}

// A voiced vowel-like sound: harmonics of a gliding 110-150 Hz pitch under two formant peaks,
// in syllables of 200 ms with 100 ms gaps, over faint noise.
std::vector<float> synthetic_voice(std::size_t n, std::vector<bool>& voiced) {
  std::vector<float> v = white_noise(n, 0.001f, 7);
  voiced.assign(n / kFrame, false);
  double phase = 0;
  for (std::size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / 16000.0;
    const double in_syllable = std::fmod(t, 0.3);
    if (in_syllable >= 0.2) continue;
    const double f0 = 110.0 + 40.0 * std::sin(2 * std::numbers::pi * 0.7 * t);
    // The phase is accumulated, not computed as f0 * t, so the gliding pitch makes no jumps; it
    // stands still during gaps, which skip this line.
    phase += 2 * std::numbers::pi * f0 / 16000.0;
    double s = 0;
    for (int h = 1; h * f0 < 4000; ++h) {
      const double f = h * f0;
      const double formants = std::exp(-std::pow((f - 700) / 250, 2)) +
                              0.6 * std::exp(-std::pow((f - 1200) / 300, 2)) + 0.05;
      s += formants * std::sin(h * phase);
    }
    // A half sine, zero at both ends of the syllable and highest at 0.1 s, so syllables start and
    // stop without a click.
    const double envelope = std::sin(std::numbers::pi * in_syllable / 0.2);
    v[i] += static_cast<float>(0.1 * envelope * s);
  }
  for (std::size_t f = 0; f < voiced.size(); ++f) {
    const double t = static_cast<double>(f * kFrame) / 16000.0;
    const double in_syllable = std::fmod(t, 0.3);
    // t is the start of the frame, which lasts 16 ms: one starting just before 0.17 s ends before
    // 0.186 s, still inside the 0.2 s syllable.
    voiced[f] = in_syllable > 0.03 && in_syllable < 0.17;  // well inside a syllable
  }
  return v;
}

std::vector<float> probabilities(const std::vector<float>& samples) {
  EarshotVad vad;
  // Drops the incomplete last frame, which the detector would refuse: 48000 samples become 47872,
  // or 187 frames.
  std::vector<float> whole(samples.begin(), samples.end() - samples.size() % kFrame);
  return vad.speech_probabilities(whole).value();
}

std::size_t count_speech(const std::vector<float>& probs) {
  std::size_t n = 0;
  for (float p : probs) n += p >= 0.5f;
  return n;
}

TEST(EarshotVad, RefusesMalformedInput) {
  EarshotVad vad;
  std::vector<float> nan_frame(kFrame, 0.1f);
  nan_frame[17] = std::numeric_limits<float>::quiet_NaN();
  std::vector<float> inf_frame(kFrame, 0.1f);
  inf_frame[0] = -std::numeric_limits<float>::infinity();
  const struct {
    const char* name;
    std::vector<float> frame;
    const char* message;
  } cases[] = {
      {"short", std::vector<float>(255), "expected 256 samples, got 255"},
      {"long", std::vector<float>(512), "expected 256 samples, got 512"},
      {"nan", nan_frame, "Earshot VAD input contained a non-finite sample"},
      {"infinite", inf_frame, "Earshot VAD input contained a non-finite sample"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = vad.push_frame(c.frame);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.message);
  }
  EXPECT_EQ(vad.speech_probabilities({}).value(), std::vector<float>{});
  EXPECT_EQ(vad.speech_probabilities(std::vector<float>(300)).error().message,
            "expected whole 256-sample frames, got 300 samples");
  EXPECT_EQ(vad.speech_probabilities(nan_frame).error().message,
            "Earshot VAD input contained a non-finite sample");
}

// A steady level becomes its own noise floor, so the excess stays near 0 dB or below and the score
// near -4.5 or lower before the logistic step, far under the threshold. The 50 Hz hum also lies
// under the first bin counted, at 125 Hz.
TEST(EarshotVad, SilenceAndLowNoiseAreNoise) {
  const struct {
    const char* name;
    std::vector<float> samples;
  } cases[] = {
      {"digital silence", std::vector<float>(16000 * 3)},
      {"noise at -50 dBFS", white_noise(16000 * 3, 0.00316f, 1)},
      {"noise at -35 dBFS", white_noise(16000 * 3, 0.0178f, 2)},
      {"hum at -50 dBFS",
       [] {
         std::vector<float> v(16000 * 3);
         for (std::size_t i = 0; i < v.size(); ++i)
           v[i] = 0.0045f * static_cast<float>(std::sin(2 * std::numbers::pi * 50 * i / 16000.0));
         return v;
       }()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(count_speech(probabilities(c.samples)), 0u);
  }
}

TEST(EarshotVad, HearsTheToneSpeechSignal) {
  auto samples = speech_signal::encode_speech("hello there. noru listens", "en", 16000);
  const auto probs = probabilities(samples);
  // Frames inside a burst (energetic over the whole frame and both neighbours) must be
  // speech; frames of the long sentence gap, well away from a burst, must not.
  std::size_t in_burst = 0, heard = 0, quiet = 0, false_alarms = 0;
  auto rms = [&](std::size_t f) {
    double e = 0;
    for (std::size_t i = f * kFrame; i < (f + 1) * kFrame; ++i) e += samples[i] * samples[i];
    return std::sqrt(e / kFrame);
  };
  // Two frames are left out at each end, so that f - 2 and f + 2 stay in range.
  for (std::size_t f = 2; f + 2 < probs.size(); ++f) {
    const bool loud = rms(f - 1) > 0.1 && rms(f) > 0.1 && rms(f + 1) > 0.1;
    bool silent = true;
    for (std::size_t g = f - 2; g <= f + 2; ++g) silent = silent && rms(g) < 1e-4;
    // Frames that are neither loud nor silent count in neither group, and quiet ones count only
    // from frame 21, about a third of a second in.
    if (loud) {
      ++in_burst;
      heard += probs[f] >= 0.5f;
    } else if (silent && f > 20) {
      ++quiet;
      false_alarms += probs[f] >= 0.5f;
    }
  }
  // Without these minimums, a signal with no bursts or no gaps would pass the checks below with
  // zero counts.
  ASSERT_GT(in_burst, 50u);
  ASSERT_GT(quiet, 20u);
  EXPECT_GE(heard, in_burst * 95 / 100);
  EXPECT_EQ(false_alarms, 0u);
}

TEST(EarshotVad, HearsAVoicedSoundOverFaintNoise) {
  std::vector<bool> voiced;
  const auto samples = synthetic_voice(16000 * 4, voiced);
  const auto probs = probabilities(samples);
  std::size_t inside = 0, heard = 0;
  for (std::size_t f = 0; f < probs.size(); ++f) {
    if (!voiced[f]) continue;
    ++inside;
    heard += probs[f] >= 0.5f;
  }
  // About a tenth of the frames well inside a syllable may be missed. Syllables fill two thirds of
  // the time, so a detector that stays on would break the three-quarters limit below.
  EXPECT_GE(heard, inside * 9 / 10);
  // The frames between syllables (100 ms gaps) come back down.
  EXPECT_LT(count_speech(probs), probs.size() * 3 / 4);
}

TEST(EarshotVad, JudgesAClampedCopyAndReturnsTheFrameAsGiven) {
  std::vector<float> loud(kFrame * 8), clamped(kFrame * 8);
  for (std::size_t i = 0; i < loud.size(); ++i) {
    loud[i] = 1.5f * static_cast<float>(std::sin(2 * std::numbers::pi * 1000 * i / 16000.0));
    clamped[i] = std::clamp(loud[i], -1.0f, 1.0f);
  }
  // Two detectors, so that both passes start from the initial state and the results can be
  // compared exactly.
  EarshotVad a, b;
  EXPECT_EQ(a.speech_probabilities(loud).value(), b.speech_probabilities(clamped).value());
  const std::span<const float> frame(loud.data(), kFrame);
  auto got = a.push_frame(frame);
  ASSERT_TRUE(std::holds_alternative<Speech>(got.value()));
  // The same address shows that the result points at the caller's samples, not at the clamped
  // copy.
  EXPECT_EQ(std::get<Speech>(*got).samples.data(), loud.data());
  EXPECT_EQ(std::get<Speech>(*got).samples.size(), kFrame);
}

TEST(EarshotVad, StateCarriesAcrossFramesUntilReset) {
  auto samples = speech_signal::encode_speech("state", "", 16000);
  samples.resize(samples.size() - samples.size() % kFrame);
  EarshotVad vad;
  const auto first = vad.speech_probabilities(samples).value();
  const auto again = vad.speech_probabilities(samples).value();
  EXPECT_NE(first, again);  // the noise floor and the smoothing remember the first pass
  vad.reset();
  EXPECT_EQ(vad.speech_probabilities(samples).value(), first);
  // Frame by frame gives what one pass gives.
  vad.reset();
  // push_frame gives only a verdict, so it is compared with the first pass through the 0.5
  // threshold.
  for (std::size_t f = 0; f < first.size(); ++f) {
    auto frame = std::span<const float>(samples).subspan(f * kFrame, kFrame);
    EXPECT_EQ(std::holds_alternative<Speech>(vad.push_frame(frame).value()), first[f] >= 0.5f);
  }
}

}  // namespace
}  // namespace noru::vad
