/*
 * Runs the transcription manager against a scripted engine worker and checks loads, decodes,
 * unloads and its background threads by the events, log lines, notices and results they leave. A
 * model event is compared as four fields, type, model id, model name and error, with a dash for an
 * absent one. Checks that concern just one step first note how many events or log lines exist and
 * read on from there. Idle time runs on a clock the tests move by hand, while work on real threads
 * is awaited with eventually.
 */
#include "managers/transcription/transcription_manager.h"

#include <chrono>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managers/transcription/tests/manager_fixture.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
namespace protocol = engine_supervisor::protocol;
using Json = nlohmann::json;
using noru::test_support::eventually;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using transcription_tests::kModel;
using transcription_tests::Manager;
using transcription_tests::speech;

TEST_F(Manager, LoadsTranscribesAndUnloadsThroughAWorker) {
  auto manager = make();
  // Both notices are up before the load. The paste notice has the dictation source, which the load
  // sweeps too, so its survival shows that a dismissal must match the code as well as the source.
  app.handle->state<NoticeStore>().raise(
      *app.handle, Notice{NoticeCode::ModelLoadFailed, NoticeLevel::error, NoticeSource::model});
  app.handle->state<NoticeStore>().raise(
      *app.handle, Notice{NoticeCode::PasteFailed, NoticeLevel::error, NoticeSource::dictation});

  ASSERT_TRUE(manager->load_model(kModel, std::nullopt));
  EXPECT_THAT(states(), ElementsAre("loading_started tone - -", "loading_completed tone Tone -"));
  EXPECT_EQ(manager->get_current_model(), "tone");
  ASSERT_TRUE(manager->loaded_model_info());
  // The registry learns the engine's languages, with the two Chinese scripts made one.
  const ModelInfo info = *models->get_model_info(kModel);
  EXPECT_THAT(info.supported_languages, ElementsAre("en", "de", "zh"));
  // Three languages are left after normalising, and the manager turns selection on for more than
  // one.
  EXPECT_TRUE(info.supports_language_selection);
  // Only the model-load notices go.
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].code, NoticeCode::PasteFailed);

  auto result = manager->transcribe(clock.now(), speech("hello world"));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, "hello world");
  EXPECT_EQ(logged("Transcription result: [REDACTED]"), 1u);
  // The dictated words must not reach the log; a fixed placeholder stands in their place.
  EXPECT_EQ(logged("hello world"), 0u);

  const std::size_t before = app.emitted_since(0).size();
  // The timed form waits for the engine's answer before it logs, so the line can be checked on
  // return.
  manager->unload_model_timed();
  EXPECT_THAT(states(before), ElementsAre("unloaded - - -"));
  EXPECT_EQ(manager->get_current_model(), std::nullopt);
  EXPECT_EQ(manager->loaded_model_info(), std::nullopt);
  EXPECT_EQ(logged("Model unloaded manually (took "), 1u);

  auto after = manager->transcribe(clock.now(), speech("hello"));
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().message, "Model is not loaded for transcription.");
}

TEST_F(Manager, ALiveResultIsFinishedWithoutTheEngine) {
  auto manager = make();  // no model loaded: the engine could not answer
  FinishedStream live;
  live.plan.resolved_language = "de";
  live.plan.run_language = "de";
  live.plan.language_source = LanguageSource::Selected;
  // Three neighbouring "hallo" become one, while the first stays because "um" parts it from the
  // others.
  live.text = "hallo um hallo hallo hallo welt";
  live.language = "en";
  // The samples still have to be non-empty: an empty take returns before the live result is looked
  // at.
  auto result = manager->transcribe(clock.now(), speech("ignored"), std::move(live));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, "hallo um hallo welt");  // finished: the stutter made one
  // The plan's resolved language wins over the "en" that came with the stream.
  EXPECT_EQ(result->language, "de");
  EXPECT_EQ(result->language_source, LanguageSource::Selected);
}

TEST_F(Manager, ALoadThatFailsSaysWhyAndWhatItLeaves) {
  auto manager = make();
  ASSERT_TRUE(manager->load_model(kModel, std::nullopt));
  std::string catalog_model;
  for (const ModelInfo& m : models->get_available_models())
    if (!m.is_downloaded && !m.is_custom) catalog_model = m.id;
  ASSERT_FALSE(catalog_model.empty());

  // An empty event means the exact text is not compared, since the catalogue model's name is not
  // fixed here. Both refusals come before the manager clears its current model, so "tone" stays.
  const struct {
    std::string name;
    std::string id;
    std::string event;
    std::string error;
    std::optional<std::string> current;
  } cases[] = {
      {"unknown id", "nope", "loading_failed nope - Model not found: nope", "Model not found: nope",
       "tone"},
      {"not downloaded", catalog_model, "", "Model not downloaded", "tone"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t before = app.emitted_since(0).size();
    auto loaded = manager->load_model(c.id, std::nullopt);
    ASSERT_FALSE(loaded);
    EXPECT_EQ(loaded.error().message, c.error);
    const auto seen = states(before);
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0], fmt::format("loading_started {} - -", c.id));
    EXPECT_THAT(seen[1], HasSubstr("loading_failed " + c.id));
    EXPECT_THAT(seen[1], HasSubstr(c.error));
    if (!c.event.empty()) {
      EXPECT_EQ(seen[1], c.event);
    }
    EXPECT_EQ(manager->get_current_model(), c.current);
  }

  // The engine refusing the file clears the current model.
  script({{"load", {{"*", 3}}}});
  manager->unload_model_timed();
  ASSERT_FALSE(manager->load_model(kModel, std::nullopt));
  EXPECT_EQ(manager->get_current_model(), std::nullopt);
  // The registry knows this id, so the event carries the name, unlike the unknown id above. The
  // error after it is the engine's own and is not pinned.
  EXPECT_THAT(states().back(), HasSubstr("loading_failed tone Tone "));
}

TEST_F(Manager, TheSettingsChooseBackendAndDevice) {
  // Settings, emulation and an explicit index on one side, the resulting piece of the load's log
  // line on the other. In the last case index 0 leaves the backend at Auto although the setting
  // says Cpu, because an index bypasses the settings.
  const struct {
    std::string name;
    TranscribeAcceleratorSetting accelerator;
    std::optional<std::string> gpu_device;
    bool emulated;
    std::optional<std::uint64_t> index;
    std::string requested;
  } cases[] = {
      {"auto", TranscribeAcceleratorSetting::Auto, std::nullopt, false, std::nullopt,
       "requested Auto, requested device Auto,"},
      {"cpu", TranscribeAcceleratorSetting::Cpu, std::nullopt, false, std::nullopt,
       "requested Cpu, requested device Auto,"},
      {"gpu without a device is auto", TranscribeAcceleratorSetting::Gpu, std::nullopt, false,
       std::nullopt, "requested Auto, requested device Auto,"},
      {"gpu under emulation is the cpu", TranscribeAcceleratorSetting::Gpu, "gpu-0", true,
       std::nullopt, "requested Cpu, requested device Auto,"},
      {"an index wins over the settings", TranscribeAcceleratorSetting::Cpu, std::nullopt, false, 0,
       "requested Auto, requested device Index(0),"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    update_settings(*app.handle, [&](AppSettings& s) {
      s.transcribe_accelerator = c.accelerator;
      s.transcribe_gpu_device = c.gpu_device;
    });
    // Emulation is settled once, in the constructor, so a case needs a manager of its own.
    auto manager = make(c.emulated);
    const std::size_t before = log.lines().size();
    auto loaded = manager->load_model(kModel, c.index);
    ASSERT_TRUE(loaded) << loaded.error().message;
    const auto lines = log.lines();
    EXPECT_THAT(
        std::vector<std::string>(lines.begin() + static_cast<std::ptrdiff_t>(before), lines.end()),
        Contains(HasSubstr("Loaded kelvano model 'tone' (" + c.requested)));
  }
}

TEST_F(Manager, ALoadOvertakenByAnUnloadIsNotRecorded) {
  gguf::GgufFile slow = gguf::speech_model("Tone", "canary", {"en"});
  slow.metadata.emplace_back("kelvano.compute_ms", gguf::Value::u32(4000));
  write_model(slow);
  auto manager = make();
  ASSERT_TRUE(manager->load_model(kModel, std::nullopt));

  // A long run holds the engine thread, so the load waits in its queue behind it.
  std::thread run([&] { (void)manager->transcribe(clock.now(), speech("hi")); });
  // The load must be sent after the run has begun, or it would not be held up behind it.
  ASSERT_TRUE(eventually([&] {
    return manager->engine().shared().in_flight().with(
        [](const auto& in) { return in.has_value(); }, OnPoison::recover());
  }));
  const std::uint64_t sent_under = manager->engine().unload_requests();
  std::thread load([&] { EXPECT_TRUE(manager->load_model(kModel, std::nullopt)); });
  // The first load wrote this line once already. It is logged before the engine is asked, so
  // seeing it does not yet prove that the load is queued.
  ASSERT_TRUE(eventually([&] { return logged("Starting to load model: tone") == 2; }));
  std::this_thread::sleep_for(std::chrono::seconds(1));  // the load reaches the queue
  const std::size_t before = app.emitted_since(0).size();
  (void)manager->unload_model();
  load.join();
  run.join();

  // This difference of one is how the load learns that it was overtaken. It still returns success,
  // as the thread above expects.
  EXPECT_EQ(manager->engine().unload_requests(), sent_under + 1);
  EXPECT_EQ(manager->get_current_model(), std::nullopt);
  EXPECT_EQ(manager->loaded_model_info(), std::nullopt);
  EXPECT_THAT(states(before), Not(Contains(HasSubstr("loading_completed"))));
  EXPECT_EQ(logged("Loading model tone was superseded by an unload"), 1u);
}

TEST_F(Manager, AFailedRunForgetsTheModelOnlyWhenTheEngineLostIt) {
  // The worker stays up: the model stays.
  script({{"runs", Json::array({{{"status", 8}}})}});
  auto manager = make();
  ASSERT_TRUE(manager->load_model(kModel, std::nullopt));
  auto failed = manager->transcribe(clock.now(), speech("hi"));
  ASSERT_FALSE(failed);
  EXPECT_THAT(failed.error().message, HasSubstr("kelvano transcription failed: "));
  // After a failed run the manager looks at the engine's record, and there the model is still
  // published.
  EXPECT_EQ(manager->get_current_model(), "tone");

  // The worker dies in the run and its replacement cannot load the model: the model is gone.
  script({{"actions", Json::array({{{"call", "kelvano_run"}, {"crash", {{"exit", 3}}}}})}});
  manager->unload_model_timed();
  ASSERT_TRUE(manager->load_model(kModel, std::nullopt));
  // Scripted after the load, which had to succeed, so that the refusal meets the replacement
  // worker and not the first one.
  script({{"load", {{"*", 3}}}});
  const std::size_t before = app.emitted_since(0).size();
  auto lost = manager->transcribe(clock.now(), speech("hi"));
  ASSERT_FALSE(lost);
  EXPECT_NE(lost.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(manager->get_current_model(), std::nullopt);
  const auto seen = states(before);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_THAT(seen[0], HasSubstr("unloaded - - "));
  // Cutting off the 13 characters before the error leaves the engine's message, which the caller's
  // error must contain.
  EXPECT_THAT(lost.error().message, HasSubstr(seen[0].substr(std::string("unloaded - - ").size())));
  EXPECT_EQ(logged("Transcription model 'tone' is no longer loaded: "), 1u);
}

TEST_F(Manager, ARequestWaitsForALoadAndACancellationEndsIt) {
  auto manager = make();
  ASSERT_TRUE(manager->load_model(kModel, std::nullopt));
  // Moves the time past the load's own activity mark, so that the request's mark can be told from
  // it.
  clock.advance(std::chrono::seconds(1));
  const std::uint64_t moved_on = static_cast<std::uint64_t>(
      std::chrono::duration_cast<std::chrono::milliseconds>(clock.wall_now().time_since_epoch())
          .count());

  // Holds the loading flag with no load behind it, which parks the request before it reaches the
  // engine.
  auto guard = manager->begin_loading();
  ASSERT_TRUE(guard);
  Result<TranscriptionResult> result;
  std::thread request([&] { result = manager->transcribe(clock.now(), speech("hello")); });
  // The request has read the cancel generation once it marked its activity.
  ASSERT_TRUE(eventually([&] { return manager->last_activity_ms() == moved_on; }));
  // Cancelling before the guard goes is what makes the outcome certain. The request wakes with the
  // generation it read earlier, which is now out of date, and the engine turns it down.
  manager->engine().cancel_in_flight();
  guard.reset();
  request.join();

  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(result.error().message, "transcription was cancelled");
  EXPECT_EQ(logged("Transcription completed"), 0u);
  EXPECT_EQ(manager->get_current_model(), "tone");
}

TEST_F(Manager, TheImmediatePolicyUnloadsAfterEachUse) {
  auto manager = make();
  update_settings(*app.handle,
                  [](AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Immediately; });

  // Nothing loaded: nothing to do.
  manager->maybe_unload_immediately("transcription");
  EXPECT_EQ(logged("Immediately unloading model"), 0u);

  ASSERT_TRUE(manager->load_model(kModel, std::nullopt));
  auto empty = manager->transcribe(clock.now(), {});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, TranscriptionResult{});
  EXPECT_EQ(logged("Empty audio vector"), 1u);
  EXPECT_EQ(logged("Immediately unloading model after empty audio"), 1u);
  EXPECT_EQ(manager->loaded_model_info(), std::nullopt);

  ASSERT_TRUE(manager->load_model(kModel, std::nullopt));
  manager->set_file_transcribing(true);
  manager->maybe_unload_immediately("transcription");
  EXPECT_TRUE(manager->loaded_model_info());
  manager->set_file_transcribing(false);
  ASSERT_TRUE(manager->transcribe(clock.now(), speech("hello")));
  // Still one line, so the call made during the file job, with the same label, left none.
  EXPECT_EQ(logged("Immediately unloading model after transcription"), 1u);
  EXPECT_EQ(manager->loaded_model_info(), std::nullopt);
}

// The loader has cleared the flag and let go of its clone (which holds this test's clock).
bool loader_done(const std::shared_ptr<TranscriptionManager>& manager) {
  // The loader drops the flag first and its clone second. Waiting for the flag alone could end the
  // test with the loader as the last owner; a count of one leaves just the test's handle.
  return !manager->is_loading() && manager.use_count() == 1;
}

TEST_F(Manager, ABackgroundLoadRunsOnceAndReportsItsFailure) {
  auto manager = make();
  ASSERT_TRUE(manager->initiate_model_load(false));
  // Refused however the threads race: the first call took the flag before returning, and once that
  // is free the model is loaded.
  EXPECT_FALSE(manager->initiate_model_load(false));  // one at a time
  ASSERT_TRUE(eventually([&] { return loader_done(manager); }));
  EXPECT_EQ(manager->get_current_model(), "tone");
  EXPECT_FALSE(manager->initiate_model_load(false));  // already loaded

  // A reload request loads again, and is cleared when that load begins.
  manager->mark_engine_reload_pending();
  script({{"load", {{"*", 3}}}});
  ASSERT_TRUE(manager->initiate_model_load(true));
  ASSERT_TRUE(eventually([&] { return loader_done(manager); }));
  EXPECT_FALSE(manager->is_reload_requested());
  EXPECT_EQ(logged("Failed to load model tone: "), 1u);
  ASSERT_EQ(notices().size(), 1u);
  EXPECT_EQ(notices()[0].code, NoticeCode::ModelLoadFailed);
  EXPECT_EQ(notices()[0].source, NoticeSource::dictation);

  // Without notify, only the log line.
  app.handle->state<NoticeStore>().dismiss(*app.handle, NoticeSource::dictation, std::nullopt);
  // The failed reload left no model published, so a load starts without a reload request.
  ASSERT_TRUE(manager->initiate_model_load(false));
  ASSERT_TRUE(eventually([&] { return loader_done(manager); }));
  EXPECT_EQ(logged("Failed to load model tone: "), 2u);
  EXPECT_TRUE(notices().empty());
}

TEST_F(Manager, TheIdleWatcherUnloadsOnlyPastTheLimit) {
  // Checks come 10 s apart, so a 15 s limit is first exceeded at the second idle check, at 20 s.
  update_settings(*app.handle,
                  [](AppSettings& s) { s.model_unload_timeout = ModelUnloadTimeout::Sec15; });
  auto manager = make();
  ASSERT_TRUE(manager->load_model(kModel, std::nullopt));
  // Runs the watcher's loop body once. If the clock moved before the watcher was asleep, its sleep
  // would start from the later time and the pass would not happen.
  auto pass = [&] {
    clock.wait_for_waiters(1);
    clock.advance(kIdleCheckInterval);
    clock.wait_for_waiters(1);  // the pass is done once the watcher sleeps again
  };

  pass();  // 10 s idle
  EXPECT_TRUE(manager->loaded_model_info());
  // A running file job counts as use.
  manager->set_file_transcribing(true);
  pass();  // 20 s, but touched
  manager->set_file_transcribing(false);
  pass();  // 10 s since
  EXPECT_TRUE(manager->loaded_model_info());
  pass();  // 20 s since
  EXPECT_EQ(manager->loaded_model_info(), std::nullopt);
  EXPECT_EQ(logged("Model idle for 20s (limit: 15s), unloading"), 1u);
  EXPECT_EQ(logged("Model unloaded due to inactivity (took "), 1u);

  // With nothing loaded it stays quiet.
  pass();
  pass();
  // Idle time was 30 s and then 40 s at these passes, since unloading does not count as activity.
  // The limit was exceeded both times, and the absent model alone kept them quiet.
  EXPECT_EQ(logged("Model idle for"), 1u);
}

TEST_F(Manager, TheLastCloneStopsTheWatcherAtOnce) {
  auto manager = make();
  clock.wait_for_waiters(1);
  std::weak_ptr<TranscriptionManager> weak = manager;
  {
    auto clone = manager;
    clone.reset();  // another holder: nothing stops
    EXPECT_EQ(clock.waiter_count(), 1u);
  }
  // The destructor runs here and joins the watcher, so both log lines are written when reset
  // returns.
  manager.reset();  // the fake clock never moves: only the stop wakes the watcher
  EXPECT_TRUE(weak.expired());
  EXPECT_EQ(logged("Idle watcher thread shutting down gracefully"), 1u);
  EXPECT_EQ(logged("Idle watcher thread joined successfully"), 1u);
}

TEST_F(Manager, LongAudioIsChunkedAtPausesWithoutLosingAWord) {
  // Sentences parted by pauses of two to five seconds, about 100 s in all.
  auto [audio, expected] = speech_signal::take_with_pauses(100 * 16000);
  auto manager = make();
  ASSERT_TRUE(manager->load_model(kModel, std::nullopt));
  auto result = manager->transcribe(clock.now(), std::move(audio));
  ASSERT_TRUE(result) << result.error().message;
  EXPECT_EQ(result->text, expected);
  // Shows that the audio went through the chunker and not through a single pass. The space after
  // the 3 keeps a number such as 30 from matching.
  EXPECT_GE(logged("Decoded long-form chunk 3 "), 1u);
}

}  // namespace
}  // namespace noru
