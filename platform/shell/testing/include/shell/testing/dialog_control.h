#pragma once
// The file dialog's control API, for tests only.

#include <string>
#include <vector>

#include "shell/app_handle.h"
#include "shell/plugins/plugins.h"

namespace noru::shell::detail {
struct DialogScript;
}

namespace noru::shell::testing {

// From its construction on, `app` shows no dialog: each open takes the next scripted answer
// (none left: cancelled). Safe from any thread; lives no longer than the app.
class DialogControl {
 public:
  explicit DialogControl(const AppHandle& app);

  // The next open answers these paths, as the user would have picked them.
  void answer_next(std::vector<std::string> paths);
  void cancel_next();
  // The options of every open so far, in order.
  std::vector<OpenDialogOptions> asked() const;

 private:
  detail::DialogScript* script_;
};

}  // namespace noru::shell::testing
