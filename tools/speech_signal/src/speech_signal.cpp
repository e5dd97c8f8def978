/*
 * Turns text into tone samples and packs samples as a WAV file. Text is first cut into units, one
 * per word, with an optional language mark in front; each unit then expands into a list of
 * frequencies, which encode_speech renders into a buffer sized beforehand. Duration and rendering
 * start from the same units, so the reported seconds and the buffer length agree up to rounding to
 * whole samples.
 */
#include "speech_signal/speech_signal.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace noru::speech_signal {
namespace {

constexpr std::uint32_t kMinRate = 8000;

struct Unit {
  std::string bytes;
  bool is_mark = false;
  double gap_after_ms = 0;
};

bool is_space(char c) { return c == ' '; }

bool ends_sentence(char c) { return c == '.' || c == '!' || c == '?'; }

// Words are cut at single spaces between two non-space bytes; every other space stays
// inside a word, so joining the words with single spaces gives the text back.
std::vector<Unit> word_units(std::string_view text) {
  std::vector<Unit> units;
  std::string current;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    const bool cut = is_space(c) && i > 0 && i + 1 < text.size() && !is_space(text[i - 1]) &&
                     !is_space(text[i + 1]) && !current.empty();
    if (!cut) {
      current.push_back(c);
      continue;
    }
    const bool sentence = ends_sentence(text[i - 1]);
    units.push_back({std::move(current), false, sentence ? kSentenceGapMs : kWordGapMs});
    current.clear();
  }
  if (!current.empty()) units.push_back({std::move(current), false, 0});
  return units;
}

std::vector<Unit> units_of(std::string_view text, std::string_view language) {
  std::vector<Unit> units;
  if (!language.empty()) units.push_back({std::string(language), true, kSentenceGapMs});
  for (auto& u : word_units(text)) units.push_back(std::move(u));
  // Matters when a language comes with empty text: the mark is then the last unit, and its 700 ms
  // gap must go.
  if (!units.empty()) units.back().gap_after_ms = 0;
  return units;
}

std::vector<double> symbols_of(const Unit& unit) {
  std::vector<double> freqs;
  if (unit.is_mark) freqs.assign(2, kMarkToneHz);
  // The unsigned type keeps bytes from 0x80 up positive, so both nibbles stay within 0 to 15. 'A'
  // is 0x41: 800 + 4 x 200 = 1600 Hz, then 800 + 1 x 200 = 1000 Hz.
  for (unsigned char b : unit.bytes) {
    freqs.push_back(kFirstToneHz + kToneStepHz * (b >> 4));
    freqs.push_back(kFirstToneHz + kToneStepHz * (b & 0x0f));
  }
  return freqs;
}

// For "hi" without a language: 100 + 400 + 4 symbols x 20 = 580 ms. With no units, 500 ms of
// silence remain.
double units_ms(const std::vector<Unit>& units) {
  double ms = kLeadMs + kTrailMs;
  for (const auto& u : units) ms += symbols_of(u).size() * kSymbolMs + u.gap_after_ms;
  return ms;
}

}  // namespace

std::vector<std::string> speech_words(std::string_view text) {
  std::vector<std::string> words;
  for (auto& u : word_units(text)) words.push_back(std::move(u.bytes));
  return words;
}

double speech_duration_seconds(std::string_view text, std::string_view language) {
  return units_ms(units_of(text, language)) / 1000.0;
}

std::vector<float> encode_speech(std::string_view text, std::string_view language,
                                 std::uint32_t sample_rate) {
  if (sample_rate < kMinRate) return {};
  const auto units = units_of(text, language);
  const double fs = sample_rate;
  // Positions are rounded from the absolute time, not added up in samples, so rounding errors do
  // not build up. At 11025 Hz a symbol is 220.5 samples, and lengths within a word alternate
  // between 220 and 221.
  auto index_at = [&](double ms) {
    return static_cast<std::size_t>(std::llround(ms * fs / 1000.0));
  };
  std::vector<float> out(index_at(units_ms(units)), 0.0f);

  const double ramp = kRampMs * fs / 1000.0;
  double t_ms = kLeadMs;
  for (const auto& unit : units) {
    for (double f : symbols_of(unit)) {
      const std::size_t begin = index_at(t_ms);
      const std::size_t end = std::min(index_at(t_ms + kSymbolMs), out.size());
      const double len = static_cast<double>(end - begin);
      const double w = 2.0 * std::numbers::pi * f / fs;
      for (std::size_t i = begin; i < end; ++i) {
        const double k = static_cast<double>(i - begin);
        // Distance from the sample's centre to the nearer end of the symbol, so fade-in and
        // fade-out mirror each other. At 16000 Hz each covers 24 of the 320 samples.
        const double edge = std::min(k + 0.5, len - k - 0.5);
        const double env =
            edge >= ramp ? 1.0 : 0.5 - 0.5 * std::cos(std::numbers::pi * edge / ramp);
        out[i] = static_cast<float>(kAmplitude * env * std::sin(w * k));
      }
      t_ms += kSymbolMs;
    }
    t_ms += unit.gap_after_ms;
  }
  return out;
}

SpeechTake take_with_pauses(std::size_t min_samples) {
  constexpr std::string_view kSentences[] = {
      "the quick brown fox jumps over the lazy dog.", "pack my box with five dozen liquor jugs.",
      "how vexingly quick daft zebras jump.", "sphinx of black quartz judge my vow."};
  SpeechTake take;
  for (std::size_t round = 0; take.samples.size() < min_samples; ++round) {
    const std::string_view sentence = kSentences[round % std::size(kSentences)];
    const std::vector<float> burst = encode_speech(sentence, "", 16000);
    take.samples.insert(take.samples.end(), burst.begin(), burst.end());
    // Pause and sentence both go by round modulo 4, so a sentence keeps its pause: 2 s after the
    // first, 5 s after the fourth. Each burst's own lead and trail silence comes on top.
    take.samples.insert(take.samples.end(), (2 + round % 4) * 16000, 0.0f);
    if (!take.text.empty()) take.text += ' ';
    take.text += sentence;
  }
  return take;
}

std::string wav_bytes(const std::vector<float>& samples, std::uint32_t sample_rate) {
  std::string out;
  auto u32 = [&](std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
  };
  auto u16 = [&](std::uint16_t v) {
    out.push_back(static_cast<char>(v & 0xff));
    out.push_back(static_cast<char>(v >> 8));
  };
  const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
  out += "RIFF";
  // The RIFF size leaves out its first 8 bytes: a 44-byte header less 8 is 36.
  u32(36 + data_bytes);
  out += "WAVEfmt ";
  u32(16);
  u16(1);  // PCM
  u16(1);  // mono
  u32(sample_rate);
  u32(sample_rate * 2);
  u16(2);
  u16(16);
  out += "data";
  u32(data_bytes);
  for (float s : samples) {
    const float c = std::clamp(s, -1.0f, 1.0f);
    // Scaling by 32767 keeps 1.0 within 16 bits; -1.0 becomes -32767, stored as 0x8001, low byte
    // first.
    u16(static_cast<std::uint16_t>(static_cast<std::int16_t>(std::lrint(c * 32767.0f))));
  }
  return out;
}

}  // namespace noru::speech_signal
