// Run parameters, transcripts, stream texts and the end of a stream, through the scripted engine.

#include "kelvano_binding/run.h"

#include <cmath>

#include <gtest/gtest.h>

#include "gguf_writer/gguf_writer.h"
#include "scripted.h"

namespace kelvano_binding {
namespace {

using testing::json;
using testing::ScriptedEngine;

class BindingRun : public ::testing::Test {
 protected:
  // An ASR model with one session, under `scenario`.
  void open(json scenario) {
    // The scenario comes first because the back ends then register the devices it scripts. They
    // are started directly on the engine, without going through init_backends_once().
    engine_.script(std::move(scenario));
    engine_.start_backends();
    const auto path = engine_.dir() / "m.gguf";
    ASSERT_TRUE(noru::gguf::write_gguf(
                    path, noru::gguf::speech_model("M", "whisper", {"en", "de"}, true, true))
                    .has_value());
    auto model = Model::load(path, {});
    ASSERT_TRUE(model.has_value());
    // The init call fills in struct_size; the engine refuses a block whose size it does not know.
    kelvano_session_params p;
    kelvano_session_params_init(&p);
    kelvano_session* raw = nullptr;
    ASSERT_EQ(kelvano_session_init(model->native(), &p, &raw), KELVANO_OK);
    // The local `model` ends with this function; tests that need the model later take it from
    // session_->model().
    session_.emplace(*model, raw);
  }

  kelvano_session* session() const { return session_->native(); }

  // The parameters the engine saw in the last run.
  json run_with(const RunParams& params) {
    (void)kelvano_run(session(), nullptr, 0, params.get());
    // The record grows with every call since script(), so the last entry belongs to the run just
    // made, even when a test ran the engine before. The run's status is ignored because just the
    // parameters matter here.
    return engine_.calls("kelvano_run").back()["params"];
  }

  ScriptedEngine engine_;
  // Declared after engine_ and so destroyed before it: the scenario is still in force while the
  // session goes away. It is optional because open() fills it.
  std::optional<EngineSession> session_;
};

TEST_F(BindingRun, AbsentOptionsLeaveTheEnginesDefaults) {
  open(json::object());
  kelvano_run_params defaults;
  kelvano_run_params_init(&defaults);
  (void)kelvano_run(session(), nullptr, 0, &defaults);
  // The baseline is what the engine recorded for a block straight from its init function.
  // Comparing two records instead of two structs keeps padding and pointer values out of the
  // comparison.
  const auto engine_defaults = engine_.calls("kelvano_run").back()["params"];
  const auto params = RunParams::from_options({});
  ASSERT_TRUE(params.has_value());
  EXPECT_EQ(run_with(*params), engine_defaults);
}

TEST_F(BindingRun, EveryOptionReachesTheEngineAndWhisperOnlyWhereGiven) {
  open(json::object());
  RunOptions options;
  options.task = Task::Translate;
  options.timestamps = TimestampKind::Segment;
  options.pnc = Tristate::On;
  options.itn = Tristate::Off;
  options.diarize = Tristate::On;
  options.language = "de";
  options.target_language = "en";
  options.keep_special_tags = true;
  options.spec_k_drafts = 3;
  // Three whisper fields are given and the rest stay absent. The seed is the largest uint32_t,
  // which would turn negative if it passed through a signed 32-bit value.
  options.family = RunFamilyOptions{
      WhisperRunOptions{.initial_prompt = "Noru", .temperature = 0.5f, .seed = 4294967295u}};
  options.vocabulary = {"Noru", "kelvin"};
  options.prompt = "p";
  // Empty but present: it has to arrive as "" and not as the NULL that stands for an absent text.
  options.prefix = "";
  auto params = RunParams::from_options(options);
  ASSERT_TRUE(params.has_value());
  // Moved, the record's pointers still reach the texts (short ones live inside a string).
  RunParams moved = std::move(*params);
  const auto seen = run_with(moved);
  EXPECT_EQ(seen["task"], 1);
  EXPECT_EQ(seen["timestamps"], 2);
  // The switches are numbered 0 for default, 1 for off and 2 for on, so an explicit Off (itn, 1)
  // stays distinct from an option that was not given.
  EXPECT_EQ(seen["pnc"], 2);
  EXPECT_EQ(seen["itn"], 1);
  EXPECT_EQ(seen["diarize"], 2);
  EXPECT_EQ(seen["keep_special_tags"], 1);
  EXPECT_EQ(seen["spec_k_drafts"], 3);
  EXPECT_EQ(seen["language"], "de");
  EXPECT_EQ(seen["target_language"], "en");
  EXPECT_EQ(seen["vocabulary"], json({"Noru", "kelvin"}));
  EXPECT_EQ(seen["n_vocabulary"], 2);
  EXPECT_EQ(seen["prompt"], "p");
  EXPECT_EQ(seen["prefix"], "");
  const auto& ext = seen["ext"];
  EXPECT_EQ(ext["type"], "whisper");
  EXPECT_EQ(ext["initial_prompt"], "Noru");
  EXPECT_EQ(ext["temperature"], 0.5);
  EXPECT_EQ(ext["seed"], 4294967295u);
  // Not given: the engine's own defaults from its init call.
  EXPECT_EQ(ext["condition_on_prev_tokens"], 1);
  // 0.2 has no exact binary form, so the recorded number is narrowed to float before comparing.
  // The 0.5 above is exact and can be compared directly.
  EXPECT_FLOAT_EQ(ext["temperature_inc"].get<float>(), 0.2f);
  EXPECT_EQ(ext["max_prev_context_tokens"], -1);
}

TEST_F(BindingRun, ATextWithANulIsRefusedBeforeAnyRun) {
  open(json::object());
  // The strings are built with an explicit length, since a plain literal would end at the NUL. The
  // position counts bytes within the offending text itself: in the vocabulary, "ok" comes first,
  // yet "ab\0" gives 2.
  const struct {
    std::string_view name;
    RunOptions options;
    std::size_t position;
  } cases[] = {
      {"vocabulary", RunOptions{.vocabulary = {"ok", std::string("ab\0", 3)}}, 2},
      {"language", RunOptions{.language = std::string("\0", 1)}, 0},
      {"initial prompt",
       RunOptions{.family =
                      RunFamilyOptions{WhisperRunOptions{.initial_prompt = std::string("x\0", 2)}}},
       1},
      {"prefix", RunOptions{.prefix = std::string("pre\0", 4)}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = RunParams::from_options(c.options);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), EngineErrorKind::Nul);
    EXPECT_EQ(got.error().nul_position(), c.position);
  }
  // The refusal comes from building the parameters, so the engine has seen no run at all.
  EXPECT_TRUE(engine_.calls("kelvano_run").empty());
}

TEST_F(BindingRun, ReadsAScriptedTranscript) {
  // Two results, taken by the two runs below in order. Bytes that are not valid UTF-8 are written
  // as hex, and NaN and infinity as strings, because JSON can hold neither.
  open({{"runs",
         {{{"result",
            {{"text", "hallo welt"},
             {"raw_text", {{"hex", "68ff"}}},
             {"language", ""},
             {"timestamp_kind", 9},
             {"segments",
              {{{"t0_ms", 10},
                {"t1_ms", 900},
                {"n_words", 2},
                {"text", nullptr},
                {"speaker_id", 1}}}},
             {"speaker_segments",
              {{{"t0_ms", 10}, {"t1_ms", 900}, {"speaker_id", 1}, {"p", "nan"}}}},
             {"words",
              {{{"t0_ms", 10}, {"t1_ms", 400}, {"text", "hallo"}},
               {{"seg_index", 0}, {"text", "welt"}}}},
             {"tokens", {{{"id", 7}, {"p", 0.5}, {"word_index", 1}, {"text", {{"hex", "c3"}}}}}},
             {"timings", {{"load_ms", 1.5}, {"decode_ms", "inf"}}}}}},
          {{"result",
            {{"text", nullptr},
             {"raw_text", nullptr},
             {"language", "de"},
             {"timestamp_kind", 3}}}}}}});
  // The temporary RunParams lives until the end of the full expression, so the pointer from get()
  // is good for the whole call.
  ASSERT_EQ(kelvano_run(session(), nullptr, 0, RunParams::from_options({})->get()), KELVANO_OK);
  const auto t = read_transcript(session());
  EXPECT_EQ(t.text, "hallo welt");
  // 0x68 is "h"; 0xFF cannot occur in UTF-8 and becomes U+FFFD, the bytes EF BF BD.
  EXPECT_EQ(t.raw_text, "h\xEF\xBF\xBD");
  EXPECT_EQ(t.language, std::nullopt);
  // The scripted kind 9 is outside kelvano_timestamp_kind and reads as None.
  EXPECT_EQ(t.timestamp_kind, TimestampKind::None);
  ASSERT_EQ(t.segments.size(), 1u);
  // In field order: times 10 to 900, first word 0, two words, first token 0, no tokens, text,
  // speaker 1. The NULL text reads as empty.
  EXPECT_EQ(t.segments[0], (Segment{10, 900, 0, 2, 0, 0, "", 1}));
  ASSERT_EQ(t.speaker_segments.size(), 1u);
  // NaN is unequal even to itself, so this entry cannot be checked by comparing whole structs.
  EXPECT_TRUE(std::isnan(t.speaker_segments[0].p));
  ASSERT_EQ(t.words.size(), 2u);
  EXPECT_EQ(t.words[1].text, "welt");
  ASSERT_EQ(t.tokens.size(), 1u);
  // 0xC3 opens a two-byte sequence that has no second byte, so it too becomes a single U+FFFD.
  EXPECT_EQ(t.tokens[0], (Token{7, 0.5f, 0, 0, 0, 1, "\xEF\xBF\xBD"}));
  EXPECT_EQ(t.timings.load_ms, 1.5f);
  EXPECT_TRUE(std::isinf(t.timings.decode_ms));

  ASSERT_EQ(kelvano_run(session(), nullptr, 0, RunParams::from_options({})->get()), KELVANO_OK);
  const auto second = read_transcript(session());
  EXPECT_EQ(second.language, "de");
  EXPECT_EQ(second.timestamp_kind, TimestampKind::Word);
  // The second result scripts no segments, and nothing of the first run's list is left over.
  EXPECT_TRUE(second.segments.empty());
  // The engine gave no texts at all: they read as empty.
  ASSERT_EQ(kelvano_full_text(session()), nullptr);
  // Confirms that the engine really returns NULL, so the empty strings below come from the reader.
  ASSERT_EQ(kelvano_raw_text(session()), nullptr);
  EXPECT_EQ(second.text, "");
  EXPECT_EQ(second.raw_text, "");
}

TEST_F(BindingRun, StreamTextAndTheEndOfAStream) {
  open({{"stream",
         {{"feeds",
           {{{"text", {{"full", "a b"}, {"committed", "a"}, {"tentative", "b"}}}},
            {{"text", {{"full", nullptr}, {"committed", nullptr}, {"tentative", nullptr}}}}}}}}});
  const auto& model = session_->model();
  auto params = RunParams::from_options({});
  kelvano_stream_params sp;
  kelvano_stream_params_init(&sp);
  // Beginning the stream and setting the mark happen under one lock, so no other holder of the
  // lock can see a begun stream without its mark. A failed begin leaves the mark unset.
  ASSERT_EQ(model.with_lock([&](ModelState& s) {
    const auto status = kelvano_stream_begin(session(), params->get(), &sp);
    if (status == KELVANO_OK) s.stream_active = true;
    return status;
  }),
            KELVANO_OK);
  // The last field is owns_mark: this stream set stream_active and is the one to clear it.
  EngineStream stream{model, session(), true};

  kelvano_stream_update update;
  kelvano_stream_update_init(&update);
  ASSERT_EQ(kelvano_stream_feed(session(), nullptr, 0, &update), KELVANO_OK);
  EXPECT_EQ(read_stream_text(session()), (StreamText{"a b", "a", "b"}));
  // No texts from the engine: each reads as empty.
  ASSERT_EQ(kelvano_stream_feed(session(), nullptr, 0, &update), KELVANO_OK);
  // Asks the engine directly, to show that the second feed's texts are NULL before
  // read_stream_text turns them into empty strings.
  kelvano_stream_text raw;
  kelvano_stream_text_init(&raw);
  ASSERT_EQ(kelvano_stream_get_text(session(), &raw), KELVANO_OK);
  ASSERT_EQ(raw.full, nullptr);
  ASSERT_EQ(raw.tentative, nullptr);
  EXPECT_EQ(read_stream_text(session()), StreamText{});

  // Ending the stream gives up ownership, clears the model's mark and resets the engine's stream,
  // as the next checks show one by one.
  end_stream(stream);
  EXPECT_FALSE(stream.owns_mark);
  EXPECT_FALSE(model.with_lock([](ModelState& s) { return s.stream_active; }));
  EXPECT_EQ(engine_.calls("kelvano_stream_reset").size(), 1u);
  EXPECT_EQ(read_stream_text(session()), StreamText{});

  // A stream that no longer owns the mark leaves another holder's mark alone.
  model.with_lock([](ModelState& s) { s.stream_active = true; });
  // owns_mark is now false, so the mark set above stays. The engine is still reset a second time,
  // which the C API defines as a no-op without a stream.
  end_stream(stream);
  EXPECT_TRUE(model.with_lock([](ModelState& s) { return s.stream_active; }));
  EXPECT_EQ(engine_.calls("kelvano_stream_reset").size(), 2u);
}

}  // namespace
}  // namespace kelvano_binding
