/*
 * Runs posted tasks on worker threads, blocking jobs on threads of their own, and ordered tasks
 * through a strand over the workers. A further thread sleeps until the earliest timer is due and
 * posts its task to the workers. start() creates the threads; in manual mode there are none, and
 * run_ready() does the work on the caller's thread. `contexts_mutex_` guards the context pointers,
 * which stop() empties, and `timer_mutex_` the timer queue.
 */
#include "shell/runtime.h"

#include <boost/asio/post.hpp>

#include "core/error/panic.h"
#include "core/log/log.h"
#include "shell/core/runtime_impl.h"

namespace noru::shell {
namespace {

constexpr std::string_view kRuntimeTarget = "noru::shell::runtime";

void run_task(const std::function<void()>& task) {
  if (auto what = catch_panic(task)) NORU_ERROR(kRuntimeTarget, "task panicked: {}", *what);
}

}  // namespace

// True only for the call that moves the timer from pending to cancelled: a started task, a second
// cancel and an empty handle all give false.
bool TimerHandle::cancel() const {
  if (!state_) return false;
  int expected = 0;  // pending
  return state_->compare_exchange_strong(expected, 1);
}

Runtime::Runtime(Clock& clock, ThreadFactory& threads, RuntimeOptions options)
    : impl_(std::make_unique<Impl>(clock, threads, options)) {}

Runtime::~Runtime() { stop(); }

Status Runtime::start() { return impl_->start(); }
void Runtime::stop() { impl_->stop(); }
void Runtime::spawn(std::function<void()> task) { impl_->post(std::move(task)); }

TimerHandle Runtime::spawn_after(Clock::duration delay, std::function<void()> task) {
  return impl_->add_timer(delay, std::move(task));
}

Clock& Runtime::clock() const { return impl_->clock; }
void Runtime::post_blocking(std::function<void()> job) { impl_->post_blocking(std::move(job)); }

Error Runtime::panicked(std::string_view what) {
  NORU_ERROR(kRuntimeTarget, "task panicked: {}", what);
  return Error{ErrorKind::Internal, fmt::format("task panicked: {}", what)};
}

Runtime::Impl::Impl(Clock& clock, ThreadFactory& threads, RuntimeOptions options)
    : clock(clock),
      factory(threads),
      options(options),
      io_(std::make_unique<boost::asio::io_context>()),
      blocking_io_(std::make_unique<boost::asio::io_context>()),
      ordered_(std::make_unique<boost::asio::strand<Executor>>(io_->get_executor())) {}

// The shared lock lets callers post side by side while stop() cannot take the context away. After
// stop() the task is dropped without an error.
void Runtime::Impl::post(std::function<void()> task) {
  std::shared_lock<std::shared_mutex> lock(contexts_mutex_);
  if (io_) boost::asio::post(*io_, [task = std::move(task)] { run_task(task); });
}

void Runtime::Impl::post_blocking(std::function<void()> job) {
  std::shared_lock<std::shared_mutex> lock(contexts_mutex_);
  if (blocking_io_) boost::asio::post(*blocking_io_, [job = std::move(job)] { run_task(job); });
}

void Runtime::Impl::post_ordered(std::function<void()> task) {
  std::shared_lock<std::shared_mutex> lock(contexts_mutex_);
  if (ordered_) boost::asio::post(*ordered_, [task = std::move(task)] { run_task(task); });
}

TimerHandle Runtime::Impl::add_timer(Clock::duration delay, std::function<void()> task) {
  auto state = std::make_shared<std::atomic<int>>(kPending);
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timers_.emplace(clock.now() + delay, Timer{state, std::move(task)});
    // Wakes a loop that sleeps towards a later time: with a timer due in 500 ms, adding one for
    // 100 ms changes the number, and the loop waits anew for the nearer one.
    ++timer_generation_;
  }
  timer_cv_.notify_all();
  return TimerHandle(std::move(state));
}

std::vector<Runtime::Impl::Timer> Runtime::Impl::take_due_timers_locked() {
  std::vector<Timer> due;
  const auto now = clock.now();
  // The map is sorted by due time, so the first entry still in the future ends the search; a timer
  // due exactly now is taken.
  while (!timers_.empty() && timers_.begin()->first <= now) {
    due.push_back(std::move(timers_.begin()->second));
    timers_.erase(timers_.begin());
  }
  return due;
}

void Runtime::Impl::post_timers(std::vector<Timer> due) {
  for (auto& timer : due) {
    post([timer = std::move(timer)] {
      int expected = kPending;
      // The claim is made when the task's turn comes, so cancel() still wins after the timer was
      // posted.
      if (timer.state->compare_exchange_strong(expected, kStarted)) timer.task();
    });
  }
}

void Runtime::Impl::timer_loop(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(timer_mutex_);
  while (!stop.stop_requested()) {
    if (timers_.empty()) {
      timer_cv_.wait(lock, stop, [&] { return !timers_.empty(); });
      continue;
    }
    const auto generation = timer_generation_;
    const auto result = clock.wait_until(lock, timer_cv_, timers_.begin()->first, stop,
                                         [&] { return timer_generation_ != generation; });
    if (result != WaitResult::TimedOut) continue;
    auto due = take_due_timers_locked();
    // Released while posting, so add_timer() is not held up.
    lock.unlock();
    post_timers(std::move(due));
    lock.lock();
  }
}

Status Runtime::Impl::start() {
  if (options.is_manual) return {};
  // Without these guards run() would return as soon as its queue is empty, and the threads would
  // end.
  io_work_.emplace(boost::asio::make_work_guard(*io_));
  blocking_work_.emplace(boost::asio::make_work_guard(*blocking_io_));
  auto add = [&](std::string name, std::function<void(std::stop_token)> body) -> Status {
    auto thread = start_thread(factory, std::move(name), std::move(body));
    if (!thread) return tl::unexpected(std::move(thread.error()));
    threads_.push_back(std::move(*thread));
    return {};
  };
  Status started;
  for (std::size_t i = 0; started && i < options.worker_threads; ++i)
    started =
        add(fmt::format("noru-runtime-{}", i), [io = io_.get()](std::stop_token) { io->run(); });
  for (std::size_t i = 0; started && i < options.blocking_threads; ++i)
    started = add(fmt::format("noru-blocking-{}", i),
                  [io = blocking_io_.get()](std::stop_token) { io->run(); });
  if (started) started = add("noru-timers", [this](std::stop_token stop) { timer_loop(stop); });
  // A thread that cannot be started takes down those already running.
  if (!started) stop();
  return started;
}

// Must not be called from one of the runtime's own threads, which it joins. A second call finds
// nothing left to stop or drop.
void Runtime::Impl::stop() {
  for (auto& thread : threads_) thread.request_stop();
  io_work_.reset();
  blocking_work_.reset();
  {
    std::shared_lock<std::shared_mutex> lock(contexts_mutex_);
    if (io_) io_->stop();
    if (blocking_io_) blocking_io_->stop();
  }
  // The threads use raw pointers to the contexts, so they must be gone before those are destroyed.
  threads_.clear();  // joins

  // The work not yet run may hold handles on the application: drop it now, outside the lock.
  std::unique_ptr<boost::asio::strand<Executor>> ordered;
  std::unique_ptr<boost::asio::io_context> io;
  std::unique_ptr<boost::asio::io_context> blocking_io;
  {
    std::unique_lock<std::shared_mutex> lock(contexts_mutex_);
    ordered = std::move(ordered_);
    io = std::move(io_);
    blocking_io = std::move(blocking_io_);
  }
  std::multimap<Clock::time_point, Timer> timers;
  {
    std::lock_guard<std::mutex> lock(timer_mutex_);
    timers.swap(timers_);
  }
  ordered.reset();  // before its io_context
  io.reset();
  blocking_io.reset();
  timers.clear();
}

std::size_t Runtime::Impl::run_ready() {
  if (!options.is_manual) return 0;
  {
    std::vector<Timer> due;
    {
      std::lock_guard<std::mutex> lock(timer_mutex_);
      due = take_due_timers_locked();
    }
    post_timers(std::move(due));
  }
  boost::asio::io_context* io = nullptr;
  boost::asio::io_context* blocking_io = nullptr;
  {
    std::shared_lock<std::shared_mutex> lock(contexts_mutex_);
    io = io_.get();
    blocking_io = blocking_io_.get();
  }
  if (!io) return 0;
  // Manual runs and stop() happen on the same test thread, so the contexts stay alive here.
  std::size_t ran = 0;
  // poll() leaves a context stopped once it runs out of work, and a stopped one would run nothing.
  io->restart();
  ran += io->poll();
  blocking_io->restart();
  // Polled second, so a job posted by a task above runs in this call, while a task posted by a job
  // waits for the next one.
  ran += blocking_io->poll();
  return ran;
}

}  // namespace noru::shell
