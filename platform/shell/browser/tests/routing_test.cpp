// Calls from pages as the routing answers them: program commands through the invoke handler,
// shell operations through the grants to their plugin or to the window layer.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "shell/acl.h"
#include "shell/builder.h"
#include "shell/ipc.h"
#include "shell/plugin.h"
#include "shell/runtime.h"
#include "shell/testing/control.h"

namespace noru::shell {
namespace {

using ::testing::Contains;
using testing::Control;

// Web view patterns stay empty and local_only is set, so a grant made here can match by window
// label alone, and only for a local page.
OperationGrant to(std::vector<std::string> windows) {
  return OperationGrant{std::move(windows), {}, true};
}

// Grants more than exists and less than exists: demo:missing and window:frobnicate have no
// implementation, so a call gets past the grant check and fails at the lookup, while window:show
// is left out and stops at the check.
std::shared_ptr<const Authority> grants() {
  GrantTable table;
  for (const char* op : {"demo:echo", "demo:missing", "window:is_visible", "window:theme",
                         "window:title", "window:inner_size", "window:frobnicate"})
    table.grants[op] = {to({"main"})};
  table.scopes["demo"] = PluginScope{{"$APPDATA/**"}, {}};
  return std::make_shared<const Authority>(std::move(table));
}

// Answers with what it was called with.
Plugin demo_plugin() {
  Plugin plugin;
  plugin.identifier = "demo";
  plugin.ns = "demo";
  // Replies before it returns, which is what lets the test expect the answer inside the dispatch.
  plugin.operations["echo"] = [](PluginCall call) {
    // A JSON object dumps its keys sorted, so the expected texts read app_data, args, scope,
    // window whatever the order here. A null scope is reported as an empty list.
    nlohmann::json seen{{"args", call.args},
                        {"window", call.window},
                        {"scope", call.scope ? call.scope->allow : std::vector<std::string>{}},
                        {"app_data", call.folders->app_data_dir->string()}};
    call.reply.ok(seen.dump());
  };
  return plugin;
}

// Program commands: "answer" now, "later" from a runtime task; anything else is unknown.
bool commands(CommandCall call) {
  if (call.name == "answer") {
    // Takes the body as JSON; a bytes body would make std::get throw, so the cases send this
    // command JSON only.
    call.reply.ok(
        nlohmann::json{{"window", call.window}, {"body", std::get<nlohmann::json>(call.body)}}
            .dump());
    return true;
  }
  if (call.name == "later") {
    // The handle is copied out first because the call itself is moved into the task below.
    AppHandle app = call.app;
    // The shared pointer keeps the call and its reply alive after this function returns, and lets
    // the lambda be copied even where the call cannot be.
    app.runtime().spawn(
        [call = std::make_shared<CommandCall>(std::move(call))] { call->reply.ok("7"); });
    return true;
  }
  // False means the name is not ours; the caller then sees "Command nope not found".
  return false;
}

// Builds one hidden window, "main". The label "recording_overlay" used by some cases has no window
// behind it here, so those calls are judged by label alone.
struct Routing : ::testing::Test {
  Routing() {
    ShellPaths paths;
    paths.app_data_dir = std::filesystem::path("/data/noru");
    WindowOptions main;
    main.label = "main";
    main.title = "Noru";
    main.inner_size = LogicalSize{720, 600};
    main.visible = false;
    auto built = control.build(
        Builder().paths(paths).plugin(demo_plugin()).authority(grants()).invoke_handler(commands));
    EXPECT_TRUE(built.has_value());
    app.emplace(std::move(*built));
    EXPECT_TRUE(app->handle().build_window(main).has_value());
  }
  // Declared before the app so that it is destroyed after it.
  Control control;
  std::optional<App> app;
};

using Answer = std::optional<CallAnswer>;
// An empty Answer means no reply yet. The success side is JSON already serialised, so a string
// result carries its quotes, as in "light" for the theme.
Answer ok(std::string text) { return CallAnswer(std::move(text)); }
// The error side is a JSON value, not serialised text, so the message is wrapped as a JSON string.
Answer err(std::string text) { return CallAnswer(tl::unexpected(nlohmann::json(text))); }

// The cases also fix the order of checks: the grant comes before the lookup, so an ungranted
// window:show is refused by the ACL and a granted demo:missing is not found. A null body reaches
// echo as {}, and bytes are turned down before echo runs.
TEST_F(Routing, AnswersByNameAndGrant) {
  const struct {
    const char* name;
    const char* window;
    const char* call;
    CallBody body;
    Answer want;
  } cases[] = {
      {"a command", "recording_overlay", "answer", nlohmann::json{{"n", 1}},
       ok(R"({"body":{"n":1},"window":"recording_overlay"})")},
      {"an unknown command", "main", "nope", nlohmann::json::object(),
       err("Command nope not found")},
      {"an operation granted", "main", "demo:echo", nlohmann::json{{"path", "a"}},
       ok(R"({"app_data":"/data/noru","args":{"path":"a"},"scope":["$APPDATA/**"],"window":"main"})")},
      {"no arguments at all", "main", "demo:echo", nlohmann::json(),
       ok(R"({"app_data":"/data/noru","args":{},"scope":["$APPDATA/**"],"window":"main"})")},
      {"not granted to the window", "recording_overlay", "demo:echo", nlohmann::json::object(),
       err("Command demo:echo not allowed by ACL")},
      {"not granted to anyone", "main", "window:show", nlohmann::json::object(),
       err("Command window:show not allowed by ACL")},
      {"granted but not offered", "main", "demo:missing", nlohmann::json::object(),
       err("Command demo:missing not found")},
      {"granted but not a window operation", "main", "window:frobnicate", nlohmann::json::object(),
       err("Command window:frobnicate not found")},
      {"bytes to an operation", "main", "demo:echo", BytesBody{"\x01"},
       err("invalid args for command `demo:echo`: not JSON")},
      {"the window's visibility", "main", "window:is_visible", nlohmann::json::object(),
       ok("false")},
      {"the window's theme", "main", "window:theme", nlohmann::json::object(), ok(R"("light")")},
      {"the window's title", "main", "window:title", nlohmann::json::object(), ok(R"("Noru")")},
      {"the window's size", "main", "window:inner_size", nlohmann::json::object(),
       ok(R"({"height":600.0,"width":720.0})")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto invoked = control.invoke(c.window, c.call, c.body);
    // Holds for refusals and unknown names as well as for results.
    EXPECT_TRUE(invoked.answered_inside_dispatch);
    // Compares whole texts, so key order and number format count: a height of 600 must arrive as
    // 600.0.
    EXPECT_EQ(invoked.answer, c.want);
  }
}

TEST_F(Routing, ARefusalIsLoggedWithTheWindow) {
  test_support::LogCapture logs;
  // The answer is left aside: its text names the operation but not the window, which the log line
  // has to supply.
  control.invoke("recording_overlay", "demo:echo");
  EXPECT_THAT(logs.lines(),
              Contains("WARN noru::shell refused demo:echo from window `recording_overlay`"));
}

TEST_F(Routing, AnAsynchronousCommandAnswersFromItsTask) {
  auto invoked = control.invoke("main", "later");
  EXPECT_FALSE(invoked.answered_inside_dispatch);
  // The call is still open: its task waits in the runtime until run_runtime, and current() reads
  // the reply as it stands at that moment.
  EXPECT_EQ(invoked.current(), std::nullopt);
  control.run_runtime();
  EXPECT_EQ(invoked.current(), ok("7"));
}

// With no authority given, a registered plugin is still refused, so the default is to grant
// nothing. A program command skips that check and fails because no handler knows it.
TEST(RoutingDefaults, WithoutGrantsOrHandlerNothingIsFound) {
  Control control;
  auto app = control.build(Builder().plugin(demo_plugin()));
  ASSERT_TRUE(app.has_value());
  EXPECT_EQ(control.invoke("main", "demo:echo").answer,
            err("Command demo:echo not allowed by ACL"));
  EXPECT_EQ(control.invoke("main", "get_active_notices").answer,
            err("Command get_active_notices not found"));
}

}  // namespace
}  // namespace noru::shell
