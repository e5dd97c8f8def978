#pragma once
// The single-instance service's control API, for tests only.

#include <sys/types.h>

#include <string>
#include <vector>

#include "core/error/error.h"
#include "shell/plugins/single_instance.h"

namespace noru::shell::testing {

// Drives a started SingleInstance. Use from the test thread.
class SingleInstanceControl {
 public:
  explicit SingleInstanceControl(SingleInstance& service) : service_(service) {}

  // Queues the callback for `args` and `cwd` on the main thread, as an accepted hand-over
  // does. Fails when the service was not started or the loop has exited.
  Status simulate_second_launch(std::vector<std::string> args, std::string cwd);
  // Accepts launches only from `uid` from now on, so that a launch of ours is another user's.
  void accept_only_user(uid_t uid);

 private:
  SingleInstance& service_;
};

}  // namespace noru::shell::testing
