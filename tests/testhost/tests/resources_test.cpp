// The running test host finds the bundled files beside its executable.

#include <filesystem>
#include <string>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/process/process.h"

namespace noru {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;

struct Host {
  std::string control;
  std::string token;
};

// Reads standard output until the ready line (the JSON with `control`).
Host wait_ready(PipeReader& out) {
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

std::pair<int, nlohmann::json> post(const Host& host, const std::string& route,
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

TEST(TestHostResources, ResolvesTheBundledFilesBesideTheExecutable) {
  SpawnOptions options;
  options.program = NORU_TESTHOST;
  options.out = Stdio::Pipe;
  options.err = Stdio::Null;
  auto child = Process::spawn(options);
  ASSERT_TRUE(child.has_value()) << child.error().message;
  auto out = child->take_stdout();
  ASSERT_TRUE(out.has_value());
  const Host host = wait_ready(*out);
  ASSERT_FALSE(host.control.empty());

  const auto beside = std::filesystem::path(NORU_TESTHOST).parent_path() / "resources";
  for (const char* name :
       {"resources/marimba_start.wav", "resources/marimba_stop.wav", "resources/pop_start.wav",
        "resources/pop_stop.wav", "resources/models/silero-vad-v6.2-F32.gguf"}) {
    SCOPED_TRACE(name);
    const auto [status, body] = post(host, "/resource", {{"path", name}});
    ASSERT_EQ(status, 200) << body.dump();
    EXPECT_EQ(std::filesystem::path(body["path"].get<std::string>()),
              beside / std::string(name).substr(std::string("resources/").size()));
    EXPECT_TRUE(body["exists"].get<bool>());
  }
  EXPECT_NE(post(host, "/resource", {{"path", "../etc/passwd"}}).first, 200);

  post(host, "/exit", {{"code", 0}});
  const auto status = child->wait_for(std::chrono::seconds(60));
  ASSERT_TRUE(status.has_value() && status->has_value());
  EXPECT_TRUE((*status)->success()) << (*status)->text();
}

}  // namespace
}  // namespace noru
