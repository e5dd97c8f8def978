// A typed event next to the plain emission of the same text: "notices-changed" with three
// notices through emit_typed (the registry check, the name, the table's writer, the emitter)
// against Emitter::emit of the text that table writes. Both go to an application built
// headless with no window and no listener, so only the core's own work is timed. Before
// anything is timed, a control-built application checks that both sides send the same event.

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include "core/json/json.h"
#include "notices/notice.h"
#include "shell/builder.h"
#include "shell/testing/control.h"
#include "shell/testing/handle.h"
#include "typed_events.h"
#include "typed_export/typed_events.h"

namespace {

using noru::Notice;
using noru::NoticeCode;
using noru::NoticeLevel;
using noru::NoticesChanged;
using noru::NoticeSource;

void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "typed_events_bench: %s\n", what);
    std::exit(1);
  }
}

NoticesChanged three_notices() {
  const Notice model{NoticeCode::ModelLoadFailed, NoticeLevel::error, NoticeSource::model,
                     "Parakeet V3: the file \"model.gguf\" is truncated"};
  const Notice file{NoticeCode::FilePostProcessFailed, NoticeLevel::warning, NoticeSource::file,
                    std::nullopt};
  const Notice dictation{NoticeCode::PasteFailed, NoticeLevel::error, NoticeSource::dictation,
                         std::nullopt};
  return NoticesChanged{{dictation, file, model}, dictation};
}

std::string table_text(const NoticesChanged& change) {
  return noru::json::write_to_text(
      [&](noru::json::Sink& out) { noru::json::write_value(out, change); });
}

// Both sides send the same event, as a control sees it.
void check_both_sides_agree() {
  noru::shell::testing::Control control;
  noru::shell::App app = control.build().value();
  noru::test_support::mount_test_typed_events<NoticesChanged>(app.handle());
  const NoticesChanged change = three_notices();
  require(noru::emit_typed(app.handle(), change).has_value(), "emit_typed failed");
  require(app.handle().emitter().emit("notices-changed", table_text(change)).has_value(),
          "Emitter::emit failed");
  const auto sent = control.emitted();
  require(sent.size() == 2 && sent[0] == sent[1], "the two sides sent different events");
}

struct Headless {
  Headless() {
    noru::shell::Builder builder;
    noru::shell::testing::force_headless(builder);
    auto built = builder.build();
    require(built.has_value(), "the headless application did not build");
    app.emplace(std::move(*built));
    noru::test_support::mount_test_typed_events<NoticesChanged>(app->handle());
  }
  std::optional<noru::shell::App> app;
};

Headless* g_headless = nullptr;  // made by main, before any benchmark runs
Headless& headless() { return *g_headless; }

void BM_NoticesChanged_EmitTyped(benchmark::State& state) {
  const noru::shell::AppHandle app = headless().app->handle();
  const NoticesChanged change = three_notices();
  for (auto _ : state) {
    auto sent = noru::emit_typed(app, change);
    benchmark::DoNotOptimize(sent);
  }
}
BENCHMARK(BM_NoticesChanged_EmitTyped)->Name("notices_changed/emit_typed");

void BM_NoticesChanged_Emit(benchmark::State& state) {
  const noru::shell::AppHandle app = headless().app->handle();
  const NoticesChanged change = three_notices();
  for (auto _ : state) {
    auto sent = app.emitter().emit("notices-changed", table_text(change));
    benchmark::DoNotOptimize(sent);
  }
}
BENCHMARK(BM_NoticesChanged_Emit)->Name("notices_changed/emitter_emit");

}  // namespace

int main(int argc, char** argv) {
  check_both_sides_agree();
  Headless application;
  g_headless = &application;
  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  reporter.cost("emit_typed / Emitter::emit of the table's text", {"notices_changed/emit_typed"},
                {"notices_changed/emitter_emit"}, "goal <= 1.1x");
  return 0;
}
