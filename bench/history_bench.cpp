// The history database at the sizes a long-used install reaches.
//
// A page of 50 entries: the whole get_history_entries call (its own connection, the row
// mapping, the JSON the page receives) at 1,000, 10,000 and 100,000 rows, against the sqlite3
// tool running the same query under `.timer on` (JSON output, to /dev/null) on the same warm
// file in the same run. Each iteration is kPagesPerRun pages on both sides: the tool's timer
// prints milliseconds, so one timed line holds that many copies of the query. The connection's
// open is timed on its own.
//
// Saving a dictation (the insert, then the retention clean-up) beside 100,000 saved and
// media-file rows, under preserve_limit (the clean-up scans them and removes the oldest
// dictation beyond the limit with its recording) and under months3: median and p99.
//
//   history_bench [--benchmark_*]   (the save figures follow the table)

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "bench_support.h"
#include "commands/history_commands.h"
#include "core/process/process.h"
#include "managers/history/history_manager.h"
#include "settings_app.h"
#include "typed_events.h"

namespace {

using noru::HistoryManager;
using noru::test_support::SettingsApp;
namespace sqlite = noru::sqlite;

constexpr int kPagesPerRun = 1000;
constexpr std::uint64_t kPageSize = 50;
constexpr int kSaves = 400;

// A dictation of the length people speak in one go, and its cleaned-up form.
const std::string kText(280, 'w');
const std::string kCleaned(300, 'c');

[[noreturn]] void die(std::string_view what) {
  std::fprintf(stderr, "history_bench: %.*s\n", static_cast<int>(what.size()), what.data());
  std::exit(2);
}

template <typename T>
T need(noru::Result<T> r, std::string_view what) {
  if (!r) die(fmt::format("{}: {}", what, r.error().message));
  return std::move(*r);
}
void need(const noru::Status& s, std::string_view what) {
  if (!s) die(fmt::format("{}: {}", what, s.error().message));
}

// An application over a temporary data folder whose history holds `rows` rows; `saved_or_media`
// makes every row one the preserve_limit clean-up keeps (half saved, half from media files).
struct Corpus {
  Corpus(int rows, bool saved_or_media)
      : app(noru::shell::testing::Control::Mode::Manual, true),
        history(need(HistoryManager::open(*app.handle), "open the history")) {
    noru::test_support::mount_test_typed_events<noru::HistoryUpdatePayload>(*app.handle);
    auto db = need(history.get_connection(), "connect");
    need(db.execute("BEGIN"), "begin");
    const std::int64_t now = wall_seconds();
    for (int i = 0; i < rows; ++i) {
      const std::int64_t at = now - rows + i;
      const bool saved = saved_or_media && i % 2 == 0;
      const bool media = saved_or_media && i % 2 == 1;
      const std::string name = fmt::format("noru-{}.wav", at);
      const std::string title = noru::format_entry_title(at);
      need(db.execute("INSERT INTO transcription_history (file_name, timestamp, saved, title, "
                      "transcription_text, post_processed_text, post_process_requested, "
                      "source_name, language, language_source) VALUES (?1, ?2, ?3, ?4, ?5, ?6, "
                      "?7, ?8, 'en', 'detected')",
                      {name, at, std::int64_t{saved}, title, kText,
                       i % 3 == 0 ? sqlite::Value(kCleaned) : sqlite::Value(nullptr),
                       std::int64_t{i % 3 == 0},
                       media ? sqlite::Value("meeting.mp3") : sqlite::Value(nullptr)}),
           "insert");
    }
    need(db.execute("COMMIT"), "commit");
  }
  std::int64_t wall_seconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               app.control.clock().wall_now().time_since_epoch())
        .count();
  }
  std::filesystem::path db_path() const { return history.db_path(); }

  SettingsApp app;
  HistoryManager history;
};

Corpus& corpus(int rows) {
  static std::map<int, std::unique_ptr<Corpus>> made;
  auto& slot = made[rows];
  if (!slot) slot = std::make_unique<Corpus>(rows, false);
  return *slot;
}

// The page the UI asks for halfway down the history.
std::int64_t middle_cursor(int rows) { return rows / 2; }

void BM_Page(benchmark::State& st) {
  const int rows = static_cast<int>(st.range(0));
  Corpus& c = corpus(rows);
  std::size_t bytes = 0;
  for (auto _ : st) {
    for (int i = 0; i < kPagesPerRun; ++i) {
      auto page =
          need(noru::get_history_entries(*c.app.handle, middle_cursor(rows), kPageSize, &c.history),
               "page");
      const std::string text = noru::json::write_to_text(
          [&](noru::json::Sink& out) { noru::json::write_value(out, page); });
      bytes = text.size();
      benchmark::DoNotOptimize(text.data());
    }
  }
  st.counters["page_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_Page)->Arg(1'000)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The connection alone, as every call opens it.
void BM_Open(benchmark::State& st) {
  Corpus& c = corpus(static_cast<int>(st.range(0)));
  for (auto _ : st) {
    for (int i = 0; i < kPagesPerRun; ++i) {
      auto db = need(c.history.get_connection(), "connect");
      benchmark::DoNotOptimize(&db);
    }
  }
}
BENCHMARK(BM_Open)->Arg(100'000)->Unit(benchmark::kMillisecond);

// "Run Time: real 0.123 user ... sys ..." of the tool's one timed line, in seconds.
double tool_seconds(const std::filesystem::path& db, const std::string& script) {
  noru::SpawnOptions options;
  options.program = "sqlite3";
  options.args = {db.string()};
  options.in = noru::Stdio::Pipe;
  options.out = noru::Stdio::Pipe;
  noru::Process child = need(noru::Process::spawn(options), "start sqlite3");
  {
    auto in = *child.take_stdin();
    need(in.write_all(script), "write to sqlite3");
  }
  const std::string out = need(child.take_stdout()->read_to_end(), "read sqlite3");
  if (!need(child.wait(), "wait for sqlite3").success()) die("sqlite3 failed");
  const std::size_t at = out.rfind("Run Time: real ");
  if (at == std::string::npos) die("sqlite3 printed no time: " + out);
  return std::stod(out.substr(at + 15));
}

void BM_Sqlite3Tool(benchmark::State& st) {
  const int rows = static_cast<int>(st.range(0));
  Corpus& c = corpus(rows);
  const std::string query = fmt::format(
      "SELECT id, file_name, timestamp, saved, title, transcription_text, post_processed_text, "
      "post_process_prompt, post_process_requested, source_name, language, language_source "
      "FROM transcription_history WHERE id < {} ORDER BY id DESC LIMIT {};",
      middle_cursor(rows), kPageSize + 1);
  std::string script = ".timer on\n.mode json\n.output /dev/null\n";
  for (int i = 0; i < kPagesPerRun; ++i) script += query;
  script += "\n";
  for (auto _ : st) st.SetIterationTime(tool_seconds(c.db_path(), script));
}
BENCHMARK(BM_Sqlite3Tool)->Arg(1'000)->Arg(100'000)->UseManualTime()->Unit(benchmark::kMillisecond);

struct Figures {
  double median_ms = 0;
  double p99_ms = 0;
};

Figures figures(std::vector<double> ms) {
  std::sort(ms.begin(), ms.end());
  return {ms[ms.size() / 2], ms[ms.size() * 99 / 100]};
}

// kSaves dictations, each with its recording on disk, one second apart.
Figures time_saves(Corpus& c, noru::RecordingRetentionPeriod period) {
  noru::update_settings(*c.app.handle, [&](noru::AppSettings& s) {
    s.recording_retention_period = period;
    s.history_limit = 5;
  });
  std::vector<double> ms;
  for (int i = 0; i < kSaves; ++i) {
    c.app.control.clock().advance(std::chrono::seconds(1));
    const std::string name = fmt::format("noru-{}.wav", c.wall_seconds());
    noru::test_support::write_file(c.history.recordings_dir() / name, "RIFF");
    const auto start = std::chrono::steady_clock::now();
    need(c.history.save_transcription(name, kText, true, kCleaned, std::string("Tidy it"),
                                      noru::SavedLanguage{"en", noru::LanguageSource::Detected}),
         "save");
    ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  return figures(std::move(ms));
}

void print_save_figures() {
  Corpus c(100'000, true);
  const auto limit = time_saves(c, noru::RecordingRetentionPeriod::PreserveLimit);
  const auto months = time_saves(c, noru::RecordingRetentionPeriod::Months3);
  const auto rows = need(need(c.history.get_connection(), "connect")
                             .query_integer("SELECT COUNT(*) FROM transcription_history"),
                         "count");
  std::printf(
      "Saving a dictation beside 100,000 saved and media-file rows (%d saves each, %lld "
      "rows after):\n",
      kSaves, static_cast<long long>(rows));
  std::printf("  preserve_limit (limit 5): median %.3f ms, p99 %.3f ms\n", limit.median_ms,
              limit.p99_ms);
  std::printf("  months3:                  median %.3f ms, p99 %.3f ms\n", months.median_ms,
              months.p99_ms);
}

// A history kept with `never` whose limit drops to 5: the clean-up removes all but five.
void print_cleanup_figure(int rows) {
  Corpus c(rows, false);
  for (int i = 0; i < rows; i += 10)
    noru::test_support::write_file(
        c.history.recordings_dir() / fmt::format("noru-{}.wav", c.wall_seconds() - rows + i),
        "RIFF");
  noru::update_settings(*c.app.handle, [&](noru::AppSettings& s) {
    s.recording_retention_period = noru::RecordingRetentionPeriod::PreserveLimit;
    s.history_limit = 5;
  });
  const auto start = std::chrono::steady_clock::now();
  need(c.history.cleanup_old_entries(), "clean up");
  const double ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
  std::printf("Clean-up of %d dictations (a tenth with recordings) down to 5: %.1f ms\n", rows, ms);
}

}  // namespace

int main(int argc, char** argv) {
  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  reporter.cost("page at 100,000 rows / sqlite3 tool", {"BM_Page/100000"},
                {"BM_Sqlite3Tool/100000/manual_time"}, "goal <= 2");
  reporter.cost("page at 1,000 rows / sqlite3 tool", {"BM_Page/1000"},
                {"BM_Sqlite3Tool/1000/manual_time"}, "goal <= 2");
  reporter.cost("page at 100,000 rows / at 1,000 rows", {"BM_Page/100000"}, {"BM_Page/1000"},
                "flat: about 1");
  reporter.cost("open / page at 100,000 rows", {"BM_Open/100000"}, {"BM_Page/100000"},
                "the open's share");
  print_save_figures();
  print_cleanup_figure(100'000);
  return 0;
}
