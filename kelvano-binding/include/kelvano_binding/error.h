#pragma once
// EngineError: the one error of every binding operation, made from an engine status or by
// the binding itself (version mismatch, interior NUL, busy model). Copyable value, safe to
// move between threads.

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "kelvano_binding/records.h"

namespace kelvano_binding {

// In this order; the display prefix of each is beside `EngineError::display`.
enum class EngineErrorKind {
  InvalidArgument,
  NotImplemented,
  ModelFileNotFound,
  ModelLoad,
  OutOfMemory,
  Backend,
  Unsupported,
  BadStructSize,
  InputTooLong,
  Aborted,           // may carry a partial transcript
  OutputTruncated,   // may carry a partial transcript
  OutputRepetition,  // may carry a partial transcript
  UnsupportedRole,
  InputTooShort,
  VersionMismatch,
  Nul,
  Busy,
  Other,
};

// Each kind's variant name as the diagnostic forms show it, in the order of the kinds. Here in
// the header so that the worker protocol's text forms use it without linking the binding.
inline constexpr std::string_view kEngineErrorKindNames[] = {"InvalidArgument",
                                                             "NotImplemented",
                                                             "ModelFileNotFound",
                                                             "ModelLoad",
                                                             "OutOfMemory",
                                                             "Backend",
                                                             "Unsupported",
                                                             "BadStructSize",
                                                             "InputTooLong",
                                                             "Aborted",
                                                             "OutputTruncated",
                                                             "OutputRepetition",
                                                             "UnsupportedRole",
                                                             "InputTooShort",
                                                             "VersionMismatch",
                                                             "Nul",
                                                             "Busy",
                                                             "Other"};
static_assert(std::size(kEngineErrorKindNames) ==
              static_cast<std::size_t>(EngineErrorKind::Other) + 1);

// The variant's name as the diagnostic forms show it ("InvalidArgument", "Nul", ...).
std::string_view kind_name(EngineErrorKind kind);

class EngineError {
 public:
  EngineError(EngineErrorKind kind, std::string message);
  // An interior NUL at byte `position` of `bytes` (the whole text that held it).
  static EngineError nul(std::size_t position, std::string bytes);

  // "{ctx}: {status text} (status {n})", or without a context "{status text} (status {n})";
  // the kind by the engine's status table. Never carries a partial transcript.
  static EngineError from_status(std::int32_t status, std::string_view context);

  EngineErrorKind kind() const { return kind_; }
  // The variant's message; for Nul "nul byte found in provided data at position: {}".
  const std::string& message() const { return message_; }
  // The kind's prefix around the message, e.g. "model file not found: load /m.gguf: ...".
  std::string display() const;

  std::size_t nul_position() const { return nul_position_; }
  const std::string& nul_bytes() const { return nul_bytes_; }

  // What the engine produced before it stopped; only Aborted, OutputTruncated and
  // OutputRepetition hold one, and only when the caller filled it.
  const std::shared_ptr<const Transcript>& partial() const { return partial_; }
  void set_partial(Transcript partial);

 private:
  EngineErrorKind kind_;
  std::string message_;
  std::size_t nul_position_ = 0;
  std::string nul_bytes_;
  std::shared_ptr<const Transcript> partial_;
};

template <class T>
using EngineResult = tl::expected<T, EngineError>;

// The engine's name for a status (kelvano_status_string, invalid UTF-8 replaced), or
// "status {n}" when it has none.
std::string status_text(std::int32_t status);

// Converts a text for the engine: a copy that C code can read, or Nul at its first NUL byte.
EngineResult<std::string> c_string(std::string_view text);

}  // namespace kelvano_binding
