#pragma once
// What the device thread is told: a running stream's error, a newly latched failure, a change
// of the idle pause, or the end of the session.

#include <variant>

#include "zalto_recorder/recorder_backend_error.h"

namespace zalto::recorder {

struct DeviceCommand {
  struct StreamError {
    RecorderBackendError error;
  };
  struct FailureLatched {};
  struct Shutdown {};
  struct SetActive {
    bool active = false;
  };

  std::variant<StreamError, FailureLatched, Shutdown, SetActive> command;
};

}  // namespace zalto::recorder
