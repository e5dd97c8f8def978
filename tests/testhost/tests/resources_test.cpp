// The running test host finds the bundled files beside its executable.

#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_client.h"

namespace noru {
namespace {

using testhost::Host;
using testhost::post;

TEST(TestHostResources, ResolvesTheBundledFilesBesideTheExecutable) {
  testhost::RunningHost running;
  const Host& host = running.host();
  ASSERT_FALSE(host.control.empty());

  // The expected folder comes from the executable's own path, so the test's working directory
  // plays no part in the expectation.
  const auto beside = std::filesystem::path(NORU_TESTHOST).parent_path() / "resources";
  for (const char* name :
       {"resources/marimba_start.wav", "resources/marimba_stop.wav", "resources/pop_start.wav",
        "resources/pop_stop.wav", "resources/models/silero-vad-v6.2-F32.gguf"}) {
    SCOPED_TRACE(name);
    const auto [status, body] = post(host, "/resource", {{"path", name}});
    ASSERT_EQ(status, 200) << body.dump();
    // The leading "resources/" is cut because `beside` already ends in that folder:
    // "resources/pop_stop.wav" is expected at beside / "pop_stop.wav".
    EXPECT_EQ(std::filesystem::path(body["path"].get<std::string>()),
              beside / std::string(name).substr(std::string("resources/").size()));
    EXPECT_TRUE(body["exists"].get<bool>());
  }
  // A path that climbs out with ".." must not be answered with 200; which other status it gets is
  // left open.
  EXPECT_NE(post(host, "/resource", {{"path", "../etc/passwd"}}).first, 200);

  running.finish();
}

}  // namespace
}  // namespace noru
