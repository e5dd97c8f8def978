// The version check, the back-end start-up and the log bridge, through their plain bodies
// (the once-only wrappers are once_test.cpp's).

#include "kelvano_binding/library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "kelvano_binding/logging.h"
#include "noru_test/log_capture.h"
#include "scripted.h"

namespace kelvano_binding {
namespace {

using ::testing::ElementsAre;
using testing::json;
using testing::ScriptedEngine;

// Only the base version has to match, so a build tag, a pre-release tag or a trailing dot is
// ignored. The base is compared whole: "0.4.10" isn't taken for "0.4.1" or "0.4.2", and "0.4" is
// too short to match.
TEST(BindingVersionCheck, ComparesBaseVersions) {
  const struct {
    std::string_view native;
    bool matches;
  } cases[] = {
      {"0.4.2", true},   {"0.4.2+build7", true}, {"0.4.2-rc1", true}, {"0.4.2.", true},
      {"0.4.10", false}, {"0.5.0", false},       {"0.4", false},      {"", false},
      {"v0.4.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.native);
    EXPECT_EQ(!version_mismatch(c.native).has_value(), c.matches);
  }
  EXPECT_EQ(base_version("0.4.2-rc1"), "0.4.2");
  // A trailing dot is cut off and the missing third number isn't filled in.
  EXPECT_EQ(base_version("0.4."), "0.4");
  EXPECT_EQ(version_mismatch("0.5.0").value(),
            "loaded kelvano library is 0.5.0, but these bindings were generated for 0.4.2 (base "
            "versions must match pre-1.0)");
}

TEST(BindingVersionCheck, ReadsTheEnginesVersionAndANullAsEmpty) {
  ScriptedEngine engine;
  engine.script({{"version", "0.4.2+build7"}});
  EXPECT_TRUE(check_library_version_uncached().has_value());
  // A null version takes the ordinary mismatch path, which is why the message below has a gap
  // where the version would stand.
  engine.script({{"version", nullptr}});
  EXPECT_EQ(
      check_library_version_uncached().error(),
      "loaded kelvano library is , but these bindings were generated for 0.4.2 (base versions "
      "must match pre-1.0)");
}

// Start-up sets the log callback once, then makes one init call with a null module directory.
TEST(BindingBackendStartUp, RegistersTheBridgeThenStartsWithTheCpuAllowed) {
  ScriptedEngine engine;
  engine.script(json::object());
  ASSERT_TRUE(init_backends_uncached().has_value());
  const auto set = engine.calls("kelvano_log_set");
  ASSERT_EQ(set.size(), 1u);
  EXPECT_EQ(set[0]["callback"], true);
  EXPECT_EQ(set[0]["user_data"], false);
  const auto ex = engine.calls("kelvano_init_backends_ex");
  ASSERT_EQ(ex.size(), 1u);
  EXPECT_EQ(ex[0]["allowed_backends"], 1);
  EXPECT_EQ(ex[0]["module_dir"], nullptr);
}

// The error here is a plain string that already holds the kind's prefix and the context, so
// callers can't branch on a kind.
TEST(BindingBackendStartUp, AFailureIsTheStatusErrorsDisplayText) {
  ScriptedEngine engine;
  engine.script({{"init_backends", {{"ex", 8}}}});
  EXPECT_EQ(init_backends_uncached().error(),
            "backend error: init_backends_with: backend failure (status 8)");
}

// Levels 1 to 4 are info, warn, error and debug, and 5 is logged as info. Levels 0 and 6 and a
// null text give no line, so nine messages make six lines.
TEST(BindingLogBridge, MapsLevelsAndStripsTrailingLineFeedsFromAnyThread) {
  ScriptedEngine engine;
  engine.script({{"actions",
                  {{{"call", "kelvano_allowed_backends"},
                    {"log",
                     {{{"level", 1}, {"text", "one\n\n"}},
                      {{"level", 2}, {"text", "two"}, {"thread", true}},
                      {{"level", 3}, {"text", "three\r\n"}},
                      {{"level", 4}, {"text", "four\nlines\n"}, {"thread", true}},
                      {{"level", 5}, {"text", "five"}},
                      {{"level", 0}, {"text", "zero"}},
                      {{"level", 6}, {"text", "six"}},
                      {{"level", 1}, {"text", nullptr}},
                      {{"level", 1}, {"text", {{"hex", "61ff0a"}}}}}}}}}});
  // Start-up registers the callback, so without it the scripted messages would have nowhere to go.
  ASSERT_TRUE(init_backends_uncached().has_value());
  // Capturing starts after start-up, so that only the messages set off by the next call are
  // compared.
  noru::test_support::LogCapture capture;
  (void)kelvano_allowed_backends();
  // Only line feeds at the very end are cut: "three\r\n" keeps its carriage return and
  // "four\nlines\n" keeps the inner break.
  EXPECT_THAT(capture.lines(),
              ElementsAre("INFO kelvano_binding one", "WARN kelvano_binding two",
                          "ERROR kelvano_binding three\r", "DEBUG kelvano_binding four\nlines",
                          "INFO kelvano_binding five", "INFO kelvano_binding a\xEF\xBF\xBD"));
}

}  // namespace
}  // namespace kelvano_binding
