#include "app/run.h"

#include <atomic>
#include <latch>
#include <memory>
#include <string>
#include <utility>

#include "actions/action_hooks.h"
#include "app/context.h"
#include "app/core_services.h"
#include "app/exit_signals.h"
#include "app/headless.h"
#include "app/typed_surface.h"
#include "commands/audio_services.h"
#include "config/app_config.h"
#include "config/assets.h"
#include "core/error/error.h"
#include "core/format/debug.h"
#include "core/log/log.h"
#include "core/sync/guarded.h"
#include "folders/folders.h"
#include "logging/logging.h"
#include "main_window/main_window.h"
#include "managers/audio/audio_recording_manager.h"
#include "managers/model/model_manager.h"
#include "managers/transcription/transcription_manager.h"
#include "notices/notice_store.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "shell/plugins/plugins.h"
#include "shell/plugins/plugins_win32.h"
#include "shortcut/commands.h"
#include "shortcut/shortcut.h"
#include "signal_handle/second_instance.h"
#include "system_languages/system_languages.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "tray/tray.h"
#include "utils/utils.h"

namespace noru {
namespace {

namespace fs = std::filesystem;

// The live view's delivery runs on the runtime, so the logging thread never waits for it.
std::function<void(std::string)> live_log_emitter(shell::AppHandle app) {
  return [app](std::string payload) {
    app.runtime().spawn([app, payload = std::move(payload)]() mutable {
      LiveLogDeliveryScope delivering;
      (void)app.emitter().emit(kLiveLogEvent, std::move(payload), kLiveLogMayWait);
    });
  };
}

std::optional<fs::path> executable_dir() {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec || !exe.has_parent_path()) return std::nullopt;
  return exe.parent_path();
}

Result<fs::path> app_local_data_dir(const std::optional<fs::path>& portable_dir,
                                    const Environment& env) {
  if (portable_dir) return *portable_dir;
  return local_app_data_dir(env).map([](fs::path base) { return base / kAppIdentifier; });
}

shell::UpdaterConfig updater_config(const shell::ShellPaths& paths) {
  const auto& updater = config::kApplicationConfig.plugins.updater;
  shell::UpdaterConfig out;
  if (!updater.endpoints.empty()) out.endpoint = std::string(updater.endpoints.front());
  out.pubkey = std::string(updater.pubkey);
  out.current_version = std::string(config::kApplicationConfig.identity.version);
  if (paths.app_local_data_dir) out.updates_dir = *paths.app_local_data_dir / "updates";
  return out;
}

shell::AppInfo app_info(const config::ApplicationContext& context) {
  const auto& identity = context.config.identity;
  return {std::string(identity.product_name), std::string(identity.version),
          std::string(identity.identifier),
          std::string(config::installer_kind_name(context.config.installer)),
          std::string(config::kApplicationConfig.identity.version)};
}

}  // namespace

std::vector<shell::Plugin> startup_plugins(StartupPluginInputs in) {
  std::vector<shell::Plugin> plugins;
  plugins.push_back(shell::dialog_plugin());
  plugins.push_back(shell::log_plugin(std::move(in.install_log_sinks)));
  if (!in.headless) {
    plugins.push_back(shell::single_instance_plugin(
        std::move(in.single_instance),
        [](const shell::AppHandle& app, std::vector<std::string> args, std::string cwd) {
          handle_second_instance(app, args, cwd);
        }));
  }
  plugins.push_back(shell::fs_plugin());
  plugins.push_back(shell::process_plugin());
  plugins.push_back(shell::updater_plugin(std::move(in.updater)));
  plugins.push_back(shell::os_plugin());
  plugins.push_back(shell::system_languages_plugin(std::move(in.system_language_script)));
  plugins.push_back(shell::clipboard_manager_plugin());
  plugins.push_back(shell::macos_permissions_plugin());
  plugins.push_back(shell::opener_plugin());
  plugins.push_back(shell::store_plugin());
  plugins.push_back(shell::global_shortcut_plugin());
  plugins.push_back(shell::autostart_plugin(std::move(in.autostart)));
  return plugins;
}

void manage_startup_state(shell::Builder& builder, const CliArgs& args) {
  builder.manage(args);
  builder.manage(std::make_shared<NoticeStore>(request_tray_sync));
  builder.manage(std::make_shared<SettingsLock>());
  // The actions' calls one floor up: the cancel chord's task and the cancellation.
  builder.manage(std::make_shared<ActionHooks>(ActionHooks{
      .spawn_shortcut_task = spawn_shortcut_task,
      .cancel_current_operation = cancel_current_operation,
  }));
}

shell::ShellPaths startup_paths(const std::optional<fs::path>& portable_data_dir,
                                const Environment& env, const std::optional<fs::path>& exe_dir) {
  shell::ShellPaths paths;
  paths.app_data_dir = resolve_app_data_dir(portable_data_dir, env);
  paths.app_local_data_dir = app_local_data_dir(portable_data_dir, env);
  paths.app_log_dir = resolve_log_dir(portable_data_dir, env);
  if (exe_dir) paths.resource_dir = *exe_dir;
  if (paths.app_data_dir) paths.recordings_dir = *paths.app_data_dir / "recordings";
  if (paths.app_local_data_dir) paths.webview_data_dir = *paths.app_local_data_dir / "webview";
  paths.is_webview_data_private = !portable_data_dir;
  return paths;
}

namespace {

// How the headless runner hands the end of the program to the main thread.
struct HeadlessRunnerEnd {
  std::atomic<bool> is_exiting{false};  // the runner asked the loop to end
  std::latch released{1};               // and holds nothing of the application any more
};

void log_startup_environment() {
  const Environment& env = process_environment();
  const std::optional<std::string> layers = env.get("VK_LOADER_LAYERS_DISABLE");
  NORU_INFO(kAppLogTarget,
            "Vulkan layer policy: VK_LOADER_LAYERS_DISABLE={}, NORU_KEEP_VULKAN_IMPLICIT_LAYERS={}",
            layers ? format::quoted(*layers) : std::string("unset"),
            env_flag_is_truthy("NORU_KEEP_VULKAN_IMPLICIT_LAYERS", env));
  const SystemLanguages& languages = system_languages();
  if (languages.note) NORU_WARN(kSystemLanguagesTarget, "{}", *languages.note);
  NORU_INFO(kSystemLanguagesTarget, "System languages: {}",
            format::debug_text(languages.languages));
}

HeadlessPorts headless_ports(const shell::AppHandle& app, std::shared_ptr<ModelManager> models,
                             std::shared_ptr<TranscriptionManager> transcription) {
  HeadlessPorts ports;
  ports.list_devices = [transcription] {
    return transcription->engine().shared().list_compute_devices();
  };
  ports.list_models = [models] { return models->get_available_models(); };
  ports.load_model = [transcription](const std::string& id, std::optional<std::uint64_t> index) {
    return transcription->load_model(id, index);
  };
  ports.loaded_model_info = [transcription] { return transcription->loaded_model_info(); };
  ports.transcribe = [transcription](Clock::time_point start,
                                     audio::PipelineSamples samples) -> Result<std::string> {
    auto result = NORU_TRY(transcription->transcribe(start, std::move(samples)));
    return std::move(result.text);
  };
  ports.selected_model = [app] { return load_or_create_app_settings(app).selected_model; };
  return ports;
}

// The one-shot commands: the two managers, the engine, then one runner thread that ends the
// application with its status.
void start_headless(const shell::AppHandle& app, const CliArgs& args,
                    const InProcessEngine& engine) {
  auto models = ModelManager::create(app);
  if (!models)
    log::fatal(kAppLogTarget,
               fmt::format("Failed to initialize model manager: {}", models.error().message));
  auto transcription =
      TranscriptionManager::create(app, *models, transcription_options(app, engine));
  transcription->init_engine();
  app.manage(*models);
  manage_transcription_manager(app, transcription);

  // The runner's inputs live in a holder it empties, so that no handle of the application
  // stays with the thread once it has asked the loop to end.
  struct RunnerInputs {
    shell::AppHandle app;
    CliArgs args;
    HeadlessPorts ports;
  };
  auto inputs = std::make_shared<std::optional<RunnerInputs>>(
      RunnerInputs{app, args, headless_ports(app, *models, transcription)});
  auto end = std::make_shared<HeadlessRunnerEnd>();
  app.manage(end);
  auto runner =
      start_thread(default_thread_factory(), "headless-runner", [inputs, end](std::stop_token) {
        {
          std::optional<RunnerInputs> in = std::exchange(*inputs, std::nullopt);
          const int status = run_headless_guarded(in->args, in->ports, [&in] {
            if (auto* manager = in->app.try_state<TranscriptionManager>())
              manager->unload_model_timed();
          });
          const shell::AppHandle app = std::move(in->app);
          in.reset();
          end->is_exiting.store(true);
          // Through the event loop, so that `run` returns the status on the main thread and
          // tears everything down there.
          app.exit(status);
        }
        end->released.count_down();  // this thread holds no handle any more
      });
  if (!runner)
    log::fatal(kAppLogTarget,
               fmt::format("failed to start the headless runner: {}", runner.error().message));
  // `run` waits for the runner through `end`, not by joining: the thread is the application's
  // until it lets go.
  runner->detach();
}

// The engine's warm-up holds the application until it has let go of it: `run` waits for that
// once the loop has ended, so the teardown never meets it half way.
struct EngineWarmUp {
  std::latch released{1};
};

void start_engine_warm_up(const shell::AppHandle& app, const DesktopStartup& desktop) {
  auto warm_up = desktop.warm_up ? desktop.warm_up : [](TranscriptionManager& transcription) {
    transcription.init_engine();
    (void)transcription.available_accelerators();
  };
  auto end = std::make_shared<EngineWarmUp>();
  app.manage(end);
  // Taken here, so that a loop ended meanwhile cannot leave the thread without its manager.
  auto transcription = app.state<TranscriptionManager>().shared_from_this();
  ThreadFactory& threads = desktop.threads ? *desktop.threads : default_thread_factory();
  auto thread = start_thread(threads, "engine-warm-up",
                             [transcription = std::move(transcription),
                              warm_up = std::move(warm_up), end](std::stop_token) mutable {
                               warm_up(*transcription);
                               transcription.reset();
                               end->released.count_down();
                             });
  if (!thread)
    log::fatal(kAppLogTarget, fmt::format("failed to start the engine warm-up thread: {}",
                                          thread.error().message));
  // Nothing waits for the answer; `run` only waits for the manager to be let go.
  thread->detach();
}

// The coordinator serves its channel for the life of the process: its thread is detached and
// ends once the shutdown drops the managed sender, the last one.
void start_transcription_coordinator(const shell::AppHandle& app) {
  auto [sender, receiver] = make_channel<CoordinatorMessage>();
  // The thread's body is copied into a std::function; the receiver moves in once.
  auto inbox = std::make_shared<Receiver<CoordinatorMessage>>(std::move(receiver));
  auto thread = start_thread(
      default_thread_factory(), "coordinator",
      [inbox, app](std::stop_token) { TranscriptionCoordinator::run(std::move(*inbox), app); });
  if (!thread)
    log::fatal(kAppLogTarget,
               fmt::format("failed to start the transcription coordinator thread: {}",
                           thread.error().message));
  thread->detach();
  app.manage(std::make_shared<TranscriptionCoordinator>(app.clock(), std::move(sender)));
}

Status setup_desktop(shell::AppHandle& app, const CliArgs& args,
                     const std::optional<fs::path>& portable_data_dir,
                     const InProcessEngine& engine, const DesktopStartup& desktop) {
  auto window = NORU_TRY(app.build_window(main_window_options(portable_data_dir)));
  (void)window.with_webview(disable_browser_accelerators);  // best effort

  AppSettings settings = load_or_create_app_settings(app);
  shortcut::apply_window_theme(app, settings.theme);
  if (args.debug) {
    // This run's copy only: the store keeps the user's choice.
    settings.debug_mode = true;
    settings.log_level = LogLevel::Trace;
  }
  log::FILE_LOG_LEVEL.store(static_cast<std::uint8_t>(log_level_of(settings.log_level)),
                            std::memory_order_relaxed);
  log::LIVE_LOG_ENABLED.store(settings.debug_mode ? 1 : 0, std::memory_order_relaxed);
  start_transcription_coordinator(app);

  CoreServiceFactories factories = desktop.core;
  const CoreServiceFactories program = program_core_services(engine);
  if (!factories.model_manager) factories.model_manager = program.model_manager;
  if (!factories.transcription_manager)
    factories.transcription_manager = program.transcription_manager;
  if (!factories.recording_manager) factories.recording_manager = program.recording_manager;
  if (!factories.history_manager) factories.history_manager = program.history_manager;
  NORU_TRY(start_core_services(app, factories, portable_data_dir));

  app.state<OverlayState>().enabled.store(settings.overlay_style != OverlayStyle::None);
  start_engine_warm_up(app, desktop);
  if (args.no_tray) set_tray_visibility(app, false);

  const bool tray_exists = settings.show_tray_icon && !args.no_tray;
  const MainWindowChoice choice = decide_main_window(
      !app.state<ModelManager>().downloaded_models().empty(),
      [] { return overall_access(read_microphone_consents()); },
      args.start_hidden || settings.start_hidden, tray_exists);
  if (choice == MainWindowChoice::ShowForMicrophone)
    NORU_INFO(kAppLogTarget,
              "Windows microphone permissions are denied; forcing main window visible for "
              "onboarding");
  if (choice != MainWindowChoice::StayHidden) show_main_window(app);
  return {};
}

}  // namespace

MainWindowChoice decide_main_window(bool any_model_downloaded,
                                    const std::function<PermissionAccess()>& microphone_access,
                                    bool start_hidden_requested, bool tray_exists) {
  if (any_model_downloaded && microphone_access() == PermissionAccess::Denied)
    return MainWindowChoice::ShowForMicrophone;
  // Never hidden without a tray icon to bring the window back.
  return start_hidden_requested && tray_exists ? MainWindowChoice::StayHidden
                                               : MainWindowChoice::Show;
}

Status setup_app(shell::AppHandle& app, const CliArgs& args, const TypedEventRegistry& events,
                 bool headless, const std::optional<fs::path>& portable_data_dir,
                 const InProcessEngine& engine, const DesktopStartup& desktop) {
  log_startup_environment();
  mount_typed_events(app, events);
  app.manage(std::make_shared<OverlayState>());
  if (headless) {
    start_headless(app, args, engine);
    return {};
  }
  return setup_desktop(app, args, portable_data_dir, engine, desktop);
}

int run(CliArgs args, InProcessEngine engine, RunHooks hooks) {
  // Before any thread exists, so that every later thread has them blocked too.
  if (auto blocked = block_exit_signals(); !blocked)
    log::fatal(kAppLogTarget, blocked.error().message);

  set_user_hf_home(process_environment().get("HF_HOME"));
  detect_portable_mode();
  const std::optional<fs::path> portable_dir = portable_data_dir();
  ConsoleFilterSetup console = console_log_filter();
  TypedSurface surface = declare_typed_surface();
  const bool headless = is_headless(args);

  shell::ShellPaths paths = startup_paths(portable_dir, process_environment(), executable_dir());
  std::vector<Error> folder_failures =
      make_app_folders_private(portable_dir, process_environment());
  // The application's handle, once built, for what the plugins' set-up and the window events
  // need of it; emptied when the loop has ended, so the application can be destroyed.
  auto handle = std::make_shared<std::optional<shell::AppHandle>>();

  shell::Builder builder;
  StartupPluginInputs plugin_inputs{
      .headless = headless,
      .install_log_sinks =
          [handle, config = build_log_plugin(headless, portable_dir, std::move(console.filter)),
           warning = std::move(console.warning),
           folder_failures = std::move(folder_failures)]() -> Status {
        install_log_sinks(config, live_log_emitter(handle->value()));
        if (warning) NORU_WARN(kAppLogTarget, "{}", *warning);
        for (const Error& failure : folder_failures)
          NORU_WARN(kAppLogTarget, "{}", failure.message);
        return {};
      },
      .single_instance = shell::single_instance_config_from_environment(),
      .updater = updater_config(paths),
      .system_language_script = build_system_language_script(),
      .autostart = shell::autostart_config_from_environment(),
  };
  for (auto& plugin : startup_plugins(std::move(plugin_inputs))) builder.plugin(std::move(plugin));

  manage_startup_state(builder, args);
  builder.setup([args, events = std::move(surface.events), headless, portable_dir,
                 engine = std::move(engine)](shell::AppHandle& app) {
    return setup_app(app, args, events, headless, portable_dir, engine);
  });
  builder.on_window_event(
      [handle](const shell::WebviewWindow& window, const shell::WindowEvent& event) {
        handle_window_event(handle->value(), window, event);
      });
  builder.invoke_handler([dispatcher = surface.commands.dispatcher](shell::CommandCall call) {
    return dispatcher->dispatch(std::move(call));
  });

  config::ApplicationContext context = build_context_on_thread(default_thread_factory());
  builder.authority(context.authority);
  builder.assets([assets = context.assets](
                     std::string_view path) { return config::resolve_asset(assets, path); },
                 std::string(context.config.security.content_security_policy));
  builder.plugin(shell::app_info_plugin(app_info(context)));
  builder.paths(std::move(paths));

  if (hooks.customize) hooks.customize(builder);
  auto app = builder.build();
  if (!app)
    log::fatal(kAppLogTarget,
               fmt::format("building the application failed: {}", app.error().message));
  *handle = app->handle();
  // Queued before the loop starts, so it runs right after the set-up hook, and only if that
  // succeeded.
  if (hooks.on_ready) {
    (void)app->handle().run_on_main_thread(
        [on_ready = std::move(hooks.on_ready), h = app->handle()] { on_ready(h); });
  }

  int status = 1;
  {
    auto signals = ExitSignalWatch::start(app->handle());
    if (!signals) log::fatal(kAppLogTarget, signals.error().message);
    status = app->run();
  }
  // A headless runner that ended the loop lets go of the application before it goes, as the
  // engine's warm-up does whenever the loop ended.
  if (auto* runner = app->handle().try_state<HeadlessRunnerEnd>();
      runner != nullptr && runner->is_exiting.load())
    runner->released.wait();
  if (auto* warm_up = app->handle().try_state<EngineWarmUp>()) warm_up->released.wait();
  log::uninstall();
  handle->reset();
  return status;
}

}  // namespace noru
