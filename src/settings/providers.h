#pragma once
// The built-in language-model providers: the one table that the defaults, the load's repair
// and the provider commands use. Safe from any thread.

#include <array>
#include <string_view>

#include "settings/settings.h"

namespace noru {

// The one provider whose base URL and API format the user may change.
inline constexpr std::string_view kCustomProviderId = "custom";

// A built-in provider as constant data; `to_provider` gives the record a fresh list holds.
struct BuiltinProvider {
  std::string_view id;
  std::string_view label;
  std::string_view base_url;
  bool allow_base_url_edit;
  std::string_view models_endpoint;
  bool supports_structured_output;
  PostProcessApiFormat api_format;

  PostProcessProvider to_provider() const;
};

// In list order: the order of a fresh list and of the repair.
inline constexpr std::array<BuiltinProvider, 8> kBuiltinProviders{{
    {"openai", "OpenAI", "https://api.openai.com/v1", false, "/models", true,
     PostProcessApiFormat::OpenAi},
    {"zai", "Z.AI", "https://api.z.ai/api/paas/v4", false, "/models", true,
     PostProcessApiFormat::OpenAi},
    {"openrouter", "OpenRouter", "https://openrouter.ai/api/v1", false, "/models", true,
     PostProcessApiFormat::OpenAi},
    {"anthropic", "Anthropic", "https://api.anthropic.com/v1", false, "/models", false,
     PostProcessApiFormat::Anthropic},
    {"groq", "Groq", "https://api.groq.com/openai/v1", false, "/models", false,
     PostProcessApiFormat::OpenAi},
    {"cerebras", "Cerebras", "https://api.cerebras.ai/v1", false, "/models", true,
     PostProcessApiFormat::OpenAi},
    {"bedrock_mantle", "AWS Bedrock (Mantle)", "https://bedrock-mantle.us-east-1.api.aws/v1", false,
     "/models", true, PostProcessApiFormat::OpenAi},
    {kCustomProviderId, "Custom", "http://localhost:11434/v1", true, "/models", false,
     PostProcessApiFormat::OpenAi},
}};

// Brings a loaded record in line with the table: the first provider of each built-in id gets
// the table's `supports_structured_output` and (except `custom`) `api_format`; missing
// built-ins are appended; missing key and model entries are added empty. Nothing is removed,
// labels and base URLs are kept. True when anything changed.
bool ensure_post_process_defaults(AppSettings& settings);

}  // namespace noru
