#pragma once
// The model list a provider offers: GET {base}/models within 15 seconds. Log target
// noru_app_lib::llm_client. Safe from any thread.

#include <chrono>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "llm_client/http_client.h"
#include "settings/settings.h"

namespace noru {

inline constexpr std::chrono::seconds kModelListLimit{15};

// The model identifiers in the answer's order, or the error text for the window.
tl::expected<std::vector<std::string>, std::string> fetch_model_list(
    const PostProcessProvider& provider, const std::string& api_key, const ProviderCall& call = {},
    std::chrono::milliseconds limit = kModelListLimit);

// The identifiers of a parsed answer: `data[].id` (else `.name`) of an object, or the strings
// of a top-level array; any other shape gives none.
std::vector<std::string> model_ids(const nlohmann::json& answer);

}  // namespace noru
