#pragma once
// Named threads with an owner that stops and joins them. Every long-lived thread starts
// through start_thread() and an injected ThreadFactory, so tests can see the names and stack
// sizes asked for and make creation fail.

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace noru {

struct ThreadOptions {
  std::optional<std::size_t> stack_size;  // bytes; the platform default when empty
};

// An OS thread as a factory hands it out. Thread owns it; nothing else needs it.
class OsThread {
 public:
  virtual ~OsThread() = default;
  virtual void join() = 0;
  virtual void detach() = 0;
};

// Creates OS threads. Safe from any thread.
class ThreadFactory {
 public:
  virtual ~ThreadFactory() = default;
  // Runs `entry` on a new thread whose OS name is os_thread_name(name). A failure is an Error
  // with the OS text: kind Unavailable when the OS is out of threads, InvalidInput for a
  // stack size it refuses.
  virtual Result<std::unique_ptr<OsThread>> create(const std::string& name,
                                                   const ThreadOptions& options,
                                                   std::function<void()> entry) = 0;
};

// The real factory (pthreads on Linux). Process-wide and stateless.
ThreadFactory& default_thread_factory();

// An owned, named thread. Destroying it (or assigning over it) requests a stop and joins.
// Movable; use from the owning thread.
class Thread {
 public:
  Thread() = default;
  Thread(Thread&&) noexcept = default;
  Thread& operator=(Thread&& other) noexcept;
  ~Thread();

  const std::string& name() const { return name_; }  // the full name, never truncated
  bool joinable() const { return os_thread_ != nullptr; }
  void request_stop() { stop_.request_stop(); }
  void join();
  // Lets the thread run on unowned. Only for threads the behaviour leaves running: the
  // caller says why.
  void detach();

 private:
  friend Result<Thread> start_thread(ThreadFactory&, std::string,
                                     std::function<void(std::stop_token)>, ThreadOptions);
  Thread(std::string name, std::stop_source stop, std::unique_ptr<OsThread> os_thread)
      : name_(std::move(name)), stop_(std::move(stop)), os_thread_(std::move(os_thread)) {}

  std::string name_;
  std::stop_source stop_;
  std::unique_ptr<OsThread> os_thread_;
};

// Starts `body` on a thread named `name`; `body` gets the stop token of the returned Thread.
// An exception escaping `body` is logged as an error (target "noru::thread") and ends only
// that thread.
Result<Thread> start_thread(ThreadFactory& threads, std::string name,
                            std::function<void(std::stop_token)> body, ThreadOptions options = {});

// The full name given to start_thread for the calling thread; empty on other threads.
const std::string& current_thread_name();

// The name as the OS keeps it: at most 15 bytes on Linux, cut before a split UTF-8 sequence.
std::string_view os_thread_name(std::string_view name);

}  // namespace noru
