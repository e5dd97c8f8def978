#pragma once
// Control of the simulated Windows, for tests only: the environment the simulation reads its
// defaults from (the config home of the data protection key, the locale variables of the
// language preferences). Product code never includes this.

#include <map>
#include <string>

namespace win32sim {

// From now on the simulation sees exactly `variables` instead of the process environment.
void use_environment(std::map<std::string, std::string> variables);
// Back to the process environment.
void use_process_environment();

}  // namespace win32sim
