/*
 * Prepares simulated text input and lists the models of a post-processing provider. The model
 * query works on one settings snapshot and runs its checks in order: provider known, provider
 * usable here, key present. A failed check returns before anything is fetched.
 */
#include "commands/action_commands.h"

#include <memory>

#include "actions/key_synthesis.h"
#include "core/log/log.h"
#include "core/unicode/unicode.h"
#include "llm_client/model_list.h"
#include "settings/providers.h"
#include "settings/settings_store.h"

namespace noru {

Status initialize_text_input(const shell::AppHandle& app) {
  // A false from manage ends in the same log line as a state found up front, and both count as
  // success.
  if (app.try_state<KeySynthesisState>() == nullptr &&
      app.manage(std::make_shared<KeySynthesisState>()))
    return {};
  NORU_DEBUG(kDispatcherTarget, "Text input is already initialized");
  return {};
}

Result<std::vector<std::string>> fetch_post_process_models(const shell::AppHandle& app,
                                                           const std::string& provider_id) {
  const AppSettings settings = load_or_create_app_settings(app);
  const PostProcessProvider* provider = nullptr;
  for (const PostProcessProvider& p : settings.post_process_providers) {
    if (p.id == provider_id) {
      // Points into `settings`, which must outlive it.
      provider = &p;
      break;
    }
  }
  if (provider == nullptr) return fail(ErrorKind::NotFound, "Provider '{}' not found", provider_id);
  if (provider->id == "apple_intelligence")
    return fail(ErrorKind::Unavailable,
                "Apple Intelligence is only available on Apple silicon Macs running macOS 15 or "
                "later.");
  auto key = settings.post_process_api_keys.find(provider->id);
  // A provider with no stored key gets an empty text. A key of blanks alone is refused like a
  // missing one, but the custom provider may go without.
  const std::string api_key = key == settings.post_process_api_keys.end() ? "" : key->second;
  if (unicode::trim_white_space(api_key).empty() && provider->id != kCustomProviderId)
    return fail(ErrorKind::InvalidInput,
                "API key is required for {}. Please add an API key to list available models.",
                provider->label);
  auto models = fetch_model_list(*provider, api_key);
  if (!models) return tl::unexpected(Error{ErrorKind::Unavailable, std::move(models.error())});
  return std::move(*models);
}

}  // namespace noru
