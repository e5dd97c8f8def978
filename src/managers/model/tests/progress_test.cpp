/*
 * Checks how download counts become progress events, from the arithmetic through the JSON to the
 * throttling. A context supplies the model id, an optional expected total and a count of base
 * bytes; these adjust the raw numbers before a percentage is taken and the event is sent. The rate
 * comes from a sliding window over earlier samples, and HubProgressSink decides which reports are
 * sent at all. Time comes from fixed time points or a fake clock that moves only when a test
 * advances it, so rates and intervals are exact.
 */
#include "managers/model/progress.h"

#include <chrono>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "shell/testing/control.h"

namespace noru {
namespace {

using shell::testing::EmittedEvent;
using std::chrono::milliseconds;
using ::testing::ElementsAre;

// Declaration order matters here: members are initialised from top to bottom, and the app is built
// from control and the handle taken from the app. Moving control below app would use it before it
// is constructed.
struct TestApp {
  TestApp() : app(control.build().value()), handle(app.handle()) {}
  // The emissions since the last call.
  std::vector<EmittedEvent> take() {
    auto all = control.emitted();
    // The control hands back its whole history, so the part already taken is skipped by index:
    // with 2 events seen and 3 now recorded, only the third is returned.
    std::vector<EmittedEvent> fresh(all.begin() + static_cast<std::ptrdiff_t>(seen), all.end());
    seen = all.size();
    return fresh;
  }
  shell::testing::Control control;
  shell::App app;
  shell::AppHandle handle;
  std::size_t seen = 0;
};

EmittedEvent progress_event(std::string payload) {
  return {"model-download-progress", std::nullopt, std::move(payload)};
}

TEST(DownloadProgress, CountsAreAdjustedByTheContext) {
  const struct {
    const char* name;
    DownloadProgressContext context;
    std::uint64_t downloaded, total;
    std::uint64_t want_downloaded, want_total;
    double want_percentage;
  } cases[] = {
      {"expected total", {1000, "m", 0}, 250, 0, 250, 1000, 25.0},
      {"base bytes", {std::nullopt, "m", 400}, 300, 600, 700, 1000, 70.0},
      {"unknown total reads as done", {std::nullopt, "m", 0}, 50, 0, 50, 50, 100.0},
      {"nothing at all", {std::nullopt, "m", 0}, 0, 0, 0, 0, 0.0},
      {"total below the count", {100, "m", 0}, 300, 0, 300, 300, 100.0},
      {"saturating", {std::nullopt, "m", UINT64_MAX}, 10, 10, UINT64_MAX, UINT64_MAX, 100.0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Base bytes are added to both counts: 400 + 300 = 700 of 400 + 600 = 1000 gives 70%. An
    // expected total stands in for a total of 0, so 250 of 1000 is 25%. A total below the count is
    // raised to it, hence 300 of 300 rather than 300%. Adding 10 to UINT64_MAX stays at the
    // maximum instead of wrapping, and 0 of 0 gives 0% with no division by zero.
    const DownloadProgress got = make_download_progress(c.context, c.downloaded, c.total, 2.5);
    EXPECT_EQ(got,
              (DownloadProgress{"m", c.want_downloaded, c.want_total, c.want_percentage, 2.5}));
  }
}

TEST(DownloadProgress, EmittedAsCompactJsonWithANullRateWhenUnknownOrNotFinite) {
  TestApp t;
  const DownloadProgressContext context{1000, "org/repo/model.gguf", 0};
  emit_progress(t.handle, context, 250, 0, std::nullopt);
  // JSON has no form for infinity, so a rate that is not finite has to be written as null, just
  // like a missing one.
  emit_progress(t.handle, context, 500, 0, std::numeric_limits<double>::infinity());
  emit_progress(t.handle, context, 1000, 0, 1536.5);
  EXPECT_THAT(
      t.take(),
      ElementsAre(progress_event(R"({"model_id":"org/repo/model.gguf","downloaded":250,)"
                                 R"("total":1000,"percentage":25.0,"bytes_per_sec":null})"),
                  progress_event(R"({"model_id":"org/repo/model.gguf","downloaded":500,)"
                                 R"("total":1000,"percentage":50.0,"bytes_per_sec":null})"),
                  progress_event(R"({"model_id":"org/repo/model.gguf","downloaded":1000,)"
                                 R"("total":1000,"percentage":100.0,"bytes_per_sec":1536.5})")));

  t.control.fail_next_emit(Error{ErrorKind::Io, "window gone"});
  emit_progress(t.handle, context, 1, 0, std::nullopt);  // dropped without a word
  EXPECT_TRUE(t.take().empty());
}

TEST(DownloadProgress, DirectCallbackSendsProgressAndBothVerificationEvents) {
  TestApp t;
  // No expected total and no base bytes, so the event's own 10 of 40 goes through unadjusted as
  // 25%. The verification events carry just the model id, as a JSON string with its quotes.
  DownloadCallback callback = direct_download_callback(t.handle, {std::nullopt, "small", 0});
  callback(DownloadEvent::progress(10, 40, std::nullopt));
  callback(DownloadEvent::verification_started());
  callback(DownloadEvent::verification_completed());
  EXPECT_THAT(t.take(),
              ElementsAre(progress_event(R"({"model_id":"small","downloaded":10,"total":40,)"
                                         R"("percentage":25.0,"bytes_per_sec":null})"),
                          EmittedEvent{"model-verification-started", std::nullopt, "\"small\""},
                          EmittedEvent{"model-verification-completed", std::nullopt, "\"small\""}));
}

TEST(TransferRateEstimator, RatesOverTheWindowOnceASecondHasPassed) {
  // A burst in the first second, then 1,000 bytes a second: the burst leaves the window once
  // a later sample is five whole seconds old.
  const struct {
    std::int64_t at_ms;
    std::uint64_t bytes;
    std::optional<double> want;
  } steps[] = {
      {0, 100, std::nullopt},  // not past the start: nothing is recorded
      {0, 110, std::nullopt},      {999, 5110, std::nullopt},  // less than a whole second
      {1000, 10110, 10000.0},      {2000, 11110, 5500.0},
      {5000, 14110, 2800.0},       {6000, 15110, 1000.0},  // the sample at 0 s is dropped
      {7000, 15110, 800.0},                                // no new bytes
      {1500, 15110, std::nullopt},  // before the oldest sample: a step back in time
  };
  // Starts at 100 bytes, so the first sample of 100 shows no gain and 110 at 0 s becomes the base.
  // At 2 s the rate is (11110 - 110) / 2 = 5500; at 6 s the base has moved to the 1 s sample,
  // giving (15110 - 10110) / 5 = 1000; at 7 s it is the 2 s sample, giving 4000 / 5 = 800.
  TransferRateEstimator estimator(100);
  const Clock::time_point origin(std::chrono::hours(1));
  for (const auto& s : steps) {
    SCOPED_TRACE(s.at_ms);
    EXPECT_EQ(estimator.sample(s.bytes, origin + milliseconds(s.at_ms)), s.want);
  }
}

TEST(HubProgressSink, ThrottlesUpdatesAndFinishesWithTheLargerCount) {
  TestApp t;
  FakeClock& clock = t.control.clock();
  auto state =
      std::make_shared<Guarded<HubProgressState>>(HubProgressState::started_at(clock.now()));
  HubProgressSink sink(t.handle, {std::nullopt, "m", 0}, state);
  const auto event = [](std::uint64_t done, std::uint64_t total, const char* percentage,
                        const char* rate) {
    // Doubled braces are fmt's escape for literal ones. Percentage and rate come in as text so
    // that the exact spelling, such as 10.0 or null, is compared.
    return progress_event(fmt::format(
        R"({{"model_id":"m","downloaded":{},"total":{},"percentage":{},"bytes_per_sec":{}}})", done,
        total, percentage, rate));
  };
  enum class Op { Init, Update, Finish, Periodic };
  const struct {
    const char* name;
    std::int64_t advance_ms;
    Op op;
    // The file's total for Init and the newly arrived bytes, not the running count, for Update;
    // Finish and Periodic ignore it.
    std::uint64_t arg;
    std::optional<EmittedEvent> want;
  } steps[] = {
      {"periodic before any byte", 2000, Op::Periodic, 0, std::nullopt},
      {"init sends nothing", 0, Op::Init, 1000, std::nullopt},
      {"first bytes at once, no rate", 0, Op::Update, 100, event(100, 1000, "10.0", "null")},
      {"within 100 ms", 50, Op::Update, 100, std::nullopt},
      {"100 ms after the last event", 50, Op::Update, 100, event(300, 1000, "30.0", "null")},
      {"periodic within a second", 500, Op::Periodic, 0, std::nullopt},
      {"periodic a second after the last event", 500, Op::Periodic, 0,
       event(300, 1000, "30.0", "0.0")},
      {"reaching the total at once", 10, Op::Update, 700,
       event(1000, 1000, "100.0", "693.0693069306931")},
      {"more than the total", 10, Op::Update, 50, event(1050, 1050, "100.0", "735.2941176470588")},
      {"finish with the larger count", 0, Op::Finish, 0, event(1050, 1050, "100.0", "null")},
      {"a new file starts again", 0, Op::Init, 0, std::nullopt},
      {"unknown size", 0, Op::Update, 5, event(5, 5, "100.0", "null")},
  };
  // Discards whatever was emitted before the steps, so the first one starts from an empty list.
  t.take();
  // The steps share one sink and build on each other, so their order and advances cannot be
  // changed singly. The update held back at 50 ms still counts: the next event shows 300, not 200.
  // Later rates are measured from that 300-byte event: 700 bytes over 1.01 s is 693.07 and 750
  // over 1.02 s is 735.29.
  for (const auto& s : steps) {
    SCOPED_TRACE(s.name);
    clock.advance(milliseconds(s.advance_ms));
    Status done;
    switch (s.op) {
      case Op::Init: done = sink.init(s.arg, "model.gguf"); break;
      case Op::Update: done = sink.update(s.arg); break;
      case Op::Finish: done = sink.finish(); break;
      case Op::Periodic: done = sink.emit_periodic(); break;
    }
    ASSERT_TRUE(done.has_value());
    const auto got = t.take();
    if (s.want) {
      EXPECT_THAT(got, ElementsAre(*s.want));
    } else {
      EXPECT_TRUE(got.empty());
    }
  }
}

TEST(HubProgressSink, EveryReportFeedsTheStallClock) {
  TestApp t;
  FakeClock& clock = t.control.clock();
  const Clock::time_point start = clock.now();
  auto state = std::make_shared<Guarded<HubProgressState>>(HubProgressState::started_at(start));
  HubProgressSink sink(t.handle, {std::nullopt, "m", 0}, state);
  // Before any report the sink answers with the start time held in the shared state, so a download
  // that never reports can still be timed.
  EXPECT_EQ(sink.last_progress(), start);
  clock.advance(std::chrono::seconds(3));
  ASSERT_TRUE(sink.init(10, "f").has_value());
  EXPECT_EQ(sink.last_progress(), start + std::chrono::seconds(3));
  ASSERT_TRUE(sink.update(1).has_value());
  clock.advance(milliseconds(1));
  ASSERT_TRUE(sink.update(0).has_value());  // no bytes, not emitted, still progress
  EXPECT_EQ(sink.last_progress(), start + std::chrono::seconds(3) + milliseconds(1));
}

}  // namespace
}  // namespace noru
