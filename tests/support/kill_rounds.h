#pragma once
// SIGKILL rounds against a child that saves in a loop, shared by the crash tests (a handful)
// and the crash benchmarks (hundreds): start `child <folder> <seed>` on one folder, let it
// save, kill it at a random moment, then let the caller check what it left. The child writes
// one byte to standard output after each completed save. The folder is kept across rounds,
// so each child also starts from what its killed predecessor left.

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "noru_test/temp_dir.h"

extern char** environ;

namespace noru::test_support {

struct KillRounds {
  int kills = 0;
  std::vector<std::string> failures;
};

// After each kill: what is wrong with the folder, or nothing.
using KillCheck = std::function<std::optional<std::string>(int round)>;

// `kills` rounds of `child` in `folder`; the kill moments and the child's seeds follow `seed`.
inline KillRounds run_kill_rounds(const std::filesystem::path& child,
                                  const std::filesystem::path& folder, int kills,
                                  std::uint64_t seed, const KillCheck& check) {
  using Clock = std::chrono::steady_clock;
  KillRounds out;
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
    // anywhere in up to two saves from here.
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
    if (auto problem = check(round))
      out.failures.push_back(fmt::format("round {}: {}", round, *problem));
  }
  return out;
}

// The whole lines of a journal the child appends to with one write() per line; a torn tail
// (the kill landed in its write) is cut off, so the next child appends after a whole line.
inline std::vector<std::string> journal_lines(const std::filesystem::path& journal) {
  std::string text = read_file(journal);
  const std::size_t end = text.rfind('\n');
  const std::size_t whole = end == std::string::npos ? 0 : end + 1;
  if (whole != text.size()) std::filesystem::resize_file(journal, whole);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < whole;) {
    const std::size_t next = text.find('\n', at);
    lines.push_back(text.substr(at, next - at));
    at = next + 1;
  }
  return lines;
}

}  // namespace noru::test_support
