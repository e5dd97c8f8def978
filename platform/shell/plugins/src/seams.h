#pragma once
// What the dialog and opener control APIs put in place of the desktop: managed state that the
// plugins look for before they start a process.

#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "core/sync/guarded.h"
#include "shell/plugins/plugins.h"

namespace noru::shell::detail {

inline constexpr OnPoison kSeamOnPoison =
    OnPoison::recover();  // a record for tests: always readable

struct OpenerRecorder {
  struct State {
    std::vector<std::string> opened;
    std::optional<std::string> failure;
  };
  Guarded<State> state;
};

struct DialogScript {
  struct State {
    std::deque<std::optional<std::vector<std::string>>> answers;  // none: cancelled
    std::vector<OpenDialogOptions> asked;
  };
  Guarded<State> state;
};

}  // namespace noru::shell::detail
