#pragma once
// Control of the simulated data protection, for tests only. Product code never includes this.

#include <filesystem>
#include <functional>

namespace win32sim {

// Makes the user whose config home is `config_home` the current one: their key is
// "<config_home>/noru/data-protection.key". A blob protected by another user then fails to
// unprotect.
void switch_user(std::filesystem::path config_home);
// Back to the user of the environment ($XDG_CONFIG_HOME, else ~/.config).
void use_environment_user();

// Where the current user's key file lives; empty when no config home can be found.
std::filesystem::path key_file_path();

// The simulation keeps each key it has read in memory, as Windows keeps a logged-on user's;
// this drops them, so the next call reads (or makes) the key file again.
void forget_keys();

// Runs `hook` after a new key was written to its temporary file and before that file is
// linked to the key's name, so a test can play another process that made the key first.
// An empty function removes it.
void before_key_link(std::function<void()> hook);

// All of the above back to their starting state.
void reset_data_protection();

}  // namespace win32sim
