/*
 * Records each request for a thread and, while a test has set an error number, refuses it with
 * that error; otherwise the request goes on to the real factory. The test's calls and create()
 * work on one shared state.
 */
#include "core/thread/test_thread_factory.h"

namespace noru::testing {
namespace {
constexpr OnPoison kOnPoison = OnPoison::recover();  // only counters and a list: always usable
}

void TestThreadFactory::fail_next(int os_error) {
  state_.with([&](State& s) { s.fail_next = os_error; }, kOnPoison);
}

void TestThreadFactory::fail_all(int os_error) {
  state_.with([&](State& s) { s.fail_all = os_error; }, kOnPoison);
}

void TestThreadFactory::succeed() {
  state_.with([](State& s) { s.fail_next = s.fail_all = 0; }, kOnPoison);
}

std::vector<ThreadRequest> TestThreadFactory::requests() {
  return state_.with([](State& s) { return s.requests; }, kOnPoison);
}

Result<std::unique_ptr<OsThread>> TestThreadFactory::create(const std::string& name,
                                                            const ThreadOptions& options,
                                                            std::function<void()> entry) {
  const int os_error = state_.with(
      [&](State& s) {
        s.requests.push_back({name, options.stack_size});
        // The one-shot error wins over the lasting one and is then cleared; the request is
        // recorded either way.
        const int error = s.fail_next ? s.fail_next : s.fail_all;
        s.fail_next = 0;
        return error;
      },
      kOnPoison);
  if (os_error != 0) return fail(ErrorKind::Unavailable, os_error_text(os_error));
  return real_.create(name, options, std::move(entry));
}

}  // namespace noru::testing
