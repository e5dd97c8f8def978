/*
 * Scripts the file dialog through a DialogScript that the app holds as managed state; the control
 * only borrows a pointer to it. Answers are appended in call order, a cancellation as an empty
 * optional, which stays distinct from an empty list of paths.
 */
#include "shell/testing/dialog_control.h"

#include "seams.h"

namespace noru::shell::testing {

DialogControl::DialogControl(const AppHandle& app) {
  app.manage(std::make_shared<detail::DialogScript>());
  script_ = &app.state<detail::DialogScript>();
}

void DialogControl::answer_next(std::vector<std::string> paths) {
  script_->state.with(
      [&](detail::DialogScript::State& s) { s.answers.emplace_back(std::move(paths)); },
      detail::kSeamOnPoison);
}

void DialogControl::cancel_next() {
  script_->state.with([](detail::DialogScript::State& s) { s.answers.emplace_back(std::nullopt); },
                      detail::kSeamOnPoison);
}

std::vector<OpenDialogOptions> DialogControl::asked() const {
  return script_->state.with([](const detail::DialogScript::State& s) { return s.asked; },
                             detail::kSeamOnPoison);
}

}  // namespace noru::shell::testing
