#pragma once
// The JSON forms of the worker protocol's records: one writer and one reader per record,
// shared by the application and the worker.
//
// Writing is compact, every member in declaration order, absent values and non-finite floats
// as null, unit variants as bare strings and data variants as one-member objects. Reading is
// strict: members in any order, unknown ones skipped, a repeated one refused, integers checked
// against their width, records also as arrays of their members, at most 127 levels of nesting,
// and only blanks after the value. Reading errors are `ErrorKind::Protocol` with the reader's
// message and " at line L column C". Pure functions, safe from any thread.

#include <string>
#include <string_view>

#include "core/error/error.h"
#include "core/json/json.h"
#include "engine_supervisor/protocol/records.h"

namespace noru::engine_supervisor::protocol {

// ---- Requests ----

// The compact JSON of a request. Fails only for a Load path that is not valid UTF-8:
// InvalidInput "path contains invalid UTF-8 characters".
Result<std::string> request_to_json(const Request& request);
// Writes `member` and the options as its value: the same bytes for `Run.options` and
// `StreamBegin.run`.
void write_run_options(json::Sink& out, std::string_view member, const RunOptions& options);
void write_stream_options(json::Sink& out, const StreamOptions& options);

// One whole JSON section as a request.
Result<Request> decode_request(std::string_view json);
// The option records at the reader's position (the request decoder's fields).
Result<RunOptions> decode_run_options(json::Reader& in);
Result<StreamOptions> decode_stream_options(json::Reader& in);

// ---- Replies ----

std::string response_to_json(const Response& response);
// One whole JSON section as a reply.
Result<Response> decode_response(std::string_view json);

// Appends the compact JSON object of a transcript.
void transcript_to_json(std::string& out, const Transcript& transcript);
void write_transcript(json::Sink& out, const Transcript& transcript);
// One transcript at the reader's position: every member optional.
Result<Transcript> transcript_from_json(json::Reader& in);

std::string_view timestamp_kind_to_text(TimestampKind kind);
// Exact and case-sensitive.
std::optional<TimestampKind> timestamp_kind_from_text(std::string_view text);

}  // namespace noru::engine_supervisor::protocol
