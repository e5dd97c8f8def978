#include "app/run.h"

#include <cstdio>
#include <string>

#include "core/log/log.h"
#include "folders/folders.h"
#include "logging/logging.h"
#include "notices/notice_store.h"
#include "settings/settings_store.h"
#include "shell/app.h"
#include "tray/tray.h"

namespace noru {
namespace {

void print_error(std::string_view message) {
  std::string line = fmt::format("error: {}\n", message);
  std::fwrite(line.data(), 1, line.size(), stderr);
  std::fflush(stderr);
}

// The live view's delivery runs on the runtime, so the logging thread never waits for it.
std::function<void(std::string)> live_log_emitter(shell::AppHandle app) {
  return [app](std::string payload) {
    app.runtime().spawn([app, payload = std::move(payload)]() mutable {
      LiveLogDeliveryScope delivering;
      (void)app.emitter().emit(kLiveLogEvent, std::move(payload));
    });
  };
}

Status setup_app(shell::AppHandle& app, bool headless) {
  if (headless) {
    // The one-shot commands arrive with the transcription engine.
    print_error("the headless commands (--transcribe-file, --list-devices, --list-models) are not available yet");
    app.exit(1);
  }
  return {};
}

}  // namespace

int run(CliArgs args, RunHooks hooks) {
  set_user_hf_home(process_environment().get("HF_HOME"));
  detect_portable_mode();
  ConsoleFilterSetup console = console_log_filter();
  const bool headless = is_headless(args);

  shell::Builder builder;
  builder.app_data_dir(resolve_app_data_dir());
  builder.manage(args);
  builder.manage(std::make_shared<NoticeStore>(request_tray_sync));
  builder.manage(std::make_shared<SettingsLock>());
  builder.setup([headless](shell::AppHandle& app) { return setup_app(app, headless); });

  if (hooks.customize) hooks.customize(builder);
  auto app = builder.build();
  if (!app) {
    print_error(fmt::format("building the application failed: {}", app.error().message));
    return 1;
  }
  // Queued before the loop starts, so it runs right after the set-up hook, and only if that
  // succeeded.
  if (hooks.on_ready) {
    (void)app->handle().run_on_main_thread(
        [on_ready = std::move(hooks.on_ready), handle = app->handle()] { on_ready(handle); });
  }
  install_log_sinks(build_log_plugin(headless, portable_data_dir(), std::move(console.filter)),
                    live_log_emitter(app->handle()));
  if (console.warning) NORU_WARN(kAppLogTarget, "{}", *console.warning);

  const int status = app->run();
  log::uninstall();
  return status;
}

int run_transcribe_worker() {
  print_error("the transcription worker is not part of this build yet");
  return 2;
}

}  // namespace noru
