// Requests and their option records: the application's writer and the worker's reader.

#include <type_traits>

#include "core/text/text.h"
#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/protocol/fields.h"
#include "engine_supervisor/protocol/tagged.h"

namespace noru::engine_supervisor::protocol {

using detail::Shape;
using json::Presence;

// ---- Enumerations (found by the record fields through argument-dependent lookup) ----

Status read_value(json::Source& in, Backend& out) {
  return detail::read_unit_enum(in, kBackendNames, out);
}
Status read_value(json::Source& in, Task& out) { return detail::read_unit_enum(in, kTaskNames, out); }
Status read_value(json::Source& in, TimestampKind& out) {
  return detail::read_unit_enum(in, kTimestampKindNames, out);
}
Status read_value(json::Source& in, Tristate& out) {
  return detail::read_unit_enum(in, kTristateNames, out);
}
Status read_value(json::Source& in, CommitPolicy& out) {
  return detail::read_unit_enum(in, kCommitPolicyNames, out);
}

void write_value(json::Sink& out, Backend value) { out.string(detail::name_of(kBackendNames, value)); }
void write_value(json::Sink& out, Task value) { out.string(detail::name_of(kTaskNames, value)); }
void write_value(json::Sink& out, TimestampKind value) {
  out.string(detail::name_of(kTimestampKindNames, value));
}
void write_value(json::Sink& out, Tristate value) {
  out.string(detail::name_of(kTristateNames, value));
}
void write_value(json::Sink& out, CommitPolicy value) {
  out.string(detail::name_of(kCommitPolicyNames, value));
}

// ---- Run options ----

namespace {

constexpr json::Field<WhisperRunOptions> kWhisperFields[] = {
    json::field<&WhisperRunOptions::initial_prompt>("initial_prompt", Presence::Default),
    json::field<&WhisperRunOptions::condition_on_prev_tokens>("condition_on_prev_tokens",
                                                              Presence::Default),
    json::field<&WhisperRunOptions::temperature>("temperature", Presence::Default),
    json::field<&WhisperRunOptions::temperature_inc>("temperature_inc", Presence::Default),
    json::field<&WhisperRunOptions::compression_ratio_thold>("compression_ratio_thold",
                                                             Presence::Default),
    json::field<&WhisperRunOptions::logprob_thold>("logprob_thold", Presence::Default),
    json::field<&WhisperRunOptions::no_speech_thold>("no_speech_thold", Presence::Default),
    json::field<&WhisperRunOptions::max_prev_context_tokens>("max_prev_context_tokens",
                                                             Presence::Default),
    json::field<&WhisperRunOptions::seed>("seed", Presence::Default),
    json::field<&WhisperRunOptions::max_initial_timestamp>("max_initial_timestamp",
                                                           Presence::Default),
};

}  // namespace

Status read_value(json::Source& in, WhisperRunOptions& out) {
  out = {};
  return json::read_record<WhisperRunOptions>(in, "struct WhisperRunOptions", kWhisperFields, out);
}
void write_value(json::Sink& out, const WhisperRunOptions& value) {
  json::write_record<WhisperRunOptions>(out, kWhisperFields, value);
}

Status read_value(json::Source& in, RunFamilyOptions& out) {
  constexpr Shape kShapes[] = {Shape::Newtype};
  auto tag = detail::read_tag(in, kRunFamilyNames, kShapes);
  if (!tag) return tl::unexpected(std::move(tag.error()));
  WhisperRunOptions whisper;
  if (auto st = read_value(in, whisper); !st) return st;
  out.value = std::move(whisper);
  return detail::close_tag(in);
}
void write_value(json::Sink& out, const RunFamilyOptions& value) {
  out.begin_object();
  out.key(kRunFamilyNames[value.value.index()]);
  std::visit([&](const auto& options) { write_value(out, options); }, value.value);
  out.end_object();
}

namespace {

constexpr json::Field<RunOptions> kRunOptionsFields[] = {
    json::field<&RunOptions::task>("task", Presence::Default),
    json::field<&RunOptions::timestamps>("timestamps", Presence::Default),
    json::field<&RunOptions::pnc>("pnc", Presence::Default),
    json::field<&RunOptions::itn>("itn", Presence::Default),
    json::field<&RunOptions::diarize>("diarize", Presence::Default),
    json::field<&RunOptions::language>("language", Presence::Default),
    json::field<&RunOptions::target_language>("target_language", Presence::Default),
    json::field<&RunOptions::keep_special_tags>("keep_special_tags", Presence::Default),
    json::field<&RunOptions::spec_k_drafts>("spec_k_drafts", Presence::Default),
    json::field<&RunOptions::family>("family", Presence::Default),
    json::field<&RunOptions::vocabulary>("vocabulary", Presence::Default),
    json::field<&RunOptions::prompt>("prompt", Presence::Default),
    json::field<&RunOptions::prefix>("prefix", Presence::Default),
};

}  // namespace

Status read_value(json::Source& in, RunOptions& out) {
  out = {};
  return json::read_record<RunOptions>(in, "struct RunOptions", kRunOptionsFields, out);
}
void write_value(json::Sink& out, const RunOptions& value) {
  json::write_record<RunOptions>(out, kRunOptionsFields, value);
}

void write_run_options(json::Sink& out, std::string_view member, const RunOptions& options) {
  out.key(member);
  write_value(out, options);
}

Result<RunOptions> decode_run_options(json::Reader& in) {
  RunOptions options;
  if (auto st = read_value(in, options); !st) return tl::unexpected(std::move(st.error()));
  return options;
}

// ---- Stream options ----

namespace {

constexpr json::Field<ParakeetStreamOptions> kParakeetStreamFields[] = {
    json::field<&ParakeetStreamOptions::att_context_right>("att_context_right", Presence::Default),
};
constexpr json::Field<ParakeetBufferedStreamOptions> kParakeetBufferedFields[] = {
    json::field<&ParakeetBufferedStreamOptions::left_ms>("left_ms", Presence::Default),
    json::field<&ParakeetBufferedStreamOptions::chunk_ms>("chunk_ms", Presence::Default),
    json::field<&ParakeetBufferedStreamOptions::right_ms>("right_ms", Presence::Default),
};
constexpr json::Field<MoonshineStreamingOptions> kMoonshineFields[] = {
    json::field<&MoonshineStreamingOptions::min_decode_interval_ms>("min_decode_interval_ms",
                                                                    Presence::Default),
};
constexpr json::Field<VoxtralRealtimeStreamOptions> kVoxtralFields[] = {
    json::field<&VoxtralRealtimeStreamOptions::num_delay_tokens>("num_delay_tokens",
                                                                 Presence::Default),
    json::field<&VoxtralRealtimeStreamOptions::min_decode_interval_ms>("min_decode_interval_ms",
                                                                       Presence::Default),
};

template <class T, std::size_t N>
Status read_family(json::Source& in, std::string_view type, const json::Field<T> (&fields)[N],
                   StreamFamilyOptions& out) {
  T options;
  if (auto st = json::read_record<T>(in, type, fields, options); !st) return st;
  out.value = std::move(options);
  return {};
}

void write_family(json::Sink& out, const StreamFamilyOptions& family) {
  out.begin_object();
  out.key(kStreamFamilyNames[family.value.index()]);
  std::visit(
      [&](const auto& options) {
        using T = std::decay_t<decltype(options)>;
        if constexpr (std::is_same_v<T, ParakeetStreamOptions>) {
          json::write_record<T>(out, kParakeetStreamFields, options);
        } else if constexpr (std::is_same_v<T, ParakeetBufferedStreamOptions>) {
          json::write_record<T>(out, kParakeetBufferedFields, options);
        } else if constexpr (std::is_same_v<T, MoonshineStreamingOptions>) {
          json::write_record<T>(out, kMoonshineFields, options);
        } else {
          json::write_record<T>(out, kVoxtralFields, options);
        }
      },
      family.value);
  out.end_object();
}

}  // namespace

Status read_value(json::Source& in, StreamFamilyOptions& out) {
  constexpr Shape kShapes[] = {Shape::Newtype, Shape::Newtype, Shape::Newtype, Shape::Newtype};
  auto tag = detail::read_tag(in, kStreamFamilyNames, kShapes);
  if (!tag) return tl::unexpected(std::move(tag.error()));
  Status read;
  switch (tag->index) {
    case 0: read = read_family(in, "struct ParakeetStreamOptions", kParakeetStreamFields, out); break;
    case 1:
      read = read_family(in, "struct ParakeetBufferedStreamOptions", kParakeetBufferedFields, out);
      break;
    case 2: read = read_family(in, "struct MoonshineStreamingOptions", kMoonshineFields, out); break;
    default:
      read = read_family(in, "struct VoxtralRealtimeStreamOptions", kVoxtralFields, out);
      break;
  }
  if (!read) return read;
  return detail::close_tag(in);
}
void write_value(json::Sink& out, const StreamFamilyOptions& value) { write_family(out, value); }

namespace {

constexpr json::Field<StreamOptions> kStreamOptionsFields[] = {
    json::field<&StreamOptions::commit_policy>("commit_policy", Presence::Default),
    json::field<&StreamOptions::stable_prefix_agreement_n>("stable_prefix_agreement_n",
                                                           Presence::Default),
    json::field<&StreamOptions::family>("family", Presence::Default),
};

}  // namespace

Status read_value(json::Source& in, StreamOptions& out) {
  out = {};
  return json::read_record<StreamOptions>(in, "struct StreamOptions", kStreamOptionsFields, out);
}
void write_value(json::Sink& out, const StreamOptions& value) {
  json::write_record<StreamOptions>(out, kStreamOptionsFields, value);
}

void write_stream_options(json::Sink& out, const StreamOptions& options) {
  write_value(out, options);
}

Result<StreamOptions> decode_stream_options(json::Reader& in) {
  StreamOptions options;
  if (auto st = read_value(in, options); !st) return tl::unexpected(std::move(st.error()));
  return options;
}

// ---- Device selector ----

Status read_index(json::Source& in, std::uint64_t& out) {
  out = NORU_TRY(json::read_usize(in));
  return {};
}

Status read_value(json::Source& in, DeviceSelector& out) {
  constexpr Shape kShapes[] = {Shape::Unit, Shape::Newtype, Shape::Newtype};
  auto tag = detail::read_tag(in, kDeviceSelectorNames, kShapes);
  if (!tag) return tl::unexpected(std::move(tag.error()));
  if (!tag->has_content) {
    out.value = DeviceSelector::Auto{};
    return {};
  }
  switch (tag->index) {
    case 0: {
      if (auto st = detail::read_unit_content(in); !st) return st;
      out.value = DeviceSelector::Auto{};
      break;
    }
    case 1: {
      auto key = json::read_string(in, "a string");
      if (!key) return tl::unexpected(std::move(key.error()));
      out.value = DeviceSelector::Key{std::move(*key)};
      break;
    }
    default: {
      auto index = json::read_usize(in);
      if (!index) return tl::unexpected(std::move(index.error()));
      out.value = DeviceSelector::Index{*index};
      break;
    }
  }
  return detail::close_tag(in);
}

void write_value(json::Sink& out, const DeviceSelector& selector) {
  if (std::holds_alternative<DeviceSelector::Auto>(selector.value)) {
    out.string(kDeviceSelectorNames[0]);
    return;
  }
  out.begin_object();
  out.key(kDeviceSelectorNames[selector.value.index()]);
  if (const auto* key = std::get_if<DeviceSelector::Key>(&selector.value)) {
    out.string(key->key);
  } else {
    out.u64(std::get<DeviceSelector::Index>(selector.value).index);
  }
  out.end_object();
}

// ---- Requests ----

Status read_path(json::Source& in, std::filesystem::path& out) {
  out = std::filesystem::path(std::string(NORU_TRY(json::read_str(in, "path string"))));
  return {};
}
void write_path(json::Sink& out, const std::filesystem::path& path) { out.string(path.native()); }

namespace {

Status read_path(json::Source& in, Request::Load& load) {
  auto path = json::read_str(in, "path string");
  if (!path) return tl::unexpected(std::move(path.error()));
  load.path = std::filesystem::path(std::string(*path));
  return {};
}
void write_path(json::Sink& out, const Request::Load& load) { out.string(load.path.native()); }

constexpr json::Field<Request::Hello> kHelloFields[] = {
    json::field<&Request::Hello::list_devices>("list_devices")};
constexpr json::Field<Request::Load> kLoadFields[] = {
    {"path", read_path, write_path, Presence::Required},
    json::field<&Request::Load::backend>("backend"),
    json::field<&Request::Load::device>("device"),
};
constexpr json::Field<Request::Run> kRunFields[] = {json::field<&Request::Run::options>("options")};
constexpr json::Field<Request::StreamBegin> kStreamBeginFields[] = {
    json::field<&Request::StreamBegin::run>("run"),
    json::field<&Request::StreamBegin::stream>("stream"),
};
constexpr json::Field<Request::Finalize> kFinalizeFields[] = {
    json::field<&Request::Finalize::want_language>("want_language")};

template <class T, std::size_t N>
Result<Request> read_request_record(json::Source& in, std::string_view type,
                                    const json::Field<T> (&fields)[N]) {
  T record;
  if (auto st = json::read_record<T>(in, type, fields, record); !st) {
    return tl::unexpected(std::move(st.error()));
  }
  return Request{std::move(record)};
}

Result<Request> read_request(json::Reader& in) {
  constexpr Shape kShapes[] = {Shape::Struct, Shape::Struct, Shape::Struct, Shape::Struct,
                               Shape::Unit,   Shape::Struct, Shape::Unit};
  auto tag = detail::read_tag(in, kRequestNames, kShapes);
  if (!tag) return tl::unexpected(std::move(tag.error()));
  Result<Request> request;
  switch (tag->index) {
    case 0: request = read_request_record(in, "struct variant Request::Hello", kHelloFields); break;
    case 1: request = read_request_record(in, "struct variant Request::Load", kLoadFields); break;
    case 2: request = read_request_record(in, "struct variant Request::Run", kRunFields); break;
    case 3:
      request = read_request_record(in, "struct variant Request::StreamBegin", kStreamBeginFields);
      break;
    case 5:
      request = read_request_record(in, "struct variant Request::Finalize", kFinalizeFields);
      break;
    default: {
      if (tag->has_content) {
        if (auto st = detail::read_unit_content(in); !st) return tl::unexpected(st.error());
      }
      if (tag->index == 4) {
        request = Request{Request::Feed{}};
      } else {
        request = Request{Request::StreamReset{}};
      }
    }
  }
  if (!request || !tag->has_content) return request;
  if (auto st = detail::close_tag(in); !st) return tl::unexpected(std::move(st.error()));
  return request;
}

bool is_valid_path(const std::filesystem::path& path) {
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return text::is_valid_utf8(path.native());
  } else {
    return true;  // wide paths are converted on writing
  }
}

void write_request(json::Sink& out, const Request& request) {
  std::visit(
      [&](const auto& r) {
        using T = std::decay_t<decltype(r)>;
        const std::string_view name = kRequestNames[request.value.index()];
        if constexpr (std::is_same_v<T, Request::Feed> || std::is_same_v<T, Request::StreamReset>) {
          out.string(name);
          return;
        } else {
          out.begin_object();
          out.key(name);
          if constexpr (std::is_same_v<T, Request::Hello>) {
            json::write_record<T>(out, kHelloFields, r);
          } else if constexpr (std::is_same_v<T, Request::Load>) {
            json::write_record<T>(out, kLoadFields, r);
          } else if constexpr (std::is_same_v<T, Request::Run>) {
            out.begin_object();
            write_run_options(out, "options", r.options);
            out.end_object();
          } else if constexpr (std::is_same_v<T, Request::StreamBegin>) {
            out.begin_object();
            write_run_options(out, "run", r.run);
            out.key("stream");
            write_stream_options(out, r.stream);
            out.end_object();
          } else {
            json::write_record<T>(out, kFinalizeFields, r);
          }
          out.end_object();
        }
      },
      request.value);
}

}  // namespace

Result<std::string> request_to_json(const Request& request) {
  if (const auto* load = std::get_if<Request::Load>(&request.value)) {
    if (!is_valid_path(load->path)) {
      return fail(ErrorKind::InvalidInput, "path contains invalid UTF-8 characters");
    }
  }
  json::Writer writer;
  write_request(writer, request);
  return writer.take();
}

Result<Request> decode_request(std::string_view text) {
  json::Reader in(text);
  auto request = read_request(in);
  if (request) {
    if (auto st = in.finish(); !st) request = tl::unexpected(std::move(st.error()));
  }
  if (!request) return tl::unexpected(detail::as_protocol(std::move(request.error())));
  return request;
}

}  // namespace noru::engine_supervisor::protocol
