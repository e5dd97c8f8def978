// The test host's `/catalog-file` route: what it is given is what a download of that file then
// must be, and what it cannot take it refuses.

#include <cstdint>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "host_client.h"

namespace noru {
namespace {

using testhost::post;

TEST(TestHostCatalogFile, SetsWhatTheCatalogGivesForOneFile) {
  testhost::RunningHost running;
  // A host that failed to start leaves this empty, and post() would then throw while reading a
  // port from it.
  ASSERT_FALSE(running.host().control.empty());
  const std::string digest(64, 'a');
  const nlohmann::json file = {
      {"repository", "org/model"}, {"filename", "model.gguf"}, {"sha256", digest}, {"size", 5000}};
  const auto [status, body] = post(running.host(), "/catalog-file", file);
  ASSERT_EQ(status, 200) << body.dump();
  // The answer repeats only the digest and the size, not the repository or filename.
  EXPECT_EQ(body, (nlohmann::json{{"sha256", digest}, {"size", 5000}}));

  const struct {
    const char* field;
    nlohmann::json value;
    const char* error;
  } refused[] = {
      {"repository", 5, "field `repository` is not a string"},
      {"sha256", std::string(64, 'A'), "field `sha256` is not 64 lower-case hexadecimal digits"},
      {"sha256", "abc", "field `sha256` is not 64 lower-case hexadecimal digits"},
      {"size", -1, "field `size` is not an unsigned integer"},
      {"size", "5000", "field `size` is not an unsigned integer"},
  };
  for (const auto& r : refused) {
    SCOPED_TRACE(r.field);
    // Each case breaks one field of a fresh valid copy, so the error can come from that field
    // alone.
    nlohmann::json bad = file;
    bad[r.field] = r.value;
    const auto [code, answer] = post(running.host(), "/catalog-file", bad);
    EXPECT_EQ(code, 400);
    EXPECT_EQ(answer, (nlohmann::json{{"error", r.error}}));
  }
  // An absent field has its own message, distinct from one of the wrong type.
  nlohmann::json missing = file;
  missing.erase("filename");
  EXPECT_EQ(post(running.host(), "/catalog-file", missing).second,
            (nlohmann::json{{"error", "missing field `filename`"}}));
  // RunningHost has no destructor that does this: the exit request and the check of the exit
  // status happen only through this call.
  running.finish();
}

}  // namespace
}  // namespace noru
