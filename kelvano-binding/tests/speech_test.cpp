// The shipped engine through the binding: the test speech signal loaded, run and read back.

#include <gtest/gtest.h>

#include "gguf_writer/gguf_writer.h"
#include "kelvano_binding/langid.h"
#include "kelvano_binding/library.h"
#include "kelvano_binding/model.h"
#include "kelvano_binding/run.h"
#include "noru_test/temp_dir.h"
#include "speech_signal/speech_signal.h"

namespace kelvano_binding {
namespace {

class BindingSpeech : public ::testing::Test {
 protected:
  // Runs before every test, but the start-up happens once per process and later calls return the
  // stored outcome. It has to precede load(), which picks a device from the registered ones.
  void SetUp() override { ASSERT_TRUE(init_backends_once().has_value()); }

  Model load(noru::gguf::GgufFile file) {
    const auto path = dir_ / "model.gguf";
    EXPECT_TRUE(noru::gguf::write_gguf(path, file).has_value());
    auto model = Model::load(
        path, {.device = list_engine_devices().at(0), .flags = 0, .backend = Backend::Cpu});
    // EXPECT is used because ASSERT needs a function returning void. The streamed message is
    // evaluated only on failure, so error() is not read after a good load.
    EXPECT_TRUE(model.has_value()) << model.error().display();
    return *model;
  }

  // A fixture member, so the folder outlives the models and sessions that are local to a test
  // body.
  noru::test_support::TempDir dir_;
};

TEST_F(BindingSpeech, RecognisesTheSpeechSignal) {
  auto model = load(noru::gguf::speech_model("Tone", "whisper", {"en", "de"}));
  const auto caps = model.capabilities();
  ASSERT_TRUE(caps.has_value());
  EXPECT_EQ(caps->native_sample_rate, 16000);
  EXPECT_EQ(caps->languages, (std::vector<std::string>{"en", "de"}));

  kelvano_session_params sp;
  kelvano_session_params_init(&sp);
  kelvano_session* raw = nullptr;
  ASSERT_EQ(kelvano_session_init(model.native(), &sp, &raw), KELVANO_OK);
  EngineSession session(model, raw);

  // The signal is made at the 16000 Hz checked above as the model's native rate. Its "de" mark is
  // the source of the detected language, as the options name none.
  const auto samples = noru::speech_signal::encode_speech("Hallo Welt. Wie geht es?", "de", 16000);
  RunOptions options;
  options.timestamps = TimestampKind::Segment;
  options.family = RunFamilyOptions{WhisperRunOptions{.temperature = 0.0f}};
  auto params = RunParams::from_options(options);
  ASSERT_TRUE(params.has_value());
  // The engine counts samples in an int32_t, hence the cast from size().
  ASSERT_EQ(kelvano_run(session.native(), samples.data(), static_cast<std::int32_t>(samples.size()),
                        params->get()),
            KELVANO_OK);

  const auto t = read_transcript(session.native());
  EXPECT_EQ(t.text, "Hallo Welt. Wie geht es?");
  EXPECT_EQ(t.language, "de");
  // Words split at the spaces and keep their punctuation: Hallo, Welt., Wie, geht, es? make five,
  // with "es?" at index 4. The two sentences give the two segments.
  ASSERT_EQ(t.words.size(), 5u);
  EXPECT_EQ(t.words[4].text, "es?");
  EXPECT_EQ(t.segments.size(), 2u);
  EXPECT_LT(t.words[0].t0_ms, t.words[0].t1_ms);
}

TEST_F(BindingSpeech, IdentifiesTheSpokenLanguage) {
  auto file = noru::gguf::speech_model("Lang", "langid", {"en", "de", "fr"});
  // The role defaults to "asr" when the key is absent, so it is added before load() writes the
  // file; language identification needs a model of this role.
  file.metadata.emplace_back("kelvano.role", noru::gguf::Value::string("langid"));
  auto model = load(std::move(file));
  auto session = LangIdSession::open(model);
  ASSERT_TRUE(session.has_value()) << session.error().display();
  const auto samples = noru::speech_signal::encode_speech("bonjour", "fr", 16000);
  // The model knows en, de and fr, but the allowed list leaves out de, so two candidates come
  // back. They are in rank order, which puts the spoken fr first although it is listed second.
  const auto result = session->run(samples, std::vector<std::string>{"en", "fr"});
  ASSERT_TRUE(result.has_value()) << result.error().display();
  ASSERT_EQ(result->candidates.size(), 2u);
  EXPECT_EQ(result->candidates[0].label, "fr");
  EXPECT_EQ(result->candidates[0].name, "French");
  EXPECT_GT(result->candidates[0].values[0], result->candidates[1].values[0]);
}

}  // namespace
}  // namespace kelvano_binding
