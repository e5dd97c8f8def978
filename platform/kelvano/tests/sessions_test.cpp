// Voice activity and language identification sessions.

#include <gtest/gtest.h>

#include "engine_support.h"
#include "speech_signal/speech_signal.h"

namespace kelvano_test {
namespace {

using noru::gguf::Value;

// Checks what the role-specific sessions return for synthetic audio, and that a model of one role
// is refused by the calls meant for another. The fixture writes a small speech model tagged with a
// role into a temporary directory; the tests load it, open a session, hand it encoded speech and
// read the results back. Each struct passed to the engine goes through its init function first,
// and a session is freed while its model is still alive. A last test, outside the fixture, reads
// the exported symbols of two libraries.
class KelvanoSessions : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(kelvano_init_backends_default(), KELVANO_OK); }
  // The role names the file too ("vad" gives "vad.gguf"), so a second call with the same role in
  // one test writes to the same path.
  std::string model_with_role(const char* role, std::vector<std::string> languages = {}) {
    auto file = noru::gguf::speech_model(role, std::string(role) + "_model", std::move(languages));
    file.metadata.emplace_back("kelvano.role", Value::string(role));
    return write_model(dir_, std::string(role) + ".gguf", file);
  }
  TempDir dir_;
};

TEST_F(KelvanoSessions, VadGivesOneProbabilityPerFrameFromEnergy) {
  Model model;
  ASSERT_EQ(load(model_with_role("vad"), model), KELVANO_OK);
  kelvano_vad_info info;
  kelvano_vad_info_init(&info);
  ASSERT_EQ(kelvano_vad_get_info(model.get(), &info), KELVANO_OK);
  EXPECT_EQ(info.sample_rate, 16000);
  EXPECT_EQ(info.frame_size, 512u);
  kelvano_vad_session_params p;
  kelvano_vad_session_params_init(&p);
  kelvano_vad_session* vad = nullptr;
  ASSERT_EQ(kelvano_vad_session_init(model.get(), &p, &vad), KELVANO_OK);

  auto probs = [&](const std::vector<float>& samples) {
    EXPECT_EQ(
        kelvano_vad_stream_feed(vad, samples.data(), static_cast<std::int32_t>(samples.size())),
        KELVANO_OK);
    kelvano_vad_result r;
    kelvano_vad_result_init(&r);
    EXPECT_EQ(kelvano_vad_get_result(vad, &r), KELVANO_OK);
    // A null pointer means that the feed completed no frame. The values are copied out, so a
    // returned vector does not depend on what the next feed does to the session.
    const float* p = kelvano_vad_probs(vad);
    return p ? std::vector<float>(p, p + r.n_probs) : std::vector<float>();
  };
  for (float p : probs(std::vector<float>(512 * 4, 0.0f))) EXPECT_LT(p, 0.01f);
  // One continuous word: every frame inside it is speech.
  const auto word = noru::speech_signal::encode_speech("abcdefgh", "", 16000);
  // Skips the 100 ms lead-in (1600 samples). Eight letters at 40 ms each last 320 ms, or 5120
  // samples, which is exactly the ten frames taken here; a longer slice would run into the silence
  // after the word.
  const std::vector<float> inside(word.begin() + 1600, word.begin() + 1600 + 512 * 10);
  for (float p : probs(inside)) EXPECT_GT(p, 0.9f);
  // A partial frame waits for the next feed.
  EXPECT_TRUE(probs(std::vector<float>(300, 0.0f)).empty());
  // 300 + 212 = 512 samples complete one frame. The result counts the frames of this feed, not
  // those of the earlier ones.
  EXPECT_EQ(probs(std::vector<float>(212, 0.0f)).size(), 1u);
  kelvano_vad_session_free(vad);

  Model asr;
  ASSERT_EQ(load(model_with_role("asr"), asr), KELVANO_OK);
  // The asr model loads without error; the refusal comes from the query.
  EXPECT_EQ(kelvano_vad_get_info(asr.get(), &info), KELVANO_ERR_UNSUPPORTED_ROLE);
}

TEST_F(KelvanoSessions, LangIdHearsTheLanguageMark) {
  Model model;
  ASSERT_EQ(load(model_with_role("langid", {"en", "de", "fr"}), model), KELVANO_OK);
  kelvano_langid_session_params sp;
  kelvano_langid_session_params_init(&sp);
  kelvano_langid_session* session = nullptr;
  ASSERT_EQ(kelvano_langid_session_init(model.get(), &sp, &session), KELVANO_OK);

  struct Heard {
    std::vector<std::string> labels;
    std::vector<float> probs;
    float mass;
  };
  auto run = [&](const std::string& mark, const std::vector<const char*>* allowed) {
    const auto audio = noru::speech_signal::encode_speech("guten Tag", mark, 16000);
    kelvano_langid_params p;
    kelvano_langid_params_init(&p);
    // Without a list the params keep their init values and every language of the model competes.
    if (allowed) {
      p.allowed_labels = allowed->data();
      p.n_allowed_labels = static_cast<std::int32_t>(allowed->size());
    }
    EXPECT_EQ(
        kelvano_langid_run(session, audio.data(), static_cast<std::int32_t>(audio.size()), &p),
        KELVANO_OK);
    kelvano_langid_result r;
    kelvano_langid_result_init(&r);
    EXPECT_EQ(kelvano_langid_get_result(session, &r), KELVANO_OK);
    Heard h{{}, {}, r.allowed_mass};
    for (std::int32_t i = 0; i < r.n_candidates; ++i) {
      kelvano_langid_candidate c;
      kelvano_langid_candidate_init(&c);
      EXPECT_EQ(kelvano_langid_get_candidate(session, i, &c), KELVANO_OK);
      // Candidates come best first, and the rank counts from zero like the index.
      EXPECT_EQ(c.rank, i);
      h.labels.push_back(c.label);
      h.probs.push_back(c.probability);
    }
    return h;
  };
  const auto all = run("de", nullptr);
  EXPECT_EQ(all.labels, (std::vector<std::string>{"de", "en", "fr"}));
  EXPECT_FLOAT_EQ(all.probs[0], 0.9f);
  EXPECT_FLOAT_EQ(all.mass, 1.0f);

  // Listed in the opposite order to the expected labels: the caller's order does not decide the
  // ranking.
  const std::vector<const char*> others = {"fr", "en"};
  const auto restricted = run("de", &others);
  EXPECT_EQ(restricted.labels, (std::vector<std::string>{"en", "fr"}));
  // The mass is the share of probability that falls on the allowed labels. "de" holds 0.9 and is
  // excluded, so 1.0 - 0.9 = 0.1 is left for "en" and "fr" together.
  EXPECT_NEAR(restricted.mass, 0.1f, 1e-6);

  // Hearing no known language is no error: the run inside the lambda still has to return
  // KELVANO_OK, with zero candidates.
  EXPECT_TRUE(run("", nullptr).labels.empty());
  EXPECT_TRUE(run("sv", nullptr).labels.empty());  // a language the model does not know
  kelvano_langid_session_free(session);

  Model asr;
  ASSERT_EQ(load(model_with_role("asr"), asr), KELVANO_OK);
  EXPECT_EQ(kelvano_langid_session_init(asr.get(), &sp, &session), KELVANO_ERR_UNSUPPORTED_ROLE);
}

TEST_F(KelvanoSessions, SessionsNeedTheirRole) {
  Model vad;
  ASSERT_EQ(load(model_with_role("vad"), vad), KELVANO_OK);
  kelvano_session_params p;
  kelvano_session_params_init(&p);
  kelvano_session* s = nullptr;
  EXPECT_EQ(kelvano_session_init(vad.get(), &p, &s), KELVANO_ERR_UNSUPPORTED_ROLE);
  EXPECT_EQ(s, nullptr);
}

TEST(KelvanoExports, OnlyTheEngineFunctions) {
  for (const char* library : {KELVANO_LIBRARY, KELVANO_SCRIPTED_LIBRARY}) {
    SCOPED_TRACE(library);
    const std::string command = std::string("nm -D --defined-only '") + library + "'";
    FILE* nm = ::popen(command.c_str(), "r");
    ASSERT_NE(nm, nullptr);
    char line[512];
    int symbols = 0;
    while (std::fgets(line, sizeof line, nm) != nullptr) {
      std::string text(line);
      // The symbol name is the last field of an nm line. It keeps its line feed, which does not
      // matter because only the prefix is compared.
      const auto name = text.substr(text.find_last_of(' ') + 1);
      EXPECT_EQ(name.rfind("kelvano_", 0), 0u) << name;
      ++symbols;
    }
    EXPECT_EQ(::pclose(nm), 0);
    // A floor on the count, since the loop above would also pass on an empty listing.
    EXPECT_GT(symbols, 70);
  }
}

}  // namespace
}  // namespace kelvano_test
