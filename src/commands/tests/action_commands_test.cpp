// The action commands through the dispatcher: text input prepared once, and the model list's
// refusals and answer.

#include "commands/action_commands.h"
#include "commands/command_table.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "actions/key_synthesis.h"
#include "command_call.h"
#include "noru_test/http_server.h"
#include "noru_test/log_capture.h"
#include "settings/settings_store.h"
#include "settings_app.h"

namespace noru {
namespace {

using test_support::call_command;
using test_support::call_failure;

// Registers the whole command table, so each call travels by name and JSON text through argument
// decoding and back to a JSON answer, as a real caller's would.
struct ActionCommands : ::testing::Test {
  ActionCommands() { register_command_table(dispatcher); }
  CallAnswer call(std::string name, std::string_view args = "{}") {
    return call_command(dispatcher, app.control, *app.handle, std::move(name), args);
  }
  test_support::SettingsApp app;
  CommandDispatcher dispatcher;
};

// The state is absent until the first call creates it. Equal pointers show that the second call
// kept the same object, and the single log line comes from that second call.
TEST_F(ActionCommands, TextInputIsPreparedOnce) {
  test_support::LogCapture log;
  EXPECT_EQ(app.handle->try_state<KeySynthesisState>(), nullptr);
  EXPECT_EQ(call("initialize_text_input"), CallAnswer("null"));
  KeySynthesisState* first = app.handle->try_state<KeySynthesisState>();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(call("initialize_text_input"), CallAnswer("null"));
  EXPECT_EQ(app.handle->try_state<KeySynthesisState>(), first);
  EXPECT_EQ(log.count("Text input is already initialized"), 1u);
}

TEST_F(ActionCommands, TheModelListRefusesWhatCannotBeAsked) {
  test_support::HttpServer server;
  server.serve("/v1/models", {.body = R"({"data":[{"id":"b"},{"id":"a"}]})"});
  update_settings(*app.handle, [&](AppSettings& s) {
    // The base URL ends in a slash while the server answers at /v1/models, so joining the two with
    // a doubled slash would miss the route.
    for (PostProcessProvider& p : s.post_process_providers)
      if (p.id == "custom") p.base_url = server.url("/v1/");
    s.post_process_providers.push_back({.id = "apple_intelligence", .label = "Apple"});
    // A key of three spaces must count as no key at all, which the "openai" case below checks.
    s.post_process_api_keys.set_key("openai", "   ");
  });
  // The refusals run from an unknown id through an unsupported platform to a missing key. The last
  // case succeeds without a key and keeps the server's order, b before a, so the list is not
  // sorted.
  const struct {
    std::string_view id;
    CallAnswer want;
  } cases[] = {
      {"nope", call_failure("Provider 'nope' not found")},
      {"apple_intelligence",
       call_failure("Apple Intelligence is only available on Apple silicon Macs running macOS 15 "
                    "or later.")},
      {"openai", call_failure("API key is required for OpenAI. Please add an API key to list "
                              "available models.")},
      {"anthropic", call_failure("API key is required for Anthropic. Please add an API key to "
                                 "list available models.")},
      {"custom", CallAnswer(R"(["b","a"])")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(call("fetch_post_process_models", fmt::format(R"({{"providerId":"{}"}})", c.id)),
              c.want);
  }
  // The one request is the custom provider's, and with no key set for it no authorization header
  // is sent.
  ASSERT_EQ(server.request_count(), 1u);
  EXPECT_EQ(server.requests().front().header("authorization"), std::nullopt);
}

}  // namespace
}  // namespace noru
