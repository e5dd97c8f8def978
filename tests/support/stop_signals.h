#pragma once
// SIGTERM and SIGINT held back from every thread, for a fixture program that serves until it is
// told to stop: make it before any thread starts, then `wait`.

#include <pthread.h>

#include <csignal>

namespace noru::test_support {

class StopSignals {
 public:
  StopSignals() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGTERM);
    sigaddset(&set_, SIGINT);
    pthread_sigmask(SIG_BLOCK, &set_, nullptr);
  }
  // Returns once one of them arrived.
  void wait() const {
    int signal = 0;
    sigwait(&set_, &signal);
  }

 private:
  sigset_t set_;
};

}  // namespace noru::test_support
