/*
 * Holds plain records tied together by raw pointers: a session names its model, and a model names
 * its device. None of these records frees what it points to, so a device must outlive its models
 * and a model its sessions. A session holds its result and stream state by value, so both end with
 * it. C records such as segments carry bare char pointers, and the text behind them stays alive in
 * a list of heap strings kept beside them.
 */
#pragma once
// The engine's objects behind the C handles, and its process-wide state.

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "gguf_reader.h"
#include "kelvano.h"
#include "tone_decoder.h"

struct kelvano_device {
  std::string name;
  std::string description;
  std::string kind;
  std::optional<std::string> device_id;
  std::int32_t device_type = KELVANO_DEVICE_CPU;
  std::uint64_t memory_total = 0;
  std::uint64_t memory_free = 0;
  std::string backend;  // what a model on this device reports
  std::int32_t backend_number = KELVANO_BACKEND_CPU;
  bool get_returns_null = false;  // scripted
  std::int32_t info_status = 0;   // scripted
  int index = 0;
};

namespace kelvano_impl {

// Delivers a message to the log callback, if one is set.
void emit_log(std::uint32_t level, const char* text);

enum class Role { Asr, LangId, Vad };

struct Capabilities {
  std::int32_t native_sample_rate = 16000;
  std::vector<std::string> languages;
  std::vector<std::string> translate_targets;
  std::int32_t max_timestamp_kind = KELVANO_TIMESTAMPS_SEGMENT;
  bool language_detect = false;
  bool translate = false;
  bool streaming = false;
  bool spec_decode = false;
  std::int64_t max_audio_ms = 0;
};

struct ResultData {
  std::string text;
  std::string raw_text;
  std::optional<std::string> language;
  std::int32_t timestamp_kind = KELVANO_TIMESTAMPS_NONE;
  std::vector<kelvano_segment> segments;  // `text` points into `strings`
  std::vector<kelvano_speaker_segment> speaker_segments;
  std::vector<kelvano_word> words;
  std::vector<kelvano_token> tokens;
  kelvano_timings timings{};
  std::vector<std::unique_ptr<std::string>> strings;
#ifdef KELVANO_SCRIPTED
  // A separate flag, because a std::string cannot be null and an empty text is a different answer.
  bool null_text = false;  // scripted as null: the accessor returns a null pointer
  bool null_raw_text = false;
#endif

  // Each string gets its own heap object, so the returned pointer stays good when the vector
  // grows. In a plain vector of strings, a short text can sit inside the string object itself and
  // would move with it. The pointer lasts until its entry in `strings` is dropped or changed.
  const char* keep(std::string s) {
    strings.push_back(std::make_unique<std::string>(std::move(s)));
    return strings.back()->c_str();
  }
};

}  // namespace kelvano_impl

struct kelvano_model {
  std::string path;
  kelvano_impl::Role role = kelvano_impl::Role::Asr;
  std::string name;
  std::optional<std::string> arch;
  std::optional<std::string> variant;
  std::optional<std::string> backend;
  std::string family;
  kelvano_device* device = nullptr;
  bool device_info_fails = false;  // scripted
  kelvano_impl::Capabilities caps;
  // Bare pointers for C callers: the strings behind them must not be changed, moved or freed while
  // these are in use.
  std::vector<const char*> language_ptrs;
  std::vector<const char*> target_ptrs;
  std::vector<std::int32_t> features;
  std::uint32_t compute_ms = 0;
  float load_ms = 0;
};

namespace kelvano_impl {

struct RunSettings {
  std::int32_t task = KELVANO_TASK_TRANSCRIBE;
  std::int32_t timestamps = KELVANO_TIMESTAMPS_AUTO;
  std::int32_t diarize = KELVANO_SWITCH_DEFAULT;
  std::optional<std::string> language;
};

struct StreamData {
  RunSettings run;
  std::int32_t commit_policy = KELVANO_COMMIT_AUTO;
  std::uint32_t agreement_n = 0;
  // Empty until one is built, since a tracker is tied to one sample rate from its construction.
  std::unique_ptr<BurstTracker> tracker;
  std::vector<Burst> bursts;                 // closed, in order (marks included)
  // Goes with `bursts` index by index, so both must grow and be cleared together.
  std::vector<std::int64_t> closed_at_feed;  // per burst
  std::int64_t feeds = 0;
  std::int32_t revision = 0;
  std::string full, committed, tentative;
#ifdef KELVANO_SCRIPTED
  bool null_full = false, null_committed = false, null_tentative = false;  // scripted as null
#endif
  std::int64_t committed_end = 0;  // samples
  int scripted_feed = 0;
};

}  // namespace kelvano_impl

struct kelvano_session {
  kelvano_model* model = nullptr;
  kelvano_impl::ResultData result;
  std::int32_t stream_state = KELVANO_STREAM_IDLE;
  kelvano_impl::StreamData stream;
};

struct kelvano_langid_session {
  kelvano_model* model = nullptr;
  std::vector<kelvano_langid_candidate> candidates;
  // Separate heap objects, as in ResultData, so that pointers to their text survive growth of the
  // list.
  std::vector<std::unique_ptr<std::string>> strings;
  float allowed_mass = 0;
};

struct kelvano_vad_session {
  kelvano_model* model = nullptr;
  std::vector<float> pending;
  std::vector<float> probs;
  std::size_t frames_seen = 0;  // scripted probabilities are handed out in turn
};
