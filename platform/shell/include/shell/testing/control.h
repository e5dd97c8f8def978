#pragma once
// The shell's control API, for tests only. It builds an application wired to a FakeClock, a
// TestThreadFactory and an event recorder. In manual mode the runtime has no threads and
// nothing runs until the test asks, so every step is deterministic; in threaded mode the
// runtime is real and the test may call App::run on its own thread.

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/clock/fake_clock.h"
#include "core/thread/test_thread_factory.h"
#include "shell/app.h"
#include "shell/store.h"

namespace noru::shell::detail {
struct EmitTap;
}

namespace noru::shell::testing {

struct EmittedEvent {
  std::string event;
  std::optional<std::string> target;  // a window label; empty for every window
  std::string payload;
  friend bool operator==(const EmittedEvent&, const EmittedEvent&) = default;
};

// Declare it before the App it builds: the App uses its clock and thread factory. Use the
// run_* calls from one test thread.
class Control {
 public:
  enum class Mode { Manual, Threaded };

  explicit Control(Mode mode = Mode::Manual);
  ~Control();

  // Builds `builder` (spent afterwards) wired to this control.
  Result<App> build(Builder& builder);
  Result<App> build();

  FakeClock& clock() { return clock_; }
  noru::testing::TestThreadFactory& threads() { return threads_; }

  // Every successful emission, in order.
  std::vector<EmittedEvent> emitted() const;
  // The next emission fails with `error`, as a failed window delivery would.
  void fail_next_emit(Error error);

  // Manual mode. Each returns how many tasks it ran.
  std::size_t run_main_thread();  // the set-up hook first, then the main-thread queue
  std::size_t run_runtime();      // due timers, runtime tasks, listeners, blocking work
  std::size_t run_until_idle();   // both, until neither has anything left
  // The exit code once exit was requested (or the set-up hook failed).
  std::optional<int> exit_code() const;

  // Stores. Saves every store changed since its last save now, as its timer would; returns
  // how many wrote. Any mode, any thread.
  std::size_t run_pending_saves();
  // Completed saves of `store`: file writes, or for a store opened from bytes, its saves.
  std::size_t store_writes(const Store& store) const;
  // Relative store paths resolve against `dir` from now on; an error makes them unresolvable.
  void set_app_data_dir(Result<std::filesystem::path> dir);
  // Registers a store for `path` (resolved as by AppHandle::open_store) holding what `bytes`
  // give, as a file of those bytes would (a store that is no object is empty), replacing the
  // store open for that path. It has no file: its saves are counted, never written, and a
  // change starts no timer.
  Result<std::shared_ptr<Store>> open_store_from_bytes(const std::filesystem::path& path,
                                                       std::string_view bytes);

 private:
  Mode mode_;
  FakeClock clock_;
  noru::testing::TestThreadFactory threads_;
  std::shared_ptr<detail::EmitTap> tap_;
  std::weak_ptr<detail::AppCore> core_;
};

}  // namespace noru::shell::testing
