#pragma once
// A ThreadFactory for tests: records every request, fails on demand, and otherwise starts real
// threads through another factory.

#include <cerrno>
#include <vector>

#include "core/sync/guarded.h"
#include "core/thread/thread.h"

namespace noru::testing {

struct ThreadRequest {
  std::string name;
  std::optional<std::size_t> stack_size;
  friend bool operator==(const ThreadRequest&, const ThreadRequest&) = default;
};

// Safe from any thread.
class TestThreadFactory final : public ThreadFactory {
 public:
  explicit TestThreadFactory(ThreadFactory& real = default_thread_factory()) : real_(real) {}

  // The next creation fails with `os_error` (as the OS would report it).
  void fail_next(int os_error = EAGAIN);
  // Every creation fails from now on, until succeed().
  void fail_all(int os_error = EAGAIN);
  void succeed();
  // Every request so far, failed ones included, in order.
  std::vector<ThreadRequest> requests();

  Result<std::unique_ptr<OsThread>> create(const std::string& name, const ThreadOptions& options,
                                           std::function<void()> entry) override;

 private:
  struct State {
    int fail_next = 0;  // an OS error number, 0 for none
    int fail_all = 0;
    std::vector<ThreadRequest> requests;
  };

  ThreadFactory& real_;
  Guarded<State> state_;
};

}  // namespace noru::testing
