/*
 * Names the fields of the three shared value types, in declaration order, for the debug_string
 * functions in the matching .cpp files. The describe overloads are told apart by pointer type
 * alone; the pointer itself is never read. A RecorderError holds an optional InputDevice, so the
 * first table also shapes the device part of the second one's output. A field added to a struct
 * needs an entry here to appear in its debug form.
 */
#pragma once
// The field tables of the shared error types: they give the debug forms.

#include "core/format/record.h"
#include "zalto_recorder/input_device.h"
#include "zalto_recorder/recorder_backend_error.h"
#include "zalto_recorder/recorder_error.h"

namespace zalto::recorder {

constexpr auto describe(const InputDevice*) {
  using noru::format::field;
  return noru::format::record(
      "InputDevice", field("id", &InputDevice::id), field("name", &InputDevice::name),
      field("occurrence", &InputDevice::occurrence), field("backend", &InputDevice::backend),
      field("is_default", &InputDevice::is_default),
      field("id_is_stable", &InputDevice::id_is_stable), field("channels", &InputDevice::channels),
      field("is_monitor", &InputDevice::is_monitor));
}

constexpr auto describe(const RecorderError*) {
  using noru::format::field;
  return noru::format::record("RecorderError",
                              field("kind", &RecorderError::kind)
                                  .shown_by([](std::string& out, const RecorderErrorKind& kind) {
                                    // Writes the bare enumerator name; a value outside the list
                                    // comes out as Backend.
                                    out += kind_name(kind);
                                  }),
                              field("device", &RecorderError::device),
                              field("detail", &RecorderError::detail),
                              field("elapsed", &RecorderError::elapsed));
}

constexpr auto describe(const RecorderBackendError*) {
  using noru::format::field;
  return noru::format::record(
      "RecorderBackendError", field("message", &RecorderBackendError::message),
      field("kind", &RecorderBackendError::kind)
          .shown_by([](std::string& out, const RecorderBackendErrorKind& kind) {
            // Here a value outside the list comes out as Other.
            out += kind_name(kind);
          }));
}

}  // namespace zalto::recorder
