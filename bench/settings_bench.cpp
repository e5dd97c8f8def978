// The settings load and write through the store, next to nlohmann::json parsing and dumping
// the same file bytes, in one run; and the salvage of a damaged record next to a plain load of
// the same record undamaged. Every pair checks that both sides agree before it is timed; the
// ratios print at the end.

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <nlohmann/json.hpp>

#include "core/json/json.h"
#include "noru_test/temp_dir.h"
#include "settings/json_form.h"
#include "settings/load.h"
#include "settings/providers.h"
#include "settings/reading.h"
#include "settings/settings_store.h"
#include "shell/store.h"
#include "shell/testing/control.h"
#include "win32/testing/dpapi.h"

namespace {

using nlohmann::json;
namespace nj = noru::json;
using noru::AppSettings;
using noru::shell::testing::Control;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "settings_bench: %s\n", what);
    std::exit(1);
  }
}

// An application in manual mode over a data folder; the store opens on the first load.
struct Application {
  explicit Application(const std::filesystem::path& data_dir) {
    noru::shell::Builder builder;
    builder.app_data_dir(data_dir);
    builder.manage(std::make_shared<noru::SettingsLock>());
    app.emplace(control.build(builder).value());
    handle.emplace(app->handle());
  }

  Control control;  // before the App, which uses its clock
  std::optional<noru::shell::App> app;
  std::optional<noru::shell::AppHandle> handle;
};

// A store as a user's looks after a while: onboarding done, a key and a model for each of the
// eight providers, some words and languages.
void fill_settings(AppSettings& s) {
  s.onboarding_completed = true;
  s.selected_model = "whisper-medium";
  s.spoken_languages = {"en", "de", "fr"};
  s.custom_words = {"Kubernetes", "PostgreSQL", "Noru",  "gRPC",       "Grafana", "Terraform",
                    "Elixir",     "Zig",        "OCaml", "Prometheus", "Wasm",    "Kotlin"};
  s.audio_feedback = true;
  s.audio_feedback_volume = 0.7f;
  s.post_process_enabled = true;
  s.post_process_selected_prompt_id = "default_improve_transcriptions";
  int n = 0;
  for (const auto& provider : noru::kBuiltinProviders) {
    const std::string id(provider.id);
    s.post_process_api_keys[id] = fmt::format("sk-{}-{:08x}{:08x}{:08x}{:08x}", id, n * 7919 + 1,
                                              n * 104729 + 3, n * 1299709 + 5, n * 15485863 + 7);
    s.post_process_models[id] = fmt::format("{}-large-2025-0{}", id, n + 1);
    ++n;
  }
}

// A record with 20,000 members of a later version beside its own, sorted before them, so the
// plain read walks all of them; `damaged` adds one wrong-typed field.
json many_members_record(bool damaged) {
  json value = noru::settings_to_json_value(noru::get_default_settings());
  for (int i = 0; i < 20'000; ++i) value[fmt::format("extra_{:05}", i)] = i;
  value["selected_language"] = damaged ? json(5) : json("de");
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  noru::test_support::TempDir dir;
  // The data-protection key lands in the temporary folder, never in the real home.
  win32sim::switch_user(dir / "config");
  const std::filesystem::path file = dir / "settings_store.json";

  Application steady(dir.path());
  const noru::shell::AppHandle& handle = *steady.handle;
  noru::update_settings(handle, fill_settings);
  steady.control.run_pending_saves();
  const std::string bytes = noru::test_support::read_file(file);
  require(!bytes.empty(), "the store file was not written");

  // Both readers see the same document, and our load gives the record that the settings
  // reader finds in nlohmann's document, with the eight keys unprotected.
  const json reference = json::parse(bytes);
  {
    auto ours = nj::parse(bytes);
    require(ours.has_value() && *ours == reference, "the documents disagree");
    const AppSettings loaded = noru::load_or_create_app_settings(handle);
    auto from_reference = noru::settings_from_json(reference.at("settings"));
    require(from_reference.has_value() && *from_reference == loaded, "the records disagree");
    AppSettings expected = loaded;
    fill_settings(expected);
    require(loaded == expected, "the load lost a change");
    require(std::count_if(loaded.post_process_api_keys.begin(), loaded.post_process_api_keys.end(),
                          [](const auto& entry) { return !entry.second.empty(); }) == 8,
            "the record does not hold eight keys");
    require(bytes.find("sk-") == std::string::npos, "a key is stored in plain text");
    // Steady state: nothing to write back.
    require(steady.control.run_pending_saves() == 0, "the load wrote the store back");
  }
  const AppSettings record = noru::load_or_create_app_settings(handle);
  {
    // The written record reads back equal; nlohmann's round trip keeps the document.
    noru::write_settings(handle, record);
    require(steady.control.run_pending_saves() == 1, "write_settings did not reach the file");
    const json written = json::parse(noru::test_support::read_file(file));
    require(noru::settings_from_json(written.at("settings")) == record,
            "the written record differs");
    require(json::parse(reference.dump()) == reference, "nlohmann's round trip differs");
  }

  const auto bytes_processed = [&](benchmark::State& state) {
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  };

  benchmark::RegisterBenchmark("load/steady/ours", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(noru::load_or_create_app_settings(handle));
    bytes_processed(state);
  });
  benchmark::RegisterBenchmark("load/steady/nlohmann_parse", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(json::parse(bytes));
    bytes_processed(state);
  });
  // The record is copied in each round, as a caller that keeps its own hands one over.
  benchmark::RegisterBenchmark("write/ours", [&](benchmark::State& state) {
    for (auto _ : state) noru::write_settings(handle, record);
    bytes_processed(state);
  });
  benchmark::RegisterBenchmark("write/nlohmann_dump", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(reference.dump());
    bytes_processed(state);
  });
  // A fresh application: the store reads and parses the file, the user's key file is read,
  // then the load. Building and ending the application stay out of the time.
  benchmark::RegisterBenchmark("load/first_open/ours", [&](benchmark::State& state) {
    for (auto _ : state) {
      state.PauseTiming();
      auto fresh = std::make_unique<Application>(dir.path());
      win32sim::forget_keys();
      state.ResumeTiming();
      benchmark::DoNotOptimize(noru::load_or_create_app_settings(*fresh->handle));
      state.PauseTiming();
      fresh.reset();
      state.ResumeTiming();
    }
    bytes_processed(state);
  });

  // Loads without a store: what is written back or kept is dropped, the machine is this one.
  const std::optional<json> plain = many_members_record(false);
  const std::optional<json> damaged = many_members_record(true);
  const noru::SettingsLoadTarget no_store{[](json) {}, [] {}};
  const noru::SettingsLoadContext machine = noru::process_settings_load_context();
  {
    AppSettings expected = noru::load_settings_value(plain, no_store, machine);
    require(expected.selected_language == "de", "the plain record did not read");
    expected.selected_language = "auto";
    require(noru::load_settings_value(damaged, no_store, machine) == expected,
            "the salvage kept more or less than the bad field's default");
  }
  benchmark::RegisterBenchmark("load/many_members/plain", [&](benchmark::State& state) {
    for (auto _ : state)
      benchmark::DoNotOptimize(noru::load_settings_value(plain, no_store, machine));
  });
  benchmark::RegisterBenchmark("load/many_members/salvage", [&](benchmark::State& state) {
    for (auto _ : state)
      benchmark::DoNotOptimize(noru::load_settings_value(damaged, no_store, machine));
  });

  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);

  // Every write was of the loaded record: the store still holds it.
  require(noru::load_or_create_app_settings(handle) == record, "the store lost the record");

  std::printf("\ncost against the reference (ours / theirs, below 1 is cheaper):\n");
  reporter.cost("steady load vs nlohmann::json::parse", {"load/steady/ours"},
                {"load/steady/nlohmann_parse"}, "goal < 1");
  reporter.cost("write_settings vs nlohmann dump", {"write/ours"}, {"write/nlohmann_dump"},
                "reported");
  reporter.cost("steady load + write vs nlohmann parse + dump", {"load/steady/ours", "write/ours"},
                {"load/steady/nlohmann_parse", "write/nlohmann_dump"}, "reported");
  reporter.cost("first open vs nlohmann::json::parse", {"load/first_open/ours"},
                {"load/steady/nlohmann_parse"}, "reported");
  reporter.cost("salvage vs plain load, 20,000 unknown members", {"load/many_members/salvage"},
                {"load/many_members/plain"}, "goal < 4");
  benchmark::Shutdown();
  win32sim::reset_data_protection();
  return 0;
}
