#pragma once
// The commands that edit the language-model providers: the base URL and API format (of
// `custom` only), the API key and model of any listed provider, and the selection. Each is
// one `update_settings` call; texts are stored exactly as received. They send no event, and
// the API key is never logged or echoed. Safe from any thread.

#include <string>
#include <string_view>

#include "core/error/error.h"
#include "settings/enums.h"
#include "shell/app_handle.h"

namespace noru {

// Errors (NotFound or InvalidInput) carry the texts the web UI shows:
// "Provider '{id}' not found" comes first, then for the base URL and the format of any
// provider but `custom`: "Provider '{label}' does not allow editing the base URL" /
// "Provider '{label}' does not allow changing the API format".
Status change_post_process_base_url_setting(const shell::AppHandle& app,
                                            std::string_view provider_id, std::string base_url);
Status change_post_process_api_format_setting(const shell::AppHandle& app,
                                              std::string_view provider_id,
                                              PostProcessApiFormat api_format);
Status change_post_process_api_key_setting(const shell::AppHandle& app,
                                           std::string_view provider_id, std::string api_key);
Status change_post_process_model_setting(const shell::AppHandle& app, std::string_view provider_id,
                                         std::string model);
Status set_post_process_provider(const shell::AppHandle& app, std::string_view provider_id);

}  // namespace noru
