#pragma once
// What the test host's own tests share: its ready line and its control routes, spoken to over
// a plain loopback connection.

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/process/process.h"

namespace noru::testhost {

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct Host {
  std::string control;
  std::string token;
};

// Reads standard output until the ready line (the JSON with `control`).
inline Host wait_ready(PipeReader& out) {
  std::string pending;
  char buffer[4096];
  for (;;) {
    auto n = out.read(buffer);
    if (!n || *n == 0) {
      ADD_FAILURE() << "the test host ended before it was ready: " << pending;
      return {};
    }
    pending.append(buffer, *n);
    for (std::size_t end; (end = pending.find('\n')) != std::string::npos;) {
      const std::string line = pending.substr(0, end);
      pending.erase(0, end + 1);
      if (line.rfind("{\"", 0) != 0) continue;
      const auto ready = nlohmann::json::parse(line, nullptr, false);
      if (ready.is_object() && ready.contains("control"))
        return {ready["control"].get<std::string>(), ready["token"].get<std::string>()};
    }
  }
}

// Posts `body` to `route` with the token: the status and the answer's JSON.
inline std::pair<int, nlohmann::json> post(const Host& host, const std::string& route,
                                           const nlohmann::json& body) {
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  const auto port =
      static_cast<unsigned short>(std::stoi(host.control.substr(host.control.rfind(':') + 1)));
  socket.connect({asio::ip::make_address_v4("127.0.0.1"), port});
  http::request<http::string_body> request(http::verb::post, route, 11);
  request.set(http::field::host, "127.0.0.1");
  request.set(http::field::authorization, "Bearer " + host.token);
  request.set(http::field::content_type, "application/json");
  request.body() = body.dump();
  request.prepare_payload();
  http::write(socket, request);
  boost::beast::flat_buffer buffer;
  http::response<http::string_body> response;
  http::read(socket, buffer, response);
  return {static_cast<int>(response.result_int()),
          nlohmann::json::parse(response.body(), nullptr, false)};
}

// The test host (NORU_TESTHOST) for one test: started and read up to its ready line, then asked
// to end, and checked to have ended well, by finish().
class RunningHost {
 public:
  RunningHost() {
    SpawnOptions options;
    options.program = NORU_TESTHOST;
    options.out = Stdio::Pipe;
    options.err = Stdio::Null;
    auto child = Process::spawn(options);
    if (!child) {
      ADD_FAILURE() << child.error().message;
      return;
    }
    child_.emplace(std::move(*child));
    auto out = child_->take_stdout();
    if (!out) {
      ADD_FAILURE() << "the test host's output cannot be read";
      return;
    }
    host_ = wait_ready(*out);
  }

  // Empty when the host did not start.
  const Host& host() const { return host_; }

  void finish() {
    post(host_, "/exit", {{"code", 0}});
    const auto status = child_->wait_for(std::chrono::seconds(60));
    ASSERT_TRUE(status.has_value() && status->has_value());
    EXPECT_TRUE((*status)->success()) << (*status)->text();
  }

 private:
  std::optional<Process> child_;
  Host host_;
};

}  // namespace noru::testhost
