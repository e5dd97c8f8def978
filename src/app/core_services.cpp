#include "app/core_services.h"

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "actions/post_process.h"
#include "autostart/autostart.h"
#include "commands/audio_services.h"
#include "main_window/main_window.h"
#include "managers/transcription/live_transcription.h"
#include "managers/transcription_jobs/background_queue.h"
#include "overlay/mic_level.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "tray/tray.h"
#include "tray/tray_actions.h"
#include "tray/tray_menu.h"
#include "tray/tray_state.h"
#include "utils/utils.h"

namespace noru {
namespace {

// The recording manager's services in the program: the real capture host and output mute,
// the overlay's level bars and the live preview's audio.
audio::AudioManagerDeps desktop_audio_deps(
    const shell::AppHandle& app, const InProcessEngine& engine,
    const std::shared_ptr<TranscriptionManager>& transcription) {
  audio::AudioManagerDeps deps;
  deps.capture = audio::zalto_capture_host();
  deps.make_vad = [app, make = engine.make_vad](
                      VadBackend backend) -> Result<std::unique_ptr<vad::VoiceActivityDetector>> {
    if (!make)
      return fail(ErrorKind::Unavailable,
                  "Voice-activity detection is not available in this build");
    return make(app, backend);
  };
  deps.mute = audio::audio_host_output_mute();
  deps.level_callback = emit_mic_level_callback(app);
  deps.live_tap = live_audio_tap_callback(*transcription);
  return deps;
}

// The start-up ends on it: the step's text and the error, on standard error too (the log may
// not reach a console).
Error startup_failure(const Error& error) {
  std::fprintf(stderr, "%s\n", error.message.c_str());
  std::fflush(stderr);
  return error;
}

Error startup_failure(std::string_view step, const Error& error) {
  return startup_failure(Error{error.kind, fmt::format("{}: {}", step, error.message)});
}

// The background jobs wait while a dictation records or transcribes, and tell the tray what
// waits or runs. Post-processing is not asked for yet.
Status start_job_queue(const shell::AppHandle& app) {
  BackgroundTranscriptionQueueOptions options;
  options.seams.is_dictating = [](const shell::AppHandle& app) {
    auto* tray = app.try_state<TrayState>();
    return tray != nullptr && lock_tray_state(*tray)->activity != TrayActivity::Idle;
  };
  options.seams.post_process = [](const shell::AppHandle& app, std::string text, bool requested) {
    return post_process_with_timeout(app, std::move(text), requested);
  };
  options.request_tray_sync = [](const shell::AppHandle& app) { request_tray_sync(app); };
  auto queue = BackgroundTranscriptionQueue::create(app, std::move(options));
  if (!queue) return tl::unexpected(startup_failure(queue.error()));  // the text names the step
  app.manage(*queue);
  app.manage<TranscriptionJobQueue>(*queue);
  return {};
}

Status build_tray_icon(const shell::AppHandle& app) {
  const bool light = system_uses_light_theme(app);
  shell::TrayImage icon =
      NORU_TRY(load_tray_icon(app, tray_icon_path(TrayActivity::Idle, false, light)));
  shell::TrayIconOptions options{
      .icon = std::move(icon),
      .tooltip = tray_version_text(),
      .menu = std::nullopt,
      .show_menu_on_left_click = false,
      .on_menu_event = tray_menu_event_handler(cancel_current_operation),
      .on_tray_icon_event = handle_tray_icon_event,
  };
  shell::TrayIcon tray = NORU_TRY(app.build_tray(std::move(options)));
  app.manage(std::move(tray));
  // Applied by the event loop once the set-up is over: it builds the first menu.
  request_tray_sync(app);
  return {};
}

}  // namespace

TranscriptionManagerOptions transcription_options(const shell::AppHandle& app,
                                                  const InProcessEngine& engine) {
  TranscriptionManagerOptions options;
  if (engine.make_vad)
    options.make_vad = [app, make = engine.make_vad](VadBackend backend) {
      return make(app, backend);
    };
  if (engine.make_vad_backend)
    options.make_vad_backend = [app, make = engine.make_vad_backend](VadBackend backend) {
      return make(app, backend);
    };
  options.load_language_detector = engine.load_language_detector;
  options.dictation_overlay_shown = [app] { return dictation_overlay_shown(app); };
  options.raise_overlay_notice = [app](Notice notice) { raise_notice(app, std::move(notice)); };
  return options;
}

CoreServiceFactories program_core_services(InProcessEngine engine) {
  CoreServiceFactories factories;
  factories.model_manager = [](const shell::AppHandle& app) { return ModelManager::create(app); };
  factories.transcription_manager =
      [engine](
          const shell::AppHandle& app,
          std::shared_ptr<ModelManager> models) -> Result<std::shared_ptr<TranscriptionManager>> {
    return TranscriptionManager::create(app, std::move(models), transcription_options(app, engine));
  };
  factories.recording_manager = [engine](const shell::AppHandle& app,
                                         std::shared_ptr<TranscriptionManager> transcription)
      -> Result<std::shared_ptr<audio::AudioRecordingManager>> {
    // An always-on microphone that cannot open leaves the stream closed and raises its notice;
    // the next recording tries again, so the start-up goes on.
    return audio::AudioRecordingManager::create(app, load_or_create_app_settings(app),
                                                desktop_audio_deps(app, engine, transcription));
  };
  factories.history_manager = [](const shell::AppHandle& app) { return HistoryManager::open(app); };
  return factories;
}

void manage_transcription_manager(const shell::AppHandle& app,
                                  std::shared_ptr<TranscriptionManager> transcription) {
  app.manage(transcription);
  app.manage(std::static_pointer_cast<TranscriptionControl>(transcription));
  app.manage(std::static_pointer_cast<EngineControls>(transcription));
}

Status start_core_services(const shell::AppHandle& app, const CoreServiceFactories& factories,
                           const std::optional<std::filesystem::path>& portable_data_dir) {
  auto models = factories.model_manager(app);
  if (!models)
    return tl::unexpected(startup_failure("Failed to initialize model manager", models.error()));
  auto transcription = factories.transcription_manager(app, *models);
  if (!transcription)
    return tl::unexpected(
        startup_failure("Failed to initialize transcription manager", transcription.error()));
  auto recorder = factories.recording_manager(app, *transcription);
  if (!recorder)
    return tl::unexpected(
        startup_failure("Failed to initialize recording manager", recorder.error()));
  auto history = factories.history_manager(app);
  if (!history)
    return tl::unexpected(startup_failure("Failed to initialize history manager", history.error()));

  app.manage(*recorder);
  manage_audio_services(app, *recorder);
  app.manage(*models);
  manage_transcription_manager(app, *transcription);
  app.manage(std::make_shared<HistoryManager>(std::move(*history)));
  // Before the first tray sync: a sync finds nothing to do without it.
  app.manage(std::make_shared<TrayState>());
  NORU_TRY(start_job_queue(app));

  NORU_TRY(build_tray_icon(app));
  const AppSettings settings = load_or_create_app_settings(app);
  // The icon still exists, synced and subscribed: turning the setting on only shows it.
  if (!settings.show_tray_icon) set_tray_visibility(app, false);
  listen_for_tray_refresh(app);
  apply_autostart_setting(app, settings.autostart_enabled);
  build_overlay_window(app, portable_data_dir);
  return {};
}

}  // namespace noru
