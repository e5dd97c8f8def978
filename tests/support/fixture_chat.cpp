// A loopback language-model provider for tests that drive the whole program from outside (a
// dictation post-processed by the custom provider): chat completions, the messages protocol and
// a model list under /v1. Prints its base address ("http://127.0.0.1:<port>/v1") on the first
// line of standard output, then serves until it gets SIGTERM or SIGINT. The caller points a
// provider's base URL at that address.
// Usage: fixture_chat [--delay-ms N] [<answer>]. The answer is that text; without one, the
// request's last user message with "[polished] " in front. A request with a response format gets
// it as the JSON object {"transcription": answer}. With --delay-ms every chat answer comes N ms
// after its request, as a slow provider's would.

#include <charconv>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/json.h"
#include "noru_test/http_server.h"
#include "stop_signals.h"

namespace {

using noru::test_support::HttpServer;

// The models the list offers.
constexpr const char* kModels[] = {"fixture-model", "fixture-model-large"};

std::string last_user_message(const nlohmann::json& request) {
  std::string text;
  auto messages = request.find("messages");
  if (messages == request.end() || !messages->is_array()) return text;
  for (const nlohmann::json& m : *messages) {
    if (!m.is_object() || m.value("role", "") != "user") continue;
    auto content = m.find("content");
    if (content != m.end() && content->is_string()) text = content->get<std::string>();
  }
  return text;
}

HttpServer::Route json_answer(const nlohmann::json& body) {
  return {.body = noru::json::to_text(body), .headers = {{"Content-Type", "application/json"}}};
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  std::chrono::milliseconds delay{0};
  if (args.size() >= 2 && args[0] == "--delay-ms") {
    const auto& text = args[1];
    unsigned ms = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (error != std::errc() || end != text.data() + text.size() || ms > 600'000) {
      std::fprintf(stderr, "fixture_chat: --delay-ms takes a whole number of ms up to 600000\n");
      return 2;
    }
    delay = std::chrono::milliseconds(ms);
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.size() > 1) {
    std::fprintf(stderr, "usage: fixture_chat [--delay-ms N] [<answer>]\n");
    return 2;
  }
  const std::optional<std::string> fixed =
      args.size() == 1 ? std::optional<std::string>(args[0]) : std::nullopt;

  // Before the server's threads start, so only the wait below takes them.
  const noru::test_support::StopSignals stop;

  HttpServer server;
  // The answer to a request, or none when its body is no JSON object.
  auto answer_for = [fixed,
                     delay](const HttpServer::LoggedRequest& r) -> std::optional<std::string> {
    std::this_thread::sleep_for(delay);
    auto request = noru::json::parse(r.body);
    if (!request || !request->is_object()) return std::nullopt;
    std::string answer = fixed ? *fixed : "[polished] " + last_user_message(*request);
    if (request->contains("response_format"))
      answer = noru::json::to_text(nlohmann::json{{"transcription", answer}});
    return answer;
  };
  const HttpServer::Route bad_request{.body = R"({"error":"the body is no JSON object"})",
                                      .status = 400};
  server.respond("/v1/chat/completions", [=](const HttpServer::LoggedRequest& r) {
    auto answer = answer_for(r);
    if (!answer) return bad_request;
    nlohmann::json message{{"role", "assistant"}, {"content", *answer}};
    return json_answer(
        {{"id", "chatcmpl-fixture"},
         {"object", "chat.completion"},
         {"choices", nlohmann::json::array(
                         {{{"index", 0}, {"message", message}, {"finish_reason", "stop"}}})}});
  });
  server.respond("/v1/messages", [=](const HttpServer::LoggedRequest& r) {
    auto answer = answer_for(r);
    if (!answer) return bad_request;
    return json_answer({{"id", "msg-fixture"},
                        {"type", "message"},
                        {"content", nlohmann::json::array({{{"type", "text"}, {"text", *answer}}})},
                        {"stop_reason", "end_turn"}});
  });
  nlohmann::json models = nlohmann::json::array();
  for (const char* id : kModels) models.push_back({{"id", id}, {"object", "model"}});
  server.serve("/v1/models", json_answer({{"object", "list"}, {"data", models}}));

  std::printf("%s\n", server.url("/v1").c_str());
  std::fflush(stdout);
  stop.wait();
  return 0;
}
