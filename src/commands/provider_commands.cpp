/*
 * Changes the stored language-model providers through one shared path: with_provider opens a
 * settings update, finds the provider by id and hands it to the command's own change. An unknown
 * id therefore fails before any change runs. The base URL and API format are kept in the provider
 * entry itself, while the API key, model and selection are kept beside the list under the
 * provider's id.
 */
#include "commands/provider_commands.h"

#include <algorithm>
#include <utility>

#include "core/error/error.h"
#include "settings/providers.h"
#include "settings/settings_store.h"

namespace noru {
namespace {

// The first provider with exactly this id.
Result<PostProcessProvider*> find_provider(AppSettings& s, std::string_view id) {
  auto it = std::find_if(s.post_process_providers.begin(), s.post_process_providers.end(),
                         [&](const PostProcessProvider& p) { return p.id == id; });
  if (it == s.post_process_providers.end())
    return fail(ErrorKind::NotFound, "Provider '{}' not found", id);
  // Points into the settings' own list, so it holds only during the update and only while no
  // provider is added or removed.
  return &*it;
}

// Runs `change` on the found provider; the lookup's error otherwise.
template <class Change>
Status with_provider(const shell::AppHandle& app, std::string_view id, Change&& change) {
  return update_settings(app, [&](AppSettings& s) -> Status {
    // Leaves the callback with the lookup's error, so `change` always gets an existing provider.
    PostProcessProvider* provider = NORU_TRY(find_provider(s, id));
    return change(s, *provider);
  });
}

}  // namespace

Status change_post_process_base_url_setting(const shell::AppHandle& app,
                                            std::string_view provider_id, std::string base_url) {
  // The id is tested before the URL is moved in, so a refused edit leaves the old one in place.
  // The refusal names the provider by its label, whereas a failed lookup names it by id.
  return with_provider(app, provider_id, [&](AppSettings&, PostProcessProvider& p) -> Status {
    // The id decides, not the stored `allow_base_url_edit`.
    if (p.id != kCustomProviderId)
      return fail(ErrorKind::InvalidInput, "Provider '{}' does not allow editing the base URL",
                  p.label);
    p.base_url = std::move(base_url);
    return {};
  });
}

Status change_post_process_api_format_setting(const shell::AppHandle& app,
                                              std::string_view provider_id,
                                              PostProcessApiFormat api_format) {
  return with_provider(app, provider_id, [&](AppSettings&, PostProcessProvider& p) -> Status {
    if (p.id != kCustomProviderId)
      return fail(ErrorKind::InvalidInput, "Provider '{}' does not allow changing the API format",
                  p.label);
    p.api_format = api_format;
    return {};
  });
}

Status change_post_process_api_key_setting(const shell::AppHandle& app,
                                           std::string_view provider_id, std::string api_key) {
  return with_provider(app, provider_id, [&](AppSettings& s, PostProcessProvider& p) -> Status {
    // The text is moved out of the callback's capture, so this callback can be run only once.
    s.post_process_api_keys.set_key(p.id, std::move(api_key));
    return {};
  });
}

Status change_post_process_model_setting(const shell::AppHandle& app, std::string_view provider_id,
                                         std::string model) {
  return with_provider(app, provider_id, [&](AppSettings& s, PostProcessProvider& p) -> Status {
    // Adds the provider's first model or replaces its earlier one, so there is one model per
    // provider.
    s.post_process_models.insert_or_assign(p.id, std::move(model));
    return {};
  });
}

Status set_post_process_provider(const shell::AppHandle& app, std::string_view provider_id) {
  return with_provider(app, provider_id, [&](AppSettings& s, PostProcessProvider& p) -> Status {
    // Only the id is stored, and the lookup has just proved that it is listed.
    s.post_process_provider_id = p.id;
    return {};
  });
}

}  // namespace noru
