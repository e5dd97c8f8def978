#pragma once
// The asynchronous runtime: a Boost.Asio io_context on a small pool of named threads, timers on
// the injected Clock, and a separate pool for blocking work.

#include <atomic>
#include <cstddef>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string_view>
#include <type_traits>

#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/error/panic.h"
#include "core/thread/thread.h"

namespace noru::shell {

// Cancels a task from spawn_after. Copyable; safe from any thread.
class TimerHandle {
 public:
  TimerHandle() = default;
  // True when the task had not started and now never will.
  bool cancel() const;

 private:
  friend class Runtime;
  explicit TimerHandle(std::shared_ptr<std::atomic<int>> state) : state_(std::move(state)) {}
  std::shared_ptr<std::atomic<int>> state_;
};

struct RuntimeOptions {
  std::size_t worker_threads = 2;    // "noru-runtime-N"
  std::size_t blocking_threads = 4;  // "noru-blocking-N"
  bool is_manual = false;            // no threads at all: the test's Control runs the work
};

namespace detail {
template <class R>
inline constexpr bool is_result = false;
template <class T>
inline constexpr bool is_result<Result<T>> = true;
}  // namespace detail

// Safe from any thread. An exception escaping a task is logged ("task panicked: <what>") and
// ends only that task. After stop(), new work is dropped.
class Runtime {
 public:
  Runtime(Clock& clock, ThreadFactory& threads, RuntimeOptions options);
  ~Runtime();
  Runtime(const Runtime&) = delete;
  Runtime& operator=(const Runtime&) = delete;

  // Starts the threads (none in manual mode). A thread that cannot start is an error.
  Status start();
  // Joins every thread and drops the work not yet run.
  void stop();

  void spawn(std::function<void()> task);
  TimerHandle spawn_after(Clock::duration delay, std::function<void()> task);
  // Runs `work` (returning a Result) on the blocking pool. An exception from it becomes an
  // Internal error "task panicked: <what>" in the future's Result.
  template <class F>
  auto spawn_blocking(F work) -> std::future<std::invoke_result_t<F&>>;

  Clock& clock() const;

  struct Impl;
  Impl& impl() const { return *impl_; }  // for the emitter and the control API

 private:
  void post_blocking(std::function<void()> job);
  static Error panicked(std::string_view what);  // logs and returns the error

  std::unique_ptr<Impl> impl_;
};

template <class F>
auto Runtime::spawn_blocking(F work) -> std::future<std::invoke_result_t<F&>> {
  using R = std::invoke_result_t<F&>;
  static_assert(detail::is_result<R>, "spawn_blocking takes work that returns a noru::Result");
  auto promise = std::make_shared<std::promise<R>>();
  auto future = promise->get_future();
  post_blocking([promise, work = std::make_shared<F>(std::move(work))] {
    std::optional<R> result;
    if (auto what = catch_panic([&] { result.emplace((*work)()); }))
      result.emplace(tl::unexpected(panicked(*what)));
    promise->set_value(std::move(*result));
  });
  return future;
}

}  // namespace noru::shell
