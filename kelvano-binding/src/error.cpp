/*
 * Builds the binding's errors from engine status numbers and from checks made before a call. A
 * switch maps a status to its kind, while the number and the engine's text go into the message, so
 * statuses that share a kind can still be told apart. The kind's prefix stays out of the stored
 * message and is joined on in display().
 */
#include "kelvano_binding/error.h"

#include <array>
#include <utility>

#include <fmt/format.h>

#include "core/utf/utf.h"
#include "kelvano.h"

namespace kelvano_binding {
namespace {

// Indexed by the kind's numeric value with no bounds check, so the entries must keep the enum's
// order and a new kind needs an entry here.
constexpr std::array<std::string_view, 18> kPrefixes = {
    "invalid argument: ",
    "not implemented by this model: ",
    "model file not found: ",
    "model load failed: ",
    "out of memory: ",
    "backend error: ",
    "unsupported request: ",
    "ABI struct-size mismatch: ",
    "input too long: ",
    "operation aborted: ",
    "output truncated before end-of-stream: ",
    "output began repeating before end-of-stream: ",
    "unsupported role: ",
    "input too short: ",
    "native library version mismatch: ",
    "string contains an interior NUL byte: ",
    "model busy: ",
    ""};

EngineErrorKind kind_of_status(std::int32_t status) {
  switch (status) {
    case 1:
    case 9: return EngineErrorKind::InvalidArgument;
    case 2: return EngineErrorKind::NotImplemented;
    case 3: return EngineErrorKind::ModelFileNotFound;
    case 4:
    case 5:
    case 6: return EngineErrorKind::ModelLoad;
    case 7: return EngineErrorKind::OutOfMemory;
    case 8: return EngineErrorKind::Backend;
    case 10:
    case 11:
    case 12:
    case 15:
    case 16: return EngineErrorKind::Unsupported;
    case 13: return EngineErrorKind::Aborted;
    case 14: return EngineErrorKind::BadStructSize;
    case 17: return EngineErrorKind::InputTooLong;
    case 18: return EngineErrorKind::OutputTruncated;
    case 19: return EngineErrorKind::OutputRepetition;
    case 20: return EngineErrorKind::InputTooShort;
    case 21: return EngineErrorKind::UnsupportedRole;
    // Numbers outside 1 to 21 end here; the message still carries the number.
    default: return EngineErrorKind::Other;
  }
}

bool may_hold_partial(EngineErrorKind kind) {
  return kind == EngineErrorKind::Aborted || kind == EngineErrorKind::OutputTruncated ||
         kind == EngineErrorKind::OutputRepetition;
}

}  // namespace

std::string_view kind_name(EngineErrorKind kind) {
  return kEngineErrorKindNames[static_cast<std::size_t>(kind)];
}

EngineError::EngineError(EngineErrorKind kind, std::string message)
    : kind_(kind), message_(std::move(message)) {}

EngineError EngineError::nul(std::size_t position, std::string bytes) {
  EngineError e(EngineErrorKind::Nul,
                fmt::format("nul byte found in provided data at position: {}", position));
  // A zero-based byte offset: a NUL right after "ab" gives 2.
  e.nul_position_ = position;
  e.nul_bytes_ = std::move(bytes);
  return e;
}

// Status 7 with the context "langid run" gives "langid run: {text} (status 7)", which display()
// puts behind "out of memory: ".
EngineError EngineError::from_status(std::int32_t status, std::string_view context) {
  const auto text = status_text(status);
  auto message = context.empty() ? fmt::format("{} (status {})", text, status)
                                 : fmt::format("{}: {} (status {})", context, text, status);
  return EngineError(kind_of_status(status), std::move(message));
}

std::string EngineError::display() const {
  std::string out(kPrefixes[static_cast<std::size_t>(kind_)]);
  out += message_;
  return out;
}

void EngineError::set_partial(Transcript partial) {
  // For other kinds the transcript is silently dropped.
  if (may_hold_partial(kind_)) partial_ = std::make_shared<const Transcript>(std::move(partial));
}

std::string status_text(std::int32_t status) {
  const char* text = kelvano_status_string(status);
  // When the engine has no text for status 99, from_status ends up with "status 99 (status 99)".
  if (text == nullptr) return fmt::format("status {}", status);
  return noru::utf::decode_lossy(text);
}

EngineResult<std::string> c_string(std::string_view text) {
  // C code stops reading at the first NUL and would see a shortened text, so such a text is
  // refused.
  if (const auto at = text.find('\0'); at != std::string_view::npos)
    return tl::unexpected(EngineError::nul(at, std::string(text)));
  return std::string(text);
}

}  // namespace kelvano_binding
