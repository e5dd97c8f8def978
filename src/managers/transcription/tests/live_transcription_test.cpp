/*
 * Drives live sessions through a real manager whose engine worker follows a scripted scenario.
 * Audio blocks enter through the live tap, a session worker passes them to an engine stream or
 * cuts them into long-form chunks, and a Finish message asks for the answer. That answer is the
 * decoded text, a request to fall back to batch, or an abort. The work runs on another thread, so
 * tests wait with eventually() for log lines, snapshots or the session's end before they go on. A
 * session must have ended before the next can start.
 */
#include "managers/transcription/live_transcription.h"

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelvano_scenario.h"
#include "managers/transcription/tests/manager_fixture.h"

namespace noru {
namespace {

using test_support::eventually;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using transcription_tests::Json;
using transcription_tests::kModel;
using transcription_tests::speech;

// A feed of the scripted stream that changes the texts to `committed` + `tentative`.
Json text_feed(std::string committed, std::string tentative) {
  // Both change flags are set, so such a feed produces a snapshot even when one of the texts is
  // empty.
  return {{"update", {{"committed_changed", true}, {"tentative_changed", true}}},
          {"text",
           {{"full", committed + tentative}, {"committed", committed}, {"tentative", tentative}}}};
}

// Fixture shared by both live modes. Tests that call streaming_model() get an engine stream; those
// that keep the fixture's own model get long-form chunks.
class Live : public transcription_tests::Manager {
 protected:
  // Call it before loaded(), since the load reads the model file written here.
  void streaming_model(std::vector<std::string> languages = {"en"}) {
    write_model(gguf::speech_model("Tone", "canary", std::move(languages), true));
  }
  // A manager with the model loaded; its worker runs `scenario`, recording its calls.
  std::shared_ptr<TranscriptionManager> loaded(Json scenario = Json::object()) {
    // The worker writes its calls to this file and engine_calls() reads the same one, so the two
    // paths must stay equal.
    scenario["record"] = (app.dir / "calls.jsonl").string();
    script(scenario);
    auto manager = make();
    EXPECT_TRUE(manager->load_model(kModel, std::nullopt));
    return manager;
  }
  std::vector<Json> engine_calls(const std::string& name) const {
    return kelvano_scenario::recorded_calls(app.dir / "calls.jsonl", name);
  }

  // Blocks of 1600 samples are 0.1 s at 16 kHz. The last block may be shorter, and std::min keeps
  // subspan within the audio.
  static void feed(TranscriptionManager& manager, std::span<const float> samples,
                   std::size_t block = 1600) {
    for (std::size_t at = 0; at < samples.size(); at += block)
      live_audio_tap(manager.live_tap(), samples.subspan(at, std::min(block, samples.size() - at)));
  }
  // What the dictation does at the stop: takes the door, sends Finish and waits for the reply.
  static LiveReply finish(TranscriptionManager& manager, std::uint64_t total_samples) {
    // Taking the door empties the tap, so later audio has nowhere to go and a second finish()
    // would get NoResult at once.
    auto door = take_stream_worker_slot(manager.live_tap());
    if (!door) return LiveReply{LiveReply::NoResult{}};
    auto [reply, answer] = make_channel<LiveReply>();
    EXPECT_TRUE(
        door->sender.send(LiveMessage{LiveMessage::Finish{total_samples, std::move(reply)}}));
    // Gives up the sending end before the wait, so the session's channel can close once Finish has
    // been read.
    door.reset();
    auto got = answer.recv();
    // If the worker drops its end of the reply channel unanswered, recv() returns without a value,
    // which counts as NoResult.
    return got.status == RecvStatus::Ready ? std::move(*got.value)
                                           : LiveReply{LiveReply::NoResult{}};
  }
  // Both parts are needed. A cancel lowers the streaming flag at once while the worker is still
  // winding down, and only the session number going back to 0 shows that it has finished.
  static bool is_ended(TranscriptionManager& manager) {
    return manager.live_session().load() == 0 && !manager.live_streaming().load();
  }
  // Looks at the whole log of the test, so it stays true after the first stream. Tests that start
  // several streams compare counts instead.
  bool streaming_started() const { return logged("Live streaming transcription started") > 0; }

  // Collects the payloads from the start of the test, in the order they were emitted.
  std::vector<std::string> snapshots() const {
    std::vector<std::string> out;
    for (const auto& e : app.emitted_since(0))
      if (e.event == "stream-text-event") out.push_back(e.payload);
    return out;
  }
};

TEST_F(Live, TheStreamSendsEverySnapshotAndEndsWithItsText) {
  streaming_model();
  // An update with a revision but no change flags; it must count as a fed block without producing
  // a snapshot.
  const Json no_text = {{"update", {{"revision", 3}}}};
  auto manager =
      loaded({{"stream",
               {{"feeds", Json::array({text_feed("", "hel"), text_feed("hello", " wor"), no_text,
                                       text_feed("hello world", "")})},
                {"finalize",
                 {{"update",
                   {{"revision", 9},
                    {"input_received_ms", 2500},
                    {"audio_committed_ms", 2000},
                    {"buffered_ms", 500}}},
                  {"text", {{"full", "hello world"}, {"committed", "hello world"}}}}}}}});
  manager->start_stream();
  // The stream starts on the worker, so returning from start_stream() does not mean that it is
  // open yet.
  ASSERT_TRUE(eventually([&] { return streaming_started(); }));
  EXPECT_TRUE(manager->live_streaming().load());

  const std::vector<float> block(1600, 0.0f);
  // Waits until the block's snapshot has arrived. Without that the clock could move before the
  // worker handled the block, and the performance line would come at an unpredictable block.
  auto feed_one = [&](std::size_t snapshots_then) {
    live_audio_tap(manager->live_tap(), block);
    ASSERT_TRUE(eventually([&] { return snapshots().size() == snapshots_then; }));
  };
  feed_one(1);
  clock.advance(std::chrono::milliseconds(4900));  // 4 whole seconds: no performance line
  feed_one(2);
  // Brings the total to 5.0 s, so the third block triggers the performance line that 4.9 s did
  // not.
  clock.advance(std::chrono::milliseconds(100));
  live_audio_tap(manager->live_tap(), block);  // no text: counted, not sent
  ASSERT_TRUE(eventually([&] { return logged("Live preview perf: ") == 1; }));
  feed_one(3);  // the window restarted at the line

  EXPECT_THAT(snapshots(), ElementsAre(R"({"committed":"","tentative":"hel"})",
                                       R"({"committed":"hello","tentative":" wor"})",
                                       R"({"committed":"hello world","tentative":""})"));
  const LiveReply reply = finish(*manager, 4 * block.size());
  const auto* decoded = std::get_if<LiveReply::Decoded>(&reply.value);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->output.text, "hello world");
  EXPECT_EQ(decoded->output.plan.run_language, "en");
  ASSERT_TRUE(eventually([&] { return is_ended(*manager); }));

  // The window holds the first three blocks: 3 x 1600 samples at 16 kHz are 0.30 s. The fourth
  // block falls into the next window.
  EXPECT_EQ(logged("DEBUG noru_app_lib::managers::transcription Live preview perf: 0.30s streamed "
                   "audio, "),
            1u);
  EXPECT_EQ(logged("INFO noru_app_lib::managers::transcription Live preview finalized in "), 1u);
  // Four blocks went in but the one without text sent nothing, hence 3 updates. "hello world" has
  // 11 characters, and the scripted 2500 ms and 2000 ms are shown as seconds.
  EXPECT_EQ(logged("input_received=2.50s, committed_audio=2.00s, buffered=500ms, revision=9, 4 "
                   "frames fed, 3 updates emitted, 11 chars"),
            1u);
  EXPECT_EQ(logged("hello"), 0u);  // texts are never logged
}

// The same scripted text is sent in both rounds. Characters shared by the two languages must not
// be rewritten for Japanese, even with the Traditional setting on.
TEST_F(Live, SnapshotsTakeTheChineseScriptUnlessTheLanguageIsJapanese) {
  streaming_model({"zh", "ja"});
  auto manager = loaded({{"stream", {{"feeds", Json::array({text_feed("汉", "语")})}}}});
  const struct {
    std::string language;
    std::string snapshot;
  } cases[] = {
      {"zh", R"({"committed":"漢","tentative":"語"})"},
      {"ja", R"({"committed":"汉","tentative":"语"})"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.language);
    // Changed before start_stream(), so the new session runs with this language.
    update_settings(*app.handle, [&](AppSettings& s) {
      s.selected_language = c.language;
      s.chinese_script = ChineseScript::TraditionalTw;
    });
    // Snapshots and log lines pile up over the rounds, so each round waits for growth from its own
    // starting count.
    const std::size_t before = snapshots().size();
    const std::size_t started = logged("Live streaming transcription started");
    manager->start_stream();
    ASSERT_TRUE(
        eventually([&] { return logged("Live streaming transcription started") > started; }));
    live_audio_tap(manager->live_tap(), std::vector<float>(1600, 0.0f));
    ASSERT_TRUE(eventually([&] { return snapshots().size() == before + 1; }));
    EXPECT_EQ(snapshots().back(), c.snapshot);
    // Ends the session without a Finish. The wait after it matters, because a start while the old
    // worker is active would be refused.
    signal_stream_worker(manager->live_tap(), manager->live_streaming());
    ASSERT_TRUE(eventually([&] { return is_ended(*manager); }));
  }
}

TEST_F(Live, TheFinalAnswerDecidesBetweenTheLiveTextBatchAndFailure) {
  streaming_model();
  const struct {
    std::string name;
    Json finalize;
    bool cancel_first;
    // Going by the cases, 0 leaves the recording to batch, 1 reports the cancellation and 2
    // carries the text.
    std::size_t reply;  // the LiveReply alternative
    std::string line;
  } cases[] = {
      {"white space only",
       {{"text", {{"full", " \n "}}}},
       false,
       0,
       "Live transcription produced no text; retrying in batch"},
      {"the engine fails",
       {{"status", 8}},
       false,
       0,
       "ERROR noru_app_lib::managers::transcription::live Live transcription could not be "
       "finalized; falling back to batch transcription"},
      {"cancelled after Finish",
       {{"text", {{"full", "hi"}}}},
       true,
       1,
       "Live transcription finalize stopped: transcription was cancelled"},
      {"text", {{"text", {{"full", "hi"}}}}, false, 2, ", 2 chars"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = loaded({{"stream", {{"finalize", c.finalize}}}});
    manager->start_stream();
    // The stream must be running before the cancel, so that the cancel hits this session and not
    // one that has yet to begin.
    ASSERT_TRUE(eventually([&] { return manager->live_streaming().load(); }));
    live_audio_tap(manager->live_tap(), std::vector<float>(1600, 0.0f));
    // The tap is empty by then: a cancel only moves the generation on.
    if (c.cancel_first) manager->engine().cancel_in_flight();
    // Earlier cases share the log, so the line has to appear exactly once more than before.
    const std::size_t before = logged(c.line);
    const LiveReply reply = finish(*manager, 1600);
    EXPECT_EQ(reply.value.index(), c.reply);
    if (const auto* abort = std::get_if<LiveReply::Abort>(&reply.value)) {
      EXPECT_EQ(abort->error.kind, ErrorKind::Cancelled);
      EXPECT_EQ(abort->error.message, "transcription was cancelled");
    }
    EXPECT_EQ(logged(c.line), before + 1);
    ASSERT_TRUE(eventually([&] { return is_ended(*manager); }));
    EXPECT_EQ(manager->get_current_model(), "tone");  // the engine still holds it
  }
}

// Whether the engine answers with an error or its process dies, the session must end by itself and
// log the reason once.
TEST_F(Live, AStreamTheEngineRefusesLeavesTheDictationToBatch) {
  streaming_model();
  const struct {
    std::string name;
    Json scenario;
    std::string reason;
  } cases[] = {
      {"refused", {{"stream", {{"begin_status", 8}}}}, "Failed to begin stream: "},
      {"the worker dies",
       {{"actions", Json::array({{{"call", "kelvano_stream_begin"}, {"crash", {{"exit", 3}}}}})}},
       "Failed to begin stream: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto manager = loaded(c.scenario);
    const std::size_t before = logged(c.reason);
    manager->start_stream();
    ASSERT_TRUE(eventually([&] { return is_ended(*manager); }));
    EXPECT_EQ(logged(c.reason), before + 1);
    // A session that never got going must also shut the tap. Otherwise the recorder would keep
    // sending, and the dictation would wait for an answer from a door nobody serves.
    EXPECT_FALSE(manager->live_tap().active.load());
    EXPECT_EQ(take_stream_worker_slot(manager->live_tap()), std::nullopt);
    // The model is forgotten exactly when the engine lost it.
    EXPECT_EQ(manager->get_current_model().has_value(), manager->loaded_model_info().has_value());
  }
}

TEST_F(Live, AudioQueuedDuringTheModelLoadIsFedInOneBurst) {
  streaming_model();
  auto manager = loaded();  // the stand-in engine hears the tone speech
  // Holding this load makes the session wait although the model is already loaded, so the audio
  // stays queued until load.reset().
  auto load = manager->begin_loading();
  ASSERT_TRUE(load);
  manager->start_stream();
  const std::vector<float> audio = speech("hello world");
  feed(*manager, audio);
  EXPECT_FALSE(streaming_started());
  // No feed may reach the engine while the load is held; the blocks wait in the session's channel.
  EXPECT_THAT(engine_calls("kelvano_stream_feed"), IsEmpty());
  load.reset();

  const LiveReply reply = finish(*manager, audio.size());
  const auto* decoded = std::get_if<LiveReply::Decoded>(&reply.value);
  ASSERT_NE(decoded, nullptr);
  EXPECT_EQ(decoded->output.text, "hello world");
  // Rounds up, because a short last block is a feed of its own: 1600 samples give 1 feed and 1601
  // give 2. The queued blocks are therefore fed one by one, not merged.
  EXPECT_EQ(engine_calls("kelvano_stream_feed").size(), (audio.size() + 1599) / 1600);
  EXPECT_THAT(snapshots(), Not(IsEmpty()));
}

TEST_F(Live, ACancelDropsTheStreamWithoutAnAnswer) {
  streaming_model();
  auto manager = loaded({{"stream", {{"feeds", Json::array({text_feed("", "a")})}}}});
  manager->start_stream();
  ASSERT_TRUE(eventually([&] { return manager->live_streaming().load(); }));
  live_audio_tap(manager->live_tap(), std::vector<float>(1600, 0.0f));
  // Makes sure the stream has done work before it is cancelled, so there is something to drop.
  ASSERT_TRUE(eventually([&] { return snapshots().size() == 1; }));

  // Takes the place of a Finish: the worker is told to stop and nobody waits for a reply.
  signal_stream_worker(manager->live_tap(), manager->live_streaming());
  EXPECT_FALSE(manager->live_streaming().load());  // at once
  ASSERT_TRUE(eventually([&] { return is_ended(*manager); }));
  // The worker drops its stream only when asked to, or at a finalisation.
  ASSERT_TRUE(eventually([&] { return !engine_calls("kelvano_stream_reset").empty(); }));
  // A finalisation would spend engine time on text that nobody wants any more.
  EXPECT_THAT(engine_calls("kelvano_stream_finalize"), IsEmpty());
  EXPECT_EQ(logged("Live preview finalized"), 0u);
}

// This test does not call streaming_model(), so the session cuts the audio at its pauses and
// decodes the chunks. The wait for chunk 2 comes before Finish, which proves that decoding does
// not hold off until the recording ends.
TEST_F(Live, ALongTakeIsDecodedWhileItIsRecorded) {
  // Sentences parted by pauses of two to five seconds, about 100 s in all.
  auto [audio, expected] = speech_signal::take_with_pauses(100 * 16000);
  auto manager = loaded();
  manager->start_stream();
  feed(*manager, audio, 16000);
  // Chunk 1 is counted before chunk 2 begins.
  ASSERT_TRUE(eventually([&] { return logged("Decoded long-form chunk 2 ") == 1; }));
  const LiveReply reply = finish(*manager, audio.size());
  const auto* decoded = std::get_if<LiveReply::Decoded>(&reply.value);
  ASSERT_NE(decoded, nullptr);
  // The chunk texts must join into the whole take, with nothing lost or repeated at the cuts.
  EXPECT_EQ(decoded->output.text, expected);
  EXPECT_EQ(logged("Live long-form chunking started (model 'tone')"), 1u);
  EXPECT_EQ(logged(" chunks were decoded while recording"), 1u);
  // The audio after the last cut is decoded as well, so there is at least a third chunk.
  EXPECT_GE(logged("Decoded long-form chunk 3 "), 1u);
  EXPECT_FALSE(manager->live_streaming().load());  // no engine stream in this mode
  ASSERT_TRUE(eventually([&] { return is_ended(*manager); }));
  EXPECT_THAT(snapshots(), IsEmpty());
}

TEST_F(Live, LongFormEndsInBatchOrFailureWhenItCannotAnswer) {
  const std::vector<float> audio = speech("hello world");
  auto manager = loaded();

  // A block lost between the recorder and the session.
  manager->start_stream();
  feed(*manager, audio);
  // Claims one sample more than was fed. The session compares this total with what it saw and
  // gives no result on a mismatch, since its text could lack a part of the recording.
  auto reply = finish(*manager, audio.size() + 1);
  EXPECT_TRUE(std::holds_alternative<LiveReply::NoResult>(reply.value));
  EXPECT_EQ(logged(fmt::format("Live chunks saw {} of the recording's {} samples; transcribing "
                               "it in batch",
                               audio.size(), audio.size() + 1)),
            1u);
  ASSERT_TRUE(eventually([&] { return is_ended(*manager); }));

  // A pass that fails leaves the recording to batch, a cancelled one fails the dictation.
  script({{"runs", Json::array({{{"status", 8}}})}});
  // The model is unloaded and loaded again after the script changes, so the next session runs
  // against the failing scenario.
  manager->unload_model_timed();
  ASSERT_TRUE(manager->load_model(kModel, std::nullopt));
  manager->start_stream();
  feed(*manager, audio);
  reply = finish(*manager, audio.size());
  EXPECT_TRUE(std::holds_alternative<LiveReply::NoResult>(reply.value));
  EXPECT_EQ(logged("Live chunks failed ("), 1u);
  ASSERT_TRUE(eventually([&] { return is_ended(*manager); }));

  manager->start_stream();
  // The third start in this test, after one for the lost block and one for the failed pass.
  // Cancelling sooner could come before the session has begun and leave it untouched.
  ASSERT_TRUE(eventually([&] { return logged("Live long-form chunking started") == 3; }));
  manager->engine().cancel_in_flight();
  // The audio arrives after the cancel, and the session must still answer with an abort instead of
  // transcribing it or leaving it to batch.
  feed(*manager, audio);
  reply = finish(*manager, audio.size());
  const auto* abort = std::get_if<LiveReply::Abort>(&reply.value);
  ASSERT_NE(abort, nullptr);
  EXPECT_EQ(abort->error.kind, ErrorKind::Cancelled);
  ASSERT_TRUE(eventually([&] { return is_ended(*manager); }));

  // A cancel while recording ends the session without an answer.
  manager->start_stream();
  feed(*manager, audio);
  // No Finish is sent here, so the session's end is all there is to wait for.
  signal_stream_worker(manager->live_tap(), manager->live_streaming());
  ASSERT_TRUE(eventually([&] { return is_ended(*manager); }));
}

TEST_F(Live, SessionsAreRefusedOrGiveUpBeforeTheyStart) {
  auto manager = make();  // nothing loaded

  // One session at a time.
  auto load = manager->begin_loading();
  ASSERT_TRUE(load);
  manager->start_stream();
  manager->start_stream();
  EXPECT_EQ(logged("WARN noru_app_lib::managers::transcription start_stream called while a stream "
                   "worker is already active"),
            1u);
  // A Finish queued behind a load that leaves no model is answered by the drain.
  auto door = take_stream_worker_slot(manager->live_tap());
  ASSERT_TRUE(door);
  auto [reply, answer] = make_channel<LiveReply>();
  // Sent while the load is still held, so Finish is already in the queue when the worker learns
  // that there is no model. The sample count plays no part in this answer.
  ASSERT_TRUE(door->sender.send(LiveMessage{LiveMessage::Finish{10, std::move(reply)}}));
  door.reset();
  load.reset();
  // Would not come back if the worker left the queued Finish and its reply channel unattended.
  auto got = answer.recv();
  ASSERT_EQ(got.status, RecvStatus::Ready);
  EXPECT_TRUE(std::holds_alternative<LiveReply::NoResult>(got.value->value));
  // The name between the quotes is empty because no model was ever loaded.
  EXPECT_EQ(logged("INFO noru_app_lib::managers::transcription Live preview: model '' is not "
                   "a loaded kelvano-binding model; streaming is unavailable, using batch "
                   "transcription"),
            1u);
  ASSERT_TRUE(eventually([&] { return is_ended(*manager); }));

  // A model that takes long audio by itself, or chunking switched off: batch, quietly.
  const struct {
    std::string name;
    std::string family;
    bool chunking;
  } quiet[] = {{"long-form model", "whisper", true}, {"chunking off", "canary", false}};
  for (const auto& c : quiet) {
    SCOPED_TRACE(c.name);
    // Writes the model without the streaming flag, so neither case can open an engine stream and
    // only chunking is left to decide. The unload and load that follow make the manager read the
    // new file.
    write_model(gguf::speech_model("Tone", c.family, {"en"}));
    update_settings(*app.handle, [&](AppSettings& s) { s.long_form_chunking = c.chunking; });
    manager->unload_model_timed();
    ASSERT_TRUE(manager->load_model(kModel, std::nullopt));
    // Marks where this case begins in the log, so lines from earlier sessions cannot satisfy or
    // spoil the checks.
    const std::size_t before = log.lines().size();
    manager->start_stream();
    ASSERT_TRUE(eventually([&] { return is_ended(*manager); }));
    EXPECT_EQ(take_stream_worker_slot(manager->live_tap()), std::nullopt);
    // Fetched once, since both iterators of the slice must come from the same vector.
    const auto lines = log.lines();
    std::vector<std::string> since(lines.begin() + static_cast<std::ptrdiff_t>(before),
                                   lines.end());
    // The model is still described in the log, which shows that the session looked at it and then
    // stepped back without starting either mode.
    EXPECT_THAT(since, Contains(HasSubstr("Live preview: model 'tone' arch=")));
    EXPECT_THAT(since, Not(Contains(HasSubstr("Live long-form chunking started"))));
    EXPECT_THAT(since, Not(Contains(HasSubstr("Live streaming transcription started"))));
  }
}

}  // namespace
}  // namespace noru
