#pragma once
// The start of the desktop application and of the headless commands, and the worker's body.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/core_services.h"
#include "audio_toolkit/vad/in_process_engine.h"
#include "cli/cli.h"
#include "core/env/env.h"
#include "core/error/error.h"
#include "core/thread/thread.h"
#include "settings/enums.h"
#include "shell/builder.h"
#include "shell/plugin.h"
#include "shell/plugins/autostart.h"
#include "shell/plugins/single_instance.h"
#include "shell/updater/updater.h"
#include "typed_export/typed_events.h"
#include "windows/microphone_privacy.h"

namespace noru {

// Ways in for a program that drives the application from outside (the test host); the
// shipped program passes none.
struct RunHooks {
  // Gets the builder once everything is added, just before it builds.
  std::function<void(shell::Builder&)> customize;
  // Runs on the main thread right after the set-up hook succeeded.
  std::function<void(const shell::AppHandle&)> on_ready;
};

// Builds the application and runs its event loop on this thread; returns the exit status.
// SIGINT and SIGTERM end the loop with status 0.
int run(CliArgs args, InProcessEngine engine, RunHooks hooks = {});

// ---- The pieces of `run`, for tests ----

// What the plugins are registered with.
struct StartupPluginInputs {
  bool headless = false;
  std::function<Status()> install_log_sinks;
  shell::SingleInstanceConfig single_instance;
  shell::UpdaterConfig updater;
  std::string system_language_script;
  shell::AutostartConfig autostart;
};

// The shell plugins in registration order: the single-instance hand-over only outside the
// headless modes, the updater in every mode.
std::vector<shell::Plugin> startup_plugins(StartupPluginInputs inputs);

// The managed state start-up adds, in this order: the command line, an empty notice store and
// the settings lock.
void manage_startup_state(shell::Builder& builder, const CliArgs& args);

// The folders handed to the shell. Portable mode keeps everything in its data folder, whose
// modes are the user's; the resource folder is the executable's (none when `exe_dir` is
// unknown).
shell::ShellPaths startup_paths(const std::optional<std::filesystem::path>& portable_data_dir,
                                const Environment& env,
                                const std::optional<std::filesystem::path>& exe_dir);

// The parts of the desktop start that tests replace; what is left empty is the program's own.
struct DesktopStartup {
  // Each empty factory is program_core_services's.
  CoreServiceFactories core;
  // The engine's warm-up, on a detached thread "engine-warm-up" started once the core services
  // run: the program's starts the engine and asks it for its accelerators, dropping the answer.
  std::function<void(TranscriptionManager&)> warm_up;
  ThreadFactory* threads = nullptr;  // the warm-up's; the real factory when null
};

// Whether the main window shows at start-up, and why.
enum class MainWindowChoice { Show, ShowForMicrophone, StayHidden };

// Shown unless start hidden is asked for and a tray icon exists to bring the window back; shown
// anyway, for the onboarding, when a model is downloaded but the microphone is denied.
// `microphone_access` is asked only when `any_model_downloaded`.
MainWindowChoice decide_main_window(bool any_model_downloaded,
                                    const std::function<PermissionAccess()>& microphone_access,
                                    bool start_hidden_requested, bool tray_exists);

// The set-up hook: logs the Vulkan policy and the system languages and mounts the typed events.
// Headless: the model and transcription managers, then the one-shot runner, which ends the
// application with its status. Desktop: the hidden main window, the settings applied to the
// process (`--debug` for this run only), the core services, the engine's warm-up, `--no-tray`
// and the window decision. The settings store is never written.
Status setup_app(shell::AppHandle& app, const CliArgs& args, const TypedEventRegistry& events,
                 bool headless, const std::optional<std::filesystem::path>& portable_data_dir,
                 const InProcessEngine& engine = {}, const DesktopStartup& desktop = {});

}  // namespace noru
