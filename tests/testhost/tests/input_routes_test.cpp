// The routes that set what the user would: the microphone's consent, the next file-dialog
// answer and a flood of log records. Each takes its fields and refuses what is not them.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_client.h"

namespace noru {
namespace {

using testhost::Host;
using testhost::post;

TEST(TestHostInputRoutes, TakeTheirFieldsAndRefuseOthers) {
  testhost::RunningHost running;
  const Host& host = running.host();
  ASSERT_FALSE(host.control.empty());

  using nlohmann::json;
  const struct {
    const char* route;
    json body;
    const char* error;  // null: answered 200
  } cases[] = {
      {"/consent", {{"value", "Deny"}}, nullptr},
      {"/consent", {{"value", "Allow"}}, nullptr},
      {"/consent", {{"value", 1}}, "field `value` is not a string"},
      {"/dialog-answer", {{"paths", {"/tmp/a.wav", "/tmp/b.wav"}}}, nullptr},
      {"/dialog-answer", {{"cancel", true}}, nullptr},
      {"/dialog-answer", {{"paths", "/tmp/a.wav"}}, "field `paths` is not an array"},
      {"/dialog-answer", {{"paths", {1}}}, "field `paths` holds something not a string"},
      {"/log-flood", {{"rate", 100}, {"seconds", 0.05}}, nullptr},
      {"/log-flood", {{"rate", 0}, {"seconds", 1}}, "field `rate` is not a whole number"},
      {"/log-flood", {{"rate", 100}, {"seconds", -1}}, "field `seconds` is not a number"},
      {"/log-flood", {{"rate", 100}}, "field `seconds` is not a number"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body.dump());
    const auto [status, body] = post(host, c.route, c.body);
    if (!c.error) {
      EXPECT_EQ(status, 200) << body.dump();
      continue;
    }
    EXPECT_EQ(status, 400) << body.dump();
    EXPECT_EQ(body["error"].get<std::string>().rfind(c.error, 0), 0u) << body.dump();
  }

  running.finish();
}

}  // namespace
}  // namespace noru
