// The once-only outcomes, each checked in a child process of its own: the parent never asks
// for them, so every child starts with neither computed.

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "kelvano_binding/library.h"
#include "kelvano_binding/model.h"
#include "scripted.h"

namespace kelvano_binding {
namespace {

using testing::json;
using testing::ScriptedEngine;

// Runs `body` in the child; an empty result passes, a text fails with it on stderr.
[[noreturn]] void in_child(const std::function<std::string(ScriptedEngine&)>& body) {
  // Declared outside the inner block so the text outlives the engine. std::exit does not destroy
  // local objects, so the block has to close first for ScriptedEngine's destructor to withdraw the
  // scenario before the process ends.
  std::string failure;
  {
    ScriptedEngine engine;
    failure = body(engine);
  }
  if (failure.empty()) std::exit(0);
  std::fprintf(stderr, "%s\n", failure.c_str());
  std::exit(1);
}

// tl::expected<void, E> has no working equality.
bool same(const tl::expected<void, std::string>& a, const tl::expected<void, std::string>& b) {
  // Two successes are equal, and two failures are equal when their texts match. error() is read
  // only once both sides are known to hold no value.
  return a.has_value() == b.has_value() && (a.has_value() || a.error() == b.error());
}

class BindingOnce : public ::testing::Test {
 protected:
  // The threadsafe style starts the test binary afresh for the child instead of continuing from a
  // fork, so process-wide state begins unset. GoogleTest restores its flags after a test, hence
  // the setting in SetUp.
  void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(BindingOnce, AVersionMismatchIsStoredAndFailsEveryLoad) {
  EXPECT_EXIT(
      in_child([](ScriptedEngine& engine) -> std::string {
        engine.script({{"version", "0.5.0"}});
        const auto first = check_library_version();
        if (first) return "0.5.0 passed";
        if (engine.calls("kelvano_version").size() != 1) return "version not asked once";
        // From here a fresh check would pass, since 0.4.2 is the version the bindings expect.
        // Getting the old failure back therefore proves it was stored. script() also restarts the
        // record, so the counts below leave out the first query.
        engine.script({{"version", "0.4.2"}});
        if (!same(check_library_version(), first)) return "the outcome changed";
        if (!engine.calls("kelvano_version").empty()) return "asked the version again";
        const auto load = Model::load("/m.gguf", {});
        if (load || load.error().kind() != EngineErrorKind::VersionMismatch) return "a load passed";
        // The message still names 0.5.0 although the engine now reports 0.4.2: the load repeats
        // the stored text.
        if (load.error().display() !=
            "native library version mismatch: loaded kelvano library is 0.5.0, but these bindings "
            "were generated for 0.4.2 (base versions must match pre-1.0)")
          return load.error().display();
        if (!engine.calls("kelvano_model_load_file").empty()) return "the engine loaded";
        return {};
      }),
      ::testing::ExitedWithCode(0), "");
}

TEST_F(BindingOnce, AMatchingVersionLetsLoadsThrough) {
  EXPECT_EXIT(in_child([](ScriptedEngine& engine) -> std::string {
                // The part after the plus sign does not count: 0.4.2+build7 has the base version
                // 0.4.2 and passes. The scripted load status 3 is KELVANO_ERR_FILE_NOT_FOUND, so
                // ModelFileNotFound shows that the load got past the version check and reached the
                // engine.
                engine.script({{"version", "0.4.2+build7"}, {"load", {{"*", 3}}}});
                const auto load = Model::load("/m.gguf", {});
                if (load || load.error().kind() != EngineErrorKind::ModelFileNotFound)
                  return "wrong outcome";
                if (engine.calls("kelvano_model_load_file").size() != 1)
                  return "the engine was not asked";
                return {};
              }),
              ::testing::ExitedWithCode(0), "");
}

TEST_F(BindingOnce, AFailedStartUpIsNeverRetried) {
  EXPECT_EXIT(
      in_child([](ScriptedEngine& engine) -> std::string {
        // Status 8 is KELVANO_ERR_BACKEND. The 50 ms sleep stretches the start-up so that the two
        // threads below are likely to overlap in it.
        engine.script({{"init_backends", {{"ex", 8}}},
                       {"actions", {{{"call", "kelvano_init_backends_ex"}, {"sleep_ms", 50}}}}});
        tl::expected<void, std::string> a, b;
        std::thread other([&] { a = init_backends_once(); });
        b = init_backends_once();
        // The other thread writes `a`, so it may be read only after the join.
        other.join();
        const std::string want = "backend error: init_backends_with: backend failure (status 8)";
        if (a || b || a.error() != want || b.error() != want) return "wrong outcome";
        if (engine.calls("kelvano_init_backends_ex").size() != 1) return "started twice";
        // An empty scenario lets a start-up succeed, so a second attempt would show up both as a
        // changed outcome and as a new call in the restarted record.
        engine.script(json::object());
        if (!same(init_backends_once(), b)) return "retried";
        if (!engine.calls("kelvano_init_backends_ex").empty()) return "retried";
        return {};
      }),
      ::testing::ExitedWithCode(0), "");
}

TEST_F(BindingOnce, ASuccessfulStartUpRegistersTheDevicesOnce) {
  EXPECT_EXIT(in_child([](ScriptedEngine& engine) -> std::string {
                engine.script(json::object());
                if (!init_backends_once() || !init_backends_once()) return "failed";
                if (engine.calls("kelvano_init_backends_ex").size() != 1) return "started twice";
                // The engine lists no devices before its back ends start, so one device shows that
                // the start-up took effect and that the second call added no duplicate.
                if (list_engine_devices().size() != 1) return "no CPU device";
                return {};
              }),
              ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace kelvano_binding
