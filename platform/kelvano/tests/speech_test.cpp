// Recognition of the test speech signal in batch runs.

#include <random>

#include <gtest/gtest.h>

#include "engine_support.h"
#include "speech_signal/speech_signal.h"

namespace kelvano_test {
namespace {

using noru::speech_signal::encode_speech;

// Encodes text as audio, runs it through a batch session and expects the same text back, along
// with its language, segments and word times. The fixture loads one small model with three
// languages and token timestamps and opens a session that a test reuses for all its runs. The
// accessors describe the latest run, so each result is read before the next run starts. Later
// tests cover empty input and the requests a model must refuse.
class KelvanoSpeech : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(kelvano_init_backends_default(), KELVANO_OK);
    auto file = noru::gguf::speech_model("Tiny", "whisper", {"en", "de", "ja"}, true);
    file.metadata.emplace_back("kelvano.timestamps",
                               noru::gguf::Value::u32(KELVANO_TIMESTAMPS_TOKEN));
    ASSERT_EQ(load(write_model(dir_, "tiny.gguf", file), model_), KELVANO_OK);
    session_ = open_session(model_.get());
  }
  TempDir dir_;
  // Members are destroyed in reverse order: the session first, then its model, then the directory
  // that holds the file.
  Model model_;
  Session session_;
};

TEST_F(KelvanoSpeech, TextSurvivesCaptureRatesAndResampling) {
  // The comparison is exact, so these cover multi-byte UTF-8 as well as repeated, leading and
  // trailing white space, none of which may be normalized.
  const std::string texts[] = {
      "hello",
      "Hello world. How are you today?",
      "Grüße aus Köln — 東京 ✓ 🎉",
      "two  spaces, a\ttab and a\nline feed",
      " leading and trailing ",
  };
  const struct {
    const char* name;
    std::uint32_t rate;
    float gain;
    float noise;  // white noise RMS added after the gain
  } paths[] = {{"16 kHz", 16000, 1.0f, 0},
               {"48 kHz resampled", 48000, 1.0f, 0},
               {"44.1 kHz resampled", 44100, 1.0f, 0},
               {"quiet", 16000, 0.02f, 0},
               {"loud", 16000, 3.0f, 0},
               {"noisy", 48000, 1.0f, 0.01f}};
  for (const auto& text : texts) {
    for (const auto& path : paths) {
      SCOPED_TRACE(text + " / " + path.name);
      auto audio = encode_speech(text, "de", path.rate);
      // The session is given 16 kHz samples, so audio captured at another rate is converted first.
      if (path.rate != 16000) audio = resample(audio, path.rate, 16000);
      // A fresh generator with a fixed seed for each pair makes the noise repeatable and
      // independent of the order of the cases.
      std::mt19937 rng(7);
      std::normal_distribution<float> noise(0.0f, path.noise);
      for (auto& s : audio) s = s * path.gain + (path.noise > 0 ? noise(rng) : 0.0f);
      EXPECT_EQ(transcribe(session_.get(), audio), text);
      // Every text carries the "de" mark, the English ones too: the language comes from the mark
      // in the audio, not from the wording.
      EXPECT_STREQ(kelvano_detected_language(session_.get()), "de");
    }
  }
}

TEST_F(KelvanoSpeech, ChunksCutAtPausesKeepTheirWords) {
  const std::string first = "This is the first sentence.";
  const std::string second = "And a second one follows!";
  const auto audio = encode_speech(first + " " + second, "en", 16000);
  // Cut in the silence after the first sentence.
  const auto lead = encode_speech(first, "en", 16000).size() -
                    static_cast<std::size_t>(noru::speech_signal::kTrailMs * 16);
  // At 16 samples per millisecond, the length of the first sentence alone minus its trailing
  // silence is where its last word ends. Half the sentence gap further on lies the middle of the
  // pause, so neither chunk loses part of a word.
  const auto cut = lead + static_cast<std::size_t>(noru::speech_signal::kSentenceGapMs / 2 * 16);
  const std::vector<float> a(audio.begin(), audio.begin() + static_cast<std::ptrdiff_t>(cut));
  const std::vector<float> b(audio.begin() + static_cast<std::ptrdiff_t>(cut), audio.end());
  EXPECT_EQ(transcribe(session_.get(), a), first);
  EXPECT_STREQ(kelvano_detected_language(session_.get()), "en");
  EXPECT_EQ(transcribe(session_.get(), b), second);
  // The mark was in the first chunk only. Null here also shows that the language of the previous
  // run is not carried over.
  EXPECT_EQ(kelvano_detected_language(session_.get()), nullptr);
}

TEST_F(KelvanoSpeech, SentencesAreSegmentsAndWordsCarryTimes) {
  const auto audio = encode_speech("One two. Three!", "", 16000);
  ASSERT_EQ(transcribe(session_.get(), audio), "One two. Three!");
  EXPECT_EQ(kelvano_detected_language(session_.get()), nullptr);
  EXPECT_EQ(kelvano_returned_timestamp_kind(session_.get()), KELVANO_TIMESTAMPS_TOKEN);
  ASSERT_EQ(kelvano_n_segments(session_.get()), 2);
  ASSERT_EQ(kelvano_n_words(session_.get()), 3);
  EXPECT_EQ(kelvano_n_tokens(session_.get()), 3);
  kelvano_segment seg;
  kelvano_segment_init(&seg);
  ASSERT_EQ(kelvano_get_segment(session_.get(), 1, &seg), KELVANO_OK);
  EXPECT_STREQ(seg.text, "Three!");
  // Word indices run over the whole transcript, not within a segment: "One" and "two." are 0 and
  // 1, so the second segment starts at 2.
  EXPECT_EQ(seg.first_word, 2);
  EXPECT_EQ(seg.n_words, 1);
  std::int64_t last_end = 0;
  for (int i = 0; i < 3; ++i) {
    kelvano_word w;
    kelvano_word_init(&w);
    ASSERT_EQ(kelvano_get_word(session_.get(), i, &w), KELVANO_OK);
    // The strict comparison demands a gap before each word, and for the first one a start later
    // than 0 ms.
    EXPECT_GT(w.t0_ms, last_end);
    EXPECT_GT(w.t1_ms, w.t0_ms);
    last_end = w.t1_ms;
  }
  // "One" starts after the 100 ms lead-in and lasts 6 symbols of 20 ms.
  kelvano_word one;
  kelvano_word_init(&one);
  ASSERT_EQ(kelvano_get_word(session_.get(), 0, &one), KELVANO_OK);
  EXPECT_NEAR(static_cast<double>(one.t0_ms), 100, 3);
  EXPECT_NEAR(static_cast<double>(one.t1_ms - one.t0_ms), 120, 4);
  // Three words have indices 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(kelvano_get_word(session_.get(), 3, &one), KELVANO_ERR_INVALID_ARGUMENT);
}

TEST_F(KelvanoSpeech, SilenceAndNoAudioGiveAnEmptyTranscript) {
  EXPECT_EQ(transcribe(session_.get(), std::vector<float>(16000, 0.0f)), "");
  EXPECT_EQ(transcribe(session_.get(), {}), "");
  // Describes the second run, the one without samples.
  EXPECT_EQ(kelvano_n_segments(session_.get()), 0);
}

TEST_F(KelvanoSpeech, RefusesWhatTheModelCannotDo) {
  const auto audio = encode_speech("hi", "", 16000);
  const struct {
    const char* name;
    // A plain function pointer suffices because the lambdas capture nothing. Each one spoils a
    // single field of freshly initialized params, so the status can be traced to that field.
    void (*set)(kelvano_run_params&);
    std::int32_t status;
  } cases[] = {
      {"translate", [](kelvano_run_params& p) { p.task = KELVANO_TASK_TRANSLATE; },
       KELVANO_ERR_UNSUPPORTED_TASK},
      {"language", [](kelvano_run_params& p) { p.language = "xx"; },
       KELVANO_ERR_UNSUPPORTED_LANGUAGE},
      {"negative vocabulary", [](kelvano_run_params& p) { p.n_vocabulary = -1; },
       KELVANO_ERR_INVALID_ARGUMENT},
      {"struct size", [](kelvano_run_params& p) { p.struct_size = 4; },
       KELVANO_ERR_BAD_STRUCT_SIZE},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kelvano_run_params p;
    kelvano_run_params_init(&p);
    c.set(p);
    EXPECT_EQ(
        kelvano_run(session_.get(), audio.data(), static_cast<std::int32_t>(audio.size()), &p),
        c.status);
  }
  kelvano_run_params p;
  kelvano_run_params_init(&p);
  // "ja" is one of the model's languages, unlike "xx" above. The audio has no mark, so the
  // language reported is the one requested. The run also shows that the refusals left the session
  // usable.
  p.language = "ja";
  ASSERT_EQ(kelvano_run(session_.get(), audio.data(), static_cast<std::int32_t>(audio.size()), &p),
            KELVANO_OK);
  EXPECT_STREQ(kelvano_detected_language(session_.get()), "ja");
}

TEST_F(KelvanoSpeech, InputLongerThanTheModelTakesIsRefused) {
  auto file = noru::gguf::speech_model("Short", "moonshine", {"en"});
  file.metadata.emplace_back("kelvano.max_audio_ms", noru::gguf::Value::i64(500));
  Model model;
  ASSERT_EQ(load(write_model(dir_, "short.gguf", file), model), KELVANO_OK);
  auto session = open_session(model.get());
  // 16000 samples are 1000 ms, twice the limit of 500 ms. The run is refused as a whole rather
  // than cut to the limit.
  const std::vector<float> second(16000, 0.0f);
  kelvano_run_params p;
  kelvano_run_params_init(&p);
  EXPECT_EQ(kelvano_run(session.get(), second.data(), 16000, &p), KELVANO_ERR_INPUT_TOO_LONG);
}

}  // namespace
}  // namespace kelvano_test
