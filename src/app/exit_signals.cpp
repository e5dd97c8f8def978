/*
 * Turns SIGINT and SIGTERM into an ordinary application exit. The signals are first blocked, then
 * read from a signalfd by one thread, which polls it together with an eventfd that a stop request
 * writes. Blocking has to come first, since an unblocked signal takes its default action instead
 * of waiting in the signalfd.
 */
#include "app/exit_signals.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "core/log/log.h"
#include "logging/logging.h"

namespace noru {
namespace {

sigset_t exit_signal_set() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Waits for a signal or the wake-up; true for a signal.
bool wait_for_signal(int signal_fd, int wake_fd) {
  pollfd fds[2] = {{signal_fd, POLLIN, 0}, {wake_fd, POLLIN, 0}};
  while (true) {
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      NORU_ERROR(kAppLogTarget, "waiting for exit signals failed: {}", os_error_text(errno));
      return false;
    }
    // Checked before the signal, so a stop wins when both are ready. Nothing reads the eventfd, so
    // it stays readable once written.
    if (fds[1].revents) return false;
    signalfd_siginfo info;
    if (::read(signal_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return true;
  }
}

}  // namespace

Status block_exit_signals() {
  const sigset_t set = exit_signal_set();
  // pthread_sigmask returns the error number itself and does not set errno.
  if (int rc = ::pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0)
    return fail(ErrorKind::Internal, "could not block the exit signals: {}", os_error_text(rc));
  return {};
}

Result<ExitSignalWatch> ExitSignalWatch::start(shell::AppHandle app, ThreadFactory& threads) {
  const sigset_t set = exit_signal_set();
  UniqueFd signals(::signalfd(-1, &set, SFD_CLOEXEC));
  if (!signals.is_open()) return fail(ErrorKind::Io, "signalfd failed: {}", os_error_text(errno));
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC));
  if (!wake.is_open()) return fail(ErrorKind::Io, "eventfd failed: {}", os_error_text(errno));

  ExitSignalWatch watch(std::move(signals), std::move(wake));
  // Plain descriptor numbers stay valid in the thread when the watch is moved out to the caller.
  const int signal_fd = watch.signals_.get();
  const int wake_fd = watch.wake_.get();
  auto thread =
      start_thread(threads, "exit-signals", [app, signal_fd, wake_fd](std::stop_token stop) {
        // Runs at once if the stop was already requested, so a stop before the first poll is not
        // lost.
        std::stop_callback on_stop(stop, [wake_fd] {
          const std::uint64_t one = 1;
          (void)!::write(wake_fd, &one, sizeof one);
        });
        while (wait_for_signal(signal_fd, wake_fd)) app.exit(0);
      });
  if (!thread)
    return tl::unexpected(std::move(thread.error()).wrapped("could not watch the exit signals"));
  watch.thread_ = std::move(*thread);
  return watch;
}

}  // namespace noru
