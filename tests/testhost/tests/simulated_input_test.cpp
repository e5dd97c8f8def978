// The running test host takes keys and speech from outside: /key and /speak.

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_client.h"

namespace noru {
namespace {

using testhost::Host;
using testhost::post;

TEST(TestHostInput, TakesKeysAndSpeechAndRefusesMalformedBodies) {
  testhost::RunningHost running;
  const Host& host = running.host();
  ASSERT_FALSE(host.control.empty());

  struct Case {
    const char* route;
    nlohmann::json body;
    int status;
  };
  // The key cases press and release one key, then try a negative code and a body without
  // `pressed`. For speech, `language` may be left out but `text` may not.
  const Case cases[] = {
      {"/key", {{"vk", 0x41}, {"pressed", true}}, 200},
      {"/key", {{"vk", 0x41}, {"pressed", false}}, 200},
      {"/key", {{"vk", -1}, {"pressed", true}}, 400},
      {"/key", {{"vk", 0x41}}, 400},
      {"/speak", {{"text", "hi"}}, 200},
      {"/speak", {{"text", "hi"}, {"language", "en"}}, 200},
      {"/speak", {{"language", "en"}}, 400},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.route) + " " + c.body.dump());
    const auto [status, answer] = post(host, c.route, c.body);
    EXPECT_EQ(status, c.status) << answer.dump();
    // `answer` is const here, and the const operator[] of the JSON library requires the key to
    // exist, so the fields of a successful answer are looked up only after a 200.
    if (status != 200) continue;
    if (std::string(c.route) == "/key") {
      EXPECT_TRUE(answer["swallowed"].is_boolean());
      EXPECT_TRUE(answer["hooks_called"].is_number_integer());
    } else {
      // The answer gives the length of the speech, which has to be positive even for a text as
      // short as "hi".
      EXPECT_GT(answer["seconds"].get<double>(), 0.0);
    }
  }

  running.finish();
}

}  // namespace
}  // namespace noru
