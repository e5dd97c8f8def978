// cue_tones: writes the four feedback cues into a folder.
//   cue_tones DIR
// marimba_*: two struck notes with a quick decay (rising to start, falling to stop);
// pop_*: one short pitched blip. 44.1 kHz mono 16-bit PCM.

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <numbers>
#include <string>
#include <vector>

#include "speech_signal/speech_signal.h"

namespace {

constexpr std::uint32_t kRate = 44100;

struct Note {
  double hz;
  double start_s;
  double length_s;
  double decay_per_s;
};

std::vector<float> render(const std::vector<Note>& notes, double total_s, float gain) {
  std::vector<float> out(static_cast<std::size_t>(total_s * kRate));
  for (const Note& n : notes) {
    const auto first = static_cast<std::size_t>(n.start_s * kRate);
    const auto count = static_cast<std::size_t>(n.length_s * kRate);
    for (std::size_t i = 0; i < count && first + i < out.size(); ++i) {
      const double t = static_cast<double>(i) / kRate;
      const double attack = std::min(1.0, t / 0.003);  // no click at the onset
      const double tail = std::min(1.0, (n.length_s - t) / 0.01);
      const double env = attack * tail * std::exp(-n.decay_per_s * t);
      // A bar's partials: the fundamental and a weaker fourth harmonic.
      const double w = 2 * std::numbers::pi * n.hz * t;
      out[first + i] += gain * static_cast<float>(env * (std::sin(w) + 0.25 * std::sin(4 * w)));
    }
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: cue_tones DIR\n", stderr);
    return 2;
  }
  const std::filesystem::path dir = argv[1];
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  const struct {
    const char* name;
    std::vector<float> samples;
  } cues[] = {
      {"marimba_start.wav", render({{784, 0, 0.18, 14}, {1175, 0.09, 0.3, 10}}, 0.4, 0.35f)},
      {"marimba_stop.wav", render({{1175, 0, 0.18, 14}, {784, 0.09, 0.3, 10}}, 0.4, 0.35f)},
      {"pop_start.wav", render({{1320, 0, 0.06, 45}}, 0.08, 0.4f)},
      {"pop_stop.wav", render({{880, 0, 0.06, 45}}, 0.08, 0.4f)},
  };
  for (const auto& cue : cues) {
    const std::string bytes = noru::speech_signal::wav_bytes(cue.samples, kRate);
    std::ofstream out(dir / cue.name, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) {
      std::fprintf(stderr, "cue_tones: could not write %s\n", (dir / cue.name).c_str());
      return 1;
    }
  }
  return 0;
}
