#pragma once
// Launch at login. On Linux a desktop entry in the user's autostart folder
// ($XDG_CONFIG_HOME/autostart/<name>.desktop) that starts the executable without arguments.

#include <filesystem>
#include <optional>
#include <string>

#include "core/env/env.h"
#include "core/error/error.h"
#include "core/sync/guarded.h"

namespace noru::shell {

namespace testing {
class AutostartControl;
}

struct AutostartConfig {
  // $XDG_CONFIG_HOME, else ~/.config; an error when neither can be found.
  Result<std::filesystem::path> config_home{
      tl::unexpect, Error{ErrorKind::NotFound,
                          "no configuration folder: neither XDG_CONFIG_HOME nor HOME is set"}};
  std::filesystem::path executable;
  std::string app_name = "Noru";  // the entry's name and file name
};

// From the process: $XDG_CONFIG_HOME (when absolute), else $HOME/.config; this executable.
AutostartConfig autostart_config_from_environment(const Environment& env = process_environment());

// The registration, kept in the file system alone: nothing is cached. Safe from any thread.
class Autostart {
 public:
  explicit Autostart(AutostartConfig config) : config_(std::move(config)) {}

  // Writes the entry in one step (a temporary file renamed into place).
  Status enable();
  // Removes the entry; none there is no error.
  Status disable();
  bool is_enabled() const;
  // The entry's file; fails as config_home does.
  Result<std::filesystem::path> entry_path() const;

 private:
  friend class testing::AutostartControl;
  struct Faults {
    std::optional<std::string> enable;
    std::optional<std::string> disable;
  };

  AutostartConfig config_;
  mutable Guarded<Faults> faults_;
};

// The Exec value that runs `executable` without arguments, quoted and escaped as desktop
// entries require; InvalidInput for a path that no entry can hold (control characters).
Result<std::string> desktop_exec_value(const std::filesystem::path& executable);

}  // namespace noru::shell
