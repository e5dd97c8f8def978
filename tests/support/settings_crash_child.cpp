// The process the settings crash test kills: it opens the real store file in <folder>, then
// changes the settings and saves them, over and over, until it is killed. Every record is
// appended to <folder>/saved.jsonl (its IPC form, one line) before the save that writes it
// starts, so the test knows every record the file may hold. One byte on standard output
// follows each completed save.
//
//   settings_crash_child <folder> <seed>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "crash_child.h"
#include "settings/json_form.h"
#include "settings/providers.h"
#include "settings/settings_store.h"
#include "shell/builder.h"
#include "shell/testing/control.h"
#include "win32/testing/dpapi.h"

namespace {

namespace fs = std::filesystem;
using noru::AppSettings;

// Bounds the run when nobody kills it.
constexpr int kMaxSaves = 100000;

[[noreturn]] void die(std::string_view what) {
  noru::test_support::crash_child_die("settings_crash_child", what);
}

void write_all(int fd, std::string_view bytes) {
  if (!noru::test_support::write_whole(fd, bytes)) die("cannot write");
}

// One change of the kinds a user makes; some grow the file, some shrink it, some touch keys.
void change(AppSettings& s, std::mt19937_64& rng) {
  const auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };
  const auto& provider = noru::kBuiltinProviders[pick(noru::kBuiltinProviders.size())];
  switch (pick(7)) {
    case 0:
      s.custom_words.push_back(fmt::format("word{}", rng() % 100000));
      if (s.custom_words.size() > 40)
        s.custom_words.erase(s.custom_words.begin(), s.custom_words.begin() + 30);
      break;
    case 1: s.paste_delay_ms = rng() % 1000; break;
    case 2:
      s.post_process_api_keys[std::string(provider.id)] =
          pick(4) == 0 ? std::string() : fmt::format("sk-{}-{:016x}", provider.id, rng());
      break;
    case 3:
      s.post_process_models[std::string(provider.id)] = fmt::format("model-{}", rng() % 1000);
      break;
    case 4: s.audio_feedback_volume = static_cast<float>(pick(1001)) / 1000.0f; break;
    case 5: s.theme = static_cast<noru::Theme>(pick(3)); break;
    default:
      for (auto& [id, binding] : s.bindings)
        binding.current_binding = fmt::format("ctrl+f{}", 1 + pick(12));
      break;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) die("usage: settings_crash_child <folder> <seed>");
  const fs::path folder = argv[1];
  std::mt19937_64 rng(std::stoull(argv[2]));
  win32sim::switch_user(folder / "config");

  const fs::path journal_path = folder / "saved.jsonl";
  const int journal = ::open(journal_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (journal < 0) die("cannot open the journal");

  noru::shell::testing::Control control;
  noru::shell::Builder builder;
  builder.app_data_dir(folder);
  builder.manage(std::make_shared<noru::SettingsLock>());
  auto app = control.build(builder);
  if (!app) die(app.error().message);
  const noru::shell::AppHandle handle = app->handle();

  // One write() per line: a kill leaves whole lines and at most one torn tail.
  const auto save = [&](const AppSettings& record) {
    write_all(journal, noru::serialize_app_settings(record) + "\n");
    control.run_pending_saves();
    write_all(STDOUT_FILENO, "s");
  };
  save(noru::load_or_create_app_settings(handle));
  for (int i = 0; i < kMaxSaves; ++i) {
    save(noru::update_settings(handle, [&](AppSettings& s) {
      change(s, rng);
      return s;
    }));
  }
  return 0;
}
