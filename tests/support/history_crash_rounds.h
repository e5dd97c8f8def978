#pragma once
// Kill rounds against history_crash_child, shared by the history crash test (a handful) and
// its benchmark (hundreds). After each SIGKILL the history must open (migrations and all),
// pass PRAGMA integrity_check, and hold every entry whose save returned, as it was saved; at
// most one row per round is missing from the journal (its save committed, the kill came
// before its line).

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kill_rounds.h"
#include "managers/history/history_manager.h"
#include "settings/settings_store.h"
#include "shell/testing/control.h"

namespace noru::test_support {

struct HistoryCrashRounds {
  int kills = 0;
  std::size_t saved_entries = 0;       // lines of the journal
  int kills_inside_a_transaction = 0;  // the kill left history.db-journal behind
  std::vector<std::string> failures;
};

namespace history_crash_detail {

// What is wrong with the history in `folder`, or nothing.
inline std::optional<std::string> check_history(const std::filesystem::path& folder,
                                                const std::vector<std::string>& journal,
                                                int rounds) {
  shell::testing::Control control;
  shell::Builder builder;
  shell::ShellPaths paths;
  paths.app_data_dir = folder;
  paths.recordings_dir = folder / "recordings";
  builder.paths(std::move(paths));
  builder.manage(std::make_shared<SettingsLock>());
  auto app = control.build(builder);
  if (!app) return fmt::format("no application: {}", app.error().message);
  auto history = HistoryManager::open(app->handle());
  if (!history) return fmt::format("the history does not open: {}", history.error().message);
  auto db = history->get_connection();
  if (!db) return fmt::format("no connection: {}", db.error().message);
  auto check = db->prepare("PRAGMA integrity_check");
  if (!check || !check->step().value_or(false)) return std::string("no integrity_check");
  const auto verdict = check->text("integrity_check");
  if (!verdict || *verdict != "ok")
    return fmt::format("integrity_check: {}", verdict ? *verdict : verdict.error().message);

  auto all = history->get_history_entries(std::nullopt, std::nullopt);
  if (!all) return fmt::format("the entries do not read: {}", all.error().message);
  std::map<std::int64_t, const HistoryEntry*> rows;
  for (const HistoryEntry& e : all->entries) rows.emplace(e.id, &e);
  for (const std::string& line : journal) {
    const std::size_t tab = line.find('\t');
    const std::size_t tab2 = line.find('\t', tab + 1);
    const std::int64_t id = std::stoll(line.substr(0, tab));
    auto it = rows.find(id);
    if (it == rows.end()) return fmt::format("entry {} was saved and is gone", id);
    if (it->second->file_name != line.substr(tab + 1, tab2 - tab - 1) ||
        it->second->transcription_text != line.substr(tab2 + 1))
      return fmt::format("entry {} is not what was saved", id);
  }
  if (rows.size() > journal.size() + static_cast<std::size_t>(rounds))
    return fmt::format("{} rows for {} saves in {} rounds", rows.size(), journal.size(), rounds);
  return std::nullopt;
}

}  // namespace history_crash_detail

// `kills` rounds of `child` (history_crash_child) in `folder`; the texts follow `seed`.
inline HistoryCrashRounds run_history_crash_rounds(const std::filesystem::path& child,
                                                   const std::filesystem::path& folder, int kills,
                                                   std::uint64_t seed) {
  HistoryCrashRounds out;
  const KillRounds rounds = run_kill_rounds(child, folder, kills, seed, [&](int round) {
    // Before the check opens it: an open rolls a hot journal back and removes it.
    if (std::filesystem::exists(folder / "history.db-journal")) ++out.kills_inside_a_transaction;
    const std::vector<std::string> journal = journal_lines(folder / "saved.tsv");
    out.saved_entries = journal.size();
    return history_crash_detail::check_history(folder, journal, round + 1);
  });
  out.kills = rounds.kills;
  out.failures = rounds.failures;
  return out;
}

}  // namespace noru::test_support
