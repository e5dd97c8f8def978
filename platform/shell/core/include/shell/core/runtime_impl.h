#pragma once
// The runtime's Asio machinery, shared with the emitter (its ordered queue) and the control
// API (manual runs).

#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/strand.hpp>

#include "shell/runtime.h"

namespace noru::shell {

struct Runtime::Impl {
  using Executor = boost::asio::io_context::executor_type;

  Impl(Clock& clock, ThreadFactory& threads, RuntimeOptions options);

  void post(std::function<void()> task);
  void post_blocking(std::function<void()> job);
  // One at a time, in posting order, on the worker pool.
  void post_ordered(std::function<void()> task);
  TimerHandle add_timer(Clock::duration delay, std::function<void()> task);

  Status start();
  void stop();
  // Manual mode: posts the due timers and runs every ready task on the calling thread.
  std::size_t run_ready();

  Clock& clock;
  ThreadFactory& factory;
  const RuntimeOptions options;

 private:
  enum TimerState : int { kPending, kCancelled, kStarted };
  struct Timer {
    std::shared_ptr<std::atomic<int>> state;
    std::function<void()> task;
  };

  void timer_loop(std::stop_token stop);
  std::vector<Timer> take_due_timers_locked();
  void post_timers(std::vector<Timer> due);

  // Readers post, stop() alone replaces: posting after stop finds nothing and drops the task.
  std::shared_mutex contexts_mutex_;
  std::unique_ptr<boost::asio::io_context> io_;
  std::unique_ptr<boost::asio::io_context> blocking_io_;
  std::unique_ptr<boost::asio::strand<Executor>> ordered_;
  std::optional<boost::asio::executor_work_guard<Executor>> io_work_;
  std::optional<boost::asio::executor_work_guard<Executor>> blocking_work_;
  std::vector<Thread> threads_;

  // A plain mutex rather than a Guarded: the timer thread waits on it through the Clock.
  std::mutex timer_mutex_;
  std::condition_variable_any timer_cv_;
  std::multimap<Clock::time_point, Timer> timers_;
  std::uint64_t timer_generation_ = 0;  // bumped on every new timer, to re-aim the wait
};

}  // namespace noru::shell
