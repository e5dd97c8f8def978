#pragma once
// The shared heart of an application, behind App and every AppHandle.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <utility>
#include <vector>

#include "shell/app.h"
#include "store_registry.h"

namespace noru::shell {

namespace detail {
struct EmitTap;
}

struct Builder::Config {
  std::vector<std::pair<std::type_index, std::shared_ptr<void>>> states;
  std::function<Status(AppHandle&)> setup;
  Clock* clock = &system_clock();
  ThreadFactory* threads = &default_thread_factory();
  RuntimeOptions runtime;
  std::shared_ptr<WindowDelivery> windows;
  Result<std::filesystem::path> app_data_dir{tl::unexpect, Error{ErrorKind::NotFound, "unknown path"}};
  std::shared_ptr<detail::EmitTap> tap;  // the control API's recorder, when a test built it
};

namespace detail {

inline constexpr std::string_view kTarget = "noru::shell";

struct AppCore : std::enable_shared_from_this<AppCore> {
  explicit AppCore(Builder::Config& config);
  ~AppCore();

  void exit(int code);
  std::optional<int> exit_code();
  Status post_main(std::function<void()> task);
  // Queues the set-up hook ahead of everything; false when the loop had already begun.
  bool begin_loop();
  // The next main-thread task; none once exit was requested, or (without `wait`) when the
  // queue is empty.
  std::optional<std::function<void()>> next_main_task(bool wait);
  // Stops the runtime, then drops listeners, queued tasks and managed state, which may hold
  // handles on this core, and last saves and closes the stores. Idempotent.
  void shutdown();

  Clock& clock;
  ManagedState state;
  Runtime runtime;
  Emitter emitter;
  StoreRegistry stores;

 private:
  void run_setup(const std::function<Status(AppHandle&)>& hook);

  std::function<Status(AppHandle&)> setup_;
  // A plain mutex rather than a Guarded: the loop sleeps on it with a condition variable.
  std::mutex main_mutex_;
  std::condition_variable main_cv_;
  std::deque<std::function<void()>> main_queue_;
  std::optional<int> exit_code_;
  bool is_loop_started_ = false;
};

// Runs a main-thread task; an exception is logged and ends only that task.
void run_main_task(const std::function<void()>& task);

}  // namespace detail
}  // namespace noru::shell
