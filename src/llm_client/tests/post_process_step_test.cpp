// The post-processing step with its time limit, over a fake post-processing: every way it ends
// becomes the output's fields.

#include "actions/post_process.h"

#include <condition_variable>
#include <mutex>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/thread/test_thread_factory.h"
#include "noru_test/log_capture.h"
#include "settings_app.h"

namespace noru {
namespace {

using test_support::LogCapture;

// A fake transcribe function stands in for the provider, and the tests check how the step turns
// each ending into output fields and log lines. The fake either returns the prepared outcome or
// blocks until the step's stop token fires, and it records each transcript it is given. The step's
// limit is 5 seconds on the app's clock, and its threads come from a factory that records requests
// and can refuse one. Results are copied into a comparable struct so that a case can check the
// four fields at once.
struct Output {
  std::string text;
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  bool post_process_failed;
  friend bool operator==(const Output&, const Output&) = default;
};
Output fields(const PostProcessOutput& o) {
  return {o.text, o.post_processed_text, o.post_process_prompt, o.post_process_failed};
}

class PostProcessStepTest : public ::testing::Test {
 protected:
  PostProcessStepTest() {
    update_settings(*app_.handle, [](AppSettings& s) {
      // Both prompts have the id "p1". The cases below expect "first prompt", so the first match
      // wins.
      s.post_process_prompts = {{"p1", "First", "first prompt"}, {"p1", "Second", "second prompt"}};
      s.post_process_selected_prompt_id = "p1";
    });
    step_.limit = std::chrono::seconds(5);
    step_.threads = &threads_;
    step_.transcribe = [this](const AppSettings&, const std::string& transcript,
                              const ProviderCall& call) {
      // Recorded before any waiting, so an empty list proves that the request was not made at all.
      seen_.push_back(transcript);
      if (!hangs_) return outcome_;
      // A provider that never answers: only the stop ends the wait.
      std::mutex mutex;
      // The _any variant is needed because only its wait accepts a stop token. The predicate stays
      // false, so a spurious wake-up goes back to waiting and only the stop gets through.
      std::condition_variable_any never;
      std::unique_lock<std::mutex> lock(mutex);
      never.wait(lock, call.stop, [] { return false; });
      return PostProcessOutcome::failed();
    };
  }
  PostProcessOutput run(bool post_process, std::stop_token stop = {}) {
    return post_process_with_timeout(*app_.handle, " words ", post_process, stop, step_);
  }

  test_support::SettingsApp app_;
  noru::testing::TestThreadFactory threads_;
  PostProcessStep step_;
  PostProcessOutcome outcome_;
  bool hangs_ = false;
  std::vector<std::string> seen_;
};

TEST_F(PostProcessStepTest, EveryOutcomeBecomesTheOutputsFields) {
  // The "not requested" case prepares an answer that must not show up in the output. White space
  // alone, U+3000 included, counts as a failure with a warning, while a real answer keeps its
  // outer spaces. The prompt is reported only when its answer was used.
  const struct {
    std::string_view name;
    bool post_process;
    PostProcessOutcome outcome;
    Output want;
    std::string_view warning;
  } cases[] = {
      {"not requested",
       false,
       PostProcessOutcome::processed("x"),
       {" words ", std::nullopt, std::nullopt, false},
       ""},
      {"nothing to process",
       true,
       PostProcessOutcome::nothing_to_process(),
       {" words ", std::nullopt, std::nullopt, false},
       ""},
      {"failed",
       true,
       PostProcessOutcome::failed(),
       {" words ", std::nullopt, std::nullopt, true},
       ""},
      {"blank answer",
       true,
       PostProcessOutcome::processed(" \n\u3000"),
       {" words ", std::nullopt, std::nullopt, true},
       "Post-processing returned an empty response. Falling back to original transcription."},
      {"answer",
       true,
       PostProcessOutcome::processed("  Words.  "),
       {"  Words.  ", "  Words.  ", "first prompt", false},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new capture for each case keeps an earlier case's warning out of the counts.
    LogCapture log;
    outcome_ = c.outcome;
    seen_.clear();
    EXPECT_EQ(fields(run(c.post_process)), c.want);
    EXPECT_EQ(seen_.size(), c.post_process ? 1u : 0u);
    const std::size_t warnings = log.count("WARN noru_app_lib::actions");
    EXPECT_EQ(warnings, c.warning.empty() ? 0u : 1u);
    if (!c.warning.empty()) {
      EXPECT_EQ(log.count(c.warning), 1u);
    }
  }
  // No prompt of the selected id: the answer goes on without one.
  update_settings(*app_.handle, [](AppSettings& s) { s.post_process_selected_prompt_id = "gone"; });
  outcome_ = PostProcessOutcome::processed("ok");
  EXPECT_EQ(fields(run(true)), (Output{"ok", "ok", std::nullopt, false}));
}

TEST_F(PostProcessStepTest, TheLimitAbandonsTheRequest) {
  LogCapture log;
  hangs_ = true;
  std::optional<PostProcessOutput> got;
  // The step blocks its caller until it ends, so it runs on a real thread while this one moves the
  // clock.
  auto waiting = start_thread(default_thread_factory(), "test-step",
                              [&](std::stop_token) { got = run(true); });
  ASSERT_TRUE(waiting.has_value());
  // Advancing before the step waits could place its deadline 5 seconds after the new time, and the
  // join below would then not return.
  app_.control.clock().wait_for_waiters(1);
  app_.control.clock().advance(std::chrono::seconds(5));
  waiting->join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(fields(*got), (Output{" words ", std::nullopt, std::nullopt, true}));
  EXPECT_EQ(log.count("WARN noru_app_lib::actions Post-processing timed out after 5s; pasting the "
                      "original transcription"),
            1u);
  // The limit's thread is requested from the step's own factory, under this name.
  EXPECT_EQ(threads_.requests().back().name, "post-process-limit");
}

TEST_F(PostProcessStepTest, AStopAbandonsTheRequestAsFailed) {
  LogCapture log;
  hangs_ = true;
  std::stop_source stop;
  std::optional<PostProcessOutput> got;
  auto waiting = start_thread(default_thread_factory(), "test-step",
                              [&](std::stop_token) { got = run(true, stop.get_token()); });
  ASSERT_TRUE(waiting.has_value());
  app_.control.clock().wait_for_waiters(1);
  // The clock has not moved, so only the caller's stop can end the wait. The fields equal those of
  // a timeout, but no warning is logged.
  stop.request_stop();
  waiting->join();
  EXPECT_EQ(fields(*got), (Output{" words ", std::nullopt, std::nullopt, true}));
  EXPECT_EQ(log.count("WARN"), 0u);

  // No thread for the limit: the request is not made.
  hangs_ = false;
  // The next thread request is refused. Without a thread the limit could not be kept, so the step
  // reports a failure instead of calling the provider unbounded.
  threads_.fail_next();
  seen_.clear();
  EXPECT_TRUE(run(true).post_process_failed);
  EXPECT_TRUE(seen_.empty());
}

}  // namespace
}  // namespace noru
