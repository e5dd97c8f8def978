#pragma once
// The autostart service's control API, for tests only.

#include <string>

#include "shell/plugins/autostart.h"

namespace noru::shell::testing {

// Makes the service's answers fail with a given text until cleared; nothing is written or
// removed then. Safe from any thread.
class AutostartControl {
 public:
  explicit AutostartControl(Autostart& service) : service_(service) {}
  void fail_enable(std::string text);
  void fail_disable(std::string text);
  void succeed();  // clears both

 private:
  Autostart& service_;
};

}  // namespace noru::shell::testing
