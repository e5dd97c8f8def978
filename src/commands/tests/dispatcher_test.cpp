/*
 * Tests drive a command dispatcher by hand: a call bundles a name, a body and a reply channel that
 * appends to a shared answer list, and assertions compare that list with exact JSON text or error
 * messages. The first fixture registers a probe command that logs its decoded arguments as
 * strings, which separates a decoding failure from a handler that ran. The application is in
 * manual mode, so async and blocking commands answer once the test pumps the control object. The
 * closing tests load the real command table over a settings-backed application and check effects
 * through reloaded settings or the notice store.
 */
#include "commands/dispatcher.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "noru_test/log_capture.h"
#include "notices/notice_store.h"
#include "settings_app.h"
#include "shell/testing/control.h"
#include "typed_events.h"

namespace noru {
namespace {

// Every answer a call received, in order.
using Answers = std::shared_ptr<std::vector<CallAnswer>>;

// The reply lambda copies the shared pointer, so an answer that arrives after this function
// returns still has a live vector to land in.
CommandCall make_body_call(const shell::AppHandle& app, std::string name, CallBody body,
                           const Answers& answers) {
  return {std::move(name), std::move(body),
          ReplyChannel([answers](CallAnswer answer) { answers->push_back(std::move(answer)); }),
          app};
}

// The text must be valid JSON, because the parse result is unwrapped without a check. Bodies that
// are not JSON go through make_body_call.
CommandCall make_call(const shell::AppHandle& app, std::string name, std::string_view args,
                      const Answers& answers) {
  return make_body_call(app, std::move(name), json::parse(args).value(), answers);
}

// An error answer carries a JSON string value, whereas a success carries already serialized JSON
// text. Expected errors must be wrapped the same way to compare equal.
CallAnswer failure(std::string_view text) {
  return tl::unexpected(nlohmann::json(std::string(text)));
}

// A bare manual-mode application and a dispatcher with one probe command of three parameters.
struct Dispatcher : ::testing::Test {
  // The application is built from the control object and kept in an optional, since it cannot
  // exist until the constructor body runs. The probe handler captures this fixture, so the
  // dispatcher must not be used beyond the fixture's lifetime.
  Dispatcher() {
    app.emplace(control.build().value());
    dispatcher.register_command(
        "probe",
        sync_command(
            [this](const shell::AppHandle&, bool enabled, std::uint32_t secs,
                   std::optional<std::string> path) {
              seen.push_back(fmt::format("{} {} {}", enabled, secs, path.value_or("<none>")));
              return Status{};
            },
            Arg<bool>{"enabled"}, Arg<std::uint32_t>{"secs"},
            Arg<std::optional<std::string>>{"path"}));
  }

  // Dispatches `args` to `name`; returns what dispatch returned.
  bool call_with_body(std::string name, CallBody body) {
    // The result says whether the name was registered, not whether the command succeeded. A call
    // with bad arguments still returns true and puts its failure in the answers.
    return dispatcher.dispatch(
        make_body_call(app->handle(), std::move(name), std::move(body), answers));
  }
  bool call(std::string name, std::string_view args) {
    return call_with_body(std::move(name), json::parse(args).value());
  }

  // Declared before the application so that it is destroyed after it.
  shell::testing::Control control;
  std::optional<shell::App> app;
  CommandDispatcher dispatcher;
  Answers answers = std::make_shared<std::vector<CallAnswer>>();
  std::vector<std::string> seen;
};

// Lookup is by exact name: a change of case, a trailing space, a prefix, a longer name and an
// empty name all miss. A missed call gets false back and its reply channel is dropped without an
// answer, which must not count as an error.
TEST_F(Dispatcher, UnknownNamesAreReleasedUnanswered) {
  for (std::string name : {"Probe", "probe ", "prob", "probe2", "", "get_app_settings"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(call(name, R"({"enabled":true,"secs":1})"));
  }
  EXPECT_TRUE(answers->empty());
  EXPECT_TRUE(seen.empty());
  // The not-found text comes from a separate function that keeps the name's spelling; dispatch
  // itself does not send it.
  EXPECT_EQ(unknown_command_message("Get_app_settings"), "Command Get_app_settings not found");
}

// The first row uses 4294967295, the largest 32-bit unsigned value. A missing path and an explicit
// null both decode to no value, and the unknown key in the last row is skipped.
TEST_F(Dispatcher, DecodesInOrderAndIgnoresExtraKeys) {
  const struct {
    std::string_view args;
    std::string want;
  } cases[] = {
      {R"({"enabled":true,"secs":4294967295,"path":"/a b"})", "true 4294967295 /a b"},
      {R"({"enabled":false,"secs":0})", "false 0 <none>"},
      {R"({"enabled":false,"secs":0,"path":null,"extra":[1,2]})", "false 0 <none>"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // The cases share one fixture, so both records are emptied to keep the size and content checks
    // about the current row.
    seen.clear();
    answers->clear();
    ASSERT_TRUE(call("probe", c.args));
    ASSERT_EQ(answers->size(), 1u);
    // A successful Status has no value to send, so it is answered with the JSON text null.
    EXPECT_EQ(answers->front(), CallAnswer("null"));
    EXPECT_EQ(seen, std::vector<std::string>{c.want});
  }
}

// Arguments decode in registration order: enabled, secs, path. An array body is reported as a
// missing key rather than a wrong type. For secs, 4294967296 is one past the range and is an
// invalid value, while 1.0 is an invalid type although it is a whole number.
TEST_F(Dispatcher, ArgumentFailuresAreWrappedAndTheHandlerDoesNotRun) {
  const struct {
    std::string_view args;
    std::string_view want;
  } cases[] = {
      {"{}",
       "invalid args `enabled` for command `probe`: command probe missing required key enabled"},
      {"[true, 1]",
       "invalid args `enabled` for command `probe`: command probe missing required key enabled"},
      {R"({"enabled":"true","secs":1})",
       "invalid args `enabled` for command `probe`: invalid type: string \"true\", expected a "
       "boolean"},
      {R"({"enabled":null,"secs":1})",
       "invalid args `enabled` for command `probe`: invalid type: null, expected a boolean"},
      // The first failure ends decoding: `secs` is never looked at.
      {R"({"secs":"x"})",
       "invalid args `enabled` for command `probe`: command probe missing required key enabled"},
      {R"({"enabled":true})",
       "invalid args `secs` for command `probe`: command probe missing required key secs"},
      {R"({"enabled":true,"secs":-1})",
       "invalid args `secs` for command `probe`: invalid value: integer `-1`, expected u32"},
      {R"({"enabled":true,"secs":4294967296})",
       "invalid args `secs` for command `probe`: invalid value: integer `4294967296`, expected "
       "u32"},
      {R"({"enabled":true,"secs":1.0})",
       "invalid args `secs` for command `probe`: invalid type: floating point `1.0`, expected u32"},
      {R"({"enabled":true,"secs":1,"path":7})",
       "invalid args `path` for command `probe`: invalid type: integer `7`, expected a string"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    answers->clear();
    ASSERT_TRUE(call("probe", c.args));
    ASSERT_EQ(answers->size(), 1u);
    EXPECT_EQ(answers->front(), failure(c.want));
  }
  // The log is not cleared inside the loop, so this one check covers all the rows.
  EXPECT_TRUE(seen.empty());
}

// A bytes body is accepted by dispatch and fails when an argument asks for a JSON key, so the
// error names enabled, the first argument.
TEST_F(Dispatcher, BytesPayloadFailsAtTheFirstJsonArgument) {
  ASSERT_TRUE(call_with_body("probe", CallBody{BytesBody{"\x01\x02"}}));
  ASSERT_EQ(answers->size(), 1u);
  EXPECT_EQ(
      answers->front(),
      failure("invalid args `enabled` for command `probe`: command probe expected a value for "
              "key enabled but the IPC call used a bytes payload"));
  EXPECT_TRUE(seen.empty());

  // A command without JSON arguments never looks at the body.
  dispatcher.register_command("no_args",
                              sync_command([](const shell::AppHandle&) { return true; }));
  // Drops the earlier failure, because the next check compares the whole list.
  answers->clear();
  ASSERT_TRUE(call_with_body("no_args", CallBody{BytesBody{"raw"}}));
  EXPECT_EQ(*answers, std::vector<CallAnswer>{CallAnswer("true")});
}

// Covers how a handler's return type maps to an answer: an error becomes its formatted message, a
// value is serialized, and void becomes null. The string a"b is sent with JSON quotes and an
// escape, so its three characters become six.
TEST_F(Dispatcher, HandlerShapesBecomeAnswers) {
  dispatcher.register_command("fails", sync_command([](const shell::AppHandle&) -> Status {
                                return fail(ErrorKind::NotFound, "Prompt with id '{}' not found",
                                            "x");
                              }));
  dispatcher.register_command(
      "value_or_error",
      sync_command([](const shell::AppHandle&) -> Result<std::vector<std::string>> {
        return std::vector<std::string>{"auto"};
      }));
  dispatcher.register_command("nothing", sync_command([](const shell::AppHandle&) {}));
  dispatcher.register_command(
      "text", sync_command([](const shell::AppHandle&) { return std::string("a\"b"); }));
  const struct {
    std::string name;
    CallAnswer want;
  } cases[] = {
      {"fails", failure("Prompt with id 'x' not found")},
      {"value_or_error", CallAnswer(R"(["auto"])")},
      {"nothing", CallAnswer("null")},
      {"text", CallAnswer(R"("a\"b")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answers->clear();
    ASSERT_TRUE(call(c.name, "{}"));
    EXPECT_EQ(*answers, std::vector<CallAnswer>{c.want});
  }
}

// State is looked up when the command is called, so registration succeeds even though this fixture
// manages no store. The field name in the message is the label given to StateRef. Matching by
// prefix leaves the rest of the text free to vary.
TEST_F(Dispatcher, MissingManagedStateIsNamed) {
  dispatcher.register_command(
      "needs_store", sync_command([](const shell::AppHandle&, NoticeStore*) { return true; },
                                  StateRef<NoticeStore>{"store"}));
  ASSERT_TRUE(call("needs_store", "{}"));
  ASSERT_EQ(answers->size(), 1u);
  // Must stop the test on failure, since the next check reads the error side of the answer.
  ASSERT_FALSE(answers->front().has_value());
  EXPECT_THAT(
      answers->front().error().get<std::string>(),
      ::testing::StartsWith("state not managed for field `store` on command `needs_store`"));
}

// An async command decodes its arguments inside the runtime task too, so even the call with the
// missing key has no answer until the runtime is run. The two calls make two tasks, answered here
// in dispatch order. The value 18446744073709551615 is the largest 64-bit unsigned integer and
// must come through without rounding.
TEST_F(Dispatcher, AsyncRunnerAnswersFromTheRuntime) {
  dispatcher.register_command("slow", async_command(
                                          [this](const shell::AppHandle&, std::uint64_t ms) {
                                            seen.push_back(std::to_string(ms));
                                            return ms;
                                          },
                                          Arg<std::uint64_t>{"ms"}));
  ASSERT_TRUE(call("slow", R"({"ms":18446744073709551615})"));
  ASSERT_TRUE(call("slow", "{}"));
  EXPECT_TRUE(answers->empty());
  EXPECT_EQ(control.run_runtime(), 2u);
  EXPECT_EQ(
      *answers,
      (std::vector<CallAnswer>{
          CallAnswer("18446744073709551615"),
          failure("invalid args `ms` for command `slow`: command slow missing required key ms")}));
  EXPECT_EQ(seen, std::vector<std::string>{"18446744073709551615"});
}

TEST_F(Dispatcher, BlockingRunnerAnswersFromTheBlockingTaskAndReportsAThrowAsItsJoinText) {
  // Capture starts before any work runs, so the line logged for the throw is recorded.
  test_support::LogCapture logs;
  dispatcher.register_command(
      "device_work", blocking_command(
                         "audio task join failed: {}",
                         [this](const shell::AppHandle&, std::string name) -> Result<std::string> {
                           seen.push_back(name);
                           // The exception text passes through two layers: "device gone" becomes
                           // "task panicked: device gone", which then fills the placeholder in the
                           // join text given at registration. A returned error, as in the next
                           // line, is answered without that wrapping.
                           if (name == "throw") throw std::runtime_error("device gone");
                           if (name == "fail") return fail(ErrorKind::Io, "Failed to list");
                           return name + "!";
                         },
                         Arg<std::string>{"name"}));
  for (const char* args :
       {R"({"name":"mic"})", R"({"name":"fail"})", R"({"name":"throw"})", R"({"name":5})"})
    ASSERT_TRUE(call("device_work", args));
  EXPECT_TRUE(answers->empty());
  // Runs both the runtime tasks and the blocking work they hand off. The checks below ignore
  // order, so they do not depend on which blocking call finishes first.
  control.run_until_idle();
  // The decoding failure is answered by the runtime task, before any blocking work is done.
  EXPECT_THAT(*answers,
              ::testing::UnorderedElementsAre(
                  CallAnswer(R"("mic!")"), failure("Failed to list"),
                  failure("audio task join failed: task panicked: device gone"),
                  failure("invalid args `name` for command `device_work`: invalid type: integer "
                          "`5`, expected a string")));
  // The call with the number 5 leaves no entry, because its handler never ran.
  EXPECT_THAT(seen, ::testing::UnorderedElementsAre("mic", "fail", "throw"));
  EXPECT_THAT(logs.lines(),
              ::testing::Contains("ERROR noru_app_lib::commands task panicked: device gone"));
}

using DispatcherDeathTest = Dispatcher;

TEST_F(DispatcherDeathTest, SecondAnswerAndDuplicateNameAreFatal) {
  // The statement runs in a child process, so the abort does not end this test; the pattern is
  // matched against the child's error output.
  EXPECT_DEATH(
      {
        ReplyChannel reply([](CallAnswer) {});
        reply.ok("null");
        reply.ok("null");
      },
      "answered twice");
  // The name clashes with the probe command registered by the fixture's constructor.
  EXPECT_DEATH(dispatcher.register_command("probe", sync_command([](const shell::AppHandle&) {})),
               "command probe registered twice");
}

// The registered commands, end to end through a manual-mode application.
struct AppCommands : test_support::SettingsApp {
  // The store must be managed before a notice command is called, as state is resolved per call.
  AppCommands() {
    handle->manage(std::make_shared<NoticeStore>([](const shell::AppHandle&) {}));
    test_support::mount_test_typed_events<NoticesChanged>(*handle);
    register_command_table(dispatcher);
  }

  // The one answer of `name` called with `args`.
  CallAnswer call(std::string name, std::string_view args) {
    // A fresh list per call lets the size check demand exactly one answer. Nothing here pumps the
    // runtime, so this helper suits commands that answer before dispatch returns.
    auto answers = std::make_shared<std::vector<CallAnswer>>();
    EXPECT_TRUE(dispatcher.dispatch(make_call(*handle, name, args, answers))) << name;
    EXPECT_EQ(answers->size(), 1u) << name;
    // The checks above do not stop the test, so an empty list is turned into a failure answer
    // instead of reading a missing first element.
    return answers->empty() ? failure("<no answer>") : answers->front();
  }

  CommandDispatcher dispatcher;
};

TEST(RegisteredCommands, SettingCommandsDecodeTheirArguments) {
  AppCommands app;
  EXPECT_EQ(app.call("change_audio_feedback_setting", R"({"enabled":"true"})"),
            failure("invalid args `enabled` for command `change_audio_feedback_setting`: invalid "
                    "type: string "
                    "\"true\", expected a boolean"));
  // The rejected call must leave the stored setting as it was.
  EXPECT_FALSE(app.load().audio_feedback);
  EXPECT_EQ(app.call("change_audio_feedback_setting", R"({"enabled":true})"), CallAnswer("null"));
  EXPECT_TRUE(app.load().audio_feedback);

  EXPECT_EQ(app.call("change_hold_threshold_ms_setting", R"({"ms":450})"), CallAnswer("null"));
  EXPECT_EQ(app.load().hold_threshold_ms, 450u);
  EXPECT_EQ(app.call("change_chinese_script_setting", R"({"script":"traditional"})"),
            CallAnswer("null"));
  // The JSON spelling "traditional" maps to an enumerator with a longer name.
  EXPECT_EQ(app.load().chinese_script, ChineseScript::TraditionalTw);
  EXPECT_EQ(app.call("change_external_script_path_setting", R"({"path":"/bin/x"})"),
            CallAnswer("null"));
  // The path is set first so that this call has something to remove: leaving the key out clears
  // the setting rather than keeping /bin/x.
  EXPECT_EQ(app.call("change_external_script_path_setting", "{}"), CallAnswer("null"));
  EXPECT_EQ(app.load().external_script_path, std::nullopt);

  // Error texts use the camelCase JSON key. With two variants the message joins them with "or";
  // with three, as in the next check, it lists them after "one of".
  EXPECT_EQ(
      app.call("change_post_process_api_format_setting",
               R"({"providerId":"custom","apiFormat":"OpenAI"})"),
      failure(
          "invalid args `apiFormat` for command `change_post_process_api_format_setting`: unknown "
          "variant `OpenAI`, expected `openai` or `anthropic`"));
  EXPECT_EQ(app.call("change_shortcut_activation_setting", R"({"activation":"hold"})"),
            failure("invalid args `activation` for command `change_shortcut_activation_setting`: "
                    "unknown variant `hold`, expected one of `toggle`, `push_to_talk`, "
                    "`hold_or_toggle`"));
  EXPECT_EQ(app.call("change_shortcut_activation_setting", R"({"activation":5})"),
            failure("invalid args `activation` for command `change_shortcut_activation_setting`: "
                    "invalid type: integer `5`, expected a string"));
  EXPECT_EQ(app.call("change_shortcut_activation_setting", R"({"activation":"hold_or_toggle"})"),
            CallAnswer("null"));
  EXPECT_EQ(app.load().shortcut_activation, ShortcutActivation::HoldOrToggle);
  // Both arguments decode here, so the failure comes from the command and lacks the "invalid args"
  // prefix.
  EXPECT_EQ(
      app.call("change_post_process_base_url_setting", R"({"providerId":"nope","baseUrl":""})"),
      failure("Provider 'nope' not found"));

  auto added = app.call("add_post_process_prompt", R"({"name":"N","prompt":"P ${output}"})");
  ASSERT_TRUE(added.has_value());
  // The id ends in generated digits, so a pattern is used instead of equality. It must match the
  // whole text, which also fixes the key order and shows that ${output} is stored literally.
  EXPECT_THAT(*added, ::testing::MatchesRegex(
                          R"re(\{"id":"prompt_[0-9]+","name":"N","prompt":"P \$\{output\}"\})re"));
  EXPECT_EQ(app.call("is_portable", "{}"), CallAnswer("false"));
}

TEST(RegisteredCommands, NoticesListAndDismiss) {
  AppCommands app;
  EXPECT_EQ(app.call("get_active_notices", "{}"), CallAnswer("[]"));
  // The notice is raised directly on the managed store, which shows that the command reads that
  // same instance. Its empty detail is listed as null, not left out.
  app.handle->state<NoticeStore>().raise(*app.handle, {NoticeCode::NoMicrophone, NoticeLevel::error,
                                                       NoticeSource::dictation, std::nullopt});
  EXPECT_EQ(app.call("get_active_notices", "{}"),
            CallAnswer(
                R"([{"code":"NoMicrophone","level":"error","source":"dictation","detail":null}])"));

  // Variant names are case-sensitive, so "Dictation" is refused.
  EXPECT_EQ(app.call("dismiss_notice", R"({"source":"Dictation","code":"NoMicrophone"})"),
            failure("invalid args `source` for command `dismiss_notice`: unknown variant "
                    "`Dictation`, expected one "
                    "of `dictation`, `file`, `model`"));
  EXPECT_EQ(app.call("dismiss_notice", R"({"source":"dictation"})"),
            failure("invalid args `code` for command `dismiss_notice`: command dismiss_notice "
                    "missing required key "
                    "code"));
  // Neither refused call may remove the notice; the dismissal that follows, with both source and
  // code, empties the list.
  EXPECT_EQ(app.handle->state<NoticeStore>().active().size(), 1u);
  EXPECT_EQ(app.call("dismiss_notice", R"({"source":"dictation","code":"NoMicrophone"})"),
            CallAnswer("null"));
  EXPECT_EQ(app.call("get_active_notices", "{}"), CallAnswer("[]"));
}

}  // namespace
}  // namespace noru
