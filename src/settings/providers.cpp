/*
 * Turns the constant table of built-in providers into stored records and brings a loaded settings
 * record in line with it. The repair walks the table in order, finds each entry by id, appends
 * what is absent through `to_provider` and overwrites the fields the table decides. Its result
 * tells whether the record was touched, so a second run on the same record returns false.
 */
#include "settings/providers.h"

#include <algorithm>
#include <string>

#include "core/log/log.h"

namespace noru {

PostProcessProvider BuiltinProvider::to_provider() const {
  return PostProcessProvider{
      .id = std::string(id),
      .label = std::string(label),
      .base_url = std::string(base_url),
      .allow_base_url_edit = allow_base_url_edit,
      .models_endpoint = std::string(models_endpoint),
      .supports_structured_output = supports_structured_output,
      .api_format = api_format,
  };
}

bool ensure_post_process_defaults(AppSettings& settings) {
  bool changed = false;
  auto& providers = settings.post_process_providers;
  for (const BuiltinProvider& builtin : kBuiltinProviders) {
    // Searched afresh for each built-in, because the `push_back` below may move the vector's
    // elements and end earlier iterators.
    auto stored = std::find_if(providers.begin(), providers.end(),
                               [&](const PostProcessProvider& p) { return p.id == builtin.id; });
    if (stored == providers.end()) {
      providers.push_back(builtin.to_provider());
      changed = true;
    } else {
      if (stored->supports_structured_output != builtin.supports_structured_output) {
        NORU_DEBUG(
            kSettingsTarget, "Updating supports_structured_output for provider '{}' from {} to {}",
            builtin.id, stored->supports_structured_output, builtin.supports_structured_output);
        stored->supports_structured_output = builtin.supports_structured_output;
        changed = true;
      }
      // The custom provider speaks whatever protocol its server does.
      if (builtin.id != kCustomProviderId && stored->api_format != builtin.api_format) {
        NORU_DEBUG(kSettingsTarget, "Updating api_format for provider '{}' from {} to {}",
                   builtin.id, debug_name(stored->api_format), debug_name(builtin.api_format));
        stored->api_format = builtin.api_format;
        changed = true;
      }
    }
    // `try_emplace` leaves an existing entry alone, so a stored key or model survives. `|=`
    // evaluates its right side even when `changed` is already true; `||` would skip the insertion.
    changed |= settings.post_process_api_keys.try_emplace(std::string(builtin.id)).second;
    changed |= settings.post_process_models.try_emplace(std::string(builtin.id)).second;
  }
  return changed;
}

}  // namespace noru
