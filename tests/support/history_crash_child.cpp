// The process the history crash test kills: it opens the history in <folder> with retention
// `never`, then saves dictations over and over until it is killed. After each save returns,
// its row is appended to <folder>/saved.tsv ("<id>\t<file name>\t<text>", one write() per
// line), then one byte goes to standard output.
//
//   history_crash_child <folder> <seed>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "crash_child.h"
#include "managers/history/history_manager.h"
#include "settings/settings_store.h"
#include "shell/builder.h"
#include "shell/testing/control.h"
#include "typed_events.h"
#include "win32/testing/dpapi.h"

namespace {

namespace fs = std::filesystem;

// Bounds the run when nobody kills it.
constexpr int kMaxSaves = 100000;

[[noreturn]] void die(std::string_view what) {
  noru::test_support::crash_child_die("history_crash_child", what);
}

void write_all(int fd, std::string_view bytes) {
  if (!noru::test_support::write_whole(fd, bytes)) die("cannot write");
}

// Texts from empty to longer than a database page, so that some saves spill to overflow pages.
std::string dictation(std::mt19937_64& rng) {
  const std::size_t length = rng() % 4 == 0 ? rng() % 12000 : rng() % 400;
  std::string text;
  while (text.size() < length) text += fmt::format("word{} ", rng() % 1000);
  text.resize(length);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: history_crash_child <folder> <seed>");
  const fs::path folder = argv[1];
  const std::string seed = argv[2];
  std::mt19937_64 rng(std::stoull(seed));
  win32sim::switch_user(folder / "config");

  const int journal =
      ::open((folder / "saved.tsv").c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (journal < 0) die("cannot open the journal");

  noru::shell::testing::Control control;
  noru::shell::Builder builder;
  noru::shell::ShellPaths paths;
  paths.app_data_dir = folder;
  paths.recordings_dir = folder / "recordings";
  builder.paths(std::move(paths));
  builder.manage(std::make_shared<noru::SettingsLock>());
  auto app = control.build(builder);
  if (!app) die(app.error().message);
  const noru::shell::AppHandle handle = app->handle();
  noru::test_support::mount_test_typed_events<noru::HistoryUpdatePayload>(handle);
  noru::update_settings(handle, [](noru::AppSettings& s) {
    s.recording_retention_period = noru::RecordingRetentionPeriod::Never;
  });
  auto history = noru::HistoryManager::open(handle);
  if (!history) die(history.error().message);

  for (int i = 0; i < kMaxSaves; ++i) {
    const std::string name = fmt::format("noru-{}-{}.wav", seed, i);
    std::string text = dictation(rng);
    auto saved = history->save_transcription(name, text, false, {}, {}, {});
    if (!saved) die(saved.error().message);
    write_all(journal, fmt::format("{}\t{}\t{}\n", saved->id, name, text));
    write_all(STDOUT_FILENO, "s");
  }
  return 0;
}
