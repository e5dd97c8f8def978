/*
 * Asks a provider for its models and turns the answer into a list of identifiers. The fetch goes
 * through fixed stages: build the client and headers, send, check the status, read the body, parse
 * it, extract the identifiers. The first stage that fails ends it with an error text, while a
 * well-formed answer without identifiers is a success with an empty list.
 */
#include "llm_client/model_list.h"

#include <fmt/format.h>

#include "core/json/json.h"
#include "core/log/log.h"

namespace noru {

std::vector<std::string> model_ids(const nlohmann::json& answer) {
  std::vector<std::string> ids;
  if (answer.is_object()) {
    auto data = answer.find("data");
    // An object without a "data" array counts as offering no models, not as an error.
    if (data == answer.end() || !data->is_array()) return ids;
    for (const nlohmann::json& item : *data) {
      if (!item.is_object() || item.empty()) continue;
      auto id = item.find("id");
      auto name = item.find("name");
      // A non-string "id" does not block the fallback: {"id": 7, "name": "m"} gives "m". An item
      // with neither as a string is dropped, and duplicates are kept.
      if (id != item.end() && id->is_string()) ids.push_back(id->get<std::string>());
      else if (name != item.end() && name->is_string()) ids.push_back(name->get<std::string>());
    }
  } else if (answer.is_array()) {
    for (const nlohmann::json& item : answer)
      if (item.is_string()) ids.push_back(item.get<std::string>());
  }
  return ids;
}

tl::expected<std::vector<std::string>, std::string> fetch_model_list(
    const PostProcessProvider& provider, const std::string& api_key, const ProviderCall& call,
    std::chrono::milliseconds limit) {
  // Trimming keeps the path free of a double slash: a base ending in "/v1/" gives "/v1/models".
  const std::string url = fmt::format("{}/models", trim_trailing_slashes(provider.base_url));
  NORU_DEBUG(kLlmClientTarget, "Fetching models from: {}", url_for_log(url));
  auto client = build_provider_client(provider, api_key, call);
  if (!client) return tl::unexpected(std::move(client.error()));
  auto response = start_http_request(*client->client, http::Method::Get, url)
                      .headers(client->headers)
                      .timeout(limit)
                      .send(call.stop);
  if (!response)
    return tl::unexpected(format_http_error("Failed to fetch models", response.error()));
  NORU_DEBUG(kLlmClientTarget, "Model list response received with status {} over {} from {}",
             response->status_text(), response->version, url_for_log(response->url));
  if (!response->is_success()) {
    // If the error body can't be read either, the reading failure takes its place, so the status
    // still reaches the caller.
    auto text = response->text();
    const std::string body_text =
        text ? *text : format_http_error("Failed to read model list error", text.error());
    return tl::unexpected(
        fmt::format("Model list request failed ({}): {}", response->status_text(), body_text));
  }
  auto bytes = response->bytes();
  if (!bytes)
    return tl::unexpected(format_http_error("Failed to parse model list response", bytes.error()));
  auto parsed = json::parse(*bytes);
  if (!parsed)
    return tl::unexpected(format_http_error("Failed to parse model list response",
                                            decode_failure(std::move(parsed.error().message))));
  return model_ids(*parsed);
}

}  // namespace noru
