#include "core/process/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>

// glibc 2.36's header lacks the C++ guards.
extern "C" {
#include <sys/pidfd.h>
}

#include "core/log/log.h"
#include "core/sync/guarded.h"
#include "process_state.h"

extern char** environ;

namespace noru {
namespace {

// NOTE: the one process-wide cell of this module. SIGPIPE is set to be ignored once, by the
// first spawn, for the whole process: a child that closes its end of a pipe early must turn
// our next write into EPIPE, not end us. Children get SIGPIPE back at its default.
std::once_flag g_sigpipe_ignored;

ErrorKind kind_of(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR: return ErrorKind::NotFound;
    case EAGAIN:
    case ENOMEM:
    case EMFILE:
    case ENFILE: return ErrorKind::Unavailable;
    case E2BIG:
    case EINVAL: return ErrorKind::InvalidInput;
    default: return ErrorKind::Io;
  }
}

tl::unexpected<Error> os_fail(int code) { return fail(kind_of(code), os_error_text(code)); }

// A pipe end numbered at or below the highest descriptor the child gets (0, 1 or 2 when our
// own standard streams are closed, or an extra pipe's number) would be overwritten by the
// child's dup2 of another pipe before its own turn.
Result<UniqueFd> above(UniqueFd fd, int highest_target) {
  if (fd.get() > highest_target) return fd;
  int moved = fcntl(fd.get(), F_DUPFD_CLOEXEC, highest_target + 1);
  if (moved < 0) return os_fail(errno);
  return UniqueFd(moved);
}

struct PipePair {
  UniqueFd read;
  UniqueFd write;
};

Result<PipePair> make_pipe(int highest_target) {
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return os_fail(errno);
  UniqueFd read(fds[0]);
  UniqueFd write(fds[1]);
  UniqueFd r = NORU_TRY(above(std::move(read), highest_target));
  UniqueFd w = NORU_TRY(above(std::move(write), highest_target));
  return PipePair{std::move(r), std::move(w)};
}

struct FileActions {
  posix_spawn_file_actions_t actions;
  FileActions() { posix_spawn_file_actions_init(&actions); }
  ~FileActions() { posix_spawn_file_actions_destroy(&actions); }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
};

struct SpawnAttr {
  posix_spawnattr_t attr;
  SpawnAttr() { posix_spawnattr_init(&attr); }
  ~SpawnAttr() { posix_spawnattr_destroy(&attr); }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
};

// Our environment with `changes` applied, as "NAME=value" strings.
std::vector<std::string> child_environment(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::string> out;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    std::string name(text.substr(0, text.find('=')));
    if (changes.find(name) == changes.end()) out.emplace_back(text);
  }
  for (const auto& [name, value] : changes) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  out.reserve(texts.size() + 1);
  for (auto& text : texts) out.push_back(text.data());
  out.push_back(nullptr);
  return out;
}

int highest_target(const SpawnOptions& options) {
  int highest = 2;
  for (const auto& pipe : options.extra_pipes) highest = std::max(highest, pipe.child_fd);
  return highest;
}

ExitStatus status_of(const siginfo_t& info) {
  ExitStatus status;
  if (info.si_code == CLD_EXITED) status.code = info.si_status;
  else status.signal = info.si_status;
  return status;
}

// Waits for the pidfd to become readable (the child ended), at most `timeout` when given.
// Returns whether it did.
Result<bool> poll_ended(int pidfd, const std::optional<std::chrono::nanoseconds>& timeout) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = timeout ? Steady::now() + *timeout : Steady::time_point::max();
  for (;;) {
    timespec ts{};
    timespec* tsp = nullptr;
    if (timeout) {
      auto left = std::max(deadline - Steady::now(), Steady::duration::zero());
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(left).count();
      ts.tv_sec = static_cast<time_t>(ns / 1'000'000'000);
      ts.tv_nsec = static_cast<long>(ns % 1'000'000'000);
      tsp = &ts;
    }
    pollfd fd{pidfd, POLLIN, 0};
    int rc = ppoll(&fd, 1, tsp, nullptr);
    if (rc > 0) return true;
    if (rc == 0) return false;
    if (errno != EINTR) return os_fail(errno);
  }
}

}  // namespace

// --- Pipes ---

Result<std::size_t> PipeWriter::write(std::span<const char> data) {
  if (!fd_.is_open()) return os_fail(EBADF);
  for (;;) {
    ssize_t n = ::write(fd_.get(), data.data(), data.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_fail(errno);
  }
}

Result<std::size_t> PipeReader::read(std::span<char> buffer) {
  if (!fd_.is_open()) return os_fail(EBADF);
  for (;;) {
    ssize_t n = ::read(fd_.get(), buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return os_fail(errno);
  }
}

Result<std::filesystem::path> current_exe() {
  std::error_code ec;
  std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return os_fail(ec.value());
  return path;
}

std::string signal_description(int signal) {
  const char* abbrev = sigabbrev_np(signal);
  if (abbrev == nullptr) return fmt::format("killed by signal {}", signal);
  return fmt::format("killed by signal {} (SIG{})", signal, abbrev);
}

// --- Process ---

Result<Process> Process::spawn(const SpawnOptions& options) {
  std::call_once(g_sigpipe_ignored, [] { ::signal(SIGPIPE, SIG_IGN); });
  if (auto checked = check_spawn_options(options); !checked) return tl::unexpected(checked.error());

  FileActions actions;
  SpawnAttr attr;
  const int highest = highest_target(options);
  // The parent's ends of the pipes, and the child's ends, closed here once the child has them.
  std::optional<PipePair> pipes[3];
  const Stdio modes[3] = {options.in, options.out, options.err};
  for (int fd = 0; fd < 3; ++fd) {
    int rc = 0;
    if (modes[fd] == Stdio::Null) {
      rc = posix_spawn_file_actions_addopen(&actions.actions, fd, "/dev/null",
                                            fd == 0 ? O_RDONLY : O_WRONLY, 0);
    } else if (modes[fd] == Stdio::Pipe) {
      pipes[fd] = NORU_TRY(make_pipe(highest));
      int child_end = fd == 0 ? pipes[fd]->read.get() : pipes[fd]->write.get();
      rc = posix_spawn_file_actions_adddup2(&actions.actions, child_end, fd);
    }
    if (rc != 0) return os_fail(rc);
  }
  // Every source end sits above every target number, so no dup2 overwrites a later source;
  // dup2 clears close-on-exec on the child's copy only.
  std::vector<PipePair> extra;
  extra.reserve(options.extra_pipes.size());
  for (const auto& wanted : options.extra_pipes) {
    extra.push_back(NORU_TRY(make_pipe(highest)));
    const bool to_child = wanted.direction == ExtraPipe::Direction::ToChild;
    int child_end = to_child ? extra.back().read.get() : extra.back().write.get();
    if (int rc = posix_spawn_file_actions_adddup2(&actions.actions, child_end, wanted.child_fd);
        rc != 0)
      return os_fail(rc);
  }
  // Numbers between the standard streams and the highest extra pipe that are no pipe of the
  // child's may hold a descriptor of ours opened without close-on-exec. glibc ignores a close
  // of a number that is not open.
  for (int fd = 3; fd < highest; ++fd) {
    bool is_target = std::any_of(options.extra_pipes.begin(), options.extra_pipes.end(),
                                 [fd](const ExtraPipe& p) { return p.child_fd == fd; });
    if (is_target) continue;
    if (int rc = posix_spawn_file_actions_addclose(&actions.actions, fd); rc != 0)
      return os_fail(rc);
  }
  if (!options.cwd.empty()) {
    if (int rc = posix_spawn_file_actions_addchdir_np(&actions.actions, options.cwd.c_str());
        rc != 0)
      return os_fail(rc);
  }
  // Descriptors opened without O_CLOEXEC (by us or by a library) must not reach the child.
  if (int rc = posix_spawn_file_actions_addclosefrom_np(&actions.actions, highest + 1); rc != 0)
    return os_fail(rc);

  sigset_t none;
  sigemptyset(&none);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);
  posix_spawnattr_setsigmask(&attr.attr, &none);
  posix_spawnattr_setsigdefault(&attr.attr, &defaults);
  short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
  // A group of its own, numbered by the child's pid, so that kill() reaches its descendants.
  if (options.new_group) {
    posix_spawnattr_setpgroup(&attr.attr, 0);
    flags |= POSIX_SPAWN_SETPGROUP;
  }
  posix_spawnattr_setflags(&attr.attr, flags);

  std::vector<std::string> argv_texts;
  argv_texts.reserve(options.args.size() + 1);
  argv_texts.push_back(options.program);
  argv_texts.insert(argv_texts.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv = pointers(argv_texts);
  std::vector<std::string> env_texts;
  std::vector<char*> envp;
  if (!options.env.empty()) {
    env_texts = child_environment(options.env);
    envp = pointers(env_texts);
  }

  pid_t pid = -1;
  // glibc reports a failed exec (a missing program or folder) here, not as a child's exit.
  int rc = posix_spawnp(&pid, options.program.c_str(), &actions.actions, &attr.attr, argv.data(),
                        envp.empty() ? environ : envp.data());
  if (rc != 0) return os_fail(rc);

  // The unreaped child keeps its pid, so the pidfd cannot name another process.
  UniqueFd pidfd(pidfd_open(pid, 0));
  if (!pidfd.is_open()) {
    int code = errno;
    ::kill(pid, SIGKILL);
    while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
    return os_fail(code);
  }

  auto state = std::make_unique<State>();
  state->pid = pid;
  state->handle = std::move(pidfd);
  state->is_group = options.new_group;
  state->shared.with(
      [&](State::Shared& s) {
        if (pipes[0]) s.in.emplace(std::move(pipes[0]->write));
        if (pipes[1]) s.out.emplace(std::move(pipes[1]->read));
        if (pipes[2]) s.err.emplace(std::move(pipes[2]->read));
        for (std::size_t i = 0; i < extra.size(); ++i) {
          const ExtraPipe& wanted = options.extra_pipes[i];
          if (wanted.direction == ExtraPipe::Direction::ToChild)
            s.to_child.emplace(wanted.child_fd, PipeWriter(std::move(extra[i].write)));
          else s.from_child.emplace(wanted.child_fd, PipeReader(std::move(extra[i].read)));
        }
      },
      OnPoison::recover());
  return Process(std::move(state));
}

Result<std::optional<ExitStatus>> Process::try_wait() {
  State& state = *state_;
  // Under the lock, so that exactly one caller reaps and the others read its status.
  return state.shared.with(
      [&](State::Shared& s) -> Result<std::optional<ExitStatus>> {
        if (s.status) return s.status;
        siginfo_t info{};
        while (waitid(P_PIDFD, static_cast<id_t>(state.handle.get()), &info, WEXITED | WNOHANG) !=
               0) {
          if (errno != EINTR) return os_fail(errno);
        }
        if (info.si_pid == 0) return std::nullopt;
        s.status = status_of(info);
        return s.status;
      },
      OnPoison::recover());
}

Result<ExitStatus> Process::wait() {
  for (;;) {
    if (auto status = NORU_TRY(try_wait())) return *status;
    NORU_TRY(poll_ended(state_->handle.get(), std::nullopt));
  }
}

Result<std::optional<ExitStatus>> Process::wait_for(std::chrono::milliseconds timeout) {
  using Steady = std::chrono::steady_clock;
  const auto deadline = Steady::now() + timeout;
  for (;;) {
    auto status = try_wait();
    if (!status || *status) return status;
    auto left = deadline - Steady::now();
    if (left <= Steady::duration::zero()) return std::nullopt;
    if (!NORU_TRY(poll_ended(state_->handle.get(), left))) return try_wait();
  }
}

Result<std::optional<ExitStatus>> Process::wait_until(Clock& clock, Clock::time_point deadline,
                                                      std::stop_token stop,
                                                      ThreadFactory& threads) {
  if (auto status = NORU_TRY(try_wait())) return status;

  UniqueFd wake(eventfd(0, EFD_CLOEXEC));
  if (!wake.is_open()) return os_fail(errno);
  const int pidfd = state_->handle.get();
  const int wake_fd = wake.get();
  const WaitForEnd wait_for_end = [pidfd, wake_fd](std::stop_token st) -> Result<bool> {
    std::stop_callback on_stop(st, [wake_fd] {
      std::uint64_t one = 1;
      while (::write(wake_fd, &one, sizeof one) < 0 && errno == EINTR) {
      }
    });
    pollfd fds[2] = {{pidfd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
    int rc;
    while ((rc = ::poll(fds, 2, -1)) < 0 && errno == EINTR) {
    }
    if (rc < 0) return os_fail(errno);
    return fds[0].revents != 0;  // else only the stop's wake-up fired
  };
  NORU_TRY(watch_exit(threads, clock, deadline, std::move(stop), wait_for_end));
  return try_wait();
}

Status Process::kill() {
  State& state = *state_;
  return state.shared.with(
      [&](State::Shared& s) -> Status {
        if (s.status) return {};
        // Unreaped, the child keeps its pid and with it the group's number.
        if (state.is_group && ::kill(-state.pid, SIGKILL) != 0 && errno != ESRCH)
          return os_fail(errno);
        if (pidfd_send_signal(state.handle.get(), SIGKILL, nullptr, 0) == 0) return {};
        if (errno == ESRCH) return {};  // ended, not yet reaped
        return os_fail(errno);
      },
      OnPoison::recover());
}

}  // namespace noru
