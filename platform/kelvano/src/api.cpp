// The exported C functions.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "engine.h"
#include "kelvano.h"
#include "scenario.h"

#ifdef KELVANO_SCRIPTED
// Each variadic argument is a brace pair of key and value, gathered into one JSON object that goes
// to record_call. The arguments run before the function has checked anything, so they have to cope
// with null pointers. Some of them call device_ref, which locks the engine mutex, so this macro
// must stand ahead of any lock on that mutex.
#define KV_RECORD(name, ...) \
  ::kelvano_impl::record_call(name, ::kelvano_impl::Json::object({__VA_ARGS__}))
#else
// The arguments vanish with the macro and are not compiled. That is why callers may mention
// text_ref, device_ref or run_params_json in them, although those helpers exist in the scripted
// build alone.
#define KV_RECORD(name, ...) ((void)0)
#endif

// Returns from the enclosing function, so it fits functions that return a status. The pointer is
// dereferenced at once, so test it for null first. The do/while form makes the macro behave as a
// single statement after an if.
#define KV_CHECK_SIZE(p)                                                      \
  do {                                                                        \
    if ((p)->struct_size != sizeof(*(p))) return KELVANO_ERR_BAD_STRUCT_SIZE; \
  } while (0)

namespace kelvano_impl {
namespace {

using Clock = std::chrono::steady_clock;

// The state shared by all calls in the process: the log callback, the registered devices and the
// texts that must outlive a call. Models and sessions hold plain pointers to the devices owned
// here, which is why a device is retired on a new start-up and not destroyed.
struct EngineState {
  // Guards the log callback, the device lists and the kept strings. It is not recursive, and
  // emit_log takes it too, so code holding it must not log, call keep_text or call device_ref.
  std::mutex mu;
  kelvano_log_callback log_cb = nullptr;
  void* log_user = nullptr;
  bool initialised = false;
  std::uint32_t allowed = 0;
  std::vector<std::unique_ptr<kelvano_device>> devices;
  std::string version = KELVANO_VERSION_STRING;
  std::vector<std::unique_ptr<kelvano_device>> retired;  // replaced by a later start-up
  std::vector<std::unique_ptr<std::string>> strings;     // scripted texts handed out
  kelvano_device undescribable;                          // a model device without information
};

// A function-local static is built on first use, and C++ makes that initialisation thread-safe. It
// therefore also works when another static initialiser is the first to ask for it.
EngineState& engine() {
  static EngineState s;
  return s;
}

// The callback sees a pointer into this string, which may be a temporary of the caller. A callback
// that wants to keep the message has to copy it.
void log_line(std::uint32_t level, const std::string& text) { emit_log(level, text.c_str()); }

// Indexed directly by status value, so the order must match the numeric codes.
// kelvano_status_string checks its range against KELVANO_ERR_UNSUPPORTED_ROLE, so a new last code
// needs both a new entry here and a new bound there. kelvano_model_load_file indexes with the
// status that read_gguf returned.
const char* kStatusNames[] = {"ok",
                              "invalid argument",
                              "not implemented",
                              "file not found",
                              "invalid model format",
                              "unsupported model architecture",
                              "corrupt model",
                              "out of memory",
                              "backend failure",
                              "invalid state",
                              "unsupported task",
                              "unsupported language",
                              "unsupported timestamp kind",
                              "aborted",
                              "struct size mismatch",
                              "streaming not supported",
                              "unsupported feature",
                              "input too long",
                              "output truncated",
                              "output repetition",
                              "input too short",
                              "unsupported role"};

// Multiplies before dividing and drops the fraction: 24000 samples at 16000 Hz give 1500 ms, and
// 15 samples give 0. The lower bound of 1 on the rate prevents a division by zero.
std::int64_t ms_of(std::int64_t samples, int rate) { return samples * 1000 / std::max(1, rate); }

float ms_since(Clock::time_point began) {
  return std::chrono::duration<float, std::milli>(Clock::now() - began).count();
}

// A null buffer is accepted with a count of zero, so an empty run or feed is valid input. A
// negative count is refused even with a buffer, because later code casts it to an unsigned size.
bool bad_samples(const float* samples, std::int32_t n) {
  return n < 0 || (samples == nullptr && n > 0);
}

// Every block starts with `struct_size`: an init clears the block and stamps its size.
template <class T>
bool reset_block(T* p) {
  // Null is tolerated. The false result tells an init function to stop before it writes its own
  // defaults through the pointer.
  if (p == nullptr) return false;
  *p = {};
  // Later calls compare this stamp with their own sizeof, which is how a caller built against a
  // different struct layout is noticed.
  p->struct_size = sizeof(*p);
  return true;
}

template <class T>
bool reset_ext(T* e, std::int32_t type) {
  if (e == nullptr) return false;
  *e = {};
  // The header sits at the front of each extension block, so a block can travel as a
  // kelvano_ext_header pointer and be cast back by its type. A wrong type here would make the
  // reader treat the block as another struct.
  e->header = {sizeof(*e), type};
  return true;
}

// A query that fills the caller's block: both pointers given, the block of this size.
template <class T>
std::int32_t check_query(const void* subject, const T* out) {
  // Null has to be ruled out before struct_size is read from the block. The size must match
  // exactly, so both a smaller and a larger block are refused.
  if (subject == nullptr || out == nullptr) return KELVANO_ERR_INVALID_ARGUMENT;
  return out->struct_size == sizeof(*out) ? KELVANO_OK : KELVANO_ERR_BAD_STRUCT_SIZE;
}

// What every kind of session checks first; the out pointer is cleared whatever follows.
template <class P, class S>
std::int32_t check_session_args(const kelvano_model* model, const P* p, S** out_session) {
  // Done ahead of all checks, so that after any failure the caller holds null and not a stale
  // handle, provided it passed somewhere to write it.
  if (out_session != nullptr) *out_session = nullptr;
  if (model == nullptr || p == nullptr || out_session == nullptr)
    return KELVANO_ERR_INVALID_ARGUMENT;
  return p->struct_size == sizeof(*p) ? KELVANO_OK : KELVANO_ERR_BAD_STRUCT_SIZE;
}

// Shared by the three session kinds. The session keeps a plain pointer to the model and does not
// own it, so the model has to outlive its sessions: runs and feeds dereference that pointer. The
// caller frees the session with the free function of its kind.
template <class S>
std::int32_t open_session(kelvano_model* model, Role role, S** out_session) {
  // A model has one role, fixed when it is loaded. A voice activity model, for example, cannot
  // open a transcription session.
  if (model->role != role) return KELVANO_ERR_UNSUPPORTED_ROLE;
  auto* s = new S;
  s->model = model;
  *out_session = s;
  return KELVANO_OK;
}

std::string cpu_description() {
  std::ifstream in("/proc/cpuinfo");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("model name", 0) == 0) {
      const auto colon = line.find(':');
      // The value begins two characters after the colon, past the blank. substr throws when its
      // start lies beyond the end, so a line that stops right at the colon is passed over and the
      // search goes on. Without any usable line the description is "CPU".
      if (colon != std::string::npos && colon + 2 <= line.size()) return line.substr(colon + 2);
    }
  }
  return "CPU";
}

std::unique_ptr<kelvano_device> cpu_device() {
  auto d = std::make_unique<kelvano_device>();
  d->name = "CPU";
  d->description = cpu_description();
  d->kind = "CPU";
  d->device_type = KELVANO_DEVICE_CPU;
  const auto page = static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  d->memory_total = static_cast<std::uint64_t>(::sysconf(_SC_PHYS_PAGES)) * page;
  // Sampled once, when the device is created. kelvano_device_get_info later reports this stored
  // number, so it does not follow the memory use of a running process.
  d->memory_free = static_cast<std::uint64_t>(::sysconf(_SC_AVPHYS_PAGES)) * page;
  d->backend = "CPU";
  return d;
}

#ifdef KELVANO_SCRIPTED
// Turns a scripted back end name into the number that kelvano_model_load_file compares with the
// requested one. Two spellings are taken for several back ends, and a name matching none of them
// counts as Vulkan.
std::int32_t backend_number_of(const std::string& name) {
  if (name == "CPU") return KELVANO_BACKEND_CPU;
  if (name == "Metal") return KELVANO_BACKEND_METAL;
  if (name == "CUDA" || name == "Cuda") return KELVANO_BACKEND_CUDA;
  if (name == "ROCm" || name == "Rocm") return KELVANO_BACKEND_ROCM;
  if (name == "BLAS" || name == "CpuAccel") return KELVANO_BACKEND_CPU_ACCEL;
  return KELVANO_BACKEND_VULKAN;
}

// Only JSON integers are taken. A missing key, a text such as "3" or a number such as 1.5 gives
// the fallback instead of an error.
std::int64_t int_of(const Json& obj, const char* key, std::int64_t fallback) {
  auto it = obj.find(key);
  return it != obj.end() && it->is_number_integer() ? it->get<std::int64_t>() : fallback;
}

std::int32_t int32_of(const Json& obj, const char* key, std::int64_t fallback) {
  return static_cast<std::int32_t>(int_of(obj, key, fallback));
}

// An empty result means nothing is scripted, which differs from a scripted 0. The model loader
// needs the difference: with "a.gguf" set to 0 and "*" set to 8, a.gguf loads while every other
// path fails with 8.
std::optional<std::int32_t> status_of(const Json* obj, const char* key) {
  if (obj == nullptr || !obj->is_object()) return std::nullopt;
  auto it = obj->find(key);
  if (it == obj->end() || !it->is_number_integer()) return std::nullopt;
  return it->get<std::int32_t>();
}

// The failure a scenario scripts for a call, or KELVANO_OK where it scripts none.
std::int32_t scripted_failure(const Json* obj, const char* key) {
  // Here an explicit 0 and a missing entry are the same, so callers can use the returned value
  // directly as the condition for an early return.
  return status_of(obj, key).value_or(KELVANO_OK);
}

// A scripted text handed out: it lives as long as the process.
const char* keep_text(std::string text) {
  auto& e = engine();
  std::lock_guard lock(e.mu);
  // Each text gets its own heap object. Short strings keep their characters inside the string
  // object, so storing them directly in the vector would move them when it grows and break
  // pointers already handed out.
  e.strings.push_back(std::make_unique<std::string>(std::move(text)));
  return e.strings.back()->c_str();
}

// Builds a device from one scenario entry, with defaults that describe a Vulkan GPU. A scripted
// null for name, description or kind becomes an empty text, while a missing or null device_id
// stays unset and is later reported as NULL.
std::unique_ptr<kelvano_device> scripted_device(const Json& j, int index) {
  auto d = std::make_unique<kelvano_device>();
  d->name = scenario_text(j.value("name", Json("GPU"))).value_or("");
  d->description = scenario_text(j.value("description", Json(""))).value_or("");
  d->kind = scenario_text(j.value("kind", Json("Vulkan"))).value_or("");
  d->device_id = j.contains("device_id") ? scenario_text(j["device_id"]) : std::nullopt;
  d->device_type = int32_of(j, "type", KELVANO_DEVICE_GPU);
  d->memory_total = static_cast<std::uint64_t>(int_of(j, "memory_total", 0));
  d->memory_free = static_cast<std::uint64_t>(int_of(j, "memory_free", 0));
  // Without a "backend" member the device kind doubles as the back end name, so {"kind": "CUDA"}
  // alone is enough for a model load to find the device under CUDA.
  d->backend = j.contains("backend") ? scenario_text(j["backend"]).value_or("") : d->kind;
  // The device type wins over the name: a CPU device scripted with backend "CUDA" keeps that text
  // but is selected as a CPU back end.
  d->backend_number =
      d->device_type == KELVANO_DEVICE_CPU ? KELVANO_BACKEND_CPU : backend_number_of(d->backend);
  // Such a device still counts in kelvano_device_count and can still be picked by a model load.
  // Only kelvano_device_get hides it.
  d->get_returns_null = j.value("get_null", false);
  d->info_status = int32_of(j, "info_status", 0);
  d->index = index;
  return d;
}

// Compares addresses and does not dereference the given pointer, so an arbitrary handle can be
// recorded. A device from before a later start-up is no longer in the current list and therefore
// also appears as "foreign".
Json device_ref(const kelvano_device* d) {
  if (d == nullptr) return nullptr;
  auto& e = engine();
  std::lock_guard lock(e.mu);
  for (const auto& dev : e.devices)
    if (dev.get() == d) return dev->index;
  return "foreign";
}

Json text_ref(const char* s) { return s ? Json(s) : Json(nullptr); }

// Runs before the parameters are validated, so it accepts a null block. A null vocabulary with a
// positive count gives an empty array, and n_vocabulary is written beside it so that the mismatch
// remains visible in the record.
Json run_params_json(const kelvano_run_params* p) {
  if (p == nullptr) return nullptr;
  Json vocab = Json::array();
  for (std::int32_t i = 0; p->vocabulary != nullptr && i < p->n_vocabulary; ++i)
    vocab.push_back(text_ref(p->vocabulary[i]));
  Json ext = nullptr;
  // The type in the header decides the cast to the larger block. An extension of any other type is
  // recorded by its number alone, because its layout is not known here.
  if (p->ext != nullptr && p->ext->ext_type == KELVANO_EXT_WHISPER_RUN) {
    const auto* w = reinterpret_cast<const kelvano_whisper_run_ext*>(p->ext);
    ext = {{"type", "whisper"},
           {"initial_prompt", text_ref(w->initial_prompt)},
           {"condition_on_prev_tokens", w->condition_on_prev_tokens},
           {"temperature", w->temperature},
           {"temperature_inc", w->temperature_inc},
           {"compression_ratio_thold", w->compression_ratio_thold},
           {"logprob_thold", w->logprob_thold},
           {"no_speech_thold", w->no_speech_thold},
           {"max_prev_context_tokens", w->max_prev_context_tokens},
           {"seed", w->seed},
           {"max_initial_timestamp", w->max_initial_timestamp}};
  } else if (p->ext != nullptr) {
    ext = {{"type", p->ext->ext_type}};
  }
  return {{"task", p->task},
          {"timestamps", p->timestamps},
          {"pnc", p->pnc},
          {"itn", p->itn},
          {"diarize", p->diarize},
          {"keep_special_tags", p->keep_special_tags},
          {"spec_k_drafts", p->spec_k_drafts},
          {"language", text_ref(p->language)},
          {"target_language", text_ref(p->target_language)},
          {"vocabulary", vocab},
          {"n_vocabulary", p->n_vocabulary},
          {"prompt", text_ref(p->prompt)},
          {"prefix", text_ref(p->prefix)},
          {"ext", ext}};
}

// Records stream extensions in the same way: the header type selects the struct to read. A new
// extension needs its own case, or the record shows its type number without the fields.
Json stream_ext_json(const kelvano_ext_header* h) {
  if (h == nullptr) return nullptr;
  switch (h->ext_type) {
    case KELVANO_EXT_PARAKEET_STREAM: {
      const auto* e = reinterpret_cast<const kelvano_parakeet_stream_ext*>(h);
      return {{"type", "parakeet_stream"}, {"att_context_right", e->att_context_right}};
    }
    case KELVANO_EXT_PARAKEET_BUFFERED_STREAM: {
      const auto* e = reinterpret_cast<const kelvano_parakeet_buffered_stream_ext*>(h);
      return {{"type", "parakeet_buffered_stream"},
              {"left_ms", e->left_ms},
              {"chunk_ms", e->chunk_ms},
              {"right_ms", e->right_ms}};
    }
    case KELVANO_EXT_MOONSHINE_STREAMING_STREAM: {
      const auto* e = reinterpret_cast<const kelvano_moonshine_streaming_stream_ext*>(h);
      return {{"type", "moonshine_streaming_stream"},
              {"min_decode_interval_ms", e->min_decode_interval_ms}};
    }
    case KELVANO_EXT_VOXTRAL_REALTIME_STREAM: {
      const auto* e = reinterpret_cast<const kelvano_voxtral_realtime_stream_ext*>(h);
      return {{"type", "voxtral_realtime_stream"},
              {"num_delay_tokens", e->num_delay_tokens},
              {"min_decode_interval_ms", e->min_decode_interval_ms}};
    }
    default: return {{"type", h->ext_type}};
  }
}

// Replaces the whole result with the scripted one, which invalidates text pointers taken from the
// previous result. Index fields such as first_word and n_words are copied as written and not
// compared with the lists, so a test can describe records that do not fit together.
void scripted_result(ResultData& r, const Json& j) {
  r = ResultData{};
  const auto text = scenario_text(j.value("text", Json("")));
  const auto raw_text = scenario_text(j.value("raw_text", Json("")));
  r.text = text.value_or("");
  r.raw_text = raw_text.value_or("");
  // The stored string is empty for both a scripted null and a scripted empty text. These flags
  // keep the two apart, so that kelvano_full_text and kelvano_raw_text can return NULL for the
  // first.
  r.null_text = !text;
  r.null_raw_text = !raw_text;
  r.language = j.contains("language") ? scenario_text(j["language"]) : std::nullopt;
  r.timestamp_kind = int32_of(j, "timestamp_kind", KELVANO_TIMESTAMPS_SEGMENT);
  // Three cases: a record without "text" gets an empty string, a null gives a null pointer, and
  // any other text is kept by the result so that the record can point to it.
  auto text_of = [&](const Json& e) -> const char* {
    if (!e.contains("text")) return r.keep("");
    auto t = scenario_text(e["text"]);
    return t ? r.keep(*t) : nullptr;
  };
  // Goes through scenario_float and not a plain number read, because the scenario may write floats
  // as "nan" or "inf".
  auto float_of = [](const Json& e, const char* key, float fallback) {
    return e.contains(key) ? scenario_float(e[key]) : fallback;
  };
  for (const auto& e : j.value("segments", Json::array())) {
    // The init stamps struct_size. get_element later copies the complete record over the caller's
    // block, size included, so a record without the stamp would spoil that block for its next use.
    kelvano_segment s;
    kelvano_segment_init(&s);
    s.t0_ms = int_of(e, "t0_ms", 0);
    s.t1_ms = int_of(e, "t1_ms", 0);
    s.first_word = int32_of(e, "first_word", 0);
    s.n_words = int32_of(e, "n_words", 0);
    s.first_token = int32_of(e, "first_token", 0);
    s.n_tokens = int32_of(e, "n_tokens", 0);
    s.text = text_of(e);
    s.speaker_id = int32_of(e, "speaker_id", 0);
    r.segments.push_back(s);
  }
  for (const auto& e : j.value("speaker_segments", Json::array())) {
    kelvano_speaker_segment s;
    kelvano_speaker_segment_init(&s);
    s.t0_ms = int_of(e, "t0_ms", 0);
    s.t1_ms = int_of(e, "t1_ms", 0);
    s.speaker_id = int32_of(e, "speaker_id", 0);
    s.p = float_of(e, "p", 0);
    r.speaker_segments.push_back(s);
  }
  for (const auto& e : j.value("words", Json::array())) {
    kelvano_word w;
    kelvano_word_init(&w);
    w.t0_ms = int_of(e, "t0_ms", 0);
    w.t1_ms = int_of(e, "t1_ms", 0);
    w.seg_index = int32_of(e, "seg_index", 0);
    w.first_token = int32_of(e, "first_token", 0);
    w.n_tokens = int32_of(e, "n_tokens", 0);
    w.text = text_of(e);
    r.words.push_back(w);
  }
  for (const auto& e : j.value("tokens", Json::array())) {
    kelvano_token t;
    kelvano_token_init(&t);
    t.id = int32_of(e, "id", 0);
    t.p = float_of(e, "p", 0);
    t.t0_ms = int_of(e, "t0_ms", 0);
    t.t1_ms = int_of(e, "t1_ms", 0);
    t.seg_index = int32_of(e, "seg_index", 0);
    t.word_index = int32_of(e, "word_index", 0);
    t.text = text_of(e);
    r.tokens.push_back(t);
  }
  // Needed even when no timings are scripted: kelvano_get_timings copies this block as a whole, so
  // its struct_size must be right and its numbers must be zero.
  kelvano_timings_init(&r.timings);
  if (j.contains("timings")) {
    const auto& t = j["timings"];
    r.timings.load_ms = float_of(t, "load_ms", 0);
    r.timings.mel_ms = float_of(t, "mel_ms", 0);
    r.timings.encode_ms = float_of(t, "encode_ms", 0);
    r.timings.decode_ms = float_of(t, "decode_ms", 0);
  }
}

// Writes all eight fields. A member missing from the script becomes 0 or false and does not keep
// the value the caller's block had before.
void scripted_update(kelvano_stream_update* u, const Json& j) {
  u->result_changed = static_cast<std::uint8_t>(j.value("result_changed", false));
  u->is_final = static_cast<std::uint8_t>(j.value("is_final", false));
  u->revision = int32_of(j, "revision", 0);
  u->input_received_ms = int_of(j, "input_received_ms", 0);
  u->audio_committed_ms = int_of(j, "audio_committed_ms", 0);
  u->buffered_ms = int_of(j, "buffered_ms", 0);
  u->committed_changed = static_cast<std::uint8_t>(j.value("committed_changed", false));
  u->tentative_changed = static_cast<std::uint8_t>(j.value("tentative_changed", false));
}

// Replaces all three texts together, and one left out becomes empty. The full text is taken as
// scripted and not joined from the other two, so a test can make them disagree.
void scripted_texts(StreamData& s, const Json& j) {
  const auto full = scenario_text(j.value("full", Json("")));
  const auto committed = scenario_text(j.value("committed", Json("")));
  const auto tentative = scenario_text(j.value("tentative", Json("")));
  s.full = full.value_or("");
  s.committed = committed.value_or("");
  s.tentative = tentative.value_or("");
  s.null_full = !full;
  s.null_committed = !committed;
  s.null_tentative = !tentative;
}

// One scripted step of a stream (a feed or the finalize): its status, update and texts.
std::int32_t apply_stream_step(const Json& step, kelvano_stream_update* u, StreamData& s) {
  // A scripted failure leaves before the update and the texts are touched, so the stream still
  // shows the texts of its last good step.
  if (auto st = scripted_failure(&step, "status")) return st;
  if (step.contains("update")) scripted_update(u, step["update"]);
  // A step without "text" leaves the stream's texts as they were, and a step without "update"
  // likewise leaves the caller's update block alone.
  if (step.contains("text")) scripted_texts(s, step["text"]);
  return KELVANO_OK;
}

// Overrides what the model file said, one member at a time. A missing member keeps the value from
// the file, and an explicit null for backend, arch or variant clears it.
void apply_model_script(kelvano_model& m, const Json& j) {
  auto& e = engine();
  if (j.contains("device")) {
    const auto& d = j["device"];
    if (d.is_null()) {
      m.device = nullptr;
    } else if (d.is_string() && d.get<std::string>() == "info_fails") {
      m.device_info_fails = true;
    } else if (d.is_number_integer()) {
      std::lock_guard lock(e.mu);
      const auto i = d.get<std::size_t>();
      // An index past the end of the device list gives a model without a device. The lock is held
      // because another start-up could replace the list during the lookup.
      m.device = i < e.devices.size() ? e.devices[i].get() : nullptr;
    }
  }
  if (j.contains("backend")) m.backend = scenario_text(j["backend"]);
  if (j.contains("arch")) m.arch = scenario_text(j["arch"]);
  if (j.contains("variant")) m.variant = scenario_text(j["variant"]);
  if (j.contains("supports")) {
    // The scripted set replaces the one from the file instead of adding to it. With {"0": true,
    // "2": false} the model supports feature 0 and nothing else.
    m.features.clear();
    for (auto& [k, v] : j["supports"].items())
      if (v.is_boolean() && v.get<bool>()) m.features.push_back(std::atoi(k.c_str()));
  }
}
#endif

bool has_feature(const kelvano_model& m, std::int32_t f) {
  return std::find(m.features.begin(), m.features.end(), f) != m.features.end();
}

// The position in the array is the feature number, so the order must follow the KELVANO_FEATURE
// constants. An unknown name gives -1, and the loader skips it without failing the load.
std::int32_t feature_of(const std::string& name) {
  static constexpr const char* kNames[] = {"initial_prompt", "prompt", "long_form", "prefix",
                                           "diarize",        "pnc",    "itn",       "vocabulary"};
  for (std::int32_t i = 0; i < 8; ++i)
    if (name == kNames[i]) return i;
  return -1;
}

// The pointers refer to the characters of the strings in caps. Any later change to those lists
// would leave them dangling, so this has to run after the last change, as the loader does.
void set_capability_pointers(kelvano_model& m) {
  m.language_ptrs.clear();
  m.target_ptrs.clear();
  for (const auto& l : m.caps.languages) m.language_ptrs.push_back(l.c_str());
  for (const auto& l : m.caps.translate_targets) m.target_ptrs.push_back(l.c_str());
}

// A scripted compute_ms takes precedence over the model's own. It has to be a non-negative
// integer; any other value is ignored and the model's number applies.
std::uint32_t compute_ms_of(const kelvano_model& m) {
#ifdef KELVANO_SCRIPTED
  if (const Json* c = scenario_get("compute_ms"); c != nullptr && c->is_number_unsigned())
    return c->get<std::uint32_t>();
#endif
  return m.compute_ms;
}

// The fixed engine cost: the call returns no earlier than `compute_ms` after it began.
void pay_compute_time(const kelvano_model& m, Clock::time_point began) {
  const auto ms = compute_ms_of(m);
  // The deadline counts from the start of the call, so real work is part of the cost: with 100 ms
  // to pay and 30 ms already spent, the sleep lasts about 70 ms. If the work took longer than the
  // cost there is no wait, and paying twice from the same start adds nothing.
  if (ms > 0) std::this_thread::sleep_until(began + std::chrono::milliseconds(ms));
}

// Joins the words from `from` up to but not including `to`, so the same split index can end the
// committed text and begin the tentative one without repeating or losing a word.
std::string join_words(const std::vector<const Burst*>& words, std::size_t from, std::size_t to) {
  std::string out;
  for (std::size_t i = from; i < to; ++i) {
    if (!out.empty()) out.push_back(' ');
    out += words[i]->bytes;
  }
  return out;
}

// The longest prefix of `s` that ends on a whole UTF-8 character.
std::string whole_characters(std::string s) {
  std::size_t i = s.size();
  std::size_t back = 0;
  // Steps back over trailing continuation bytes to find the byte that starts the last character.
  // The limit of 4 bounds the walk on invalid input.
  while (i > 0 && back < 4 && (static_cast<unsigned char>(s[i - 1]) & 0xc0) == 0x80) {
    --i;
    ++back;
  }
  if (i == 0) return s;
  const auto lead = static_cast<unsigned char>(s[i - 1]);
  // The lead byte tells how many continuation bytes must follow. For "a" e2 82 the lead e2 needs 2
  // but only 1 was found, so the text is cut to "a"; with e2 82 ac both are there and nothing is
  // removed. Only a cut-off last character goes, and invalid bytes elsewhere stay.
  const std::size_t need = lead >= 0xf0 ? 3 : lead >= 0xe0 ? 2 : lead >= 0xc0 ? 1 : 0;
  if (need > back) s.resize(i - 1);
  return s;
}

// A pause of at least this length before a word begins a new segment. The pause is compared in
// whole milliseconds, so at 16000 Hz 5600 samples split while 5599 samples, which round down to
// 349 ms, do not.
constexpr std::int64_t kSentenceGapMs = 350;

// Turns bursts into the result read by the getters, for batch runs and finalized streams alike.
// Each burst that is not a mark becomes one word and one token, so both lists have the same length
// and a token's id, its index and its word index are equal.
void build_result(ResultData& r, const std::vector<Burst>& bursts, const RunSettings& run,
                  const kelvano_model& m, float encode_ms) {
  r = ResultData{};
  const int rate = m.caps.native_sample_rate;
  // The first mark with any bytes names the language. Only when none is heard does the language
  // from the run settings apply, so audio wins over the request; with neither, the language stays
  // unset.
  for (const auto& b : bursts) {
    if (b.is_mark && !r.language && !b.bytes.empty()) r.language = b.bytes;
  }
  if (!r.language && run.language) r.language = run.language;
  // An explicit kind is passed through, since check_run_params has already refused one above the
  // model's limit. The records below carry their times whatever kind is reported.
  r.timestamp_kind =
      run.timestamps == KELVANO_TIMESTAMPS_AUTO ? m.caps.max_timestamp_kind : run.timestamps;

  // A mark produces no word, but it ends the running segment: two words with a mark between them
  // land in separate segments even if the pause is far below the limit.
  bool after_mark = true;
  for (const auto& b : bursts) {
    if (b.is_mark) {
      after_mark = true;
      continue;
    }
    const bool new_segment =
        r.segments.empty() || after_mark || ms_of(b.gap_before, rate) >= kSentenceGapMs;
    after_mark = false;
    if (new_segment) {
      kelvano_segment s;
      kelvano_segment_init(&s);
      // Start indexes are taken before the word and token are appended, so they name the entries
      // about to be added. The end time and the counts are filled in as words arrive.
      s.t0_ms = ms_of(b.begin, rate);
      s.first_word = static_cast<std::int32_t>(r.words.size());
      s.first_token = static_cast<std::int32_t>(r.tokens.size());
      r.segments.push_back(s);
    }
    auto& seg = r.segments.back();
    const auto seg_index = static_cast<std::int32_t>(r.segments.size() - 1);
    // The word and its token share this one kept string, so both pointers end their validity
    // together with the result.
    const char* text = r.keep(b.bytes);
    kelvano_word w;
    kelvano_word_init(&w);
    w.t0_ms = ms_of(b.begin, rate);
    w.t1_ms = ms_of(b.end, rate);
    w.seg_index = seg_index;
    w.first_token = static_cast<std::int32_t>(r.tokens.size());
    w.n_tokens = 1;
    w.text = text;
    kelvano_token t;
    kelvano_token_init(&t);
    t.id = static_cast<std::int32_t>(r.tokens.size());
    t.p = b.confidence;
    t.t0_ms = w.t0_ms;
    t.t1_ms = w.t1_ms;
    t.seg_index = seg_index;
    t.word_index = static_cast<std::int32_t>(r.words.size());
    t.text = text;
    r.words.push_back(w);
    r.tokens.push_back(t);
    // The segment's end moves along with each word: with words at 0-400 ms and 500-900 ms it is
    // first 400 and then 900.
    seg.t1_ms = w.t1_ms;
    seg.n_words += 1;
    seg.n_tokens += 1;
    if (!r.text.empty()) r.text.push_back(' ');
    r.text += b.bytes;
  }
  // Segment texts need a second pass because a segment's word count is not final until all bursts
  // are read. A segment with first_word 2 and n_words 3 joins words 2, 3 and 4.
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    auto& s = r.segments[i];
    std::string text;
    for (std::int32_t k = 0; k < s.n_words; ++k) {
      if (k > 0) text.push_back(' ');
      text += r.words[static_cast<std::size_t>(s.first_word + k)].text;
    }
    s.text = r.keep(std::move(text));
    // Diarization gives one speaker segment per text segment. The speaker id stays 0 from the
    // init, so the whole audio belongs to a single speaker.
    if (run.diarize == KELVANO_SWITCH_ON) {
      kelvano_speaker_segment sp;
      kelvano_speaker_segment_init(&sp);
      sp.t0_ms = s.t0_ms;
      sp.t1_ms = s.t1_ms;
      sp.p = 1.0f;
      r.speaker_segments.push_back(sp);
    }
  }
  r.raw_text = r.text;
  kelvano_timings_init(&r.timings);
  r.timings.load_ms = m.load_ms;
  r.timings.encode_ms = encode_ms;
}

// Keeps the settings that a stream needs again at its finalize, long after the caller's parameter
// block may be gone. Null and an empty language both count as no language given.
RunSettings settings_of(const kelvano_run_params* p) {
  RunSettings s;
  s.task = p->task;
  s.timestamps = p->timestamps;
  s.diarize = p->diarize;
  if (p->language != nullptr && *p->language != '\0') s.language = p->language;
  return s;
}

// Shared by batch runs and stream starts. The order decides which error is reported when several
// apply: the size comes first, since no other field means anything in a block of the wrong layout,
// then plain ranges, then what the model can do.
std::int32_t check_run_params(const kelvano_run_params* p, const kelvano_model& m) {
  if (p->struct_size != sizeof(*p)) return KELVANO_ERR_BAD_STRUCT_SIZE;
  if (p->ext != nullptr && p->ext->ext_type == KELVANO_EXT_WHISPER_RUN &&
      p->ext->struct_size != sizeof(kelvano_whisper_run_ext))
    return KELVANO_ERR_BAD_STRUCT_SIZE;
  if (p->task < 0 || p->task > 2 || p->timestamps < 0 || p->timestamps > 4 || p->n_vocabulary < 0 ||
      (p->n_vocabulary > 0 && p->vocabulary == nullptr))
    return KELVANO_ERR_INVALID_ARGUMENT;
  // Instruct tasks are refused for every model, while translation depends on the capability read
  // from the file.
  if (p->task == KELVANO_TASK_INSTRUCT || (p->task == KELVANO_TASK_TRANSLATE && !m.caps.translate))
    return KELVANO_ERR_UNSUPPORTED_TASK;
  const auto& langs = m.caps.languages;
  // A model that lists no languages accepts any code, because there is nothing to compare with. An
  // empty text passes as "not specified", matching settings_of.
  if (p->language != nullptr && *p->language != '\0' && !langs.empty() &&
      std::find(langs.begin(), langs.end(), p->language) == langs.end())
    return KELVANO_ERR_UNSUPPORTED_LANGUAGE;
  // The comparison relies on the kinds being numbered in rising order of detail: a model with
  // limit 2 accepts 1 and 2 and refuses 3. Auto is exempt because build_result resolves it to the
  // limit itself.
  if (p->timestamps != KELVANO_TIMESTAMPS_AUTO && p->timestamps > m.caps.max_timestamp_kind)
    return KELVANO_ERR_UNSUPPORTED_TIMESTAMPS;
  return KELVANO_OK;
}

// A limit of 0 means unlimited. Audio exactly at the limit passes: for 30000 ms at 16000 Hz,
// 480000 samples are accepted, and since times round down, the first refused count is 480016.
bool too_long(const kelvano_model& m, std::int64_t samples) {
  return m.caps.max_audio_ms > 0 && ms_of(samples, m.caps.native_sample_rate) > m.caps.max_audio_ms;
}

// The batch path feeds everything in one push. The finish afterwards closes a burst that still
// runs when the audio stops, without which the last word could be missing.
std::vector<Burst> bursts_of(const kelvano_model& m, const float* samples, std::int32_t n_samples) {
  BurstTracker tracker(m.caps.native_sample_rate);
  std::vector<Burst> bursts;
  tracker.push(samples, static_cast<std::size_t>(n_samples), bursts);
  tracker.finish(bursts);
  return bursts;
}

// Texts of a stream after a feed: which closed words are committed follows the policy.
void update_stream_texts(StreamData& s, std::string open_bytes, bool final) {
  // These pointers refer into s.bursts, so that list must not change before the texts are joined.
  // The two local lists stay parallel, which needs closed_at_feed to be as long as bursts.
  std::vector<const Burst*> words;
  std::vector<std::int64_t> closed_at;
  for (std::size_t i = 0; i < s.bursts.size(); ++i) {
    if (s.bursts[i].is_mark) continue;
    words.push_back(&s.bursts[i]);
    closed_at.push_back(s.closed_at_feed[i]);
  }
  // Everything is committed unless a policy holds words back. This default covers the automatic
  // policy and the final update, where no word may stay tentative.
  std::size_t commit = words.size();
  if (!final && s.commit_policy == KELVANO_COMMIT_ON_FINALIZE) {
    commit = 0;
  } else if (!final && s.commit_policy == KELVANO_COMMIT_STABLE_PREFIX) {
    // An agreement of 0 stands for 2. A word closed in the first feed is stored with 0; after that
    // feed the count is 1 and the word is tentative, after the second it is 2 and the word is
    // committed. The loop stops at the first word that is too young, so the committed words form
    // an unbroken prefix.
    const std::int64_t need = s.agreement_n == 0 ? 2 : s.agreement_n;
    commit = 0;
    while (commit < words.size() && s.feeds - closed_at[commit] >= need) ++commit;
  }
  s.committed = join_words(words, 0, commit);
  s.tentative = join_words(words, commit, words.size());
  // The burst still being heard may stop in the middle of a character, and callers expect valid
  // text, so the incomplete tail is held back until more audio arrives.
  open_bytes = whole_characters(std::move(open_bytes));
  if (!final && !open_bytes.empty()) {
    if (!s.tentative.empty()) s.tentative.push_back(' ');
    s.tentative += open_bytes;
  }
  s.full = s.committed;
  if (!s.full.empty() && !s.tentative.empty()) s.full.push_back(' ');
  s.full += s.tentative;
  // With nothing committed the old position stays. fill_update turns it into audio_committed_ms,
  // which is therefore the end of the last committed word and not the amount of audio processed.
  if (commit > 0) s.committed_end = words[commit - 1]->end;
}

// A feed or the finalize: it reports into the caller's update, on a stream still open.
std::int32_t check_stream_step(const kelvano_session* session,
                               const kelvano_stream_update* update) {
  if (auto st = check_query(session, update); st != KELVANO_OK) return st;
  const auto state = session->stream_state;
  // An ended stream is accepted as well, because a stream stopped by the input limit still has to
  // be finalized. An idle or finalized one is refused.
  return state == KELVANO_STREAM_ACTIVE || state == KELVANO_STREAM_ENDED
             ? KELVANO_OK
             : KELVANO_ERR_INVALID_STATE;
}

// The stream hears no more: the open burst closes and every word is committed.
void close_stream(StreamData& s) {
  s.tracker->finish(s.bursts);
  // finish may have appended a last burst without a feed number. Padding restores the equal length
  // that update_stream_texts depends on when it reads both lists by the same index.
  s.closed_at_feed.resize(s.bursts.size(), s.feeds);
  update_stream_texts(s, {}, true);
}

// The caller copies the two texts before the step and passes them in, since change is judged by
// comparing text. When a word moves from tentative to committed, both flags are set even though
// the full text reads the same.
void fill_update(kelvano_stream_update* u, StreamData& s, const std::string& old_committed,
                 const std::string& old_tentative, bool final, int rate) {
  u->committed_changed = s.committed != old_committed;
  u->tentative_changed = s.tentative != old_tentative;
  u->result_changed = u->committed_changed || u->tentative_changed;
  u->is_final = final;
  // The revision counts visible changes and not feeds: three feeds of silence leave it where it
  // was.
  if (u->result_changed) ++s.revision;
  u->revision = s.revision;
  u->input_received_ms = ms_of(s.tracker ? s.tracker->received() : 0, rate);
  u->audio_committed_ms = ms_of(s.committed_end, rate);
  // The part of the input that lies after the last committed word: with 3000 ms received and a
  // word ending at 2200 ms, 800 ms are buffered. The lower bound keeps the value from going
  // negative.
  u->buffered_ms = std::max<std::int64_t>(0, u->input_received_ms - u->audio_committed_ms);
}

const char* kLanguageNames[][2] = {{"en", "English"}, {"de", "German"},  {"fr", "French"},
                                   {"es", "Spanish"}, {"it", "Italian"}, {"pt", "Portuguese"},
                                   {"nl", "Dutch"},   {"ru", "Russian"}, {"ja", "Japanese"},
                                   {"zh", "Chinese"}, {"ko", "Korean"},  {"uk", "Ukrainian"}};

// Returns a string literal, so the pointer needs no keeping. A label outside the table gives null,
// and the candidate is then reported without a name.
const char* language_name(const std::string& label) {
  for (const auto& [code, name] : kLanguageNames)
    if (label == code) return name;
  return nullptr;
}

}  // namespace

// Copies the callback and its user pointer under the lock and calls after releasing it, so a
// callback may itself use functions that lock the engine, such as kelvano_log_set. The price is
// that a callback being replaced on another thread can still receive a message already under way.
void emit_log(std::uint32_t level, const char* text) {
  kelvano_log_callback cb = nullptr;
  void* user = nullptr;
  {
    auto& e = engine();
    std::lock_guard lock(e.mu);
    cb = e.log_cb;
    user = e.log_user;
  }
  if (cb != nullptr) cb(level, text, user);
}

}  // namespace kelvano_impl

using namespace kelvano_impl;

// Shared by the indexed getters. The copied record still points to texts owned by the session, so
// those pointers end with the next result or with the session. It stands outside the extern "C"
// block because a template must have C++ linkage.
template <class T>
static std::int32_t get_element(int32_t i, T* out, const std::vector<T>& list) {
  if (out == nullptr || i < 0 || static_cast<std::size_t>(i) >= list.size())
    return KELVANO_ERR_INVALID_ARGUMENT;
  KV_CHECK_SIZE(out);
  *out = list[static_cast<std::size_t>(i)];
  return KELVANO_OK;
}

extern "C" {

/* ---- Library, logging, back ends ---- */

const char* kelvano_version(void) {
  KV_RECORD("kelvano_version");
#ifdef KELVANO_SCRIPTED
  // A scripted version may be null, which is returned as NULL. Any other text is kept for the
  // whole process, because the local string would be gone when the caller reads it.
  if (const Json* v = scenario_get("version")) {
    auto text = scenario_text(*v);
    return text ? keep_text(*text) : nullptr;
  }
#endif
  return KELVANO_VERSION_STRING;
}

const char* kelvano_status_string(int32_t status) {
  KV_RECORD("kelvano_status_string", {"status", status});
#ifdef KELVANO_SCRIPTED
  // Looked up by the decimal form of the status and before the range check, so a scenario can also
  // name codes that the engine does not have.
  if (const Json* table = scenario_get("status_strings");
      table != nullptr && table->contains(std::to_string(status))) {
    auto text = scenario_text((*table)[std::to_string(status)]);
    return text ? keep_text(*text) : nullptr;
  }
#endif
  if (status < 0 || status > KELVANO_ERR_UNSUPPORTED_ROLE) return nullptr;
  return kStatusNames[status];
}

// Both values change under one lock, so emit_log cannot pair a new callback with an old user
// pointer. A null callback turns logging off.
void kelvano_log_set(kelvano_log_callback cb, void* user_data) {
  KV_RECORD("kelvano_log_set", {"callback", cb != nullptr}, {"user_data", user_data != nullptr});
  auto& e = engine();
  std::lock_guard lock(e.mu);
  e.log_cb = cb;
  e.log_user = user_data;
}

// The new list is built without the lock and swapped in under it, so other threads see either the
// old devices or the new ones. A failure returns before the swap and leaves an earlier start-up in
// force.
static int32_t init_backends(uint32_t allowed) {
  auto& e = engine();
  std::vector<std::unique_ptr<kelvano_device>> devices;
#ifdef KELVANO_SCRIPTED
  // A scripted list is registered as it stands, without applying the allowed mask. An empty list
  // also counts: start-up then succeeds with no devices, and a later model load reports a back end
  // error.
  if (const Json* list = scenario_get("devices"); list != nullptr && list->is_array()) {
    int index = 0;
    for (const auto& d : *list) devices.push_back(scripted_device(d, index++));
  } else
#endif
  {
    // The CPU is the one device registered without a script, so a mask that lacks its bit leaves
    // nothing to run on.
    if ((allowed & KELVANO_BACKEND_BIT_CPU) == 0) {
      char text[96];
      std::snprintf(text, sizeof text, "kelvano: no allowed back end is available (allowed 0x%x)\n",
                    allowed);
      log_line(KELVANO_LOG_ERROR, text);
      return KELVANO_ERR_BACKEND;
    }
    devices.push_back(cpu_device());
  }
  // Declared outside the block so that the count can be logged after the lock is released. Logging
  // takes the same mutex and would deadlock inside the block.
  std::size_t n = 0;
  {
    std::lock_guard lock(e.mu);
    // Handles stay valid for the process: models may still point at the old ones.
    for (auto& d : e.devices) e.retired.push_back(std::move(d));
    e.devices = std::move(devices);
    e.initialised = true;
    e.allowed = allowed;
    n = e.devices.size();
  }
  log_line(KELVANO_LOG_INFO, "kelvano: registered " + std::to_string(n) + " device(s)\n");
  return KELVANO_OK;
}

int32_t kelvano_init_backends_default(void) {
  KV_RECORD("kelvano_init_backends_default");
#ifdef KELVANO_SCRIPTED
  if (auto s = scripted_failure(scenario_get("init_backends"), "default")) return s;
#endif
  {
    auto& e = engine();
    std::lock_guard lock(e.mu);
    // A repeated default start-up does nothing, so devices and mask stay as they are.
    // kelvano_init_backends_ex has no such test and registers a fresh list each time. The lock
    // ends with this block because init_backends takes it again.
    if (e.initialised) return KELVANO_OK;
  }
  return init_backends(KELVANO_BACKEND_BITS_ALL);
}

void kelvano_backend_init_params_init(kelvano_backend_init_params* p) {
  KV_RECORD("kelvano_backend_init_params_init");
  if (!reset_block(p)) return;
  p->module_dir = nullptr;
  p->allowed_backends = KELVANO_BACKEND_BITS_ALL;
}

int32_t kelvano_init_backends_ex(const kelvano_backend_init_params* p) {
  KV_RECORD("kelvano_init_backends_ex", {"module_dir", p ? text_ref(p->module_dir) : Json(nullptr)},
            {"allowed_backends", p ? p->allowed_backends : 0u});
  if (p == nullptr) return KELVANO_ERR_INVALID_ARGUMENT;
  KV_CHECK_SIZE(p);
#ifdef KELVANO_SCRIPTED
  if (auto s = scripted_failure(scenario_get("init_backends"), "ex")) return s;
#endif
  return init_backends(p->allowed_backends);
}

uint32_t kelvano_allowed_backends(void) {
  KV_RECORD("kelvano_allowed_backends");
  auto& e = engine();
  std::lock_guard lock(e.mu);
  return e.initialised ? e.allowed : 0;
}

/* ---- Devices ---- */

int32_t kelvano_device_count(void) {
  KV_RECORD("kelvano_device_count");
  auto& e = engine();
  std::lock_guard lock(e.mu);
  return e.initialised ? static_cast<int32_t>(e.devices.size()) : 0;
}

// The handle remains usable after another start-up, since replaced devices are retired and not
// freed. Before any start-up every index gives null.
kelvano_device* kelvano_device_get(int32_t index) {
  KV_RECORD("kelvano_device_get", {"index", index});
  auto& e = engine();
  std::lock_guard lock(e.mu);
  if (!e.initialised || index < 0 || static_cast<std::size_t>(index) >= e.devices.size())
    return nullptr;
  auto* d = e.devices[static_cast<std::size_t>(index)].get();
  return d->get_returns_null ? nullptr : d;
}

void kelvano_device_info_init(kelvano_device_info* info) {
  KV_RECORD("kelvano_device_info_init");
  reset_block(info);
}

int32_t kelvano_device_get_info(const kelvano_device* device, kelvano_device_info* info) {
  KV_RECORD("kelvano_device_get_info", {"device", device_ref(device)});
  if (auto st = check_query(device, info); st != KELVANO_OK) return st;
  if (device->info_status != 0) return device->info_status;
  // The text fields point into the device and are not copies. They last as long as the device
  // itself, which is kept even when it is retired.
  info->name = device->name.c_str();
  info->description = device->description.c_str();
  info->kind = device->kind.c_str();
  info->device_id = device->device_id ? device->device_id->c_str() : nullptr;
  info->device_type = device->device_type;
  info->memory_total = device->memory_total;
  info->memory_free = device->memory_free;
  return KELVANO_OK;
}

/* ---- Models ---- */

void kelvano_model_load_params_init(kelvano_model_load_params* p) {
  KV_RECORD("kelvano_model_load_params_init");
  if (!reset_block(p)) return;
  p->backend = KELVANO_BACKEND_AUTO;
}

// Validates the arguments, picks a device, reads the file and then builds the model from its
// metadata. The model is held by a unique_ptr until the end, so any early return frees it and the
// caller's handle stays null.
int32_t kelvano_model_load_file(const char* path, const kelvano_model_load_params* p,
                                kelvano_model** out_model) {
  const auto began = Clock::now();
  KV_RECORD("kelvano_model_load_file", {"path", text_ref(path)}, {"backend", p ? p->backend : -1},
            {"device", p ? device_ref(p->device) : Json(nullptr)}, {"flags", p ? p->flags : 0});
  if (out_model != nullptr) *out_model = nullptr;
  if (path == nullptr || p == nullptr || out_model == nullptr) return KELVANO_ERR_INVALID_ARGUMENT;
  KV_CHECK_SIZE(p);
  // Treats the back end numbers as one range from auto to ROCm. A back end numbered outside it
  // would be refused until this bound is moved.
  if (p->backend < KELVANO_BACKEND_AUTO || p->backend > KELVANO_BACKEND_ROCM)
    return KELVANO_ERR_INVALID_ARGUMENT;
#ifdef KELVANO_SCRIPTED
  if (const Json* load = scenario_get("load"); load != nullptr) {
    // An entry for the exact path decides alone. Even a 0 there keeps "*" from being consulted, so
    // one file can be let through while the others fail.
    if (auto s = status_of(load, path)) {
      if (*s != 0) return *s;
    } else if (auto any = status_of(load, "*"); any && *any != 0) {
      return *any;
    }
  }
#endif
  // Pick the device: the one asked for, or the first of the asked back end (a GPU first).
  kelvano_device* device = nullptr;
  {
    auto& e = engine();
    std::lock_guard lock(e.mu);
    // Back ends have to be initialised before the first load; there is no start-up on demand here.
    if (!e.initialised || e.devices.empty()) return KELVANO_ERR_BACKEND;
    auto serves = [&](const kelvano_device& d) {
      return p->backend == KELVANO_BACKEND_AUTO || d.backend_number == p->backend;
    };
    if (p->device != nullptr) {
      // The requested handle is searched by address in the current list, so a foreign or retired
      // device is refused without being dereferenced. If a back end is named as well, the device
      // has to belong to it.
      for (auto& d : e.devices)
        if (d.get() == p->device) device = d.get();
      if (device == nullptr) return KELVANO_ERR_INVALID_ARGUMENT;
      if (!serves(*device)) return KELVANO_ERR_BACKEND;
    } else {
      // The first pass passes over CPU and accelerator devices, and the second takes any device
      // left that serves the back end. With a CPU listed before a GPU, auto picks the GPU; with
      // the CPU alone, auto picks the CPU.
      for (auto& d : e.devices)
        if (device == nullptr && serves(*d) && d->device_type != KELVANO_DEVICE_CPU &&
            d->device_type != KELVANO_DEVICE_ACCEL)
          device = d.get();
      for (auto& d : e.devices)
        if (device == nullptr && serves(*d)) device = d.get();
      if (device == nullptr) return KELVANO_ERR_BACKEND;
    }
  }
  GgufInfo info;
  // Read after the lock is released, so a slow file does not block logging or device queries on
  // other threads.
  if (auto s = read_gguf(path, info); s != KELVANO_OK) {
    log_line(KELVANO_LOG_ERROR,
             std::string("kelvano: cannot load model ") + path + ": " + kStatusNames[s] + "\n");
    return s;
  }
  auto m = std::make_unique<kelvano_model>();
  m->path = path;
  m->arch = meta_string(info, "general.architecture");
  // Must come before the next lines: value_or evaluates its argument even when it is not needed,
  // so *m->arch would be read from an empty optional.
  if (!m->arch || m->arch->empty()) return KELVANO_ERR_MODEL_ARCH;
  m->name = meta_string(info, "general.name").value_or(*m->arch);
  m->variant = meta_string(info, "stt.variant");
  m->family = meta_string(info, "kelvano.family").value_or(*m->arch);
  // A file without a role is taken as a speech recognition model, while an unknown role counts as
  // a corrupt file.
  const auto role = meta_string(info, "kelvano.role").value_or("asr");
  if (role == "asr") {
    m->role = Role::Asr;
  } else if (role == "langid") {
    m->role = Role::LangId;
  } else if (role == "vad") {
    m->role = Role::Vad;
  } else {
    return KELVANO_ERR_MODEL_CORRUPT;
  }
  m->device = device;
  m->backend = device->backend;
  auto& c = m->caps;
  // The rate defaults to 16000 when the file does not give one. Durations, bursts and the input
  // limit are computed from it, and rates under 8000 are refused.
  c.native_sample_rate =
      static_cast<std::int32_t>(meta_integer(info, "kelvano.sample_rate").value_or(16000));
  if (c.native_sample_rate < 8000) return KELVANO_ERR_MODEL_CORRUPT;
  c.languages = meta_strings(info, "general.languages");
  c.streaming = meta_flag(info, "stt.capability.streaming").value_or(false);
  c.translate = meta_flag(info, "stt.capability.translate").value_or(false);
  c.language_detect = meta_flag(info, "stt.capability.lang_detect").value_or(false);
  c.translate_targets = meta_strings(info, "kelvano.translate_targets");
  // A translating model that names no targets gets English, so the capability is not reported with
  // an empty list.
  if (c.translate && c.translate_targets.empty()) c.translate_targets = {"en"};
  // Clamped to the range that check_run_params accepts in a request, so a file value of 9 becomes
  // 4 and a negative one becomes 0.
  c.max_timestamp_kind = static_cast<std::int32_t>(std::clamp<std::int64_t>(
      meta_integer(info, "kelvano.timestamps").value_or(KELVANO_TIMESTAMPS_SEGMENT), 0, 4));
  c.max_audio_ms = meta_integer(info, "kelvano.max_audio_ms").value_or(0);
  // The key's presence decides, not its content: a whisper model with an empty feature list ends
  // up with no features, and the defaults below apply only when the key is missing.
  if (info.metadata.count("kelvano.features") != 0) {
    for (const auto& f : meta_strings(info, "kelvano.features"))
      if (auto n = feature_of(f); n >= 0) m->features.push_back(n);
  } else if (m->family == "whisper") {
    m->features = {KELVANO_FEATURE_INITIAL_PROMPT, KELVANO_FEATURE_PROMPT,
                   KELVANO_FEATURE_LONG_FORM};
  }
  // Negative values are cut to 0 before the unsigned cast, which would otherwise turn them into a
  // wait of many days.
  m->compute_ms = static_cast<std::uint32_t>(
      std::max<std::int64_t>(0, meta_integer(info, "kelvano.compute_ms").value_or(0)));
#ifdef KELVANO_SCRIPTED
  if (const Json* script = scenario_get("model"); script != nullptr && script->is_object())
    apply_model_script(*m, *script);
#endif
  // Runs once the language lists are final. The model already lives at its lasting heap address,
  // so the pointers stay right when ownership passes to the caller.
  set_capability_pointers(*m);
  // Taken near the end so that it covers reading the file. build_result copies it into the timings
  // of every result made with this model.
  m->load_ms = ms_since(began);
  log_line(KELVANO_LOG_INFO,
           "kelvano: loaded model '" + m->name + "' (" + *m->arch + ") on " + device->name + "\n");
  *out_model = m.release();
  return KELVANO_OK;
}

void kelvano_model_free(kelvano_model* model) {
  KV_RECORD("kelvano_model_free", {"model", model != nullptr});
  delete model;
}

kelvano_device* kelvano_model_device(const kelvano_model* model) {
  KV_RECORD("kelvano_model_device");
  if (model == nullptr) return nullptr;
  // Returns one shared device whose information query always fails, for testing a model that has a
  // device nobody can describe.
  if (model->device_info_fails) {
    auto& e = engine();
    std::lock_guard lock(e.mu);
    e.undescribable.info_status = KELVANO_ERR_BACKEND;
    return &e.undescribable;
  }
  return model->device;
}

// Like the arch and variant getters below, it gives NULL both for a null model and for a value
// that is not set. The text belongs to the model and ends with it.
const char* kelvano_model_backend(const kelvano_model* model) {
  KV_RECORD("kelvano_model_backend");
  return model && model->backend ? model->backend->c_str() : nullptr;
}

const char* kelvano_model_arch_string(const kelvano_model* model) {
  KV_RECORD("kelvano_model_arch_string");
  return model && model->arch ? model->arch->c_str() : nullptr;
}

const char* kelvano_model_variant_string(const kelvano_model* model) {
  KV_RECORD("kelvano_model_variant_string");
  return model && model->variant ? model->variant->c_str() : nullptr;
}

void kelvano_capabilities_init(kelvano_capabilities* c) {
  KV_RECORD("kelvano_capabilities_init");
  reset_block(c);
}

int32_t kelvano_model_get_capabilities(const kelvano_model* model, kelvano_capabilities* c) {
  KV_RECORD("kelvano_model_get_capabilities");
  if (auto st = check_query(model, c); st != KELVANO_OK) return st;
  const auto& caps = model->caps;
  c->native_sample_rate = caps.native_sample_rate;
  // An empty list is reported as NULL with a count of 0. The arrays belong to the model, so the
  // caller must not use them after freeing it.
  c->languages = model->language_ptrs.empty() ? nullptr : model->language_ptrs.data();
  c->n_languages = static_cast<int32_t>(model->language_ptrs.size());
  c->translate_target_languages = model->target_ptrs.empty() ? nullptr : model->target_ptrs.data();
  c->n_translate_target_languages = static_cast<int32_t>(model->target_ptrs.size());
  c->max_timestamp_kind = caps.max_timestamp_kind;
  c->supports_language_detect = caps.language_detect;
  c->supports_translate = caps.translate;
  c->supports_streaming = caps.streaming;
  c->supports_spec_decode = caps.spec_decode;
  c->max_audio_ms = caps.max_audio_ms;
#ifdef KELVANO_SCRIPTED
  if (const Json* script = scenario_get("model"); script != nullptr && script->is_object()) {
    // Checked after the block has been filled from the model, so on a scripted failure the
    // caller's block already holds those values.
    if (auto s = scripted_failure(script, "capabilities_status")) return s;
    if (script->contains("capabilities")) {
      // Scripted lists live as long as the process: tests read them after the call.
      static std::mutex keep_mu;
      static std::vector<std::unique_ptr<std::vector<std::string>>> texts;
      static std::vector<std::unique_ptr<std::vector<const char*>>> arrays;
      const auto& j = (*script)["capabilities"];
      // Handles one scripted array. A missing key keeps the model's list, and a null gives a null
      // pointer with a count from the "n_" key, so {"languages": null, "n_languages": 3} scripts a
      // count without an array.
      auto list = [&](const char* key, const char* const*& out, int32_t& n) {
        if (!j.contains(key)) return;
        const auto& v = j[key];
        std::lock_guard lock(keep_mu);
        if (v.is_null()) {
          out = nullptr;
          n = int32_of(j, (std::string("n_") + key).c_str(), 0);
          return;
        }
        texts.push_back(std::make_unique<std::vector<std::string>>());
        arrays.push_back(std::make_unique<std::vector<const char*>>());
        // First collects every text, with a null pointer in each slot. The addresses are taken in
        // the second loop, because a growing vector moves its strings and would break pointers
        // taken on the way. An entry scripted as null keeps its null pointer.
        for (const auto& e : v) {
          auto t = scenario_text(e);
          texts.back()->push_back(t.value_or(""));
          arrays.back()->push_back(nullptr);
        }
        for (std::size_t i = 0; i < v.size(); ++i)
          if (!v[i].is_null()) (*arrays.back())[i] = (*texts.back())[i].c_str();
        out = arrays.back()->data();
        n = static_cast<int32_t>(arrays.back()->size());
      };
      list("languages", c->languages, c->n_languages);
      list("translate_target_languages", c->translate_target_languages,
           c->n_translate_target_languages);
      c->native_sample_rate = int32_of(j, "native_sample_rate", c->native_sample_rate);
      c->max_timestamp_kind = int32_of(j, "max_timestamp_kind", c->max_timestamp_kind);
      c->supports_language_detect =
          j.value("supports_language_detect", c->supports_language_detect != 0);
      c->supports_translate = j.value("supports_translate", c->supports_translate != 0);
      c->supports_streaming = j.value("supports_streaming", c->supports_streaming != 0);
      c->supports_spec_decode = j.value("supports_spec_decode", c->supports_spec_decode != 0);
      c->max_audio_ms = int_of(j, "max_audio_ms", c->max_audio_ms);
    }
  }
#endif
  return KELVANO_OK;
}

int32_t kelvano_model_supports(const kelvano_model* model, int32_t feature) {
  KV_RECORD("kelvano_model_supports", {"feature", feature});
  return model != nullptr && has_feature(*model, feature) ? 1 : 0;
}

/* ---- Sessions and batch runs ---- */

void kelvano_session_params_init(kelvano_session_params* p) {
  KV_RECORD("kelvano_session_params_init");
  reset_block(p);
}

int32_t kelvano_session_init(kelvano_model* model, const kelvano_session_params* p,
                             kelvano_session** out_session) {
  KV_RECORD("kelvano_session_init", {"draft_model", p ? p->draft_model != nullptr : false},
            {"n_threads", p ? p->n_threads : -1});
  if (auto s = check_session_args(model, p, out_session); s != KELVANO_OK) return s;
  if (p->n_threads < 0) return KELVANO_ERR_INVALID_ARGUMENT;
#ifdef KELVANO_SCRIPTED
  // Comes after the argument checks, so wrong arguments are reported as usual even in a scenario
  // that scripts a failure. The role is checked last, in open_session.
  if (auto s = scripted_failure(scenario_get("model"), "session_init_status")) return s;
#endif
  return open_session(model, Role::Asr, out_session);
}

void kelvano_session_free(kelvano_session* session) {
  KV_RECORD("kelvano_session_free", {"session", session != nullptr});
  delete session;
}

void kelvano_run_params_init(kelvano_run_params* p) {
  KV_RECORD("kelvano_run_params_init");
  if (!reset_block(p)) return;
  p->task = KELVANO_TASK_TRANSCRIBE;
  p->timestamps = KELVANO_TIMESTAMPS_AUTO;
  p->spec_k_drafts = -1;
}

void kelvano_whisper_run_ext_init(kelvano_whisper_run_ext* e) {
  KV_RECORD("kelvano_whisper_run_ext_init");
  if (!reset_ext(e, KELVANO_EXT_WHISPER_RUN)) return;
  e->condition_on_prev_tokens = 1;
  e->temperature = 0.0f;
  e->temperature_inc = 0.2f;
  e->compression_ratio_thold = 2.4f;
  e->logprob_thold = -1.0f;
  e->no_speech_thold = 0.6f;
  e->max_prev_context_tokens = -1;
  e->seed = 0;
  e->max_initial_timestamp = 1.0f;
}

int32_t kelvano_run(kelvano_session* session, const float* samples, int32_t n_samples,
                    const kelvano_run_params* p) {
  // Started before the call is recorded, so time spent there counts towards the fixed compute
  // cost.
  const auto began = Clock::now();
  KV_RECORD("kelvano_run", {"n_samples", n_samples}, {"params", run_params_json(p)});
  if (session == nullptr || p == nullptr || bad_samples(samples, n_samples))
    return KELVANO_ERR_INVALID_ARGUMENT;
  const auto& model = *session->model;
  if (auto s = check_run_params(p, model); s != KELVANO_OK) return s;
  // Reached only with valid parameters: a refused run leaves a stream on this session intact,
  // while an accepted one discards it, even if the run fails further down.
  session->stream_state = KELVANO_STREAM_IDLE;
  session->stream = StreamData{};
#ifdef KELVANO_SCRIPTED
  // The time is paid before the status is looked at, so scripted failures take as long as
  // successes. An entry with neither a failure nor a "result" falls through to the normal path,
  // and scripted results are not held to the input length limit.
  if (const Json* entry = scenario_next("runs", "runs")) {
    pay_compute_time(model, began);
    if (auto s = scripted_failure(entry, "status")) return s;
    if (entry->contains("result")) {
      scripted_result(session->result, (*entry)["result"]);
      return KELVANO_OK;
    }
  }
#endif
  if (too_long(model, n_samples)) return KELVANO_ERR_INPUT_TOO_LONG;
  const auto bursts = bursts_of(model, samples, n_samples);
  // Measured before the padding sleep, so the reported encode time is the real work and not the
  // configured compute cost.
  const float encode_ms = ms_since(began);
  build_result(session->result, bursts, settings_of(p), model, encode_ms);
  pay_compute_time(model, began);
  return KELVANO_OK;
}

// This getter and those after it read the result of the last successful run or finalize. A run
// that fails leaves the earlier result in place, so callers have to go by the status. A null
// session counts as empty.
int32_t kelvano_n_segments(const kelvano_session* s) {
  KV_RECORD("kelvano_n_segments");
  return s ? static_cast<int32_t>(s->result.segments.size()) : 0;
}
int32_t kelvano_n_words(const kelvano_session* s) {
  KV_RECORD("kelvano_n_words");
  return s ? static_cast<int32_t>(s->result.words.size()) : 0;
}
int32_t kelvano_n_tokens(const kelvano_session* s) {
  KV_RECORD("kelvano_n_tokens");
  return s ? static_cast<int32_t>(s->result.tokens.size()) : 0;
}
int32_t kelvano_n_speaker_segments(const kelvano_session* s) {
  KV_RECORD("kelvano_n_speaker_segments");
  return s ? static_cast<int32_t>(s->result.speaker_segments.size()) : 0;
}
const char* kelvano_full_text(const kelvano_session* s) {
  KV_RECORD("kelvano_full_text");
#ifdef KELVANO_SCRIPTED
  if (s && s->result.null_text) return nullptr;
#endif
  return s ? s->result.text.c_str() : nullptr;
}
const char* kelvano_raw_text(const kelvano_session* s) {
  KV_RECORD("kelvano_raw_text");
#ifdef KELVANO_SCRIPTED
  if (s && s->result.null_raw_text) return nullptr;
#endif
  return s ? s->result.raw_text.c_str() : nullptr;
}
const char* kelvano_detected_language(const kelvano_session* s) {
  KV_RECORD("kelvano_detected_language");
  return s && s->result.language ? s->result.language->c_str() : nullptr;
}
int32_t kelvano_returned_timestamp_kind(const kelvano_session* s) {
  KV_RECORD("kelvano_returned_timestamp_kind");
  return s ? s->result.timestamp_kind : KELVANO_TIMESTAMPS_NONE;
}

// These five write no record. build_result and scripted_result call them for each entry, and
// recording would add calls that the user of the library did not make.
void kelvano_segment_init(kelvano_segment* s) { reset_block(s); }
void kelvano_speaker_segment_init(kelvano_speaker_segment* s) { reset_block(s); }
void kelvano_word_init(kelvano_word* w) { reset_block(w); }
void kelvano_token_init(kelvano_token* t) { reset_block(t); }
void kelvano_timings_init(kelvano_timings* t) { reset_block(t); }

int32_t kelvano_get_segment(const kelvano_session* s, int32_t i, kelvano_segment* out) {
  KV_RECORD("kelvano_get_segment", {"index", i});
  return s ? get_element(i, out, s->result.segments) : KELVANO_ERR_INVALID_ARGUMENT;
}
int32_t kelvano_get_speaker_segment(const kelvano_session* s, int32_t i,
                                    kelvano_speaker_segment* out) {
  KV_RECORD("kelvano_get_speaker_segment", {"index", i});
  return s ? get_element(i, out, s->result.speaker_segments) : KELVANO_ERR_INVALID_ARGUMENT;
}
int32_t kelvano_get_word(const kelvano_session* s, int32_t i, kelvano_word* out) {
  KV_RECORD("kelvano_get_word", {"index", i});
  return s ? get_element(i, out, s->result.words) : KELVANO_ERR_INVALID_ARGUMENT;
}
int32_t kelvano_get_token(const kelvano_session* s, int32_t i, kelvano_token* out) {
  KV_RECORD("kelvano_get_token", {"index", i});
  return s ? get_element(i, out, s->result.tokens) : KELVANO_ERR_INVALID_ARGUMENT;
}
int32_t kelvano_get_timings(const kelvano_session* s, kelvano_timings* out) {
  KV_RECORD("kelvano_get_timings");
  // The timings are copied as a whole block, so the size check also ensures that the copy fits the
  // caller's struct.
  if (auto st = check_query(s, out); st != KELVANO_OK) return st;
  *out = s->result.timings;
  return KELVANO_OK;
}

/* ---- Streaming ---- */

void kelvano_stream_params_init(kelvano_stream_params* p) {
  KV_RECORD("kelvano_stream_params_init");
  if (!reset_block(p)) return;
  p->commit_policy = KELVANO_COMMIT_AUTO;
}
void kelvano_parakeet_stream_ext_init(kelvano_parakeet_stream_ext* e) {
  KV_RECORD("kelvano_parakeet_stream_ext_init");
  if (!reset_ext(e, KELVANO_EXT_PARAKEET_STREAM)) return;
  e->att_context_right = 13;
}
void kelvano_parakeet_buffered_stream_ext_init(kelvano_parakeet_buffered_stream_ext* e) {
  KV_RECORD("kelvano_parakeet_buffered_stream_ext_init");
  if (!reset_ext(e, KELVANO_EXT_PARAKEET_BUFFERED_STREAM)) return;
  e->left_ms = 10000;
  e->chunk_ms = 2000;
  e->right_ms = 2000;
}
void kelvano_moonshine_streaming_stream_ext_init(kelvano_moonshine_streaming_stream_ext* e) {
  KV_RECORD("kelvano_moonshine_streaming_stream_ext_init");
  if (!reset_ext(e, KELVANO_EXT_MOONSHINE_STREAMING_STREAM)) return;
  e->min_decode_interval_ms = 200;
}
void kelvano_voxtral_realtime_stream_ext_init(kelvano_voxtral_realtime_stream_ext* e) {
  KV_RECORD("kelvano_voxtral_realtime_stream_ext_init");
  if (!reset_ext(e, KELVANO_EXT_VOXTRAL_REALTIME_STREAM)) return;
  e->num_delay_tokens = 6;
  e->min_decode_interval_ms = 480;
}
void kelvano_stream_update_init(kelvano_stream_update* u) {
  KV_RECORD("kelvano_stream_update_init");
  reset_block(u);
}
void kelvano_stream_text_init(kelvano_stream_text* t) {
  KV_RECORD("kelvano_stream_text_init");
  reset_block(t);
}

// Starts a stream after checking everything, so a refused start leaves the session's current
// stream as it was. An accepted one replaces any stream still open, while the last result stays
// readable.
int32_t kelvano_stream_begin(kelvano_session* session, const kelvano_run_params* run,
                             const kelvano_stream_params* stream) {
  KV_RECORD("kelvano_stream_begin", {"params", run_params_json(run)},
            {"commit_policy", stream ? stream->commit_policy : -1},
            {"stable_prefix_agreement_n", stream ? stream->stable_prefix_agreement_n : 0u},
            {"ext", stream ? stream_ext_json(stream->ext) : Json(nullptr)});
  if (session == nullptr || run == nullptr || stream == nullptr)
    return KELVANO_ERR_INVALID_ARGUMENT;
  KV_CHECK_SIZE(stream);
  if (stream->commit_policy < 0 || stream->commit_policy > 2) return KELVANO_ERR_INVALID_ARGUMENT;
  const auto& model = *session->model;
  if (auto s = check_run_params(run, model); s != KELVANO_OK) return s;
#ifdef KELVANO_SCRIPTED
  const Json* script = scenario_get("stream");
  if (auto s = scripted_failure(script, "begin_status")) return s;
  // This condition governs the capability check after the #endif. A scenario with a "stream"
  // section lets any model stream; without one, and in the shipped build, the model must support
  // it.
  if (script == nullptr)
#endif
    if (!model.caps.streaming) return KELVANO_ERR_UNSUPPORTED_STREAMING;
  session->stream = StreamData{};
  auto& s = session->stream;
  s.run = settings_of(run);
  s.commit_policy = stream->commit_policy;
  s.agreement_n = stream->stable_prefix_agreement_n;
  s.tracker = std::make_unique<BurstTracker>(model.caps.native_sample_rate);
  session->stream_state = KELVANO_STREAM_ACTIVE;
  return KELVANO_OK;
}

// Hears one piece of audio and reports what changed. An empty feed is valid and still counts as a
// feed, so under the stable prefix policy it brings waiting words closer to being committed.
int32_t kelvano_stream_feed(kelvano_session* session, const float* samples, int32_t n_samples,
                            kelvano_stream_update* update) {
  const auto began = Clock::now();
  KV_RECORD("kelvano_stream_feed", {"n_samples", n_samples});
  if (bad_samples(samples, n_samples)) return KELVANO_ERR_INVALID_ARGUMENT;
  if (auto st = check_stream_step(session, update); st != KELVANO_OK) return st;
  auto& s = session->stream;
  const auto& model = *session->model;
#ifdef KELVANO_SCRIPTED
  if (const Json* script = scenario_get("stream")) {
    const auto feeds = script->value("feeds", Json::array());
    // The step counter belongs to the stream and starts again with each begin. It moves on even
    // when the step turns out to be a failure, so the next feed uses the next entry.
    const auto i = static_cast<std::size_t>(s.scripted_feed++);
    pay_compute_time(model, began);
    // Past the end of the scripted feeds the call succeeds, and both the update block and the
    // texts stay untouched.
    if (i >= feeds.size()) return KELVANO_OK;
    const auto& f = feeds[i];
    if (auto st = apply_stream_step(f, update, s); st != KELVANO_OK) return st;
    session->stream_state = int32_of(f, "state", session->stream_state);
    return KELVANO_OK;
  }
#endif
  // Real copies, since the texts are overwritten below and fill_update compares against the old
  // state.
  const auto old_committed = s.committed;
  const auto old_tentative = s.tentative;
  const int rate = model.caps.native_sample_rate;
  // After the stream has ended, further audio is not heard. The call still succeeds and reports an
  // update without changes.
  if (session->stream_state == KELVANO_STREAM_ACTIVE) {
    std::vector<Burst> closed;
    s.tracker->push(samples, static_cast<std::size_t>(n_samples), closed);
    // Each closed burst is stamped with the number of feeds completed before this one; the counter
    // rises afterwards. A word therefore has age 1 at the end of the feed that closed it, which is
    // what the stable prefix rule counts from.
    for (auto& b : closed) {
      s.bursts.push_back(std::move(b));
      s.closed_at_feed.push_back(s.feeds);
    }
    ++s.feeds;
    // The limit applies to the whole stream so far and not to this feed. The audio that crosses it
    // has already been heard and is committed with the rest.
    if (too_long(model, s.tracker->received())) {
      // The engine's input limit: it ends the stream and commits what it heard.
      close_stream(s);
      session->stream_state = KELVANO_STREAM_ENDED;
    } else {
      update_stream_texts(s, s.tracker->open_burst_bytes(), false);
    }
  }
  // The final flag stays false even when the limit has just ended the stream. On the unscripted
  // path, only the finalize sets it.
  fill_update(update, s, old_committed, old_tentative, false, rate);
  pay_compute_time(model, began);
  return KELVANO_OK;
}

int32_t kelvano_stream_get_state(const kelvano_session* session) {
  KV_RECORD("kelvano_stream_get_state");
  return session ? session->stream_state : KELVANO_STREAM_IDLE;
}

int32_t kelvano_stream_finalize(kelvano_session* session, kelvano_stream_update* update) {
  const auto began = Clock::now();
  KV_RECORD("kelvano_stream_finalize");
  if (auto st = check_stream_step(session, update); st != KELVANO_OK) return st;
  auto& s = session->stream;
  const auto& model = *session->model;
#ifdef KELVANO_SCRIPTED
  if (const Json* script = scenario_get("stream")) {
    pay_compute_time(model, began);
    const auto f = script->value("finalize", Json::object());
    if (auto st = apply_stream_step(f, update, s); st != KELVANO_OK) return st;
    // Without a scripted result, the session gets a bare one holding just the stream's full text,
    // with no segments, words or tokens.
    if (f.contains("result")) {
      scripted_result(session->result, f["result"]);
    } else {
      session->result = ResultData{};
      session->result.text = s.full;
      session->result.raw_text = s.full;
    }
    // Applied after the result, so a "language" given beside "result" overrides the one inside it,
    // and a null clears it.
    if (f.contains("language")) session->result.language = scenario_text(f["language"]);
    session->stream_state = KELVANO_STREAM_FINALIZED;
    return KELVANO_OK;
  }
#endif
  const auto old_committed = s.committed;
  const auto old_tentative = s.tentative;
  close_stream(s);
  fill_update(update, s, old_committed, old_tentative, true, model.caps.native_sample_rate);
  const float encode_ms = ms_since(began);
  // Uses the run settings saved at the start of the stream. From here the batch getters serve the
  // stream's result in the same form as a kelvano_run result.
  build_result(session->result, s.bursts, s.run, model, encode_ms);
  // Further feeds and finalizes are now refused as an invalid state until a new begin. The
  // stream's texts stay readable.
  session->stream_state = KELVANO_STREAM_FINALIZED;
  pay_compute_time(model, began);
  return KELVANO_OK;
}

int32_t kelvano_stream_reset(kelvano_session* session) {
  KV_RECORD("kelvano_stream_reset");
  if (session == nullptr) return KELVANO_ERR_INVALID_ARGUMENT;
  // Drops the stream's audio and texts but not the session's last result, which the getters go on
  // returning.
  session->stream = StreamData{};
  session->stream_state = KELVANO_STREAM_IDLE;
  return KELVANO_OK;
}

int32_t kelvano_stream_get_text(const kelvano_session* session, kelvano_stream_text* out) {
  KV_RECORD("kelvano_stream_get_text");
  if (auto st = check_query(session, out); st != KELVANO_OK) return st;
  // The pointers refer to the stream's own strings. The next feed, finalize or reset may replace
  // them, so the caller has to copy what it wants to keep.
  out->full = session->stream.full.c_str();
  out->committed = session->stream.committed.c_str();
  out->tentative = session->stream.tentative.c_str();
#ifdef KELVANO_SCRIPTED
  const auto& s = session->stream;
  if (s.null_full) out->full = nullptr;
  if (s.null_committed) out->committed = nullptr;
  if (s.null_tentative) out->tentative = nullptr;
#endif
  return KELVANO_OK;
}

/* ---- Language identification ---- */

void kelvano_langid_session_params_init(kelvano_langid_session_params* p) {
  KV_RECORD("kelvano_langid_session_params_init");
  reset_block(p);
}

int32_t kelvano_langid_session_init(kelvano_model* model, const kelvano_langid_session_params* p,
                                    kelvano_langid_session** out_session) {
  KV_RECORD("kelvano_langid_session_init");
  if (auto s = check_session_args(model, p, out_session); s != KELVANO_OK) return s;
#ifdef KELVANO_SCRIPTED
  if (auto s = scripted_failure(scenario_get("langid"), "session_init_status")) return s;
#endif
  return open_session(model, Role::LangId, out_session);
}

void kelvano_langid_session_free(kelvano_langid_session* session) {
  KV_RECORD("kelvano_langid_session_free", {"session", session != nullptr});
  delete session;
}

void kelvano_langid_params_init(kelvano_langid_params* p) {
  KV_RECORD("kelvano_langid_params_init");
  reset_block(p);
}

int32_t kelvano_langid_run(kelvano_langid_session* session, const float* samples, int32_t n_samples,
                           const kelvano_langid_params* p) {
  const auto began = Clock::now();
#ifdef KELVANO_SCRIPTED
  // Built ahead of the record because the labels need a loop. It exists in the scripted build
  // alone, and the macro below drops its mention of the variable in the shipped one.
  Json allowed = nullptr;
  if (p != nullptr && p->allowed_labels != nullptr) {
    allowed = Json::array();
    for (int32_t i = 0; i < p->n_allowed_labels; ++i)
      allowed.push_back(text_ref(p->allowed_labels[i]));
  }
#endif
  KV_RECORD("kelvano_langid_run", {"n_samples", n_samples}, {"allowed_labels", allowed},
            {"n_allowed_labels", p ? p->n_allowed_labels : 0});
  if (session == nullptr || p == nullptr || bad_samples(samples, n_samples) ||
      p->n_allowed_labels < 0 || (p->allowed_labels == nullptr && p->n_allowed_labels > 0))
    return KELVANO_ERR_INVALID_ARGUMENT;
  KV_CHECK_SIZE(p);
  const auto& model = *session->model;
  // Cleared before anything can fail, so a failed identification leaves an empty result. This
  // differs from kelvano_run, which keeps the earlier one.
  session->candidates.clear();
  session->strings.clear();
  session->allowed_mass = 0;
  // Stores each text in its own heap object, so that the candidate pointers survive the growth of
  // the list. They end with the next run that passes the argument checks, or with the session.
  auto keep = [&](std::string s) {
    session->strings.push_back(std::make_unique<std::string>(std::move(s)));
    return session->strings.back()->c_str();
  };
#ifdef KELVANO_SCRIPTED
  // Scripted candidates replace the whole computation, including the input length limit. A
  // scenario that gives just a run_status is handled after this block, and with status 0 the audio
  // is identified normally.
  if (const Json* script = scenario_get("langid");
      script != nullptr && script->contains("candidates")) {
    pay_compute_time(model, began);
    if (auto s = scripted_failure(script, "run_status")) return s;
    session->allowed_mass =
        script->contains("allowed_mass") ? scenario_float((*script)["allowed_mass"]) : 1.0f;
    for (const auto& c : (*script)["candidates"]) {
      kelvano_langid_candidate k;
      kelvano_langid_candidate_init(&k);
      // Defaults to the position in the list, so ranks are right if the script gives candidates in
      // order. A missing label becomes empty text, whereas a missing name becomes NULL.
      k.rank = int32_of(c, "rank", static_cast<std::int64_t>(session->candidates.size()));
      auto label = c.contains("label") ? scenario_text(c["label"]) : std::optional<std::string>("");
      auto name = c.contains("name") ? scenario_text(c["name"]) : std::nullopt;
      k.label = label ? keep(*label) : nullptr;
      k.name = name ? keep(*name) : nullptr;
      k.probability = c.contains("probability") ? scenario_float(c["probability"]) : 0.0f;
      k.logit = c.contains("logit") ? scenario_float(c["logit"]) : 0.0f;
      session->candidates.push_back(k);
    }
    return KELVANO_OK;
  }
  if (auto s = scripted_failure(scenario_get("langid"), "run_status")) return s;
#endif
  if (too_long(model, n_samples)) return KELVANO_ERR_INPUT_TOO_LONG;
  const auto bursts = bursts_of(model, samples, n_samples);
  std::optional<std::string> heard;
  // The first mark with bytes decides, and later marks are not considered.
  for (const auto& b : bursts)
    if (b.is_mark && !b.bytes.empty()) {
      heard = b.bytes;
      break;
    }
  // The mark is heard with confidence 0.9; the rest is spread over the other labels.
  std::vector<std::string> labels = model.caps.languages;
  // A model without a language list can still report the mark itself, as its single candidate with
  // probability 1.
  if (labels.empty() && heard) labels = {*heard};
  // Without a mark, or with one the model does not list, the run succeeds with no candidates and a
  // mass of 0.
  const bool known = heard && std::find(labels.begin(), labels.end(), *heard) != labels.end();
  if (known) {
    // With five languages the heard one gets 0.9 and each of the others 0.1 / 4 = 0.025. A single
    // language gets 1, which also avoids dividing by zero.
    const float other = labels.size() > 1 ? 0.1f / static_cast<float>(labels.size() - 1) : 0.0f;
    const float top = labels.size() > 1 ? 0.9f : 1.0f;
    std::vector<std::pair<std::string, float>> ranked;
    for (const auto& l : labels) {
      // A null list allows every label, while an empty non-null list allows none. Null entries
      // inside the list are passed over.
      bool allowed_label = p->allowed_labels == nullptr;
      for (int32_t i = 0; !allowed_label && i < p->n_allowed_labels; ++i)
        allowed_label = p->allowed_labels[i] != nullptr && l == p->allowed_labels[i];
      if (allowed_label) ranked.emplace_back(l, l == *heard ? top : other);
    }
    // The stable sort keeps labels of equal probability in the model's own order, so the ranking
    // is the same from run to run.
    std::stable_sort(ranked.begin(), ranked.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    float mass = 0;
    for (const auto& r : ranked) mass += r.second;
    // The share of the allowed labels before rescaling. If the heard label and one other of five
    // are allowed it is 0.925, and the probabilities below become about 0.973 and 0.027.
    session->allowed_mass = mass;
    for (const auto& [label, prob] : ranked) {
      kelvano_langid_candidate k;
      kelvano_langid_candidate_init(&k);
      k.rank = static_cast<int32_t>(session->candidates.size());
      k.label = keep(label);
      k.name = language_name(label);
      k.probability = mass > 0 ? prob / mass : 0.0f;
      // Taken from the probability before rescaling, so it does not depend on which labels were
      // allowed: 0.9 gives about -0.105. The floor keeps the logarithm finite.
      k.logit = std::log(std::max(prob, 1e-9f));
      session->candidates.push_back(k);
    }
  }
  pay_compute_time(model, began);
  return KELVANO_OK;
}

void kelvano_langid_result_init(kelvano_langid_result* r) {
  KV_RECORD("kelvano_langid_result_init");
  reset_block(r);
}

int32_t kelvano_langid_get_result(const kelvano_langid_session* session,
                                  kelvano_langid_result* out) {
  KV_RECORD("kelvano_langid_get_result");
  if (auto st = check_query(session, out); st != KELVANO_OK) return st;
#ifdef KELVANO_SCRIPTED
  if (auto s = scripted_failure(scenario_get("langid"), "result_status")) return s;
#endif
  out->n_candidates = static_cast<int32_t>(session->candidates.size());
  out->allowed_mass = session->allowed_mass;
  return KELVANO_OK;
}

void kelvano_langid_candidate_init(kelvano_langid_candidate* c) {
  KV_RECORD("kelvano_langid_candidate_init");
  reset_block(c);
}

int32_t kelvano_langid_get_candidate(const kelvano_langid_session* session, int32_t i,
                                     kelvano_langid_candidate* out) {
  KV_RECORD("kelvano_langid_get_candidate", {"index", i});
  return session ? get_element(i, out, session->candidates) : KELVANO_ERR_INVALID_ARGUMENT;
}

/* ---- Voice activity ---- */

static constexpr uint32_t kVadFrame = 512;

#ifdef KELVANO_SCRIPTED
const Json* scripted_vad() { return scenario_get("vad"); }
#endif

// Both the information query and the feed ask here, so a scripted frame size is the one reported
// and the one used to cut the audio.
uint32_t vad_frame_size() {
#ifdef KELVANO_SCRIPTED
  if (const Json* v = scripted_vad(); v != nullptr && v->is_object())
    return static_cast<uint32_t>(int_of(*v, "frame_size", kVadFrame));
#endif
  return kVadFrame;
}

// The probability of the session's next whole frame.
float vad_probability(kelvano_vad_session* session, const float* frame, uint32_t n) {
#ifdef KELVANO_SCRIPTED
  // The scripted values repeat in turn: with three of them, five frames get the first, second,
  // third, first and second. The position is kept per session and carries on across feeds. An
  // empty list falls back to the probability computed from the audio.
  if (const Json* v = scripted_vad(); v != nullptr && v->is_object() && v->contains("probs")) {
    const Json& probs = (*v)["probs"];
    if (probs.is_array() && !probs.empty())
      return scenario_float(probs[session->frames_seen++ % probs.size()]);
  }
#else
  (void)session;
#endif
  return speech_probability(frame, n);
}

void kelvano_vad_info_init(kelvano_vad_info* info) {
  KV_RECORD("kelvano_vad_info_init");
  reset_block(info);
}

int32_t kelvano_vad_get_info(const kelvano_model* model, kelvano_vad_info* info) {
  KV_RECORD("kelvano_vad_get_info");
  if (auto st = check_query(model, info); st != KELVANO_OK) return st;
  if (model->role != Role::Vad) return KELVANO_ERR_UNSUPPORTED_ROLE;
#ifdef KELVANO_SCRIPTED
  if (auto s = scripted_failure(scripted_vad(), "info_status")) return s;
#endif
  info->sample_rate = model->caps.native_sample_rate;
  info->frame_size = vad_frame_size();
  return KELVANO_OK;
}

void kelvano_vad_session_params_init(kelvano_vad_session_params* p) {
  KV_RECORD("kelvano_vad_session_params_init");
  reset_block(p);
}

int32_t kelvano_vad_session_init(kelvano_model* model, const kelvano_vad_session_params* p,
                                 kelvano_vad_session** out_session) {
  KV_RECORD("kelvano_vad_session_init");
  if (auto s = check_session_args(model, p, out_session); s != KELVANO_OK) return s;
#ifdef KELVANO_SCRIPTED
  if (auto s = scripted_failure(scripted_vad(), "session_init_status")) return s;
#endif
  return open_session(model, Role::Vad, out_session);
}

void kelvano_vad_session_free(kelvano_vad_session* session) {
  KV_RECORD("kelvano_vad_session_free", {"session", session != nullptr});
  delete session;
}

// Cuts the audio into whole frames and gives one probability for each. Samples short of a frame
// wait for the next feed: with 512 per frame, 1000 samples give 1 frame and leave 488, and another
// 1000 give 2 frames and leave 464.
int32_t kelvano_vad_stream_feed(kelvano_vad_session* session, const float* samples,
                                int32_t n_samples) {
  KV_RECORD("kelvano_vad_stream_feed", {"n_samples", n_samples});
  if (session == nullptr || bad_samples(samples, n_samples)) return KELVANO_ERR_INVALID_ARGUMENT;
#ifdef KELVANO_SCRIPTED
  // Returns before the session is touched: the samples of a failed feed are not kept, and the
  // probabilities of the previous one remain.
  if (auto s = scripted_failure(scripted_vad(), "feed_status")) return s;
#endif
  // The list covers this feed alone, so the caller has to read the probabilities before feeding
  // again.
  session->probs.clear();
  session->pending.insert(session->pending.end(), samples, samples + n_samples);
  const uint32_t frame = vad_frame_size();
  std::size_t used = 0;
  // The test for a positive frame size matters with a scripted size of 0, where the loop would
  // otherwise run forever without using up samples.
  while (frame > 0 && session->pending.size() - used >= frame) {
    session->probs.push_back(vad_probability(session, session->pending.data() + used, frame));
    used += frame;
  }
#ifdef KELVANO_SCRIPTED
  if (const Json* v = scripted_vad(); v != nullptr && v->is_object())
    session->probs.resize(session->probs.size() + int_of(*v, "extra_probs", 0), 0.0f);
#endif
  // The used samples are removed in one go after the loop. Erasing inside it would shift the
  // remaining audio for every frame and make the offset in `used` wrong.
  session->pending.erase(session->pending.begin(),
                         session->pending.begin() + static_cast<std::ptrdiff_t>(used));
  return KELVANO_OK;
}

int32_t kelvano_vad_stream_reset(kelvano_vad_session* session) {
  KV_RECORD("kelvano_vad_stream_reset");
  if (session == nullptr) return KELVANO_ERR_INVALID_ARGUMENT;
  // Drops the incomplete frame as well, so the next feed starts on a fresh frame boundary and does
  // not mix in audio from before the reset.
  session->pending.clear();
  session->probs.clear();
  return KELVANO_OK;
}

void kelvano_vad_result_init(kelvano_vad_result* r) {
  KV_RECORD("kelvano_vad_result_init");
  reset_block(r);
}

int32_t kelvano_vad_get_result(const kelvano_vad_session* session, kelvano_vad_result* out) {
  KV_RECORD("kelvano_vad_get_result");
  if (auto st = check_query(session, out); st != KELVANO_OK) return st;
#ifdef KELVANO_SCRIPTED
  if (auto s = scripted_failure(scripted_vad(), "result_status")) return s;
#endif
  out->n_probs = static_cast<int32_t>(session->probs.size());
  return KELVANO_OK;
}

const float* kelvano_vad_probs(const kelvano_vad_session* session) {
  KV_RECORD("kelvano_vad_probs");
  // Null when the last feed completed no frame, which goes with a count of 0 in
  // kelvano_vad_get_result. The array belongs to the session and changes with the next feed or
  // reset.
  return session && !session->probs.empty() ? session->probs.data() : nullptr;
}

}  // extern "C"
