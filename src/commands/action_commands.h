#pragma once
// The commands of the dictation actions: preparing simulated text input, and the model list a
// post-processing provider offers.

#include <string>
#include <vector>

#include "commands/dispatcher.h"

namespace noru {

// Puts one KeySynthesisState into the managed state; a later call only logs that it is there.
Status initialize_text_input(const shell::AppHandle& app);

// The model identifiers of the provider `provider_id` of the settings, or why there are none.
// Blocks while the provider is asked.
Result<std::vector<std::string>> fetch_post_process_models(const shell::AppHandle& app,
                                                           const std::string& provider_id);

}  // namespace noru
