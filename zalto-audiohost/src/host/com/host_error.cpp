/*
 * Turns HRESULTs into classified errors with readable text and hands them on as recorder errors. A
 * code passes through system_text for its description and kind_of_hresult for its kind;
 * with_context then prefixes the text and leaves the kind alone. An error without a message gets
 * its kind's stock sentence from to_string, and to_backend_error is the step toward the recorder.
 */
#include "zalto_audiohost/host_error.h"

#include <array>
#include <utility>

#include "core/format/debug.h"
#include "win32/format_message.h"
#include "zalto_audiohost/utf16.h"
#include "zalto_common/system_text.h"

namespace zalto::audiohost {
namespace {

// Indexed by the numeric value of HostErrorKind, so this order and that of kTexts must both follow
// the enum; the last entry doubles as the fallback.
constexpr std::array<std::string_view, 14> kNames = {"DeviceBusy",           "DeviceChanged",
                                                     "DeviceNotAvailable",   "HostUnavailable",
                                                     "InvalidInput",         "PermissionDenied",
                                                     "RealtimeDenied",       "ResourceExhausted",
                                                     "StreamInvalidated",    "UnsupportedConfig",
                                                     "UnsupportedOperation", "Xrun",
                                                     "BackendError",         "Other"};

constexpr std::array<std::string_view, 14> kTexts = {
    "The requested device is temporarily busy. Another application or stream may be using it.",
    "The audio route changed. The stream was automatically rerouted to a different device.",
    "The requested audio device is not available. It may have been disconnected.",
    "The requested audio host is not available. The subsystem or daemon may not be installed "
    "or running.",
    "Invalid input or argument.",
    "Permission denied. Grant the required access and retry.",
    "Real-time scheduling was refused for the audio thread. Audio may be subject to increased "
    "latency or glitches under load.",
    "An OS resource limit was reached. Freeing resources and retrying may succeed.",
    "The stream configuration is no longer valid and must be rebuilt.",
    "The requested stream configuration is not supported by the device.",
    "The requested operation is not supported.",
    "A buffer underrun or overrun occurred.",
    "The audio backend returned an unclassified error.",
    "An error occurred."};

std::size_t index(HostErrorKind kind) {
  const auto i = static_cast<std::size_t>(kind);
  // A value past the table lands on the last entry: 14 gives index 13, "Other".
  return i < kNames.size() ? i : kNames.size() - 1;
}

// The system's description of `code`; an NTSTATUS wrapped in an HRESULT from NTDLL's table.
std::string system_text(HRESULT code) {
  DWORD id = static_cast<DWORD>(code);
  HMODULE module = nullptr;
  constexpr DWORD kNtBit = 0x10000000;
  // With the bit set, 0xD0000022 is looked up as NTSTATUS 0xC0000022 in NTDLL's table. If the
  // module isn't found the bit stays; the unchanged code is passed along either way.
  if ((id & kNtBit) != 0) {
    module = GetModuleHandleW(ZALTO_WIDE("NTDLL.DLL"));
    if (module != nullptr) id &= ~kNtBit;
  }
  return zalto::system_message_text(id, module, code);
}

}  // namespace

std::string_view kind_name(HostErrorKind kind) { return kNames[index(kind)]; }
std::string_view kind_text(HostErrorKind kind) { return kTexts[index(kind)]; }

std::string to_string(const HostError& error) {
  // Only an absent message falls back to the kind's text; a present but empty one is returned
  // empty.
  return error.message ? *error.message : std::string(kind_text(error.kind));
}

// The fields in the order of the debug form, which is not the declaration order.
constexpr auto describe(const HostError*) {
  using noru::format::field;
  return noru::format::record(
      "Error",
      field("kind", &HostError::kind).shown_by([](std::string& out, const HostErrorKind& kind) {
        out += kind_name(kind);
      }),
      field("message", &HostError::message));
}

std::string debug_string(const HostError& error) { return noru::format::debug_text(error); }

HostErrorKind kind_of_hresult(HRESULT hr) {
  // Compared as unsigned because these constants don't fit a signed 32-bit HRESULT. Anything
  // unlisted, including 0, is BackendError.
  switch (static_cast<std::uint32_t>(hr)) {
    case 0x88890001:
    case 0x88890002:
    case 0x88890003:
    case 0x88890005: return HostErrorKind::UnsupportedOperation;
    case 0x88890004:
    case 0x8889000F: return HostErrorKind::DeviceNotAvailable;
    case 0x88890008:
    case 0x8889000E:
    case 0x88890012:
    case 0x88890016:
    case 0x88890019:
    case 0x88890020: return HostErrorKind::UnsupportedConfig;
    case 0x8889000A: return HostErrorKind::DeviceBusy;
    case 0x88890010: return HostErrorKind::HostUnavailable;
    case 0x88890026: return HostErrorKind::StreamInvalidated;
    default: return HostErrorKind::BackendError;
  }
}

HostError host_error_from_hresult(HRESULT hr, IErrorInfo* error_info) {
  // Takes over the caller's reference and drops it unread. The text comes from the code alone,
  // printed as a signed decimal: 0x88890004 ends in "(os error -2004287484)".
  if (error_info != nullptr) error_info->Release();
  return HostError{fmt::format("{} (os error {})", system_text(hr), hr), kind_of_hresult(hr)};
}

std::optional<HostError> with_context(std::string_view context, HRESULT hr,
                                      IErrorInfo* error_info) {
  // Zero is the one code that yields no error; the reference is given up here too, so the caller
  // must not release it in either case.
  if (hr == 0) {
    if (error_info != nullptr) error_info->Release();
    return std::nullopt;
  }
  return with_context(context, host_error_from_hresult(hr, error_info));
}

HostError with_context(std::string_view context, const HostError& error) {
  // Repeated wrapping puts the outermost context first, and the kind of the innermost error
  // survives.
  return HostError{fmt::format("{}: {}", context, to_string(error)), error.kind};
}

recorder::RecorderBackendError to_backend_error(HostError error) {
  using recorder::RecorderBackendErrorKind;
  switch (error.kind) {
    // These two kinds get fixed sentences, so a message in the error is dropped; the default
    // branch keeps it through to_string.
    case HostErrorKind::Xrun:
      return {"A buffer overrun or underrun occurred", RecorderBackendErrorKind::Xrun};
    case HostErrorKind::RealtimeDenied:
      return {"Real-time scheduling was refused for the audio thread",
              RecorderBackendErrorKind::RealtimeDenied};
    default:
      return recorder::classify(
          recorder::backend_kind_of_host_kind(static_cast<std::uint8_t>(error.kind)),
          to_string(error));
  }
}

}  // namespace zalto::audiohost
