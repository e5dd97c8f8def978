#pragma once
// A provider on the loopback test server and a client on a fake clock, for the language-model
// client's tests.

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/clock/fake_clock.h"
#include "core/json/json.h"
#include "llm_client/http_client.h"
#include "noru_test/http_server.h"
#include "settings/settings.h"

namespace noru::test_support {

using Route = HttpServer::Route;

// A chat-completions reply with one choice.
inline Route chat_reply(std::optional<std::string> content, std::string finish_reason = "stop") {
  nlohmann::json message = nlohmann::json::object();
  message["role"] = "assistant";
  message["content"] = content ? nlohmann::json(*content) : nlohmann::json(nullptr);
  nlohmann::json choice{{"index", 0}, {"message", message}, {"finish_reason", finish_reason}};
  return {.body = json::to_text({{"id", "c1"}, {"choices", nlohmann::json::array({choice})}})};
}

inline Route status_reply(int status, std::string body) {
  return {.body = std::move(body), .status = status};
}

class LlmServerTest : public ::testing::Test {
 protected:
  // `id` and `format` of a provider whose base URL is the server's /v1.
  PostProcessProvider provider(std::string id = "custom",
                               PostProcessApiFormat format = PostProcessApiFormat::OpenAi,
                               bool is_structured = false) const {
    return {.id = std::move(id),
            .label = "Label",
            .base_url = server_.url("/v1"),
            .allow_base_url_edit = false,
            .models_endpoint = "/models",
            .supports_structured_output = is_structured,
            .api_format = format};
  }
  ProviderCall call() { return {.client = &client_}; }

  // `path` answers with `replies` in turn; the last one answers every request after them.
  void script(std::string path, std::vector<Route> replies) {
    auto state = std::make_shared<Script>();
    state->replies = std::move(replies);
    server_.respond(std::move(path), [state](const HttpServer::LoggedRequest&) {
      std::lock_guard<std::mutex> lock(state->mutex);
      const std::size_t i = std::min(state->next++, state->replies.size() - 1);
      return state->replies[i];
    });
  }

  // The bodies of the requests of `path`, as JSON.
  std::vector<nlohmann::json> bodies(std::string_view path) const {
    std::vector<nlohmann::json> out;
    for (const auto& r : server_.requests())
      if (r.target == path) out.push_back(json::parse(r.body).value_or(nlohmann::json()));
    return out;
  }

  FakeClock clock_;
  http::Client client_{clock_, kProviderClientOptions};
  HttpServer server_;

 private:
  struct Script {
    std::mutex mutex;
    std::vector<Route> replies;
    std::size_t next = 0;
  };
};

}  // namespace noru::test_support
