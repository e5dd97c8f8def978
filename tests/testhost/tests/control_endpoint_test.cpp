/*
 * Exercises ControlEndpoint over real loopback connections. The fixture starts an endpoint for
 * each test with small routes that echo, fail, count calls or hand back a follow-up step, and
 * send() makes one blocking request on a new connection and returns the status with the parsed
 * body. The handlers run on the endpoint's side and write to the fixture's counter and promise,
 * which the tests then read to learn what ran.
 */
#include "testhost/control_endpoint.h"

#include <atomic>
#include <future>
#include <optional>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>

namespace noru::testhost {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;

struct Answer {
  int status = 0;
  nlohmann::json body;
};

// The defaults form a valid POST to `/echo` except for the token, so a test names only what it
// changes. With no `authorization` the header is left out altogether, which differs from sending
// an empty one.
struct Request {
  std::string target = "/echo";
  std::string body = "{}";
  std::optional<std::string> authorization;
  http::verb method = http::verb::post;
};

Answer send(const ControlEndpoint& endpoint, const Request& r) {
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  const auto port =
      static_cast<unsigned short>(std::stoi(endpoint.url().substr(endpoint.url().rfind(':') + 1)));
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  http::request<http::string_body> request(r.method, r.target, 11);
  request.set(http::field::host, "127.0.0.1");
  if (r.authorization) request.set(http::field::authorization, *r.authorization);
  request.body() = r.body;
  // Sets the content length from the body, so it has to follow the body's assignment.
  request.prepare_payload();
  http::write(socket, request);
  beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  // With exceptions off, an answer that is not JSON becomes a discarded value, and the caller's
  // comparison fails instead of the parse throwing.
  return {static_cast<int>(response.result_int()),
          nlohmann::json::parse(response.body(), nullptr, false)};
}

class ControlEndpointTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::map<std::string, Route> routes;
    routes["/echo"] = [](const nlohmann::json& body) -> Result<Reply> {
      return Reply{body, nullptr};
    };
    routes["/missing"] = [](const nlohmann::json&) -> Result<Reply> {
      return fail(ErrorKind::NotFound, "no window `x`");
    };
    routes["/bad"] = [](const nlohmann::json&) -> Result<Reply> {
      return fail(ErrorKind::InvalidInput, "missing field `label`");
    };
    // The counter shows whether a request reached its handler, which the status alone cannot
    // prove.
    routes["/count"] = [this](const nlohmann::json&) -> Result<Reply> {
      ++calls_;
      return Reply{nullptr, nullptr};
    };
    // A promise can be set only once, so a test may request this route a single time.
    routes["/then"] = [this](const nlohmann::json&) -> Result<Reply> {
      return Reply{"sent", [this] { after_.set_value(); }};
    };
    auto started = ControlEndpoint::start(std::move(routes), default_thread_factory());
    ASSERT_TRUE(started) << started.error().message;
    endpoint_ = std::move(*started);
  }

  std::string bearer() const { return "Bearer " + endpoint_->token(); }

  // Atomic because the handler increments it away from the test's thread.
  std::atomic<int> calls_ = 0;
  std::promise<void> after_;
  // Declared last and so destroyed first, before the counter and the promise that its handlers
  // refer to.
  std::unique_ptr<ControlEndpoint> endpoint_;
};

TEST_F(ControlEndpointTest, ListensOnLoopbackWithALongRandomToken) {
  EXPECT_EQ(endpoint_->url().rfind("http://127.0.0.1:", 0), 0u);
  EXPECT_EQ(endpoint_->token().size(), 64u);
  // Runs beside the fixture's endpoint, so two live tokens are compared.
  auto other = ControlEndpoint::start({}, default_thread_factory());
  ASSERT_TRUE(other);
  EXPECT_NE((*other)->token(), endpoint_->token());
}

TEST_F(ControlEndpointTest, RefusesRequestsWithoutTheToken) {
  const std::string token = endpoint_->token();
  // The wrong token has the right length of 64, while the cut and extended ones have 63 and 65
  // characters, so neither a length check nor a prefix match would pass every case.
  const struct {
    const char* name;
    std::optional<std::string> authorization;
  } cases[] = {
      {"no header", std::nullopt},
      {"wrong token", "Bearer " + std::string(64, '0')},
      {"token cut short", "Bearer " + token.substr(1)},
      {"token with more", "Bearer " + token + "0"},
      {"other scheme", "Basic " + token},
      {"bare token", token},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(*endpoint_, {.target = "/count", .authorization = c.authorization}).status, 403);
  }
  // Still zero: the refusals came before the handler, not after it had run.
  EXPECT_EQ(calls_, 0);
  // The same route with the right header succeeds, which ties the refusals above to the header.
  EXPECT_EQ(send(*endpoint_, {.target = "/count", .authorization = bearer()}).status, 200);
  EXPECT_EQ(calls_, 1);
}

TEST_F(ControlEndpointTest, AnswersRoutesWithJson) {
  const struct {
    const char* name;
    Request request;
    int status;
    nlohmann::json body;
  } cases[] = {
      {"echo", {.body = R"({"label":"main"})"}, 200, {{"label", "main"}}},
      {"empty body is an object", {.body = ""}, 200, nlohmann::json::object()},
      {"not json", {.body = "{"}, 400, {{"error", "body is not JSON"}}},
      {"invalid input", {.target = "/bad"}, 400, {{"error", "missing field `label`"}}},
      {"route not found", {.target = "/missing"}, 404, {{"error", "no window `x`"}}},
      {"no route", {.target = "/nothing"}, 404, {{"error", "no route /nothing"}}},
      {"not a post", {.method = http::verb::get}, 405, {{"error", "POST only"}}},
  };
  // Copied, because the table is const and each request still needs its token filled in.
  for (auto c : cases) {
    SCOPED_TRACE(c.name);
    c.request.authorization = bearer();
    const Answer answer = send(*endpoint_, c.request);
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.body, c.body);
  }
}

TEST_F(ControlEndpointTest, RunsTheAfterStepOnceTheAnswerIsSent) {
  const Answer answer = send(*endpoint_, {.target = "/then", .authorization = bearer()});
  EXPECT_EQ(answer.status, 200);
  EXPECT_EQ(answer.body, "sent");
  // The client can have the whole answer before the step runs, so the test blocks here until the
  // step sets the promise.
  after_.get_future().wait();
  endpoint_->stop();
  // A second stop must be harmless; returning from it is the whole check.
  endpoint_->stop();
}

}  // namespace
}  // namespace noru::testhost
