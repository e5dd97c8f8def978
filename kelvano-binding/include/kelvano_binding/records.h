#pragma once
// The values the binding takes from and gives to its callers: run options in, transcripts and
// stream texts out. The worker protocol carries these same records (the binding cannot include
// the application, so they live here). Plain values, safe to copy and move between threads.

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace kelvano_binding {

// The order is the protocol's; `engine_backend_number` (model.h) gives the engine's numbers.
enum class Backend { Auto, Cpu, CpuAccel, Metal, Vulkan, Cuda, Rocm };

// Each of these reaches the engine as its position in the declaration.
enum class Task { Transcribe, Translate, Instruct };
enum class TimestampKind { None, Auto, Segment, Word, Token };
enum class Tristate { Default, Off, On };

enum class DeviceType { Cpu, Gpu, Igpu, Accel, Unknown };

// Whisper-family run options; an absent member keeps the engine's default.
struct WhisperRunOptions {
  std::optional<std::string> initial_prompt;
  std::optional<bool> condition_on_prev_tokens;
  std::optional<float> temperature;
  std::optional<float> temperature_inc;
  std::optional<float> compression_ratio_thold;
  std::optional<float> logprob_thold;
  std::optional<float> no_speech_thold;
  std::optional<std::int32_t> max_prev_context_tokens;
  std::optional<std::uint32_t> seed;
  std::optional<float> max_initial_timestamp;

  friend bool operator==(const WhisperRunOptions&, const WhisperRunOptions&) = default;
};

struct RunFamilyOptions {
  std::variant<WhisperRunOptions> value;

  friend bool operator==(const RunFamilyOptions&, const RunFamilyOptions&) = default;
};

struct RunOptions {
  Task task = Task::Transcribe;
  TimestampKind timestamps = TimestampKind::Auto;
  Tristate pnc = Tristate::Default;
  Tristate itn = Tristate::Default;
  Tristate diarize = Tristate::Default;
  std::optional<std::string> language;
  std::optional<std::string> target_language;
  bool keep_special_tags = false;
  std::int32_t spec_k_drafts = -1;
  std::optional<RunFamilyOptions> family;
  std::vector<std::string> vocabulary;
  std::optional<std::string> prompt;
  std::optional<std::string> prefix;

  friend bool operator==(const RunOptions&, const RunOptions&) = default;
};

// Positions and counts as the engine gave them; nothing checks them.
struct Segment {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::int32_t first_word = 0;
  std::int32_t n_words = 0;
  std::int32_t first_token = 0;
  std::int32_t n_tokens = 0;
  std::string text;
  std::int32_t speaker_id = 0;

  friend bool operator==(const Segment&, const Segment&) = default;
};

struct SpeakerSegment {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::int32_t speaker_id = 0;
  float p = std::numeric_limits<float>::quiet_NaN();

  friend bool operator==(const SpeakerSegment&, const SpeakerSegment&) = default;
};

struct Word {
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::int32_t seg_index = 0;
  std::int32_t first_token = 0;
  std::int32_t n_tokens = 0;
  std::string text;

  friend bool operator==(const Word&, const Word&) = default;
};

struct Token {
  std::int32_t id = 0;
  float p = std::numeric_limits<float>::quiet_NaN();
  std::int64_t t0_ms = 0;
  std::int64_t t1_ms = 0;
  std::int32_t seg_index = 0;
  std::int32_t word_index = 0;
  std::string text;

  friend bool operator==(const Token&, const Token&) = default;
};

// Stage durations in milliseconds, as the engine reports them (NaN and infinities pass).
struct Timings {
  float load_ms = 0;
  float mel_ms = 0;
  float encode_ms = 0;
  float decode_ms = 0;

  friend bool operator==(const Timings&, const Timings&) = default;
};

struct Transcript {
  std::string text;
  std::string raw_text;
  std::optional<std::string> language;
  TimestampKind timestamp_kind = TimestampKind::Auto;
  std::vector<Segment> segments;
  std::vector<SpeakerSegment> speaker_segments;
  std::vector<Word> words;
  std::vector<Token> tokens;
  Timings timings;

  friend bool operator==(const Transcript&, const Transcript&) = default;
};

struct StreamText {
  std::string full;
  std::string committed;
  std::string tentative;

  friend bool operator==(const StreamText&, const StreamText&) = default;
};

}  // namespace kelvano_binding
