#pragma once
// Kill rounds against settings_crash_child, shared by the crash test (a handful) and the
// crash benchmark (hundreds): after each SIGKILL the store file is read back. It must always
// be a JSON object whose "settings", read by the settings reader (keys unprotected), is one of
// the records the child saved.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.h"
#include "kill_rounds.h"
#include "noru_test/temp_dir.h"
#include "settings/json_form.h"
#include "settings/reading.h"
#include "win32/testing/dpapi.h"

namespace noru::test_support {

struct CrashRounds {
  int kills = 0;
  std::size_t saved_records = 0;  // lines of the journal
  int kills_inside_a_write = 0;   // the kill left the store's temporary file behind
  std::vector<std::string> failures;
};

namespace crash_detail {

// What is wrong with the store file, or nothing.
inline std::optional<std::string> check_store(const std::string& bytes,
                                              const std::set<std::string>& saved) {
  auto document = json::parse(bytes);
  if (!document) return fmt::format("the store does not read: {}", document.error().message);
  if (!document->is_object()) return std::string("the store is not an object");
  auto it = document->find("settings");
  if (it == document->end()) return std::string("the store has no \"settings\"");
  auto record = settings_from_json(*it);
  if (!record) return fmt::format("the stored settings do not read: {}", record.error().message);
  if (!saved.contains(serialize_app_settings(*record)))
    return std::string("the store holds a record never saved");
  return std::nullopt;
}

}  // namespace crash_detail

// `kills` rounds of `child` (settings_crash_child) in `folder`; the changes follow `seed`.
inline CrashRounds run_crash_rounds(const std::filesystem::path& child,
                                    const std::filesystem::path& folder, int kills,
                                    std::uint64_t seed) {
  CrashRounds out;
  // The child's user: the parent unprotects the keys the child protected.
  win32sim::switch_user(folder / "config");
  const KillRounds rounds = run_kill_rounds(child, folder, kills, seed, [&](int) {
    const std::vector<std::string> lines = journal_lines(folder / "saved.jsonl");
    out.saved_records = lines.size();
    const std::set<std::string> saved(lines.begin(), lines.end());
    auto problem = crash_detail::check_store(read_file(folder / "settings_store.json"), saved);
    if (std::filesystem::exists(folder / "settings_store.json.tmp")) ++out.kills_inside_a_write;
    return problem;
  });
  out.kills = rounds.kills;
  out.failures = rounds.failures;
  win32sim::reset_data_protection();
  return out;
}

}  // namespace noru::test_support
