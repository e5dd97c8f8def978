// The test host raises a notice from its control endpoint, as the core would.

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_client.h"

namespace noru {
namespace {

using testhost::Host;
using testhost::post;

// Each body goes to the same running host, so a refused notice must also leave it able to answer
// the next one.
TEST(TestHostRaiseNotice, TakesANoticeAndRefusesWhatIsNotOne) {
  testhost::RunningHost running;
  const Host& host = running.host();
  ASSERT_FALSE(host.control.empty());

  // The refusals cover an absent field and a wrong letter case: `Error` must not pass for `error`.
  const struct {
    nlohmann::json body;
    int status;
    const char* error;  // null: none
  } cases[] = {
      {{{"code", "NoMicrophone"}, {"level", "error"}, {"source", "dictation"}}, 200, nullptr},
      {{{"code", "ModelLoadFailed"}, {"level", "warning"}, {"source", "model"}, {"detail", "x"}},
       200,
       nullptr},
      {{{"level", "error"}, {"source", "file"}}, 400, "missing field `code`"},
      {{{"code", "NoMicrophone"}, {"level", "Error"}, {"source", "file"}},
       400,
       "unknown variant `Error`, expected `error` or `warning`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body.dump());
    const auto [status, body] = post(host, "/raise-notice", c.body);
    EXPECT_EQ(status, c.status) << body.dump();
    if (c.error) {
      // Searching backwards from position 0 can match only at the very start, so the result is 0
      // for a prefix and npos otherwise. Text after the prefix is left open.
      EXPECT_EQ(body["error"].get<std::string>().rfind(c.error, 0), 0u) << body.dump();
    }
  }

  running.finish();
}

}  // namespace
}  // namespace noru
