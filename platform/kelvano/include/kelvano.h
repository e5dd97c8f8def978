/* kelvano: speech engine C API.
 *
 * Every parameter, information and result block starts with `struct_size`;
 * fill it with the block's `*_init` function, which also sets the defaults,
 * and the engine refuses a block whose size it does not know
 * (KELVANO_ERR_BAD_STRUCT_SIZE). Every function that can fail returns an
 * int32_t status, 0 on success. Strings are UTF-8 and NUL-terminated; strings
 * the engine returns stay valid until the next call on the same object.
 *
 * Model files are GGUF (v2 or v3). Besides "general.name",
 * "general.architecture", "stt.variant", "general.languages" and the
 * "stt.capability.*" flags, the engine reads:
 *   "kelvano.role"               string: "asr" (default), "langid" or "vad"
 *   "kelvano.family"             string: option family, default the architecture
 *   "kelvano.sample_rate"        u32: native rate, default 16000
 *   "kelvano.timestamps"         u32: finest kelvano_timestamp_kind, default SEGMENT
 *   "kelvano.max_audio_ms"       i64/u64: longest input, default 0 (no limit)
 *   "kelvano.compute_ms"         u32: every run, feed and finalize takes at
 *                                least this long (a fixed engine cost)
 *   "kelvano.translate_targets"  array of strings (default ["en"] when translating)
 *   "kelvano.features"           array of kelvano_feature names ("initial_prompt",
 *                                "long_form", "vocabulary", ...); default: none, or
 *                                initial_prompt, prompt and long_form for "whisper"
 *
 * What it recognises: the test speech signal of tools/speech_signal (tone
 * bursts; a language mark gives the detected language). Runs, streams and
 * language identification hear it; voice activity follows its energy.
 *
 * Threads: a model may be shared; a session (transcription, language
 * identification or voice activity) is used by one thread at a time. The
 * log callback may be called on any engine thread.
 */
#ifndef KELVANO_H
#define KELVANO_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32) && defined(KELVANO_BUILDING)
#define KELVANO_API __declspec(dllexport)
#elif defined(_WIN32)
#define KELVANO_API __declspec(dllimport)
#elif defined(KELVANO_BUILDING)
#define KELVANO_API __attribute__((visibility("default")))
#else
#define KELVANO_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

#define KELVANO_VERSION_STRING "0.4.2"

/* ---- Status codes ---------------------------------------------------- */

enum kelvano_status_code {
  KELVANO_OK = 0,
  KELVANO_ERR_INVALID_ARGUMENT = 1,
  KELVANO_ERR_NOT_IMPLEMENTED = 2,
  KELVANO_ERR_FILE_NOT_FOUND = 3,
  KELVANO_ERR_MODEL_FORMAT = 4,  /* not a GGUF file, or a bad header */
  KELVANO_ERR_MODEL_ARCH = 5,    /* architecture this engine cannot run */
  KELVANO_ERR_MODEL_CORRUPT = 6, /* metadata present but inconsistent */
  KELVANO_ERR_OUT_OF_MEMORY = 7,
  KELVANO_ERR_BACKEND = 8,       /* compute back end missing or failed */
  KELVANO_ERR_INVALID_STATE = 9, /* call out of order (e.g. feed without begin) */
  KELVANO_ERR_UNSUPPORTED_TASK = 10,
  KELVANO_ERR_UNSUPPORTED_LANGUAGE = 11,
  KELVANO_ERR_UNSUPPORTED_TIMESTAMPS = 12,
  KELVANO_ERR_ABORTED = 13,
  KELVANO_ERR_BAD_STRUCT_SIZE = 14,
  KELVANO_ERR_UNSUPPORTED_STREAMING = 15,
  KELVANO_ERR_UNSUPPORTED_FEATURE = 16,
  KELVANO_ERR_INPUT_TOO_LONG = 17,
  KELVANO_ERR_OUTPUT_TRUNCATED = 18,
  KELVANO_ERR_OUTPUT_REPETITION = 19,
  KELVANO_ERR_INPUT_TOO_SHORT = 20,
  KELVANO_ERR_UNSUPPORTED_ROLE = 21 /* e.g. a VAD model asked to transcribe */
};

/* ---- Opaque objects -------------------------------------------------- */

typedef struct kelvano_device kelvano_device; /* owned by the engine, never freed */
typedef struct kelvano_model kelvano_model;
typedef struct kelvano_session kelvano_session; /* transcription: batch runs and streams */
typedef struct kelvano_langid_session kelvano_langid_session;
typedef struct kelvano_vad_session kelvano_vad_session;

/* ---- Library, logging, back ends -------------------------------------- */

/* The library's version, e.g. "0.4.2". */
KELVANO_API const char* kelvano_version(void);

/* The engine's name for a status, or NULL for a status it does not know. */
KELVANO_API const char* kelvano_status_string(int32_t status);

enum kelvano_log_level {
  KELVANO_LOG_INFO = 1,
  KELVANO_LOG_WARN = 2,
  KELVANO_LOG_ERROR = 3,
  KELVANO_LOG_DEBUG = 4,
  KELVANO_LOG_CONT = 5 /* continuation of the previous message */
};

/* `text` may end in line feeds, and may be NULL. Without a callback messages are dropped. */
typedef void (*kelvano_log_callback)(uint32_t level, const char* text, void* user_data);
KELVANO_API void kelvano_log_set(kelvano_log_callback cb, void* user_data);

/* Engine back ends, as numbers in kelvano_model_load_params.backend. */
enum kelvano_backend {
  KELVANO_BACKEND_AUTO = 0,
  KELVANO_BACKEND_CPU = 1,
  KELVANO_BACKEND_METAL = 2,
  KELVANO_BACKEND_VULKAN = 3,
  KELVANO_BACKEND_CPU_ACCEL = 4,
  KELVANO_BACKEND_CUDA = 5,
  KELVANO_BACKEND_ROCM = 6
};

/* Bits of an allowed-back-end mask: 1 << (kelvano_backend - 1). */
enum kelvano_backend_bit {
  KELVANO_BACKEND_BIT_CPU = 1u << 0,
  KELVANO_BACKEND_BIT_METAL = 1u << 1,
  KELVANO_BACKEND_BIT_VULKAN = 1u << 2,
  KELVANO_BACKEND_BIT_CPU_ACCEL = 1u << 3,
  KELVANO_BACKEND_BIT_CUDA = 1u << 4,
  KELVANO_BACKEND_BIT_ROCM = 1u << 5,
  KELVANO_BACKEND_BITS_ALL = 0x3fu
};

typedef struct kelvano_backend_init_params {
  uint32_t struct_size;
  const char* module_dir;    /* folder of back-end modules; NULL: next to the library */
  uint32_t allowed_backends; /* kelvano_backend_bit mask; default KELVANO_BACKEND_BITS_ALL */
} kelvano_backend_init_params;

/* Registers every back end found. Calling it again after success is a no-op. */
KELVANO_API int32_t kelvano_init_backends_default(void);
KELVANO_API void kelvano_backend_init_params_init(kelvano_backend_init_params* p);
KELVANO_API int32_t kelvano_init_backends_ex(const kelvano_backend_init_params* p);
/* The mask in force (0 before any initialisation). */
KELVANO_API uint32_t kelvano_allowed_backends(void);

/* ---- Devices ---------------------------------------------------------- */

enum kelvano_device_type {
  KELVANO_DEVICE_CPU = 0,
  KELVANO_DEVICE_GPU = 1,
  KELVANO_DEVICE_IGPU = 2,
  KELVANO_DEVICE_ACCEL = 3
};

typedef struct kelvano_device_info {
  uint32_t struct_size;
  const char* name;
  const char* description;
  const char* kind;      /* the back end's name for the device class, e.g. "CPU", "Vulkan" */
  const char* device_id; /* stable identifier (e.g. a PCI bus id), or NULL */
  int32_t device_type;   /* kelvano_device_type */
  uint64_t memory_total; /* bytes */
  uint64_t memory_free;  /* bytes */
} kelvano_device_info;

/* Devices of the registered back ends (0 before initialisation). */
KELVANO_API int32_t kelvano_device_count(void);
/* NULL when `index` is out of range. */
KELVANO_API kelvano_device* kelvano_device_get(int32_t index);
KELVANO_API void kelvano_device_info_init(kelvano_device_info* info);
KELVANO_API int32_t kelvano_device_get_info(const kelvano_device* device,
                                            kelvano_device_info* info);

/* ---- Models ------------------------------------------------------------ */

typedef struct kelvano_model_load_params {
  uint32_t struct_size;
  int32_t backend;        /* kelvano_backend; default AUTO */
  kelvano_device* device; /* NULL: the engine chooses */
  uint8_t flags;          /* reserved load flags; 0 */
} kelvano_model_load_params;

KELVANO_API void kelvano_model_load_params_init(kelvano_model_load_params* p);
KELVANO_API int32_t kelvano_model_load_file(const char* path, const kelvano_model_load_params* p,
                                            kelvano_model** out_model);
KELVANO_API void kelvano_model_free(kelvano_model* model);

/* The device the model runs on, or NULL when it cannot be told. */
KELVANO_API kelvano_device* kelvano_model_device(const kelvano_model* model);
/* Back-end name ("CPU", "Vulkan", ...), architecture and variant; may be NULL. */
KELVANO_API const char* kelvano_model_backend(const kelvano_model* model);
KELVANO_API const char* kelvano_model_arch_string(const kelvano_model* model);
KELVANO_API const char* kelvano_model_variant_string(const kelvano_model* model);

enum kelvano_timestamp_kind {
  KELVANO_TIMESTAMPS_NONE = 0,
  KELVANO_TIMESTAMPS_AUTO = 1,
  KELVANO_TIMESTAMPS_SEGMENT = 2,
  KELVANO_TIMESTAMPS_WORD = 3,
  KELVANO_TIMESTAMPS_TOKEN = 4
};

typedef struct kelvano_capabilities {
  uint32_t struct_size;
  int32_t native_sample_rate;
  const char* const* languages; /* may be NULL when n_languages is 0 */
  int32_t n_languages;
  const char* const* translate_target_languages;
  int32_t n_translate_target_languages;
  int32_t max_timestamp_kind; /* kelvano_timestamp_kind */
  uint8_t supports_language_detect;
  uint8_t supports_translate;
  uint8_t supports_streaming;
  uint8_t supports_spec_decode;
  int64_t max_audio_ms; /* 0: no limit */
} kelvano_capabilities;

KELVANO_API void kelvano_capabilities_init(kelvano_capabilities* c);
/* The arrays belong to the model. */
KELVANO_API int32_t kelvano_model_get_capabilities(const kelvano_model* model,
                                                   kelvano_capabilities* c);

enum kelvano_feature {
  KELVANO_FEATURE_INITIAL_PROMPT = 0,
  KELVANO_FEATURE_PROMPT = 1,
  KELVANO_FEATURE_LONG_FORM = 2,
  KELVANO_FEATURE_PREFIX = 3,
  KELVANO_FEATURE_DIARIZE = 4,
  KELVANO_FEATURE_PNC = 5,
  KELVANO_FEATURE_ITN = 6,
  KELVANO_FEATURE_VOCABULARY = 7
};

/* Non-zero when the model supports the kelvano_feature. */
KELVANO_API int32_t kelvano_model_supports(const kelvano_model* model, int32_t feature);

/* ---- Sessions and batch runs ------------------------------------------- */

typedef struct kelvano_session_params {
  uint32_t struct_size;
  kelvano_model* draft_model; /* speculative decoding; NULL for none */
  int32_t n_threads;          /* 0: the engine chooses */
} kelvano_session_params;

KELVANO_API void kelvano_session_params_init(kelvano_session_params* p);
KELVANO_API int32_t kelvano_session_init(kelvano_model* model, const kelvano_session_params* p,
                                         kelvano_session** out_session);
KELVANO_API void kelvano_session_free(kelvano_session* session);

enum kelvano_task {
  KELVANO_TASK_TRANSCRIBE = 0,
  KELVANO_TASK_TRANSLATE = 1,
  KELVANO_TASK_INSTRUCT = 2
};
enum kelvano_switch { KELVANO_SWITCH_DEFAULT = 0, KELVANO_SWITCH_OFF = 1, KELVANO_SWITCH_ON = 2 };

/* Extensions are linked from a parameter block's `ext`; each starts with
 * these two fields, set by its init function. */
enum kelvano_ext_type {
  KELVANO_EXT_WHISPER_RUN = 1,
  KELVANO_EXT_PARAKEET_STREAM = 2,
  KELVANO_EXT_PARAKEET_BUFFERED_STREAM = 3,
  KELVANO_EXT_MOONSHINE_STREAMING_STREAM = 4,
  KELVANO_EXT_VOXTRAL_REALTIME_STREAM = 5
};

typedef struct kelvano_ext_header {
  uint32_t struct_size;
  int32_t ext_type; /* kelvano_ext_type */
} kelvano_ext_header;

typedef struct kelvano_run_params {
  uint32_t struct_size;
  int32_t task;       /* kelvano_task; default TRANSCRIBE */
  int32_t timestamps; /* kelvano_timestamp_kind; default AUTO */
  int32_t pnc;        /* kelvano_switch; default DEFAULT */
  int32_t itn;
  int32_t diarize;
  uint8_t keep_special_tags;
  int32_t spec_k_drafts;       /* default -1: the engine decides */
  const char* language;        /* NULL: detect */
  const char* target_language; /* NULL: none */
  const char* const* vocabulary;
  int32_t n_vocabulary;
  const char* prompt;
  const char* prefix;
  const kelvano_ext_header* ext; /* family extension or NULL */
} kelvano_run_params;

typedef struct kelvano_whisper_run_ext {
  kelvano_ext_header header;
  const char* initial_prompt; /* NULL: none */
  uint8_t condition_on_prev_tokens;
  float temperature;
  float temperature_inc;
  float compression_ratio_thold;
  float logprob_thold;
  float no_speech_thold;
  int32_t max_prev_context_tokens;
  uint32_t seed;
  float max_initial_timestamp;
} kelvano_whisper_run_ext;

KELVANO_API void kelvano_run_params_init(kelvano_run_params* p);
KELVANO_API void kelvano_whisper_run_ext_init(kelvano_whisper_run_ext* e);

/* Transcribes 16 kHz mono samples (the model's native rate). The result stays
 * in the session until the next run or stream call. */
KELVANO_API int32_t kelvano_run(kelvano_session* session, const float* samples, int32_t n_samples,
                                const kelvano_run_params* p);

/* Results of the last run or stream finalisation. */
KELVANO_API int32_t kelvano_n_segments(const kelvano_session* session);
KELVANO_API int32_t kelvano_n_words(const kelvano_session* session);
KELVANO_API int32_t kelvano_n_tokens(const kelvano_session* session);
KELVANO_API int32_t kelvano_n_speaker_segments(const kelvano_session* session);
KELVANO_API const char* kelvano_full_text(const kelvano_session* session);
KELVANO_API const char* kelvano_raw_text(const kelvano_session* session);
/* NULL or "" when no language was detected. */
KELVANO_API const char* kelvano_detected_language(const kelvano_session* session);
KELVANO_API int32_t kelvano_returned_timestamp_kind(const kelvano_session* session);

typedef struct kelvano_segment {
  uint32_t struct_size;
  int64_t t0_ms;
  int64_t t1_ms;
  int32_t first_word;
  int32_t n_words;
  int32_t first_token;
  int32_t n_tokens;
  const char* text;
  int32_t speaker_id;
} kelvano_segment;

typedef struct kelvano_speaker_segment {
  uint32_t struct_size;
  int64_t t0_ms;
  int64_t t1_ms;
  int32_t speaker_id;
  float p;
} kelvano_speaker_segment;

typedef struct kelvano_word {
  uint32_t struct_size;
  int64_t t0_ms;
  int64_t t1_ms;
  int32_t seg_index;
  int32_t first_token;
  int32_t n_tokens;
  const char* text;
} kelvano_word;

typedef struct kelvano_token {
  uint32_t struct_size;
  int32_t id;
  float p;
  int64_t t0_ms;
  int64_t t1_ms;
  int32_t seg_index;
  int32_t word_index;
  const char* text;
} kelvano_token;

typedef struct kelvano_timings {
  uint32_t struct_size;
  float load_ms;
  float mel_ms;
  float encode_ms;
  float decode_ms;
} kelvano_timings;

KELVANO_API void kelvano_segment_init(kelvano_segment* s);
KELVANO_API void kelvano_speaker_segment_init(kelvano_speaker_segment* s);
KELVANO_API void kelvano_word_init(kelvano_word* w);
KELVANO_API void kelvano_token_init(kelvano_token* t);
KELVANO_API void kelvano_timings_init(kelvano_timings* t);
KELVANO_API int32_t kelvano_get_segment(const kelvano_session* session, int32_t i,
                                        kelvano_segment* out);
KELVANO_API int32_t kelvano_get_speaker_segment(const kelvano_session* session, int32_t i,
                                                kelvano_speaker_segment* out);
KELVANO_API int32_t kelvano_get_word(const kelvano_session* session, int32_t i, kelvano_word* out);
KELVANO_API int32_t kelvano_get_token(const kelvano_session* session, int32_t i,
                                      kelvano_token* out);
KELVANO_API int32_t kelvano_get_timings(const kelvano_session* session, kelvano_timings* out);

/* ---- Streaming ---------------------------------------------------------- */

enum kelvano_commit_policy {
  KELVANO_COMMIT_AUTO = 0,
  KELVANO_COMMIT_ON_FINALIZE = 1,
  KELVANO_COMMIT_STABLE_PREFIX = 2
};

enum kelvano_stream_state {
  KELVANO_STREAM_IDLE = 0,
  KELVANO_STREAM_ACTIVE = 1,
  KELVANO_STREAM_FINALIZED = 2,
  KELVANO_STREAM_ENDED = 3 /* the engine ended the stream by itself */
};

typedef struct kelvano_stream_params {
  uint32_t struct_size;
  int32_t commit_policy;              /* kelvano_commit_policy; default AUTO */
  uint32_t stable_prefix_agreement_n; /* default 0: the engine's own choice */
  const kelvano_ext_header* ext;      /* family extension or NULL */
} kelvano_stream_params;

typedef struct kelvano_parakeet_stream_ext {
  kelvano_ext_header header;
  int32_t att_context_right;
} kelvano_parakeet_stream_ext;

typedef struct kelvano_parakeet_buffered_stream_ext {
  kelvano_ext_header header;
  int32_t left_ms;
  int32_t chunk_ms;
  int32_t right_ms;
} kelvano_parakeet_buffered_stream_ext;

typedef struct kelvano_moonshine_streaming_stream_ext {
  kelvano_ext_header header;
  int32_t min_decode_interval_ms;
} kelvano_moonshine_streaming_stream_ext;

typedef struct kelvano_voxtral_realtime_stream_ext {
  kelvano_ext_header header;
  int32_t num_delay_tokens;
  int32_t min_decode_interval_ms;
} kelvano_voxtral_realtime_stream_ext;

typedef struct kelvano_stream_update {
  uint32_t struct_size;
  uint8_t result_changed;
  uint8_t is_final;
  int32_t revision;
  int64_t input_received_ms;
  int64_t audio_committed_ms;
  int64_t buffered_ms;
  uint8_t committed_changed;
  uint8_t tentative_changed;
} kelvano_stream_update;

typedef struct kelvano_stream_text {
  uint32_t struct_size;
  const char* full;
  const char* committed;
  const char* tentative;
} kelvano_stream_text;

KELVANO_API void kelvano_stream_params_init(kelvano_stream_params* p);
KELVANO_API void kelvano_parakeet_stream_ext_init(kelvano_parakeet_stream_ext* e);
KELVANO_API void kelvano_parakeet_buffered_stream_ext_init(kelvano_parakeet_buffered_stream_ext* e);
KELVANO_API void kelvano_moonshine_streaming_stream_ext_init(
    kelvano_moonshine_streaming_stream_ext* e);
KELVANO_API void kelvano_voxtral_realtime_stream_ext_init(kelvano_voxtral_realtime_stream_ext* e);
KELVANO_API void kelvano_stream_update_init(kelvano_stream_update* u);
KELVANO_API void kelvano_stream_text_init(kelvano_stream_text* t);

/* One stream per session; a batch run on the session ends it. */
KELVANO_API int32_t kelvano_stream_begin(kelvano_session* session, const kelvano_run_params* run,
                                         const kelvano_stream_params* stream);
KELVANO_API int32_t kelvano_stream_feed(kelvano_session* session, const float* samples,
                                        int32_t n_samples, kelvano_stream_update* update);
/* kelvano_stream_state */
KELVANO_API int32_t kelvano_stream_get_state(const kelvano_session* session);
/* Commits everything; the final result is then readable with the run accessors. */
KELVANO_API int32_t kelvano_stream_finalize(kelvano_session* session,
                                            kelvano_stream_update* update);
/* Drops the stream (a no-op without one). */
KELVANO_API int32_t kelvano_stream_reset(kelvano_session* session);
KELVANO_API int32_t kelvano_stream_get_text(const kelvano_session* session,
                                            kelvano_stream_text* out);

/* ---- Language identification --------------------------------------------- */

typedef struct kelvano_langid_session_params {
  uint32_t struct_size;
  int32_t n_threads; /* 0: the engine chooses */
} kelvano_langid_session_params;

typedef struct kelvano_langid_params {
  uint32_t struct_size;
  const char* const* allowed_labels; /* NULL: every label of the model */
  int32_t n_allowed_labels;
} kelvano_langid_params;

typedef struct kelvano_langid_result {
  uint32_t struct_size;
  int32_t n_candidates;
  float allowed_mass; /* share of the probability on the allowed labels */
} kelvano_langid_result;

typedef struct kelvano_langid_candidate {
  uint32_t struct_size;
  int32_t rank;      /* 0 for the most probable */
  const char* label; /* the model's label, e.g. "en" */
  const char* name;  /* a display name, or NULL */
  float probability; /* renormalised over the allowed labels */
  float logit;
} kelvano_langid_candidate;

KELVANO_API void kelvano_langid_session_params_init(kelvano_langid_session_params* p);
KELVANO_API int32_t kelvano_langid_session_init(kelvano_model* model,
                                                const kelvano_langid_session_params* p,
                                                kelvano_langid_session** out_session);
KELVANO_API void kelvano_langid_session_free(kelvano_langid_session* session);
KELVANO_API void kelvano_langid_params_init(kelvano_langid_params* p);
KELVANO_API int32_t kelvano_langid_run(kelvano_langid_session* session, const float* samples,
                                       int32_t n_samples, const kelvano_langid_params* p);
KELVANO_API void kelvano_langid_result_init(kelvano_langid_result* r);
KELVANO_API int32_t kelvano_langid_get_result(const kelvano_langid_session* session,
                                              kelvano_langid_result* out);
KELVANO_API void kelvano_langid_candidate_init(kelvano_langid_candidate* c);
/* Candidates in rank order, 0 <= i < n_candidates. */
KELVANO_API int32_t kelvano_langid_get_candidate(const kelvano_langid_session* session, int32_t i,
                                                 kelvano_langid_candidate* out);

/* ---- Voice activity -------------------------------------------------------- */

typedef struct kelvano_vad_info {
  uint32_t struct_size;
  int32_t sample_rate;
  uint32_t frame_size; /* samples per probability */
} kelvano_vad_info;

typedef struct kelvano_vad_session_params {
  uint32_t struct_size;
  int32_t n_threads; /* 0: the engine chooses */
} kelvano_vad_session_params;

typedef struct kelvano_vad_result {
  uint32_t struct_size;
  int32_t n_probs; /* probabilities of the last feed, one per whole frame */
} kelvano_vad_result;

KELVANO_API void kelvano_vad_info_init(kelvano_vad_info* info);
/* KELVANO_ERR_UNSUPPORTED_ROLE for a model that is no VAD model. */
KELVANO_API int32_t kelvano_vad_get_info(const kelvano_model* model, kelvano_vad_info* info);
KELVANO_API void kelvano_vad_session_params_init(kelvano_vad_session_params* p);
KELVANO_API int32_t kelvano_vad_session_init(kelvano_model* model,
                                             const kelvano_vad_session_params* p,
                                             kelvano_vad_session** out_session);
KELVANO_API void kelvano_vad_session_free(kelvano_vad_session* session);
/* Samples at the info's rate; a partial frame waits for the next feed. */
KELVANO_API int32_t kelvano_vad_stream_feed(kelvano_vad_session* session, const float* samples,
                                            int32_t n_samples);
KELVANO_API int32_t kelvano_vad_stream_reset(kelvano_vad_session* session);
KELVANO_API void kelvano_vad_result_init(kelvano_vad_result* r);
KELVANO_API int32_t kelvano_vad_get_result(const kelvano_vad_session* session,
                                           kelvano_vad_result* out);
/* The probabilities of the last feed (n_probs of them), or NULL. */
KELVANO_API const float* kelvano_vad_probs(const kelvano_vad_session* session);

#ifdef __cplusplus
}
#endif

#endif /* KELVANO_H */
