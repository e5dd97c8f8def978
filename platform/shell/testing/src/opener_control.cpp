/*
 * Lets a test read the addresses held by a shared recorder and choose whether it holds a failure
 * text. The recorder lives in the application's managed state.
 */
#include "shell/testing/opener_control.h"

#include "seams.h"

namespace noru::shell::testing {

OpenerControl::OpenerControl(const AppHandle& app) {
  app.manage(std::make_shared<detail::OpenerRecorder>());
  // Read back from the application because `manage` keeps the first instance of a type: an earlier
  // recorder would win.
  recorder_ = &app.state<detail::OpenerRecorder>();
}

std::vector<std::string> OpenerControl::opened() const {
  return recorder_->state.with([](const detail::OpenerRecorder::State& s) { return s.opened; },
                               detail::kSeamOnPoison);
}

void OpenerControl::fail_with(std::string text) {
  recorder_->state.with([&](detail::OpenerRecorder::State& s) { s.failure = std::move(text); },
                        detail::kSeamOnPoison);
}

void OpenerControl::succeed() {
  recorder_->state.with([](detail::OpenerRecorder::State& s) { s.failure.reset(); },
                        detail::kSeamOnPoison);
}

}  // namespace noru::shell::testing
