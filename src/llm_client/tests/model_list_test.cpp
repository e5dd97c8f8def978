// The provider model list: the answer's shapes, its failures and its time limit.

#include "llm_client/model_list.h"

#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/thread/thread.h"
#include "llm_client/tests/llm_fixture.h"

namespace noru {
namespace {

using test_support::LlmServerTest;
using test_support::status_reply;
using ::testing::ElementsAre;
using ::testing::StartsWith;

using Models = tl::expected<std::vector<std::string>, std::string>;

// The tests fetch a model list from the loopback server and compare the whole result, which is
// either the ids or one error text. Replies are set per case on the models path, and the recorded
// requests show the method, target and authorization header. The time limit runs on the fixture's
// fake clock, so the timeout test needs a second thread for the blocked fetch while the test
// thread moves the time.
class ModelList : public LlmServerTest {};

TEST_F(ModelList, TakesTheIdsOfEveryShapeItKnows) {
  // Inside "data" an object gives its string id, or else its string name: {"id":5,"name":"named"}
  // yields "named". A top-level array gives only its strings, so an object there is skipped. Order
  // and duplicates are kept, and an unknown shape gives an empty list, not an error.
  const struct {
    std::string_view body;
    std::vector<std::string> ids;
  } cases[] = {
      {R"({"data":[{"id":"b"},{"id":"a"},{"id":"b"}]})", {"b", "a", "b"}},
      {R"({"data":[{"id":5,"name":"named"},{"name":"n2"},{"other":1},{},"str",["x"]]})",
       {"named", "n2"}},
      {R"(["m1",2,"m2",null,{"id":"x"}])", {"m1", "m2"}},
      {R"({"object":"list"})", {}},
      {R"({"data":{"id":"x"}})", {}},
      {R"("just text")", {}},
      {"null", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server_.serve("/v1/models", {.body = std::string(c.body)});
    EXPECT_EQ(fetch_model_list(provider(), "", call()), Models(c.ids));
  }
  const auto sent = server_.requests().front();
  EXPECT_EQ(sent.method, "GET");
  EXPECT_EQ(sent.target, "/v1/models");
  // An empty key leaves the header out altogether instead of sending a bare "Bearer".
  EXPECT_EQ(sent.header("authorization"), std::nullopt);
}

TEST_F(ModelList, FailuresGiveTheirTexts) {
  server_.serve("/v1/models", status_reply(401, "{\"error\":\"bad key\"}"));
  PostProcessProvider slashed = provider("openai");
  // The route is still found with the extra slash, so the base URL and the endpoint are joined by
  // a single one.
  slashed.base_url += "/";
  EXPECT_EQ(fetch_model_list(slashed, "k", call()),
            Models(tl::unexpected(std::string("Model list request failed (401 Unauthorized): "
                                              "{\"error\":\"bad key\"}"))));
  EXPECT_EQ(server_.requests().back().header("authorization"), "Bearer k");

  server_.serve("/v1/models", {.body = "{\"data\":["});
  EXPECT_EQ(fetch_model_list(provider(), "", call()),
            Models(tl::unexpected(std::string(
                "Failed to parse model list response (kind: decode): error decoding response "
                "body"))));

  PostProcessProvider unusable = provider();
  unusable.base_url = "localhost:11434/v1";
  EXPECT_THAT(fetch_model_list(unusable, "", call()).error(),
              StartsWith("Failed to fetch models (kind: builder): caused by: "));
}

TEST_F(ModelList, ASilentServerRunsIntoTheLimit) {
  server_.serve("/v1/models", {.body = "[]", .holds_head = true});
  std::optional<Models> got;
  auto fetching = start_thread(default_thread_factory(), "test-models", [&](std::stop_token) {
    got = fetch_model_list(provider(), "", call(), std::chrono::seconds(15));
  });
  ASSERT_TRUE(fetching.has_value());
  // The request must have arrived before the clock moves, so that the time passes while the fetch
  // is waiting for its answer.
  server_.wait_for_requests(1);
  clock_.advance(std::chrono::seconds(14));
  EXPECT_FALSE(got.has_value());
  // Fourteen seconds are not enough; this one brings the total to the limit of 15 and ends the
  // fetch, which lets the join return.
  clock_.advance(std::chrono::seconds(1));
  fetching->join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, Models(tl::unexpected(fmt::format(
                      "Failed to fetch models (kind: request, timeout, url: {}): caused by: the "
                      "request took longer than 15s",
                      server_.url("/v1/models")))));
}

}  // namespace
}  // namespace noru
