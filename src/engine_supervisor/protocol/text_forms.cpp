// The one-line text forms, with recognised text redacted.

#include "engine_supervisor/protocol/text_forms.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <iterator>
#include <optional>
#include <type_traits>

#include <fmt/format.h>

#include "core/json/json.h"

namespace noru::engine_supervisor::protocol {
namespace {

constexpr std::string_view kRedacted = "\"[REDACTED]\"";

// A text the engine recognised: only whether there was any shows.
struct Recognised {
  const std::string& text;
};

void append_float(std::string& out, float value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  // The shortest digits that read back, from the scientific form "d.ddde-XX".
  char buf[32];
  const auto sci = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view text(buf, static_cast<std::size_t>(sci.ptr - buf));
  if (text.front() == '-') {
    out += '-';
    text.remove_prefix(1);
  }
  const std::size_t e = text.find('e');
  std::string digits;
  for (char c : text.substr(0, e)) {
    if (c != '.') digits += c;
  }
  int exponent = 0;
  std::string_view exponent_text = text.substr(e + 1);
  if (exponent_text.front() == '+') exponent_text.remove_prefix(1);
  std::from_chars(exponent_text.data(), exponent_text.data() + exponent_text.size(), exponent);

  const float magnitude = std::fabs(value);
  if (magnitude < 1e-4f || magnitude >= 1e16f) {
    out += digits[0];
    if (digits.size() > 1) {
      out += '.';
      out.append(digits, 1);
    }
    out += fmt::format("e{}", exponent);
    return;
  }
  const int point = exponent + 1;  // digits before the decimal point
  const int count = static_cast<int>(digits.size());
  if (point <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-point), '0');
    out += digits;
  } else if (point < count) {
    out.append(digits, 0, static_cast<std::size_t>(point));
    out += '.';
    out.append(digits, static_cast<std::size_t>(point));
  } else {
    out += digits;
    out.append(static_cast<std::size_t>(point - count), '0');
    out += ".0";
  }
}

// ---- Values ----

void append(std::string& out, const Response& value);
void append(std::string& out, const LoadedInfo& value);
void append(std::string& out, const Capabilities& value);
void append(std::string& out, const DeviceInfo& value);
void append(std::string& out, const Transcript& value);
void append(std::string& out, const Segment& value);
void append(std::string& out, const SpeakerSegment& value);
void append(std::string& out, const Word& value);
void append(std::string& out, const Token& value);
void append(std::string& out, const Timings& value);
void append(std::string& out, const StreamUpdate& value);
void append(std::string& out, const StreamText& value);

template <class T>
  requires std::is_integral_v<T>
void append(std::string& out, T value);
template <class T>
void append(std::string& out, const std::optional<T>& value);
template <class T>
void append(std::string& out, const std::vector<T>& values);

void append(std::string& out, bool value) { out += value ? "true" : "false"; }
void append(std::string& out, float value) { append_float(out, value); }
void append(std::string& out, const std::string& value) { out += json::quoted(value); }
void append(std::string& out, Recognised value) {
  out += value.text.empty() ? std::string_view("\"\"") : kRedacted;
}
void append(std::string& out, DeviceType value) {
  out += kDeviceTypeNames[static_cast<std::size_t>(value)];
}
void append(std::string& out, TimestampKind value) {
  out += kTimestampKindNames[static_cast<std::size_t>(value)];
}

template <class T>
  requires std::is_integral_v<T>
void append(std::string& out, T value) {
  fmt::format_to(std::back_inserter(out), "{}", value);
}

template <class T>
void append(std::string& out, const std::optional<T>& value) {
  if (!value) {
    out += "None";
    return;
  }
  out += "Some(";
  append(out, *value);
  out += ')';
}

template <class T>
void append(std::string& out, const std::vector<T>& values) {
  out += '[';
  for (std::size_t i = 0; i < values.size(); ++i) {
    if (i > 0) out += ", ";
    append(out, values[i]);
  }
  out += ']';
}

// "Name { a: 1, b: 2 }", one member at a time.
class RecordForm {
 public:
  RecordForm(std::string& out, std::string_view name) : out_(out) {
    out_ += name;
    out_ += " { ";
  }
  ~RecordForm() { out_ += " }"; }
  RecordForm(const RecordForm&) = delete;
  RecordForm& operator=(const RecordForm&) = delete;

  template <class T>
  RecordForm& operator()(std::string_view name, const T& value) {
    if (!first_) out_ += ", ";
    first_ = false;
    out_ += name;
    out_ += ": ";
    append(out_, value);
    return *this;
  }

 private:
  std::string& out_;
  bool first_ = true;
};

void append(std::string& out, const Capabilities& v) {
  RecordForm(out, "Capabilities")("native_sample_rate", v.native_sample_rate)(
      "languages", v.languages)("translate_target_languages", v.translate_target_languages)(
      "max_timestamp_kind", v.max_timestamp_kind)("supports_language_detect",
                                                  v.supports_language_detect)(
      "supports_translate", v.supports_translate)("supports_streaming", v.supports_streaming)(
      "supports_spec_decode", v.supports_spec_decode)("max_audio_ms", v.max_audio_ms);
}

void append(std::string& out, const LoadedInfo& v) {
  RecordForm(out, "LoadedInfo")("arch", v.arch)("variant", v.variant)("backend", v.backend)(
      "device", v.device)("on_gpu", v.on_gpu)("capabilities", v.capabilities)(
      "supports_initial_prompt", v.supports_initial_prompt)("supports_long_form",
                                                            v.supports_long_form)(
      "supports_vocabulary", v.supports_vocabulary);
}

void append(std::string& out, const DeviceInfo& v) {
  RecordForm(out, "DeviceInfo")("name", v.name)("description", v.description)("kind", v.kind)(
      "device_type", v.device_type)("device_id", v.device_id)("memory_total", v.memory_total)(
      "index", v.index)("key", v.key);
}

void append(std::string& out, const Segment& v) {
  RecordForm(out, "Segment")("t0_ms", v.t0_ms)("t1_ms", v.t1_ms)("first_word", v.first_word)(
      "n_words", v.n_words)("first_token", v.first_token)("n_tokens", v.n_tokens)(
      "text", Recognised{v.text})("speaker_id", v.speaker_id);
}

void append(std::string& out, const SpeakerSegment& v) {
  RecordForm(out, "SpeakerSegment")("t0_ms", v.t0_ms)("t1_ms", v.t1_ms)(
      "speaker_id", v.speaker_id)("p", v.p);
}

void append(std::string& out, const Word& v) {
  RecordForm(out, "Word")("t0_ms", v.t0_ms)("t1_ms", v.t1_ms)("seg_index", v.seg_index)(
      "first_token", v.first_token)("n_tokens", v.n_tokens)("text", Recognised{v.text});
}

void append(std::string& out, const Token& v) {
  RecordForm(out, "Token")("id", v.id)("p", v.p)("t0_ms", v.t0_ms)("t1_ms", v.t1_ms)(
      "seg_index", v.seg_index)("word_index", v.word_index)("text", Recognised{v.text});
}

void append(std::string& out, const Timings& v) {
  RecordForm(out, "Timings")("load_ms", v.load_ms)("mel_ms", v.mel_ms)("encode_ms", v.encode_ms)(
      "decode_ms", v.decode_ms);
}

void append(std::string& out, const Transcript& v) {
  RecordForm(out, "Transcript")("text", Recognised{v.text})("raw_text", Recognised{v.raw_text})(
      "language", v.language)("timestamp_kind", v.timestamp_kind)("segments", v.segments)(
      "speaker_segments", v.speaker_segments)("words", v.words)("tokens", v.tokens)(
      "timings", v.timings);
}

void append(std::string& out, const StreamUpdate& v) {
  RecordForm(out, "StreamUpdate")("result_changed", v.result_changed)("is_final", v.is_final)(
      "revision", v.revision)("input_received_ms", v.input_received_ms)(
      "audio_committed_ms", v.audio_committed_ms)("buffered_ms", v.buffered_ms)(
      "committed_changed", v.committed_changed)("tentative_changed", v.tentative_changed);
}

void append(std::string& out, const StreamText& v) {
  RecordForm(out, "StreamText")("full", Recognised{v.full})("committed", Recognised{v.committed})(
      "tentative", Recognised{v.tentative});
}

void append(std::string& out, const Response& response) {
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        const std::string_view name = kResponseNames[response.value.index()];
        if constexpr (std::is_same_v<T, Response::Hello>) {
          RecordForm(out, name)("devices", r.devices);
        } else if constexpr (std::is_same_v<T, Response::Fed>) {
          RecordForm(out, name)("update", r.update)("text", r.text);
        } else if constexpr (std::is_same_v<T, Response::Finalized>) {
          RecordForm(out, name)("update", r.update)("text", r.text)("language", r.language);
        } else if constexpr (std::is_same_v<T, Response::Ok>) {
          out += name;
        } else {
          out += name;
          out += '(';
          if constexpr (std::is_same_v<T, Response::Loaded>) {
            append(out, r.info);
          } else if constexpr (std::is_same_v<T, Response::Transcript>) {
            append(out, r.transcript);
          } else {
            append(out, r.message);
          }
          out += ')';
        }
      },
      response.value);
}

// In the order of kelvano_binding::EngineErrorKind. Kept here: the protocol links no engine,
// and the binding's own table lives in its library.
constexpr std::string_view kEngineErrorNames[] = {
    "InvalidArgument", "NotImplemented",   "ModelFileNotFound", "ModelLoad",      "OutOfMemory",
    "Backend",         "Unsupported",      "BadStructSize",     "InputTooLong",   "Aborted",
    "OutputTruncated", "OutputRepetition", "UnsupportedRole",   "InputTooShort",  "VersionMismatch",
    "Nul",             "Busy",             "Other"};
static_assert(std::size(kEngineErrorNames) ==
              static_cast<std::size_t>(kelvano_binding::EngineErrorKind::Other) + 1);

void append(std::string& out, const kelvano_binding::EngineError& error) {
  using Kind = kelvano_binding::EngineErrorKind;
  const auto kind = error.kind();
  const std::string_view name = kEngineErrorNames[static_cast<std::size_t>(kind)];
  if (kind == Kind::Aborted || kind == Kind::OutputTruncated || kind == Kind::OutputRepetition) {
    std::optional<Transcript> partial;
    if (error.partial()) partial = *error.partial();
    RecordForm(out, name)("message", error.message())("partial", partial);
    return;
  }
  out += name;
  out += '(';
  if (kind == Kind::Nul) {
    std::vector<std::uint8_t> bytes(error.nul_bytes().begin(), error.nul_bytes().end());
    out += "NulError(";
    append(out, error.nul_position());
    out += ", ";
    append(out, bytes);
    out += ')';
  } else {
    append(out, error.message());
  }
  out += ')';
}

template <class T>
std::string form(const T& value) {
  std::string out;
  append(out, value);
  return out;
}

}  // namespace

std::string text_form(const Response& response) { return form(response); }
std::string text_form(const LoadedInfo& info) { return form(info); }
std::string text_form(const Capabilities& capabilities) { return form(capabilities); }
std::string text_form(const DeviceInfo& device) { return form(device); }
std::string text_form(DeviceType type) { return form(type); }
std::string text_form(const Transcript& transcript) { return form(transcript); }
std::string text_form(TimestampKind kind) { return form(kind); }
std::string text_form(const Segment& segment) { return form(segment); }
std::string text_form(const SpeakerSegment& segment) { return form(segment); }
std::string text_form(const Word& word) { return form(word); }
std::string text_form(const Token& token) { return form(token); }
std::string text_form(const Timings& timings) { return form(timings); }
std::string text_form(const StreamUpdate& update) { return form(update); }
std::string text_form(const StreamText& text) { return form(text); }
std::string text_form(const kelvano_binding::EngineError& error) { return form(error); }

std::string float_text(float value) { return form(value); }

}  // namespace noru::engine_supervisor::protocol
