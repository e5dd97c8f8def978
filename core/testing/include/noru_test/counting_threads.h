#pragma once
// A ThreadFactory of real threads that counts the ones still running, so a test can wait for a
// detached thread to let go of what it captured (an application handle, say) before teardown.

#include <atomic>
#include <functional>
#include <memory>
#include <string>

#include "core/thread/thread.h"

namespace noru::test_support {

class CountingThreads final : public ThreadFactory {
 public:
  Result<std::unique_ptr<OsThread>> create(const std::string& name, const ThreadOptions& options,
                                           std::function<void()> entry) override {
    ++running_;
    auto made =
        default_thread_factory().create(name, options, [this, entry = std::move(entry)]() mutable {
          // The entry, and everything it captured, is gone before the count drops.
          std::function<void()>(std::move(entry))();
          --running_;
        });
    if (!made) --running_;
    return made;
  }
  int running() const { return running_.load(); }

 private:
  std::atomic<int> running_{0};
};

}  // namespace noru::test_support
