#pragma once
// The opener's control API, for tests only.

#include <string>
#include <vector>

#include "shell/app_handle.h"

namespace noru::shell::detail {
struct OpenerRecorder;
}

namespace noru::shell::testing {

// From its construction on, `app` starts no xdg-open: each open is recorded instead (or fails
// with the injected text). Safe from any thread; lives no longer than the app.
class OpenerControl {
 public:
  explicit OpenerControl(const AppHandle& app);

  // What xdg-open would have been given, in order: the address, the path or the folder.
  std::vector<std::string> opened() const;
  // Every open fails with `text` (and records nothing) until succeed().
  void fail_with(std::string text);
  void succeed();

 private:
  detail::OpenerRecorder* recorder_;
};

}  // namespace noru::shell::testing
