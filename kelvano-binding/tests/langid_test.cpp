// Language identification through the scripted engine.

#include "kelvano_binding/langid.h"

#include <bit>
#include <cmath>

#include <gtest/gtest.h>

#include "gguf_writer/gguf_writer.h"
#include "kelvano_binding/run.h"
#include "scripted.h"

namespace kelvano_binding {
namespace {

using testing::json;
using testing::ScriptedEngine;

// Each test gets its own scripted engine, so the calls it counts are its own. The tests script the
// engine's answers, run a session, then check both the result and what the engine was asked.
class BindingLangId : public ::testing::Test {
 protected:
  // A language-identification model loaded under `scenario`.
  Model load(json scenario) {
    engine_.script(std::move(scenario));
    engine_.start_backends();
    auto file = noru::gguf::speech_model("L", "langid", {"en", "de"});
    file.metadata.emplace_back("kelvano.role", noru::gguf::Value::string("langid"));
    const auto path = engine_.dir() / "langid.gguf";
    EXPECT_TRUE(noru::gguf::write_gguf(path, file).has_value());
    auto model = Model::load(path, {});
    EXPECT_TRUE(model.has_value());
    // Returns a copy of the handle. Copies share one engine model, so it outlives the local
    // `model` that goes away here.
    return *model;
  }

  // The strings "nan" and "-inf" stand for floats that JSON has no number for. The null name
  // covers a candidate the engine leaves unnamed.
  static json two_candidates() {
    return {{"allowed_mass", 0.75},
            {"candidates",
             {{{"rank", 0},
               {"label", "de"},
               {"name", "German"},
               {"probability", "nan"},
               {"logit", -0.5}},
              {{"rank", 1},
               {"label", "en"},
               {"name", nullptr},
               {"probability", 0.25},
               {"logit", "-inf"}}}}};
  }

  ScriptedEngine engine_;
  // The scripted engine supplies the answers, so silence is enough; the length matters only where
  // a test checks n_samples.
  std::vector<float> samples_ = std::vector<float>(1600, 0.0f);
};

TEST_F(BindingLangId, CopiesCandidatesAndTheResultFigure) {
  auto model = load({{"langid", two_candidates()}});
  auto session = LangIdSession::open(model);
  ASSERT_TRUE(session.has_value());
  const auto result = session->run(samples_, std::nullopt);
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->allowed_mass, 0.75f);
  ASSERT_EQ(result->candidates.size(), 2u);
  const auto& de = result->candidates[0];
  EXPECT_EQ(de.label, "de");
  EXPECT_EQ(de.name, "German");
  // `number` carries the engine's rank, 0 for the first candidate and 1 for the second.
  EXPECT_EQ(de.number, 0);
  // values[0] is the probability and values[1] the logit. NaN compares unequal even to itself, so
  // it needs isnan instead of EXPECT_EQ.
  EXPECT_TRUE(std::isnan(de.values[0]));
  EXPECT_EQ(de.values[1], -0.5f);
  const auto& en = result->candidates[1];
  // A null name reads as an empty string, not as an error.
  EXPECT_EQ(en.name, "");
  EXPECT_EQ(en.number, 1);
  // Comparing the bits shows that the infinity comes through exactly, sign included.
  EXPECT_EQ(std::bit_cast<std::uint32_t>(en.values[1]), std::bit_cast<std::uint32_t>(-INFINITY));

  const auto run = engine_.calls("kelvano_langid_run").at(0);
  EXPECT_EQ(run["n_samples"], 1600);
  // No label list is sent as a null pointer with a count of 0, which leaves every label allowed.
  EXPECT_EQ(run["allowed_labels"], nullptr);
  EXPECT_EQ(run["n_allowed_labels"], 0);
}

// A given list reaches the engine with its own count: one label, "de", gives n_allowed_labels 1.
TEST_F(BindingLangId, PassesTheAllowedLabels) {
  auto model = load({{"langid", two_candidates()}});
  auto session = LangIdSession::open(model);
  ASSERT_TRUE(session->run(samples_, std::vector<std::string>{"de"}).has_value());
  const auto run = engine_.calls("kelvano_langid_run").at(0);
  EXPECT_EQ(run["allowed_labels"], json({"de"}));
  EXPECT_EQ(run["n_allowed_labels"], 1);
}

// The number of candidates bounds the reads, so an empty result is a success and the getter isn't
// called even once.
TEST_F(BindingLangId, NoCandidatesMeansNoCandidateReads) {
  auto model = load({{"langid", {{"candidates", json::array()}}}});
  auto session = LangIdSession::open(model);
  const auto result = session->run(samples_, std::nullopt);
  ASSERT_TRUE(result.has_value());
  EXPECT_TRUE(result->candidates.empty());
  EXPECT_TRUE(engine_.calls("kelvano_langid_get_candidate").empty());
}

// An empty list is an error and not a synonym for "all labels", which is asked for with
// std::nullopt. In the second case the reported position counts within the bad label, so "d\0e"
// gives 1 although "en" comes before it.
TEST_F(BindingLangId, RefusesBadLabelListsBeforeTheEngineRuns) {
  auto model = load({{"langid", two_candidates()}});
  auto session = LangIdSession::open(model);
  const struct {
    std::string_view name;
    std::vector<std::string> allowed;
    EngineErrorKind kind;
    std::string display;
  } cases[] = {
      {"empty",
       {},
       EngineErrorKind::InvalidArgument,
       "invalid argument: allowed is empty; pass None for every label"},
      {"nul",
       {"en", std::string("d\0e", 3)},
       EngineErrorKind::Nul,
       "string contains an interior NUL byte: nul byte found in provided data at position: 1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto got = session->run(samples_, c.allowed);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind(), c.kind);
    EXPECT_EQ(got.error().display(), c.display);
  }
  // One check after the loop covers both cases: had either list got through, a run call would be
  // recorded.
  EXPECT_TRUE(engine_.calls("kelvano_langid_run").empty());
}

// Session init, run and result each add their own context, so the message tells which step failed.
// The empty candidates array in the last two scripts lets the session open and the run be reached.
TEST_F(BindingLangId, EngineFailuresCarryTheirContexts) {
  const struct {
    json script;
    std::string display;
  } cases[] = {
      {{{"session_init_status", 21}},
       "unsupported role: langid session init: unsupported role (status 21)"},
      {{{"run_status", 7}, {"candidates", json::array()}},
       "out of memory: langid run: out of memory (status 7)"},
      {{{"result_status", 20}, {"candidates", json::array()}},
       "input too short: langid result: input too short (status 20)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.display);
    auto model = load({{"langid", c.script}});
    auto session = LangIdSession::open(model);
    // EngineResult needs some value before the branches. Both replace it, so the empty Other error
    // doesn't reach the checks.
    EngineResult<LangIdResult> got = tl::unexpected(EngineError(EngineErrorKind::Other, ""));
    // Only the init case fails at open; its error is moved into `got` so that one pair of checks
    // serves all three stages.
    if (session) {
      got = session->run(samples_, std::nullopt);
    } else {
      got = tl::unexpected(session.error());
    }
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().display(), c.display);
  }
}

TEST_F(BindingLangId, BusyWhileAStreamHoldsTheModelAndRunsAgainAfterItEnds) {
  auto model = load({{"langid", two_candidates()}});
  auto session = LangIdSession::open(model);
  // Sets the mark by hand, as an open stream would, because the run looks only at this shared
  // state.
  model.with_lock([](ModelState& s) { s.stream_active = true; });
  const auto busy = session->run(samples_, std::nullopt);
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind(), EngineErrorKind::Busy);
  EXPECT_EQ(busy.error().display(),
            "model busy: a stream is active on this model; finish or drop it before langid run()");
  // The refusal comes before the engine is called, so the busy run leaves no trace there.
  EXPECT_TRUE(engine_.calls("kelvano_langid_run").empty());

  // A language-identification model has no transcription session: the reset of none is the
  // engine's no-op, and the mark goes all the same.
  EngineStream stream{model, nullptr, true};
  // The stream was built with owns_mark true, so ending it clears stream_active and the same
  // session can run again without being reopened.
  end_stream(stream);
  EXPECT_TRUE(session->run(samples_, std::nullopt).has_value());
}

TEST_F(BindingLangId, TheSessionIsFreedAndKeepsItsModel) {
  auto model = load({{"langid", two_candidates()}});
  {
    auto session = LangIdSession::open(model);
    ASSERT_TRUE(session.has_value());
    // Loads a second model into the same variable, which drops the test's handle to the first.
    // Only the session now keeps the first one alive, and the run below still works on it.
    model = Model::load(engine_.dir() / "langid.gguf", {}).value();
    EXPECT_TRUE(session->run(samples_, std::nullopt).has_value());
    EXPECT_TRUE(engine_.calls("kelvano_model_free").empty());
  }
  // Leaving the block frees the session and with it the last hold on the first model. The count of
  // model frees is 1 and not 2 because `model` still holds the second.
  EXPECT_EQ(engine_.calls("kelvano_langid_session_free").size(), 1u);
  EXPECT_EQ(engine_.calls("kelvano_model_free").size(), 1u);
}

}  // namespace
}  // namespace kelvano_binding
