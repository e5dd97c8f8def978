// Tray requests coalesce: 1,000 requests while the main thread is held, then one pump, make
// exactly one apply and one menu build (checked before anything is timed). Timed: one request
// (its snapshot with the settings load, the store, no apply), the snapshot alone, one apply
// that changes the icon and rebuilds the menu, and the whole burst; next to one plain settings
// load, the model registry's list, and a mutex lock with a JSON parse of the same settings
// file.

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "bench_support.h"
#include "managers/model/model_manager.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "notices/notice_store.h"
#include "settings/settings_store.h"
#include "shell/testing/control.h"
#include "tray/tray.h"
#include "tray/tray_render.h"
#include "typed_events.h"
#include "win32/testing/dpapi.h"

namespace {

namespace fs = std::filesystem;
using noru::TrayActivity;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "tray_bench: %s\n", what);
    std::exit(1);
  }
}

// The desktop application as far as the tray reads it: settings, notices, models with a
// multilingual one selected, the bundled icons and a tray icon. Manual mode: nothing runs on
// the main thread until the bench pumps it.
struct Application {
  explicit Application(const fs::path& dir) {
    win32sim::switch_user(dir / "config");
    noru::shell::ShellPaths paths;
    paths.app_data_dir = dir;
    paths.recordings_dir = dir / "recordings";
    paths.resource_dir = fs::path(NORU_BUNDLE_DIR);
    noru::shell::Builder builder;
    builder.paths(std::move(paths));
    builder.manage(std::make_shared<noru::SettingsLock>());
    builder.manage(std::make_shared<noru::TrayState>());
    builder.manage(std::make_shared<noru::NoticeStore>([](const noru::shell::AppHandle&) {}));
    app.emplace(control.build(builder).value());
    handle.emplace(app->handle());
    noru::test_support::mount_test_typed_events<noru::NoticesChanged>(*handle);

    noru::ModelManagerOptions options;
    options.hub_roots = [root = dir / "hub"] { return std::vector<fs::path>{root}; };
    models = noru::ModelManager::create(*handle, std::move(options)).value();
    handle->manage(models);
    for (const char* name : {"Parakeet", "Moonshine", "Breeze", "Canary"}) {
      noru::ModelInfo info;
      info.id = std::string("bench-") + name;
      info.name = name;
      info.is_downloaded = true;
      require(models->insert_model(info), "a model id is taken");
    }
    noru::ModelInfo multilingual;
    multilingual.id = "bench-multilingual";
    multilingual.name = "Multilingual";
    multilingual.is_downloaded = true;
    multilingual.supported_languages = {"en", "de", "fr", "es", "it", "ja", "zh", "pt", "nl"};
    multilingual.supports_language_selection = true;
    multilingual.supports_language_detection = true;
    require(models->insert_model(multilingual), "a model id is taken");
    noru::update_settings(*handle, [](noru::AppSettings& s) {
      s.selected_model = "bench-multilingual";
      s.spoken_languages = {"de", "en"};
      s.app_language = "de";
    });
    handle->state<noru::NoticeStore>().raise(
        *handle,
        {noru::NoticeCode::PasteFailed, noru::NoticeLevel::warning, noru::NoticeSource::dictation});
    require(handle->build_tray(noru::shell::TrayIconOptions{}).has_value(), "no tray icon");
  }

  noru::shell::testing::Control control;  // before the App, which uses its clock
  std::optional<noru::shell::App> app;
  std::optional<noru::shell::AppHandle> handle;
  std::shared_ptr<noru::ModelManager> models;
};

std::size_t count_starting(const std::vector<std::string>& lines, std::string_view prefix) {
  std::size_t n = 0;
  for (const auto& line : lines) n += line.starts_with(prefix);
  return n;
}

// 1,000 requests of every kind while the main thread is held, the last one setting an activity
// that differs from what is shown.
void burst(const noru::shell::AppHandle& app) {
  for (int i = 0; i < 999; ++i) {
    if (i % 2 == 0) noru::request_tray_sync(app);
    else noru::change_tray_icon(app, i % 4 == 1 ? TrayActivity::Transcribing : TrayActivity::Idle);
  }
  noru::change_tray_icon(app, TrayActivity::Recording);
}

void check_coalescing(Application& a) {
  const noru::shell::AppHandle& app = *a.handle;
  noru::test_support::LogCapture log;
  noru::request_tray_sync(app);
  require(a.control.run_main_thread() == 1, "the first request made no apply");
  const std::size_t before = log.lines().size();

  burst(app);
  require(a.control.run_main_thread() == 1, "the burst did not make exactly one apply");
  require(a.control.run_main_thread() == 0, "an apply was left queued");
  const auto all = log.lines();
  const std::vector<std::string> lines(all.begin() + static_cast<std::ptrdiff_t>(before),
                                       all.end());
  require(count_starting(lines, "DEBUG noru_app_lib::tray tray apply: ") == 1, "not one apply ran");
  require(count_starting(lines,
                         "DEBUG noru_app_lib::tray tray apply: "
                         "icon=resources/tray_recording.png menu=rebuilt busy=true") == 1,
          "the apply did not rebuild the menu for the last request");
  require(count_starting(lines, "TRACE noru_app_lib::tray tray sync: apply already pending") == 999,
          "not every later request found the apply pending");

  const auto shown = a.control.tray_state();
  require(shown && shown->menu, "the tray shows no menu");
  bool has_cancel = false;
  for (const auto& entry : *shown->menu) has_cancel = has_cancel || entry.id == "cancel";
  require(has_cancel, "the menu is not the busy layout");
  require(shown->icon == noru::load_tray_icon(app, "resources/tray_recording.png").value(),
          "the tray does not show the recording icon");
}

}  // namespace

int main(int argc, char** argv) {
  noru::test_support::TempDir dir;
  Application a(dir.path());
  const noru::shell::AppHandle& app = *a.handle;
  check_coalescing(a);

  a.control.run_pending_saves();
  const std::string settings_bytes = noru::test_support::read_file(dir / "settings_store.json");
  require(!settings_bytes.empty(), "the settings file was not written");
  noru::TrayState& tray = app.state<noru::TrayState>();

  // The main thread stays held: after the first, every request only stores its snapshot.
  benchmark::RegisterBenchmark("request/held_main_thread", [&](benchmark::State& state) {
    bool recording = false;
    for (auto _ : state) {
      recording = !recording;
      noru::change_tray_icon(app, recording ? TrayActivity::Recording : TrayActivity::Idle);
    }
  });
  benchmark::RegisterBenchmark("snapshot", [&](benchmark::State& state) {
    for (auto _ : state)
      benchmark::DoNotOptimize(noru::build_tray_snapshot(app, TrayActivity::Idle));
  });
  // Each apply finds the other snapshot pending: a new icon and a rebuilt menu.
  const noru::TraySnapshot idle = noru::build_tray_snapshot(app, TrayActivity::Idle);
  const noru::TraySnapshot recording = noru::build_tray_snapshot(app, TrayActivity::Recording);
  require(idle.icon != recording.icon && idle.menu != recording.menu, "the snapshots agree");
  benchmark::RegisterBenchmark("apply/icon_and_menu", [&](benchmark::State& state) {
    bool flip = false;
    for (auto _ : state) {
      flip = !flip;
      noru::lock_tray_state(tray)->pending = flip ? recording : idle;
      noru::apply_tray_snapshot(app);
    }
  });
  benchmark::RegisterBenchmark("burst/1000_requests_then_one_apply", [&](benchmark::State& state) {
    for (auto _ : state) {
      burst(app);
      a.control.run_main_thread();
    }
  })->Unit(benchmark::kMillisecond);

  benchmark::RegisterBenchmark("reference/settings_load", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(noru::load_or_create_app_settings(app));
  });
  // The snapshot's other large part: the model registry's sorted copy.
  benchmark::RegisterBenchmark("reference/get_available_models", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(a.models->get_available_models());
  });
  std::mutex mutex;
  benchmark::RegisterBenchmark("reference/mutex_and_json_parse", [&](benchmark::State& state) {
    for (auto _ : state) {
      std::lock_guard<std::mutex> lock(mutex);
      benchmark::DoNotOptimize(nlohmann::json::parse(settings_bytes));
    }
  });

  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  a.control.run_main_thread();

  std::printf("\ncost against the reference (ours / theirs, below 1 is cheaper):\n");
  reporter.cost("request / one settings load", {"request/held_main_thread"},
                {"reference/settings_load"}, "reported");
  reporter.cost("request / mutex + JSON parse of the settings file", {"request/held_main_thread"},
                {"reference/mutex_and_json_parse"}, "reported");
  reporter.cost("snapshot / one settings load", {"snapshot"}, {"reference/settings_load"},
                "reported");
  reporter.cost("snapshot / settings load + model list", {"snapshot"},
                {"reference/settings_load", "reference/get_available_models"},
                "reported: the rest is mostly the detector's file lookup");
  reporter.cost("apply (icon and menu) / one settings load", {"apply/icon_and_menu"},
                {"reference/settings_load"}, "reported: on the main thread");
  benchmark::Shutdown();
  win32sim::reset_data_protection();
  return 0;
}
