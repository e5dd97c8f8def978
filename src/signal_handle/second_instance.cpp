/*
 * Turns the arguments of a second launch into one action on the running instance. Flags are tested
 * in a fixed order and the first match returns, so later flags have no effect; transcription flags
 * become a press sent to the coordinator.
 */
#include "signal_handle/second_instance.h"

#include <algorithm>
#include <chrono>
#include <string_view>

#include "core/log/log.h"
#include "main_window/main_window.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "utils/utils.h"

namespace noru {
namespace {

// Element 0 is searched too, so a flag is found even when no executable name precedes it.
bool has_arg(const std::vector<std::string>& args, std::string_view flag) {
  return std::find(args.begin(), args.end(), flag) != args.end();
}

// Only a press is sent; no release follows it.
void press(const shell::AppHandle& app, std::string_view binding_id) {
  auto* coordinator = app.try_state<TranscriptionCoordinator>();
  if (!coordinator) {
    NORU_WARN(kSignalHandleTarget, "TranscriptionCoordinator not initialized");
    return;
  }
  coordinator->send_input(binding_id, "CLI", true, ShortcutActivation::Toggle,
                          std::chrono::milliseconds(0), true);
}

}  // namespace

void handle_second_instance(const shell::AppHandle& app, const std::vector<std::string>& args,
                            const std::string&) {
  if (args.empty()) return show_main_window(app);
  if (has_arg(args, "--toggle-transcription")) return press(app, "transcribe");
  if (has_arg(args, "--toggle-post-process")) return press(app, "transcribe_with_post_process");
  if (has_arg(args, "--cancel")) return cancel_current_operation(app);
  show_main_window(app);
}

}  // namespace noru
