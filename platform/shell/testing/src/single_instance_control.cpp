/*
 * Plays a second launch without a second process by posting the request straight to the service,
 * whose accepted user can also be narrowed.
 */
#include "shell/testing/single_instance_control.h"

namespace noru::shell::testing {

Status SingleInstanceControl::simulate_second_launch(std::vector<std::string> args,
                                                     std::string cwd) {
  return service_.post_launch(LaunchRequest{std::move(args), std::move(cwd)});
}

void SingleInstanceControl::accept_only_user(uid_t uid) { service_.accept_only_user(uid); }

}  // namespace noru::shell::testing
