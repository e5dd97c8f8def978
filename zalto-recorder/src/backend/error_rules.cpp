/*
 * Turns platform failures into the errors the application sees, in two stages. A host error first
 * becomes a RecorderBackendError; that then becomes a RecorderError by one of two routes,
 * depending on whether it came from opening or listing devices or from a running stream. The route
 * matters: DeviceUnavailable keeps its name on the first but means DeviceLost on the second. On
 * both, a result of PermissionDenied gains the desktop privacy hint.
 */
#include "backend/error_rules.h"

#include <utility>

#include "backend/permission/permission.h"
#include "capture/engine/failure.h"

namespace zalto::recorder {

RecorderBackendError wrap_host_error(std::string_view context, std::uint8_t host_kind,
                                     std::string_view host_text) {
  // The context leads the message, as in "Failed to build input stream: " and then the host's
  // text.
  return classify(backend_kind_of_host_kind(host_kind),
                  std::string(context) + ": " + std::string(host_text));
}

RecorderError recorder_error_from_open(RecorderBackendError error,
                                       std::optional<InputDevice> device) {
  RecorderErrorKind kind = RecorderErrorKind::Backend;
  switch (error.kind) {
    case RecorderBackendErrorKind::DeviceUnavailable:
      kind = RecorderErrorKind::DeviceUnavailable;
      break;
    case RecorderBackendErrorKind::DeviceBusy: kind = RecorderErrorKind::DeviceBusy; break;
    case RecorderBackendErrorKind::PermissionDenied:
      kind = RecorderErrorKind::PermissionDenied;
      break;
    // UnsupportedFormat, for one, ends as Backend; only its message still tells the cause.
    default: break;
  }
  RecorderError result{kind, std::move(device), std::move(error.message), {}};
  if (kind == RecorderErrorKind::PermissionDenied) {
    return with_desktop_privacy_hint(std::move(result));
  }
  return result;
}

RecorderError recorder_error_from_stream(
    bool permission_denial_is_silent,
    const std::function<MicrophonePermission()>& microphone_permission, const CaptureShared& shared,
    RecorderBackendError error) {
  RecorderErrorKind kind = RecorderErrorKind::Backend;
  bool add_hint = false;
  switch (error.kind) {
    case RecorderBackendErrorKind::StreamInvalidated:
    case RecorderBackendErrorKind::DeviceChanged:
      kind = RecorderErrorKind::StreamInvalidated;
      break;
    case RecorderBackendErrorKind::PermissionDenied:
      kind = RecorderErrorKind::PermissionDenied;
      add_hint = true;
      break;
    case RecorderBackendErrorKind::DeviceUnavailable:
      kind = RecorderErrorKind::DeviceLost;
      // A vanished device counts as a denial only if the permission now reads Denied; Undetermined
      // leaves DeviceLost. The function is tested first because calling an empty std::function
      // throws.
      if (!permission_denial_is_silent && microphone_permission &&
          microphone_permission() == MicrophonePermission::Denied) {
        kind = RecorderErrorKind::PermissionDenied;
        add_hint = true;
      }
      break;
    default: break;
  }
  // The kind must be final before this call, which builds the error around it; the platform's
  // message then replaces the detail.
  RecorderError result = capture_failure_from_engine(shared, kind);
  result.detail = std::move(error.message);
  return add_hint ? with_desktop_privacy_hint(std::move(result)) : result;
}

}  // namespace zalto::recorder
