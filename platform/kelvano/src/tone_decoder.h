#pragma once
// Recognition of the test speech signal: bursts of 20 ms tone symbols parted by silence.
// The layout (symbol length, tone set, language mark) is the generator's in
// tools/speech_signal; the engine keeps its own copy, as a vendor library would.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace kelvano_impl {

struct Burst {
  std::int64_t begin = 0;  // absolute sample positions
  std::int64_t end = 0;
  std::int64_t gap_before = -1;  // samples of silence since the previous burst; -1 for the first
  bool is_mark = false;          // a language mark: `bytes` is the language code
  std::string bytes;
  float confidence = 0;
};

// Cuts a sample stream into bursts and decodes each once it is followed by enough
// silence. Samples are pushed in any pieces.
class BurstTracker {
 public:
  explicit BurstTracker(int sample_rate);

  void push(const float* samples, std::size_t n, std::vector<Burst>& done);
  // End of input: an open burst is closed and decoded.
  void finish(std::vector<Burst>& done);
  // The whole bytes of the burst still open, if any (a guess that may change).
  std::string open_burst_bytes() const;

  std::int64_t received() const { return received_; }
  int sample_rate() const { return rate_; }

 private:
  double threshold() const;
  void on_frame(double rms, std::int64_t frame_begin, std::vector<Burst>& done);
  void close_burst(std::vector<Burst>& done);
  Burst decode(std::int64_t begin, std::int64_t end, bool whole) const;
  float sample_at(std::int64_t i) const;
  void trim();

  int rate_;
  int frame_len_;
  double symbol_len_;
  std::vector<float> window_;
  std::array<double, 17> coeff_{};

  std::vector<float> buf_;
  std::int64_t buf_start_ = 0;
  std::int64_t received_ = 0;
  std::int64_t frame_begin_ = 0;
  double frame_energy_ = 0;
  int frame_fill_ = 0;
  double peak_ = 0;
  double peak_decay_ = 1;
  std::vector<float> history_;  // recent frame levels, for the noise floor
  std::size_t history_next_ = 0;
  double noise_floor_ = 0;
  std::int64_t frames_seen_ = 0;
  std::vector<float> burst_levels_;  // frame levels of the open burst
  bool in_burst_ = false;
  std::int64_t burst_begin_ = 0;
  std::int64_t last_active_end_ = 0;
  int silent_frames_ = 0;
  std::int64_t prev_end_ = -1;
};

// Speech probability of one frame from its energy.
float speech_probability(const float* samples, std::size_t n);

}  // namespace kelvano_impl
