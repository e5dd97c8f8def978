// Streaming sessions: words commit as they arrive, by the commit policy.

#include <gtest/gtest.h>

#include "engine_support.h"
#include "speech_signal/speech_signal.h"

namespace kelvano_test {
namespace {

// Feeds encoded speech to a streaming session in small pieces and checks when words move from
// tentative to committed text under each commit policy. A stream goes through begin, feeds,
// finalize and reset; the fixture's helpers do the first two on its session and record the update
// and both texts after each feed, and the tests then search that record. The remaining tests cover
// calls in the wrong state, a model that cannot stream and a stream that reaches its input limit.
struct Step {
  kelvano_stream_update update;
  std::string committed;
  std::string tentative;
};

class KelvanoStream : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kelvano_init_backends_default(), KELVANO_OK);
    ASSERT_EQ(
        load(write_model(dir_, "s.gguf", noru::gguf::speech_model("S", "parakeet", {"en"}, true)),
             model_),
        KELVANO_OK);
    session_ = open_session(model_.get());
  }

  // Returns the status instead of asserting it, so that the caller can stop its own test on a
  // failure. An agreement of 0 is passed for the policies that do not count agreements.
  std::int32_t begin(std::int32_t policy, std::uint32_t agreement = 0) {
    kelvano_run_params run;
    kelvano_run_params_init(&run);
    kelvano_stream_params sp;
    kelvano_stream_params_init(&sp);
    sp.commit_policy = policy;
    sp.stable_prefix_agreement_n = agreement;
    kelvano_parakeet_stream_ext ext;
    kelvano_parakeet_stream_ext_init(&ext);
    // The params point to a local, so the extension is valid only until the begin call returns.
    sp.ext = &ext.header;
    return kelvano_stream_begin(session_.get(), &run, &sp);
  }

  // Feeds the audio in 100 ms pieces and keeps every step.
  std::vector<Step> feed_all(const std::vector<float>& audio) {
    std::vector<Step> steps;
    for (std::size_t at = 0; at < audio.size(); at += 1600) {
      // The last piece may be shorter: 4000 samples go in as 1600, 1600 and 800.
      const auto n = static_cast<std::int32_t>(std::min<std::size_t>(1600, audio.size() - at));
      Step step;
      kelvano_stream_update_init(&step.update);
      // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
      // returns a value.
      EXPECT_EQ(kelvano_stream_feed(session_.get(), audio.data() + at, n, &step.update),
                KELVANO_OK);
      kelvano_stream_text t;
      kelvano_stream_text_init(&t);
      EXPECT_EQ(kelvano_stream_get_text(session_.get(), &t), KELVANO_OK);
      // Copied into strings, so that a step keeps its text whatever later feeds do to the session.
      step.committed = t.committed;
      step.tentative = t.tentative;
      steps.push_back(step);
    }
    return steps;
  }

  TempDir dir_;
  Model model_;
  Session session_;
};

TEST_F(KelvanoStream, CommitsWordByWordAndFinalizes) {
  const std::string text = "one two three. four";
  const auto audio = noru::speech_signal::encode_speech(text, "en", 16000);
  ASSERT_EQ(begin(KELVANO_COMMIT_AUTO), KELVANO_OK);
  const auto steps = feed_all(audio);

  std::vector<std::string> commits;
  std::int32_t revision = 0;
  for (const auto& s : steps) {
    EXPECT_GE(s.update.revision, revision);
    revision = s.update.revision;
    // These hold after every feed: the revision never goes back, the result changes exactly when
    // one of its two texts does, and the buffered time is what was received but not yet committed.
    EXPECT_EQ(s.update.result_changed, s.update.committed_changed || s.update.tentative_changed);
    EXPECT_EQ(s.update.buffered_ms, s.update.input_received_ms - s.update.audio_committed_ms);
    if (s.update.committed_changed) commits.push_back(s.committed);
  }
  // Committed text is cumulative, and each word arrives in a feed of its own; two words committed
  // by one feed would leave an entry out.
  EXPECT_EQ(commits,
            (std::vector<std::string>{"one", "one two", "one two three.", "one two three. four"}));
  EXPECT_EQ(steps.back().update.input_received_ms, static_cast<std::int64_t>(audio.size() / 16));

  kelvano_stream_update fin;
  kelvano_stream_update_init(&fin);
  ASSERT_EQ(kelvano_stream_finalize(session_.get(), &fin), KELVANO_OK);
  EXPECT_TRUE(fin.is_final);
  // The silence after the last word already committed it during the feeds, so finalizing has
  // nothing left to add.
  EXPECT_FALSE(fin.committed_changed);
  EXPECT_EQ(kelvano_stream_get_state(session_.get()), KELVANO_STREAM_FINALIZED);
  EXPECT_EQ(std::string(kelvano_full_text(session_.get())), text);
  EXPECT_STREQ(kelvano_detected_language(session_.get()), "en");
  // A finalized stream takes no more audio, not even one sample; the reset below returns the
  // session to idle.
  EXPECT_EQ(kelvano_stream_feed(session_.get(), audio.data(), 1, &fin), KELVANO_ERR_INVALID_STATE);
  EXPECT_EQ(kelvano_stream_reset(session_.get()), KELVANO_OK);
  EXPECT_EQ(kelvano_stream_get_state(session_.get()), KELVANO_STREAM_IDLE);
}

TEST_F(KelvanoStream, OnFinalizeKeepsEverythingTentative) {
  const auto audio = noru::speech_signal::encode_speech("alpha beta", "", 16000);
  ASSERT_EQ(begin(KELVANO_COMMIT_ON_FINALIZE), KELVANO_OK);
  const auto steps = feed_all(audio);
  for (const auto& s : steps) EXPECT_EQ(s.committed, "");
  EXPECT_EQ(steps.back().tentative, "alpha beta");

  kelvano_stream_update fin;
  kelvano_stream_update_init(&fin);
  ASSERT_EQ(kelvano_stream_finalize(session_.get(), &fin), KELVANO_OK);
  // Both flags are set because the whole text moves at once: the committed side gains it and the
  // tentative side becomes empty.
  EXPECT_TRUE(fin.committed_changed && fin.tentative_changed);
  kelvano_stream_text t;
  kelvano_stream_text_init(&t);
  ASSERT_EQ(kelvano_stream_get_text(session_.get(), &t), KELVANO_OK);
  EXPECT_STREQ(t.committed, "alpha beta");
  EXPECT_STREQ(t.tentative, "");
}

TEST_F(KelvanoStream, StablePrefixWaitsForAgreement) {
  const auto audio = noru::speech_signal::encode_speech("alpha beta", "", 16000);
  for (std::uint32_t n : {1u, 3u}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(begin(KELVANO_COMMIT_STABLE_PREFIX, n), KELVANO_OK);
    const auto steps = feed_all(audio);
    // The feed that closes "alpha" shows it tentative unless one agreement is enough.
    std::size_t closed = 0;
    while (closed < steps.size() && steps[closed].tentative.rfind("alpha", 0) != 0 &&
           steps[closed].committed.rfind("alpha", 0) != 0)
      ++closed;
    std::size_t committed = closed;
    while (committed < steps.size() && steps[committed].committed.empty()) ++committed;
    ASSERT_LT(committed, steps.size());
    EXPECT_EQ(steps[committed].committed, "alpha");
    // With n = 3 the commit comes at least two feeds after the word first appears; with n = 1 it
    // may come in the same feed. The second search starts at `closed`, so the difference cannot
    // wrap below zero.
    EXPECT_GE(committed - closed, n - 1);
    // Both rounds share one session, so the stream has to be reset before the next begin.
    EXPECT_EQ(kelvano_stream_reset(session_.get()), KELVANO_OK);
  }
}

TEST_F(KelvanoStream, FeedingWithoutAStreamIsRefused) {
  kelvano_stream_update u;
  kelvano_stream_update_init(&u);
  const float sample = 0;
  EXPECT_EQ(kelvano_stream_feed(session_.get(), &sample, 1, &u), KELVANO_ERR_INVALID_STATE);
  EXPECT_EQ(kelvano_stream_finalize(session_.get(), &u), KELVANO_ERR_INVALID_STATE);
}

TEST_F(KelvanoStream, AModelWithoutStreamingRefusesToBegin) {
  Model batch;
  ASSERT_EQ(
      load(write_model(dir_, "b.gguf", noru::gguf::speech_model("B", "whisper", {"en"})), batch),
      KELVANO_OK);
  auto session = open_session(batch.get());
  kelvano_run_params run;
  kelvano_run_params_init(&run);
  kelvano_stream_params sp;
  kelvano_stream_params_init(&sp);
  EXPECT_EQ(kelvano_stream_begin(session.get(), &run, &sp), KELVANO_ERR_UNSUPPORTED_STREAMING);
}

TEST_F(KelvanoStream, TheInputLimitEndsTheStream) {
  auto file = noru::gguf::speech_model("Rt", "voxtral_realtime", {"en"}, true);
  file.metadata.emplace_back("kelvano.max_audio_ms", noru::gguf::Value::i64(1000));
  Model model;
  ASSERT_EQ(load(write_model(dir_, "rt.gguf", file), model), KELVANO_OK);
  // Replaces the fixture's session because begin and feed_all work on that member.
  session_ = open_session(model.get());
  ASSERT_EQ(begin(KELVANO_COMMIT_AUTO), KELVANO_OK);
  const auto audio = noru::speech_signal::encode_speech("go on and on and on", "", 16000);
  // The audio has to outlast the 1000 ms limit. Feeds after that point still return KELVANO_OK, as
  // feed_all expects of each one; only the state tells that the stream has ended, and it can still
  // be finalized.
  feed_all(audio);
  EXPECT_EQ(kelvano_stream_get_state(session_.get()), KELVANO_STREAM_ENDED);
  kelvano_stream_update fin;
  kelvano_stream_update_init(&fin);
  EXPECT_EQ(kelvano_stream_finalize(session_.get(), &fin), KELVANO_OK);
  // The model is local and is destroyed before the fixture's members, so the session that uses it
  // has to go first.
  session_.reset();
}

}  // namespace
}  // namespace kelvano_test
