#pragma once
// The records of the transcription worker protocol: the requests the application sends, the
// replies the worker sends back, and what they carry (run and stream options, devices, the
// loaded model, transcripts, stream updates). Plain values, safe to copy and move between
// threads. What the engine binding takes and gives (run options, transcripts, stream texts) is
// the binding's own records, so the worker hands them over as they are. The JSON forms are in
// codec.h, the frames in frames.h, the log forms in text_forms.h. Every enumeration's variant
// names, in declaration order, sit beside it: they are the names on the wire, in the
// unknown-variant messages and in the text forms.

#include <array>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "kelvano_binding/records.h"

namespace noru::engine_supervisor::protocol {

// ---- Enumerations ----

using kelvano_binding::Backend;
inline constexpr std::array<std::string_view, 7> kBackendNames = {
    "Auto", "Cpu", "CpuAccel", "Metal", "Vulkan", "Cuda", "Rocm"};

using kelvano_binding::Task;
inline constexpr std::array<std::string_view, 3> kTaskNames = {"Transcribe", "Translate",
                                                               "Instruct"};

// Asked for in RunOptions and reported back by a Transcript. `Auto` is the default.
using kelvano_binding::TimestampKind;
inline constexpr std::array<std::string_view, 5> kTimestampKindNames = {"None", "Auto", "Segment",
                                                                        "Word", "Token"};

// `Default` leaves the engine's own setting; `Off` and `On` override it.
using kelvano_binding::Tristate;
inline constexpr std::array<std::string_view, 3> kTristateNames = {"Default", "Off", "On"};

enum class CommitPolicy { Auto, OnFinalize, StablePrefix };
inline constexpr std::array<std::string_view, 3> kCommitPolicyNames = {"Auto", "OnFinalize",
                                                                       "StablePrefix"};

using kelvano_binding::DeviceType;
inline constexpr std::array<std::string_view, 5> kDeviceTypeNames = {"Cpu", "Gpu", "Igpu", "Accel",
                                                                     "Unknown"};

// ---- Request options ----

// Whisper-family run options; an absent member leaves the engine's default in place.
using kelvano_binding::WhisperRunOptions;

// Options that only one model family understands; `Whisper` is the only family so far.
using kelvano_binding::RunFamilyOptions;
inline constexpr std::array<std::string_view, 1> kRunFamilyNames = {"Whisper"};

// The parameters of one run: `Request::Run::options` and `Request::StreamBegin::run`.
using kelvano_binding::RunOptions;

struct ParakeetStreamOptions {
  std::optional<std::int32_t> att_context_right;
  friend bool operator==(const ParakeetStreamOptions&, const ParakeetStreamOptions&) = default;
};
struct ParakeetBufferedStreamOptions {
  std::optional<std::int32_t> left_ms;
  std::optional<std::int32_t> chunk_ms;
  std::optional<std::int32_t> right_ms;
  friend bool operator==(const ParakeetBufferedStreamOptions&,
                         const ParakeetBufferedStreamOptions&) = default;
};
struct MoonshineStreamingOptions {
  std::optional<std::int32_t> min_decode_interval_ms;
  friend bool operator==(const MoonshineStreamingOptions&,
                         const MoonshineStreamingOptions&) = default;
};
struct VoxtralRealtimeStreamOptions {
  std::optional<std::int32_t> num_delay_tokens;
  std::optional<std::int32_t> min_decode_interval_ms;
  friend bool operator==(const VoxtralRealtimeStreamOptions&,
                         const VoxtralRealtimeStreamOptions&) = default;
};

// One family's streaming extension; its variants in the order of kStreamFamilyNames.
struct StreamFamilyOptions {
  std::variant<ParakeetStreamOptions, ParakeetBufferedStreamOptions, MoonshineStreamingOptions,
               VoxtralRealtimeStreamOptions>
      value;

  friend bool operator==(const StreamFamilyOptions&, const StreamFamilyOptions&) = default;
};
inline constexpr std::array<std::string_view, 4> kStreamFamilyNames = {
    "ParakeetStream", "ParakeetBuffered", "MoonshineStreaming", "VoxtralRealtime"};

struct StreamOptions {
  CommitPolicy commit_policy = CommitPolicy::Auto;
  std::uint32_t stable_prefix_agreement_n = 0;
  std::optional<StreamFamilyOptions> family;

  friend bool operator==(const StreamOptions&, const StreamOptions&) = default;
};

// Which compute device a Load asks for: any, the one with this `DeviceInfo::key`, or the one
// at this engine index.
struct DeviceSelector {
  struct Auto {
    friend bool operator==(const Auto&, const Auto&) = default;
  };
  struct Key {
    std::string key;
    friend bool operator==(const Key&, const Key&) = default;
  };
  struct Index {
    std::uint64_t index = 0;
    friend bool operator==(const Index&, const Index&) = default;
  };
  std::variant<Auto, Key, Index> value;

  friend bool operator==(const DeviceSelector&, const DeviceSelector&) = default;
};
inline constexpr std::array<std::string_view, 3> kDeviceSelectorNames = {"Auto", "Key", "Index"};

// ---- Requests ----

// The variants of `Request`, named through it (`Request::Hello`). They live outside it because
// a variant member of an incomplete class cannot default-construct a first alternative that
// has member initialisers.
namespace request {
struct Hello {
  bool list_devices = false;
  friend bool operator==(const Hello&, const Hello&) = default;
};
struct Load {
  std::filesystem::path path;
  Backend backend = Backend::Auto;
  DeviceSelector device;
  friend bool operator==(const Load&, const Load&) = default;
};
struct Run {
  RunOptions options;
  friend bool operator==(const Run&, const Run&) = default;
};
struct StreamBegin {
  RunOptions run;
  StreamOptions stream;
  friend bool operator==(const StreamBegin&, const StreamBegin&) = default;
};
struct Feed {
  friend bool operator==(const Feed&, const Feed&) = default;
};
struct Finalize {
  bool want_language = false;
  friend bool operator==(const Finalize&, const Finalize&) = default;
};
struct StreamReset {
  friend bool operator==(const StreamReset&, const StreamReset&) = default;
};
}  // namespace request

// One message from the application to its worker. `Run` and `Feed` carry audio in the
// frame's sample section, the others none.
struct Request {
  using Hello = request::Hello;
  using Load = request::Load;
  using Run = request::Run;
  using StreamBegin = request::StreamBegin;
  using Feed = request::Feed;
  using Finalize = request::Finalize;
  using StreamReset = request::StreamReset;
  std::variant<Hello, Load, Run, StreamBegin, Feed, Finalize, StreamReset> value;

  friend bool operator==(const Request&, const Request&) = default;
};
inline constexpr std::array<std::string_view, 7> kRequestNames = {
    "Hello", "Load", "Run", "StreamBegin", "Feed", "Finalize", "StreamReset"};

// ---- Transcripts ----

// The result of one batch run and its parts. Positions and counts are kept as the engine gave
// them; a timing the engine gave as NaN or infinite travels as null and reads back as NaN.
using kelvano_binding::Segment;
using kelvano_binding::SpeakerSegment;
using kelvano_binding::Timings;
using kelvano_binding::Token;
using kelvano_binding::Transcript;
using kelvano_binding::Word;

// ---- Reply records ----

struct Capabilities {
  std::int32_t native_sample_rate = 0;
  std::vector<std::string> languages;
  std::vector<std::string> translate_target_languages;
  TimestampKind max_timestamp_kind = TimestampKind::None;
  bool supports_language_detect = false;
  bool supports_translate = false;
  bool supports_streaming = false;
  bool supports_spec_decode = false;
  std::int64_t max_audio_ms = 0;

  friend bool operator==(const Capabilities&, const Capabilities&) = default;
};

// What a Load reply says about the model the worker now holds.
struct LoadedInfo {
  std::string arch;
  std::string variant;
  std::string backend;  // as the engine names it
  std::string device;   // display text
  bool on_gpu = false;
  Capabilities capabilities;
  bool supports_initial_prompt = false;
  bool supports_long_form = false;
  bool supports_vocabulary = false;

  friend bool operator==(const LoadedInfo&, const LoadedInfo&) = default;
};

// One compute device as the worker reports it. `key` is its stable identity, matched byte for
// byte by `DeviceSelector::Key`.
struct DeviceInfo {
  std::string name;
  std::string description;
  std::string kind;
  DeviceType device_type = DeviceType::Unknown;
  std::optional<std::string> device_id;
  std::uint64_t memory_total = 0;
  std::optional<std::uint64_t> index;
  std::string key;

  friend bool operator==(const DeviceInfo&, const DeviceInfo&) = default;
};

struct StreamUpdate {
  bool result_changed = false;
  bool is_final = false;
  std::int32_t revision = 0;
  std::int64_t input_received_ms = 0;
  std::int64_t audio_committed_ms = 0;
  std::int64_t buffered_ms = 0;
  bool committed_changed = false;
  bool tentative_changed = false;

  friend bool operator==(const StreamUpdate&, const StreamUpdate&) = default;
};

using kelvano_binding::StreamText;

// ---- Replies ----

// One message from the worker: exactly one per request, in request order.
struct Response {
  struct Hello {
    std::optional<std::vector<DeviceInfo>> devices;  // present when the request asked
    friend bool operator==(const Hello&, const Hello&) = default;
  };
  struct Loaded {
    LoadedInfo info;
    friend bool operator==(const Loaded&, const Loaded&) = default;
  };
  struct Transcript {
    protocol::Transcript transcript;
    friend bool operator==(const Transcript&, const Transcript&) = default;
  };
  struct Fed {
    StreamUpdate update;
    std::optional<StreamText> text;  // present when the committed or tentative text changed
    friend bool operator==(const Fed&, const Fed&) = default;
  };
  struct Finalized {
    StreamUpdate update;
    StreamText text;
    std::optional<std::string> language;
    friend bool operator==(const Finalized&, const Finalized&) = default;
  };
  struct Ok {
    friend bool operator==(const Ok&, const Ok&) = default;
  };
  // A failed request; the message is the worker's whole text.
  struct Error {
    std::string message;
    friend bool operator==(const Error&, const Error&) = default;
  };
  // A failure of the compute back end, kept apart so the supervisor can fall back to the CPU.
  struct BackendError {
    std::string message;
    friend bool operator==(const BackendError&, const BackendError&) = default;
  };
  std::variant<Hello, Loaded, Transcript, Fed, Finalized, Ok, Error, BackendError> value;

  friend bool operator==(const Response&, const Response&) = default;
};
inline constexpr std::array<std::string_view, 8> kResponseNames = {
    "Hello", "Loaded", "Transcript", "Fed", "Finalized", "Ok", "Error", "BackendError"};

}  // namespace noru::engine_supervisor::protocol
