#pragma once
// Kill rounds against settings_crash_child, shared by the crash test (a handful) and the
// crash benchmark (hundreds): start the child on one folder, let it save, kill it with SIGKILL
// at a random moment, then read the store file back. The file must always be a JSON object
// whose "settings", read by the settings reader (keys unprotected), is one of the records the
// child saved. The folder is kept across rounds, so each child also starts from the file its
// killed predecessor left.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/json/json.h"
#include "noru_test/temp_dir.h"
#include "settings/json_form.h"
#include "settings/reading.h"
#include "win32/testing/dpapi.h"

extern char** environ;

namespace noru::test_support {

struct CrashRounds {
  int kills = 0;
  std::size_t saved_records = 0;  // lines of the journal
  int kills_inside_a_write = 0;   // the kill left the store's temporary file behind
  std::vector<std::string> failures;
};

namespace crash_detail {

// The whole lines of the journal; a torn tail (the kill landed in its write) is cut off, so
// the next child appends after a whole line.
inline std::set<std::string> saved_records(const std::filesystem::path& journal,
                                           std::size_t& count) {
  std::string text = read_file(journal);
  const std::size_t end = text.rfind('\n');
  const std::size_t whole = end == std::string::npos ? 0 : end + 1;
  if (whole != text.size()) std::filesystem::resize_file(journal, whole);
  std::set<std::string> records;
  count = 0;
  for (std::size_t at = 0; at < whole;) {
    const std::size_t next = text.find('\n', at);
    records.insert(text.substr(at, next - at));
    ++count;
    at = next + 1;
  }
  return records;
}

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
  using Clock = std::chrono::steady_clock;
  CrashRounds out;
  // The child's user: the parent unprotects the keys the child protected.
  win32sim::switch_user(folder / "config");
  std::mt19937_64 rng(seed);
  for (int round = 0; round < kills; ++round) {
    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) {
      out.failures.push_back("cannot make a pipe");
      break;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    const std::string folder_arg = folder.string();
    const std::string seed_arg = std::to_string(seed + static_cast<std::uint64_t>(round));
    const std::string child_arg = child.string();
    char* args[] = {const_cast<char*>(child_arg.c_str()), const_cast<char*>(folder_arg.c_str()),
                    const_cast<char*>(seed_arg.c_str()), nullptr};
    pid_t pid = -1;
    const int spawned = posix_spawn(&pid, child_arg.c_str(), &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
      ::close(pipe_fds[0]);
      out.failures.push_back(fmt::format("cannot start {}", child_arg));
      break;
    }

    // The first byte: the child has saved once. Two more time one save, so the kill lands
    // anywhere in up to two saves from here: in the change, the write, the flush or the rename.
    char byte;
    bool alive = ::read(pipe_fds[0], &byte, 1) == 1;
    const auto start = Clock::now();
    for (int i = 0; alive && i < 2; ++i) alive = ::read(pipe_fds[0], &byte, 1) == 1;
    if (alive) {
      const auto cycle =
          std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start) / 2;
      // NOTE: not a wait for anything: the random moment of the kill is what the test varies.
      std::this_thread::sleep_for(std::chrono::microseconds(rng() % (2 * cycle.count() + 1)));
    }
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ::close(pipe_fds[0]);
    if (!alive || !WIFSIGNALED(status) || WTERMSIG(status) != SIGKILL) {
      out.failures.push_back(
          fmt::format("round {}: the child ended before the kill (status {})", round, status));
      break;
    }
    ++out.kills;

    const std::set<std::string> saved =
        crash_detail::saved_records(folder / "saved.jsonl", out.saved_records);
    const std::string bytes = read_file(folder / "settings_store.json");
    if (auto problem = crash_detail::check_store(bytes, saved)) {
      out.failures.push_back(fmt::format("round {}: {}", round, *problem));
    }
    if (std::filesystem::exists(folder / "settings_store.json.tmp")) ++out.kills_inside_a_write;
  }
  win32sim::reset_data_protection();
  return out;
}

}  // namespace noru::test_support
