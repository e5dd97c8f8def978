/*
 * Tests thread starting against real operating system threads, with a factory that fails on
 * request used only for the injected errors. The bodies write into locals of the test, so a test
 * reads the plain ones only after a join, while atomics and latches order the rest. The cases
 * cover the name and stack size seen inside the thread, who joins or detaches it, failed starts,
 * and an exception that leaves the body.
 */
#include "core/thread/thread.h"

#include <pthread.h>

#include <atomic>
#include <latch>
#include <mutex>
#include <stdexcept>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/log/log.h"
#include "core/thread/test_thread_factory.h"

namespace noru {
namespace {

using ::testing::ElementsAre;

struct SeenByBody {
  std::string os_name;
  std::string full_name;
  std::size_t stack_size = 0;
};

// Must run on the thread under test, since each query asks about the calling thread.
// pthread_getattr_np fills attr with the live thread's attributes, which must be destroyed after
// use.
SeenByBody read_back() {
  SeenByBody seen;
  char name[32] = {};
  pthread_getname_np(pthread_self(), name, sizeof name);
  seen.os_name = name;
  seen.full_name = current_thread_name();
  pthread_attr_t attr;
  pthread_getattr_np(pthread_self(), &attr);
  pthread_attr_getstacksize(&attr, &seen.stack_size);
  pthread_attr_destroy(&attr);
  return seen;
}

TEST(StartThread, NameAndStackSizeReachTheOs) {
  SeenByBody seen;
  auto thread = start_thread(
      default_thread_factory(), "noru-context", [&](std::stop_token) { seen = read_back(); },
      ThreadOptions{.stack_size = 8'388'608});
  ASSERT_TRUE(thread.has_value()) << thread.error().message;
  EXPECT_EQ(thread->name(), "noru-context");
  // seen is a plain struct, so the join has to come before it is read.
  thread->join();
  EXPECT_EQ(seen.os_name, "noru-context");
  EXPECT_EQ(seen.full_name, "noru-context");
  EXPECT_EQ(seen.stack_size, 8'388'608u);
}

TEST(StartThread, LongNameIsTruncatedForTheOsOnly) {
  const std::string name = "noru-transcription-worker";
  SeenByBody seen;
  auto thread =
      start_thread(default_thread_factory(), name, [&](std::stop_token) { seen = read_back(); });
  ASSERT_TRUE(thread.has_value());
  thread->join();
  // Linux keeps 15 bytes of a thread name plus a terminating zero, and "noru-" with "transcript"
  // is exactly 15.
  EXPECT_EQ(seen.os_name, "noru-transcript");
  EXPECT_EQ(seen.full_name, name);
  EXPECT_EQ(thread->name(), name);
  EXPECT_EQ(current_thread_name(), "");  // not a thread we started
}

// The cut moves back to the start of a character that does not fit whole, so a name with multibyte
// characters may keep fewer than 15 bytes: 14 letters and a two-byte character keep 14.
TEST(OsThreadName, CutsAtFifteenBytesOnACharacterBoundary) {
  const struct {
    std::string_view name;
    std::string_view os_name;
  } cases[] = {
      {"", ""},
      {"short", "short"},
      {"exactly-15-byte", "exactly-15-byte"},
      {"sixteen-bytes-xx", "sixteen-bytes-x"},
      {"abcdefghijklmn\xC3\xA9", "abcdefghijklmn"},               // é would straddle the cut
      {"abcdefghijklm\xE2\x82\xAC!", "abcdefghijklm"},            // € at bytes 13-15
      {"abcdefghijkl\xE2\x82\xAC!", "abcdefghijkl\xE2\x82\xAC"},  // € ends at byte 15
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(os_thread_name(c.name), c.os_name);
  }
}

TEST(StartThread, DestructionRequestsStopAndJoins) {
  std::atomic<bool> saw_stop = false;
  std::latch running(1);
  {
    auto thread = start_thread(default_thread_factory(), "noru-waiter", [&](std::stop_token stop) {
      running.count_down();
      std::mutex mutex;
      std::condition_variable_any cv;
      std::unique_lock<std::mutex> lock(mutex);
      // The predicate is always false, so only the stop request can end this wait; the body
      // returning at all shows that destruction asked for it.
      cv.wait(lock, stop, [] { return false; });
      saw_stop = stop.stop_requested();
    });
    ASSERT_TRUE(thread.has_value());
    running.wait();
  }
  EXPECT_TRUE(saw_stop);
}

TEST(StartThread, MovedThreadIsJoinedByItsNewOwner) {
  std::atomic<bool> saw_stop = false;
  Thread owner;
  {
    auto thread = start_thread(default_thread_factory(), "noru-moved", [&](std::stop_token stop) {
      std::mutex mutex;
      std::condition_variable_any cv;
      std::unique_lock<std::mutex> lock(mutex);
      cv.wait(lock, stop, [] { return false; });
      saw_stop = true;
    });
    ASSERT_TRUE(thread.has_value());
    owner = std::move(*thread);
  }
  // The moved-from handle has just been destroyed; had it still owned the thread, its destructor
  // would have stopped and joined it here.
  EXPECT_TRUE(owner.joinable());
  EXPECT_FALSE(saw_stop);
  owner = Thread();
  EXPECT_TRUE(saw_stop);
}

TEST(StartThread, DetachedThreadRunsOn) {
  std::latch release(1);
  std::latch finished(1);
  auto thread = start_thread(default_thread_factory(), "noru-detached", [&](std::stop_token) {
    release.wait();
    finished.count_down();
  });
  ASSERT_TRUE(thread.has_value());
  thread->detach();
  EXPECT_FALSE(thread->joinable());
  // The body is held back until after the detach, so reaching finished shows that it ran on
  // without an owner.
  release.count_down();
  finished.wait();
}

TEST(StartThread, InjectedFailureIsUnavailableWithTheOsText) {
  testing::TestThreadFactory threads;
  threads.fail_next();
  auto failed = start_thread(threads, "noru-first", [](std::stop_token) {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().kind, ErrorKind::Unavailable);
  EXPECT_EQ(failed.error().message, "Resource temporarily unavailable (os error 11)");

  auto next = start_thread(
      threads, "noru-second", [](std::stop_token) {}, ThreadOptions{.stack_size = 1 << 20});
  EXPECT_TRUE(next.has_value());

  threads.fail_all();
  EXPECT_FALSE(start_thread(threads, "noru-third", [](std::stop_token) {}).has_value());
  EXPECT_FALSE(start_thread(threads, "noru-fourth", [](std::stop_token) {}).has_value());
  // Refused requests are listed as well, in order; a start without options records no stack size.
  EXPECT_THAT(threads.requests(), ElementsAre(testing::ThreadRequest{"noru-first", std::nullopt},
                                              testing::ThreadRequest{"noru-second", 1u << 20},
                                              testing::ThreadRequest{"noru-third", std::nullopt},
                                              testing::ThreadRequest{"noru-fourth", std::nullopt}));
}

// One byte is below the smallest stack pthreads accept, so the start fails with EINVAL, 22 on
// Linux, before the body can run.
TEST(StartThread, StackSizeTheOsRefusesIsInvalidInput) {
  auto thread = start_thread(
      default_thread_factory(), "noru-tiny", [](std::stop_token) {},
      ThreadOptions{.stack_size = 1});
  ASSERT_FALSE(thread.has_value());
  EXPECT_EQ(thread.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(thread.error().message, "Invalid argument (os error 22)");
}

class Capture : public log::Sink {
 public:
  void write(const log::Record& r) override {
    std::lock_guard<std::mutex> lock(mutex);
    lines.push_back(fmt::format("{} {} {}", log::level_name(r.level), r.target, r.message));
  }
  std::mutex mutex;
  std::vector<std::string> lines;
};

TEST(StartThread, ThrowingBodyIsLoggedAndEndsOnlyItsThread) {
  auto sink = std::make_shared<Capture>();
  log::install({sink});
  auto thread = start_thread(default_thread_factory(), "noru-thrower", [](std::stop_token) {
    throw std::runtime_error("model file vanished");
  });
  ASSERT_TRUE(thread.has_value());
  // The join comes before uninstall so that the record is written while the sink is in place, and
  // it lets lines be read below without the lock.
  thread->join();
  log::uninstall();
  EXPECT_THAT(sink->lines, ElementsAre("ERROR noru::thread thread `noru-thrower` panicked: "
                                       "model file vanished"));
}

}  // namespace
}  // namespace noru
