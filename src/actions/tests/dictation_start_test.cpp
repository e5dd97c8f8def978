// The start of a dictation and its readiness waiter, and the stop that hands the dictation to
// its task.

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clipboard/dictation_counter.h"
#include "dictation_rig.h"
#include "managers/model/model_manager.h"

namespace noru::dictation_test {
namespace {

using audio::testing::capture_error;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
namespace zr = audio::zr;

// Searches the names asked of the dictation's own thread factory, so it tells whether a thread was
// started, not whether it still runs. The recorder's threads go through another factory and don't
// appear here.
bool has_thread(DictationRig& rig, std::string_view name) {
  return std::ranges::count(rig.thread_names(), name) > 0;
}

// The model check comes before anything else the start does: a refusal leaves the recorder, the
// dictation counter, the tray and the cancel shortcut as they were, and only a notice comes out.
TEST(TranscribeStart, RefusesWithoutAModelAndTouchesNothing) {
  const struct {
    std::string_view name;
    std::string selected_model;
    bool overlay_shows_dictation;
    NoticeCode code;
  } cases[] = {
      {"nothing selected", "", false, NoticeCode::NoModelSelected},
      {"nothing selected, the overlay busy", "", true, NoticeCode::NoModelSelected},
      {"the selected model is not there", "missing", false, NoticeCode::ModelLoadFailed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictationRig rig([&](AppSettings& s) { s.selected_model = c.selected_model; });
    // A load already running: the start kicks off none, so the notice is its own.
    auto loading = rig.transcription->begin_loading();
    if (c.overlay_shows_dictation) request_overlay_state(rig.handle(), "transcribing");
    // The counter belongs to the process, not to the rig, so earlier tests may have moved it. Only
    // the difference from this value means something.
    const std::uint64_t counter = dictation_counter().load();

    TranscribeAction(false, rig.services).start(rig.handle(), "transcribe", "ctrl+space");

    EXPECT_FALSE(rig.recorder->is_recording());
    EXPECT_EQ(dictation_counter().load(), counter);
    EXPECT_EQ(rig.tray_activity(), TrayActivity::Idle);
    ASSERT_EQ(rig.notices().size(), 1u);
    const Notice notice = rig.notices().front();
    EXPECT_EQ(notice.code, c.code);
    // The expected text is asked of the same registry, so the test holds whatever the wording is,
    // but fails if the start wraps the error in a prefix of its own.
    if (c.code == NoticeCode::ModelLoadFailed) {
      // An unknown model: the path's error alone.
      EXPECT_EQ(notice.detail, rig.tone.models->get_model_path("missing").error().message);
    } else {
      EXPECT_EQ(notice.detail, std::nullopt);
    }
    // While the overlay shows a dictation the notice only goes into the store.
    EXPECT_EQ(dictation_overlay_shown(rig.handle()), c.overlay_shows_dictation);
    EXPECT_FALSE(cancel_shortcut_armed().load());
    // A refusal returns before the closing log line. A recording that fails to start does reach
    // it, as the next test checks.
    EXPECT_EQ(rig.log.count("TranscribeAction::start completed"), 0u);
  }
}

// Unlike a missing model, a recording failure comes after the start has begun its work: the
// dictation counter has moved and a live worker was asked for. The counter stays moved, while the
// worker and the tray have to be put back.
TEST(TranscribeStart, AFailedRecordingStartRaisesItsNoticeAndReturnsToIdle) {
  const struct {
    std::string_view name;
    std::function<void(DictationRig&)> fault;
    NoticeCode code;
    std::string detail;
  } cases[] = {
      {"no input device",
       [](DictationRig& rig) {
         rig.capture->fail_open("", capture_error(zr::RecorderErrorKind::DeviceUnavailable));
       },
       NoticeCode::NoMicrophone, "no input device is available"},
      {"access denied",
       [](DictationRig& rig) {
         rig.capture->fail_open("", capture_error(zr::RecorderErrorKind::PermissionDenied));
       },
       NoticeCode::MicPermissionDenied, "microphone access was denied"},
      {"the recorder refuses twice",
       [](DictationRig& rig) {
         // Two refusals are queued so that two starts in a row fail; the notice then carries the
         // recorder's reason behind its own prefix.
         rig.capture->fail_next_start(capture_error(zr::RecorderErrorKind::DeviceBusy));
         rig.capture->fail_next_start(capture_error(zr::RecorderErrorKind::DeviceBusy));
       },
       NoticeCode::RecordingFailed,
       "Failed to start recorder: the input device is in use by another application"},
      {"no detector",
       [](DictationRig& rig) { (*rig.vads.failures)[VadBackend::Earshot] = "no detector here"; },
       NoticeCode::RecordingFailed, "no detector here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Long-form chunking makes the start ask for a live worker even with a model that doesn't
    // stream. Without it there would be no worker to stop and the two worker checks below would
    // prove nothing.
    DictationRig rig([](AppSettings& s) { s.long_form_chunking = true; });
    auto loading = rig.transcription->begin_loading();
    c.fault(rig);
    const std::uint64_t counter = dictation_counter().load();

    TranscribeAction(false, rig.services).start(rig.handle(), "transcribe", "ctrl+space");

    EXPECT_FALSE(rig.recorder->is_recording());
    EXPECT_EQ(dictation_counter().load(), counter + 1);
    EXPECT_EQ(rig.tray_activity(), TrayActivity::Idle);
    // The live worker the start asked for is told to stop again.
    EXPECT_FALSE(rig.transcription->live_streaming().load());
    // An empty slot shows that the request for a worker was taken back, not just that the
    // streaming flag was cleared.
    EXPECT_EQ(take_stream_worker_slot(rig.transcription->live_tap()), std::nullopt);
    ASSERT_EQ(rig.notices().size(), 1u);
    EXPECT_EQ(rig.notices().front().code, c.code);
    EXPECT_EQ(rig.notices().front().detail, c.detail);
    EXPECT_FALSE(cancel_shortcut_armed().load());
    // The readiness waiter belongs to an accepted recording; after a failed start it would have no
    // samples to wait for.
    EXPECT_FALSE(has_thread(rig, "mic-ready"));
    EXPECT_EQ(rig.log.count("Failed to start recording: "), 1u);
    EXPECT_EQ(rig.log.count("TranscribeAction::start completed in "), 1u);
  }
}

// A start that finds a recording under way fails like any other, but its cleanup must not reach
// what the running dictation owns: its live session and its tray icon.
TEST(TranscribeStart, AlreadyRecordingLeavesTheOtherRecordingsWorkerAndTrayAlone) {
  DictationRig rig;
  auto loading = rig.transcription->begin_loading();
  rig.start_recording("transcribe_with_post_process");
  // The recording was started on the recorder directly, without the action, so the tray has to be
  // set by hand to look like a running dictation.
  change_tray_icon(rig.handle(), TrayActivity::Recording);
  rig.transcript("the other one");

  TranscribeAction(false, rig.services).start(rig.handle(), "transcribe", "ctrl+space");

  EXPECT_TRUE(rig.recorder->is_recording());
  EXPECT_EQ(rig.tray_activity(), TrayActivity::Recording);
  // The rig's model doesn't stream and long-form chunking is off, so this start asks for no worker
  // of its own. The slot found here is the one the other recording's session opened.
  EXPECT_NE(take_stream_worker_slot(rig.transcription->live_tap()), std::nullopt);
  ASSERT_EQ(rig.notices().size(), 1u);
  EXPECT_EQ(rig.notices().front().code, NoticeCode::RecordingFailed);
  EXPECT_EQ(rig.notices().front().detail, "Already recording");
}

TEST(TranscribeStart, RecordsAndTheFirstSamplesBringReadinessTheCueAndTheMute) {
  DictationRig rig([](AppSettings& s) {
    s.audio_feedback = true;
    s.mute_while_recording = true;
  });
  auto loading = rig.transcription->begin_loading();
  // The gate holds the start cue in mid-play. That gives the test a moment when the cue has begun
  // but not ended, in which the mute must not have happened yet.
  rig.sound_gate = std::make_shared<Gate>();
  TranscribeAction action(false, rig.services);
  action.start(rig.handle(), "transcribe", "ctrl+space");

  EXPECT_TRUE(rig.recorder->is_recording());
  EXPECT_EQ(rig.tray_activity(), TrayActivity::Recording);
  EXPECT_TRUE(dictation_overlay_shown(rig.handle()));
  EXPECT_FALSE(live_overlay_active(rig.handle()));  // "recording", the small card
  EXPECT_TRUE(cancel_shortcut_armed().load());
  ASSERT_EQ(rig.shortcut_tasks.size(), 1u);
  // The task recorded the flag as it ran, so the cancel shortcut must be armed before the task is
  // spawned, not merely by the time start() returns.
  EXPECT_TRUE(rig.shortcut_tasks.front().armed);
  // The preload is expected although the rig switches vad_enabled off.
  EXPECT_TRUE(has_thread(rig, "vad-preload"));
  EXPECT_TRUE(has_thread(rig, "mic-ready"));
  EXPECT_EQ(rig.log.count("Recording request accepted in "), 1u);

  // The start cue plays only after the first samples and the mute only after the cue.
  EXPECT_TRUE(rig.sound_names().empty());
  rig.deliver(std::vector<float>(1600, 0.25f));
  // The scripted player notes the sound's name before it enters the gate, so once the gate is
  // entered the name is there to read.
  ASSERT_TRUE(eventually([&] { return rig.sound_gate->entered(); }));
  EXPECT_THAT(rig.sound_names(), ElementsAre("marimba_start.wav"));
  EXPECT_THAT(rig.mute->sets, IsEmpty());
  rig.sound_gate->open();
  ASSERT_TRUE(eventually([&] { return rig.log.count("Mute applied") == 1; }));
  EXPECT_THAT(rig.mute->sets, ElementsAre(true));
  // The ready event is handed to the main thread, which this test plays itself; it has to run
  // before the event can be counted.
  rig.control().run_main_thread();
  EXPECT_EQ(rig.events("recording-ready").size(), 1u);
}

// Puts a stop into the narrowest gap: the waiter has decided to mute, but hasn't done so yet. The
// recording generation it carries must be what stops the late mute.
TEST(TranscribeStart, AStopBetweenTheWaitersLastCheckAndItsMuteLeavesTheOutputOn) {
  DictationRig rig([](AppSettings& s) { s.mute_while_recording = true; });
  auto loading = rig.transcription->begin_loading();
  std::atomic<bool> muted_late{false};
  // Replaces the waiter's mute step, and so must be set before the action is made from these
  // services. The session advances first, so the generation passed on is already out of date when
  // the real mute is asked for.
  rig.services.apply_mute = [&](audio::AudioRecordingManager& recorder, std::uint64_t generation) {
    // What the stop does first: a new generation, then the restore.
    recorder.advance_recording_session();
    recorder.remove_mute();
    recorder.apply_mute_while_recording(generation);
    muted_late.store(true);
  };
  TranscribeAction(false, rig.services).start(rig.handle(), "transcribe", "ctrl+space");
  rig.deliver(std::vector<float>(1600, 0.25f));
  ASSERT_TRUE(eventually([&] { return muted_late.load(); }));
  // The list would also show a restore as false. Empty means that the late mute did nothing, and
  // that removing a mute which was never applied made no call either.
  EXPECT_THAT(rig.mute->sets, IsEmpty());
}

// Card and worker follow different rules. The large card needs both the live style and a streaming
// model; the worker needs a streaming model or long-form chunking, whatever the style. So the
// minimal style with a streaming model runs a worker behind the small card.
TEST(TranscribeStart, TheOverlayTheLiveWorkerAndTheDetectorFollowTheModelAndTheSettings) {
  const struct {
    std::string_view name;
    bool streaming_model;
    bool long_form;
    OverlayStyle style;
    bool vad;
    bool large_card;   // "streaming" rather than "recording"
    bool live_worker;  // start_stream was called
  } cases[] = {
      {"live style, a batch model", false, false, OverlayStyle::Live, true, false, false},
      {"live style, a streaming model", true, false, OverlayStyle::Live, true, true, true},
      {"long-form chunking", false, true, OverlayStyle::Minimal, false, false, true},
      {"minimal style, a streaming model", true, false, OverlayStyle::Minimal, true, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictationRig rig(
        [&](AppSettings& s) {
          s.overlay_style = c.style;
          s.long_form_chunking = c.long_form;
          s.vad_enabled = c.vad;
        },
        c.streaming_model);
    auto loading = rig.transcription->begin_loading();
    // The worker is seen by this number going up, so it is read before the start and compared with
    // the value after it.
    const std::uint64_t sessions = rig.transcription->next_live_session().load();
    TranscribeAction(false, rig.services).start(rig.handle(), "transcribe", "ctrl+space");
    EXPECT_TRUE(rig.recorder->is_recording());
    EXPECT_TRUE(dictation_overlay_shown(rig.handle()));
    EXPECT_EQ(live_overlay_active(rig.handle()), c.large_card);
    EXPECT_EQ(rig.transcription->next_live_session().load() > sessions, c.live_worker);
    // Declared after the rig, the lock is released before the rig is torn down. Held any longer,
    // it would still own a mutex that the teardown may need or destroy.
    std::lock_guard<std::mutex> lock(rig.vads.log->mutex);
    EXPECT_EQ(rig.vads.log->hangovers.size(), c.vad ? 1u : 0u);  // the detector gates or not
  }
}

// Each waits for the task's paste; the overlay shows on the main thread.
struct StopCase {
  std::string_view name;
  OverlayStyle style;
  bool live_preview;  // a live streaming session runs at the stop
  bool post_process;  // the binding asks for it
  bool feedback;
  std::vector<std::string> phases;  // "stream-phase-event" kinds after the stop
  // These are raw JSON payloads, hence the quotes inside the strings; the phases above are
  // compared after parsing. Each case fills just one of the two lists, since the overlay learns of
  // a step either by a phase event or by being shown again.
  std::vector<std::string> shows;   // "show-overlay" states after the stop
};

TEST(TranscribeStop, TellsTheOverlayOnceAndHandsTheDictationToItsTask) {
  const StopCase cases[] = {
      {"live card with a live session",
       OverlayStyle::Live,
       true,
       true,
       true,
       {"transcribing", "polishing"},
       {}},
      {"live style without a live session",
       OverlayStyle::Live,
       false,
       true,
       false,
       {},
       {"\"transcribing\"", "\"processing\""}},
      {"minimal", OverlayStyle::Minimal, false, false, false, {}, {"\"transcribing\""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DictationRig rig(
        [&](AppSettings& s) {
          s.overlay_style = c.style;
          s.audio_feedback = c.feedback;
          s.mute_while_recording = true;
        },
        false, true);
    auto loading = rig.transcription->begin_loading();
    // Set in every case, but the scripted step uses it only when post-processing was requested.
    // The minimal case must therefore paste the plain transcript in spite of it.
    rig.processed_text = "Hello, world.";
    TranscribeAction action(c.post_process, rig.services);
    action.start(rig.handle(), "transcribe", "ctrl+space");
    // This start opens no live worker, as the model doesn't stream and chunking is off. The
    // scripted session opened after it is therefore the one that answers the stop.
    rig.transcript("hello world");
    // Whether a live preview runs is set by hand, since the model used here would not turn it on.
    rig.transcription->live_streaming().store(c.live_preview);
    rig.deliver(std::vector<float>(8000, 0.25f));
    // The mute comes after the start cue, so waiting for it settles both: the sound count taken
    // below includes the start cue, and the mute's list holds exactly one true before the stop.
    ASSERT_TRUE(eventually([&] { return rig.log.count("Mute applied") == 1; }));
    rig.control().run_main_thread();
    // The start's own overlay events have just been sent by the main thread. The mark is taken
    // after them, so that only what the stop and its task emit is compared.
    const std::size_t mark = rig.control().emitted().size();
    const std::uint64_t generation = rig.recorder->recording_session();
    const std::uint64_t sounds = rig.sound_names().size();

    action.stop(rig.handle(), "transcribe", "ctrl+space");
    // The shortcut task ran after the generation moved and before the tray did.
    ASSERT_EQ(rig.shortcut_tasks.size(), 2u);
    // The first entry came from the start, the last from the stop. By then the shortcut must be
    // disarmed already, while the tray still shows the recording.
    EXPECT_FALSE(rig.shortcut_tasks.back().armed);
    EXPECT_EQ(rig.shortcut_tasks.back().tray, TrayActivity::Recording);
    EXPECT_EQ(rig.shortcut_tasks.back().recording_session, generation + 1);
    EXPECT_FALSE(cancel_shortcut_armed().load());
    EXPECT_EQ(rig.tray_activity(), TrayActivity::Transcribing);
    // Read without waiting, so the restore has to happen inside stop() itself and not later on the
    // task's thread.
    EXPECT_THAT(rig.mute->sets, ElementsAre(true, false));
    EXPECT_EQ(has_thread(rig, "stop-cue"), c.feedback);
    // The task needs the runtime to run its jobs, and this thread plays the runtime, so each poll
    // drives it. The stop cue plays on a thread of its own, so paste and cue can come in either
    // order and both are awaited.
    ASSERT_TRUE(eventually([&] {
      rig.control().run_runtime();
      return rig.pastes().size() == 1 &&
             rig.sound_names().size() == sounds + (c.feedback ? 1u : 0u);
    }));
    if (c.feedback) {
      EXPECT_EQ(rig.sound_names().back(), "marimba_stop.wav");
      // The player copied the mute's calls as the cue began. Both are there, so the output was on
      // again before the stop cue; otherwise the user would not hear it.
      EXPECT_EQ(rig.mute_at_sound.back(), std::vector<bool>({true, false}));  // after the restore
    }
    EXPECT_EQ(rig.pastes().front().text, c.post_process ? "Hello, world." : "hello world");
    // The paste carries the cancel generation of its dictation. It still equals the recorder's, as
    // nothing cancelled in between.
    EXPECT_EQ(rig.pastes().front().captured_generation, rig.recorder->cancel_generation());
    // Showing the overlay is queued for the main thread, so the queue must run before the events
    // are collected.
    rig.control().run_main_thread();

    std::vector<std::string> phases;
    std::vector<std::string> shows;
    const auto emitted = rig.control().emitted();
    for (std::size_t i = mark; i < emitted.size(); ++i) {
      if (emitted[i].event == "stream-phase-event") {
        const auto payload = nlohmann::json::parse(emitted[i].payload);
        EXPECT_EQ(payload["phase"], "working");
        phases.push_back(payload["kind"]);
      }
      if (emitted[i].event == "show-overlay") shows.push_back(emitted[i].payload);
    }
    // Whole lists are compared, so a state sent twice fails as well as a missing one or a wrong
    // order.
    EXPECT_EQ(phases, c.phases);
    EXPECT_EQ(shows, c.shows);
    EXPECT_TRUE(rig.pipeline_freed());
  }
}

// A very short press: the stop arrives while the readiness waiter still waits for its first
// samples. The waiter must give up without cue or mute, and the task still completes, with the
// outcome "empty".
TEST(TranscribeStop, AReleaseBeforeAnySampleBringsNoCueNoMuteAndAnEmptyDictation) {
  DictationRig rig([](AppSettings& s) {
    s.audio_feedback = true;
    s.mute_while_recording = true;
  });
  auto loading = rig.transcription->begin_loading();
  TranscribeAction action(false, rig.services);
  action.start(rig.handle(), "transcribe", "ctrl+space");
  action.stop(rig.handle(), "transcribe", "ctrl+space");
  // The task and the waiter end on separate threads. Waiting for both signs matters for the checks
  // that follow: "no mute" would prove little while the waiter could still apply one.
  ASSERT_TRUE(eventually([&] {
    rig.control().run_runtime();
    return rig.events("transcription-complete-event").size() == 1 &&
           rig.log.count("Microphone readiness wait ended without receiving samples") == 1;
  }));
  EXPECT_EQ(rig.events("transcription-complete-event").front()["outcome"], "empty");
  EXPECT_THAT(rig.mute->sets, IsEmpty());
  // The stop cue has its own thread and isn't covered by the wait above. A single sound, the
  // stop's, shows that the start cue was never played.
  ASSERT_TRUE(eventually([&] { return rig.sound_names().size() == 1; }));  // the stop cue only
  EXPECT_THAT(rig.sound_names(), ElementsAre("marimba_stop.wav"));
  EXPECT_EQ(rig.events("recording-ready").size(), 0u);
}

}  // namespace
}  // namespace noru::dictation_test
