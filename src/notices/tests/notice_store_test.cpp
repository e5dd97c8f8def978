/*
 * Drives a NoticeStore inside a test application and compares its list, its emitted payloads and
 * its tray-sync count after each change. One test walks a single store through a table of steps;
 * the others cover a failed emit, a listener that reads the store, and raises from several
 * threads. The shared Fixture builds the application and records what was emitted, so expectations
 * on events count from the start of each test.
 */
#include "notices/notice_store.h"

#include <latch>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "shell/testing/control.h"
#include "typed_events.h"

namespace noru {
namespace {

using shell::testing::Control;
using shell::testing::EmittedEvent;

// The level is fixed and the detail absent, since these tests tell notices apart by code and
// source.
Notice notice(NoticeCode code, NoticeSource source) {
  return {code, NoticeLevel::error, source, std::nullopt};
}

// A store managed by a manual-mode application, with a tray-sync counter.
struct Fixture {
  Fixture() {
    shell::Builder builder;
    // The callback captures the fixture's address, so a Fixture must stay where it was built and
    // outlive the store's use.
    builder.manage(
        std::make_shared<NoticeStore>([this](const shell::AppHandle&) { ++tray_syncs; }));
    app.emplace(control.build(builder).value());
    handle.emplace(app->handle());
    test_support::mount_test_typed_events<NoticesChanged>(*handle);
  }
  NoticeStore& store() { return handle->state<NoticeStore>(); }
  // Returns everything emitted so far, oldest first, and checks on the way that each event has the
  // right name and no single target.
  std::vector<std::string> payloads() const {
    std::vector<std::string> out;
    for (const auto& e : control.emitted()) {
      EXPECT_EQ(e.event, "notices-changed");
      EXPECT_EQ(e.target, std::nullopt);
      out.push_back(e.payload);
    }
    return out;
  }

  // Declared first so that it is destroyed last, after the handle and the application built from
  // it.
  Control control;
  std::optional<shell::App> app;
  std::optional<shell::AppHandle> handle;
  int tray_syncs = 0;
};

TEST(NoticeStore, KeepsOneNoticePerSourceNewestFirst) {
  const Notice dictation = notice(NoticeCode::PasteFailed, NoticeSource::dictation);
  const Notice dictation2 = notice(NoticeCode::NoMicrophone, NoticeSource::dictation);
  const Notice file = notice(NoticeCode::FileTranscriptionFailed, NoticeSource::file);
  const Notice model = notice(NoticeCode::ModelLoadFailed, NoticeSource::model);

  struct Step {
    std::string_view name;
    std::function<void(NoticeStore&, const shell::AppHandle&)> act;
    std::vector<Notice> want;
    std::optional<std::optional<Notice>> event;  // absent: no event; else its `raised`
  };
  // The steps share one store, so each `want` builds on the step before. In the last column
  // std::nullopt means that no event is sent, while an empty std::optional<Notice>() means an
  // event whose `raised` is null, as a dismissal sends.
  const Step steps[] = {
      {"raise into empty",
       [&](auto& s, auto& a) { s.raise(a, dictation); },
       {dictation},
       dictation},
      {"raise other", [&](auto& s, auto& a) { s.raise(a, file); }, {file, dictation}, file},
      {"raise third",
       [&](auto& s, auto& a) { s.raise(a, model); },
       {model, file, dictation},
       model},
      {"replace oldest source",
       [&](auto& s, auto& a) { s.raise(a, dictation2); },
       {dictation2, model, file},
       dictation2},
      {"raise equal again",
       [&](auto& s, auto& a) { s.raise(a, file); },
       {file, dictation2, model},
       file},
      {"dismiss stale code",
       [&](auto& s, auto& a) { s.dismiss(a, NoticeSource::dictation, NoticeCode::PasteFailed); },
       {file, dictation2, model},
       std::nullopt},
      {"dismiss match",
       [&](auto& s, auto& a) { s.dismiss(a, NoticeSource::dictation, NoticeCode::NoMicrophone); },
       {file, model},
       std::optional<Notice>()},
      {"dismiss empty slot",
       [&](auto& s, auto& a) { s.dismiss(a, NoticeSource::dictation, std::nullopt); },
       {file, model},
       std::nullopt},
      {"dismiss whole slot",
       [&](auto& s, auto& a) { s.dismiss(a, NoticeSource::file, std::nullopt); },
       {model},
       std::optional<Notice>()},
  };

  Fixture f;
  std::size_t events = 0;
  int syncs = 0;
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    step.act(f.store(), *f.handle);
    EXPECT_EQ(f.store().active(), step.want);
    // The list is cumulative, so a step is judged by how much it grew: by one for a change, by
    // nothing for a dismissal that matched no notice.
    auto payloads = f.payloads();
    if (step.event) {
      ASSERT_EQ(payloads.size(), events + 1);
      EXPECT_EQ(payloads.back(), to_json_text(NoticesChanged{step.want, *step.event}));
      ++events;
      ++syncs;
    } else {
      EXPECT_EQ(payloads.size(), events);
    }
    // The tray must be synced exactly as often as an event was sent, so dismissals without effect
    // leave this count alone too.
    EXPECT_EQ(f.tray_syncs, syncs);
  }
}

TEST(NoticeStore, EmitFailureIsLoggedAndTheChangeStands) {
  Fixture f;
  test_support::LogCapture logs;
  // Only the next emit fails, which is the one inside the raise below.
  f.control.fail_next_emit(Error{ErrorKind::Unavailable, "window gone"});
  f.store().raise(*f.handle, notice(NoticeCode::PasteFailed, NoticeSource::dictation));
  EXPECT_THAT(logs.lines(),
              ::testing::ElementsAre(
                  "WARN noru_app_lib::notices Failed to emit notices-changed: window gone"));
  // The list is changed before the emit, and the emit's error is only logged, so the notice stays
  // and the tray is still synced.
  EXPECT_EQ(f.store().active().size(), 1u);
  EXPECT_EQ(f.tray_syncs, 1);
  EXPECT_TRUE(f.control.emitted().empty());
}

TEST(NoticeStore, ListenerMayReadTheStoreWhileItEmits) {
  Fixture f;
  std::vector<std::size_t> seen;
  f.handle->emitter().listen("notices-changed", [&](const shell::Event&) {
    // Would deadlock if listeners ran on the emitting thread, because raise emits while it holds
    // this lock.
    seen.push_back(f.store().active().size());  // takes the store's lock
  });
  f.store().raise(*f.handle, notice(NoticeCode::PasteFailed, NoticeSource::dictation));
  f.store().raise(*f.handle, notice(NoticeCode::ModelLoadFailed, NoticeSource::model));
  f.control.run_until_idle();
  // Both raises are done before run_until_idle delivers the events, so each listener call finds
  // two notices, not one and then two.
  EXPECT_EQ(seen, (std::vector<std::size_t>{2, 2}));
}

TEST(NoticeStore, PayloadsFollowTheOrderOfChangesAcrossThreads) {
  Fixture f;
  constexpr int kThreads = 4;
  constexpr int kRaises = 25;
  // Holds the threads until all have started, so that their raises really overlap.
  std::latch start(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kRaises; ++i) {
        // Four threads share three sources: threads 0 and 3 both use the first and replace each
        // other's notices. The detail is unique per raise, for example "207" for thread 2 at i =
        // 7, so a payload out of order can't pass for another.
        f.store().raise(*f.handle,
                        Notice{NoticeCode::TranscriptionFailed, NoticeLevel::error,
                               static_cast<NoticeSource>(t % 3), std::to_string(t * 100 + i)});
      }
    });
  }
  for (auto& thread : threads) thread.join();

  // Replaying each event's `raised` onto a model store must give that event's list.
  std::vector<Notice> model;
  auto events = f.control.emitted();
  // Every raise emits once, even when it replaces a notice, which makes 100 events.
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kThreads * kRaises));
  for (const auto& e : events) {
    auto doc = json::parse(e.payload).value();
    const auto& raised = doc["raised"];
    Notice n{NoticeCode::TranscriptionFailed, NoticeLevel::error,
             raised["source"] == "dictation" ? NoticeSource::dictation
             : raised["source"] == "file"    ? NoticeSource::file
                                             : NoticeSource::model,
             raised["detail"].get<std::string>()};
    // Same steps as the store's raise: clear the source's slot, then insert at the front.
    std::erase_if(model, [&](const Notice& m) { return m.source == n.source; });
    model.insert(model.begin(), n);
    // Compares the whole text, so a list taken at another moment than its `raised` fails here.
    // ASSERT stops at the first mismatch, as later ones would only follow from it.
    ASSERT_EQ(e.payload, to_json_text(NoticesChanged{model, n}));
  }
  // The last event must also describe the list the store ends with.
  EXPECT_EQ(f.store().active(), model);
}

}  // namespace
}  // namespace noru
