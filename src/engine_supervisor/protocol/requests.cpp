// Requests and their option records: the application's writer and the worker's reader, both
// by the records' field tables (fields.h).

#include <type_traits>

#include "core/utf/utf.h"
#include "engine_supervisor/protocol/codec.h"
#include "engine_supervisor/protocol/fields.h"
#include "engine_supervisor/protocol/tagged.h"

namespace noru::engine_supervisor::protocol {

// ---- Enumerations (found by the record fields through argument-dependent lookup) ----

Status read_value(json::Source& in, Backend& out) {
  // Converts requests and their option records to JSON text and back. Enumerations travel as
  // names: each overload pairs its type with one name table, used for both directions, so a table
  // out of step with its enumeration would change the meaning on the wire. request_to_json checks
  // a Load path before it writes anything, and decode_request reads the whole value before it
  // returns a request. The option functions do the same work for a single record inside JSON that
  // their caller handles.
  return detail::read_unit_enum(in, kBackendNames, out);
}
Status read_value(json::Source& in, Task& out) {
  return detail::read_unit_enum(in, kTaskNames, out);
}
Status read_value(json::Source& in, TimestampKind& out) {
  return detail::read_unit_enum(in, kTimestampKindNames, out);
}
Status read_value(json::Source& in, Tristate& out) {
  return detail::read_unit_enum(in, kTristateNames, out);
}
Status read_value(json::Source& in, CommitPolicy& out) {
  return detail::read_unit_enum(in, kCommitPolicyNames, out);
}

void write_value(json::Sink& out, Backend value) {
  out.string(detail::name_of(kBackendNames, value));
}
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

// ---- Fields with forms of their own ----

Status read_index(json::Source& in, std::uint64_t& out) {
  out = NORU_TRY(json::read_usize(in));
  return {};
}

Status read_path(json::Source& in, std::filesystem::path& out) {
  // The text is copied into a string of its own before the path is made from it.
  out = std::filesystem::path(std::string(NORU_TRY(json::read_str(in, "path string"))));
  return {};
}
void write_path(json::Sink& out, const std::filesystem::path& path) { out.string(path.native()); }

// ---- Options ----

void write_run_options(json::Sink& out, std::string_view member, const RunOptions& options) {
  // The member name is written here, so the caller must be inside an open object;
  // write_stream_options writes the value alone.
  out.key(member);
  json::write_value(out, options);
}

Result<RunOptions> decode_run_options(json::Reader& in) {
  RunOptions options;
  NORU_TRY(json::read_value(in, options));
  return options;
}

void write_stream_options(json::Sink& out, const StreamOptions& options) {
  json::write_value(out, options);
}

Result<StreamOptions> decode_stream_options(json::Reader& in) {
  StreamOptions options;
  NORU_TRY(json::read_value(in, options));
  return options;
}

// ---- Requests ----

namespace {

bool is_valid_path(const std::filesystem::path& path) {
  // Where paths are plain char strings, the system lets them hold nearly any bytes, but JSON text
  // must be valid UTF-8.
  if constexpr (std::is_same_v<std::filesystem::path::value_type, char>) {
    return utf::is_valid_utf8(path.native());
  } else {
    return true;  // wide paths are converted on writing
  }
}

}  // namespace

Result<std::string> request_to_json(const Request& request) {
  if (const auto* load = std::get_if<Request::Load>(&request.value)) {
    // The refusal has to happen here because write_path returns nothing and could not report a bad
    // path once writing has begun.
    if (!is_valid_path(load->path)) {
      return fail(ErrorKind::InvalidInput, "path contains invalid UTF-8 characters");
    }
  }
  json::Writer writer;
  write_value(writer, request);
  return writer.take();
}

Result<Request> decode_request(std::string_view text) {
  json::Reader in(text);
  Request request;
  Status read = read_value(in, request);
  if (read) read = in.finish();
  // Errors from the read and from finish() both leave through as_protocol, and the partly filled
  // request is dropped.
  if (!read) return tl::unexpected(detail::as_protocol(std::move(read.error())));
  return request;
}

}  // namespace noru::engine_supervisor::protocol
