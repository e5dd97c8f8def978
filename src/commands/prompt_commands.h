#pragma once
// The commands that manage the post-processing prompts: add, update, delete and select. Each
// is one `update_settings` call; texts are stored exactly as received; no events. Safe from
// any thread.

#include <string>
#include <string_view>

#include "core/error/error.h"
#include "settings/settings.h"
#include "shell/app_handle.h"

namespace noru {

// Appends a prompt with the id "prompt_<ms>" from the application clock's wall time, the
// number raised while a prompt already holds that id; the selection stays. Answers the new
// prompt.
Result<LLMPrompt> add_post_process_prompt(const shell::AppHandle& app, std::string name,
                                          std::string prompt);

// Changes the name and text of the first prompt with `id`; its id and place stay.
// NotFound "Prompt with id '{id}' not found".
Status update_post_process_prompt(const shell::AppHandle& app, std::string_view id,
                                  std::string name, std::string prompt);

// Removes every prompt with `id` (an older store may hold duplicates). A list of fewer than
// two is refused first, whatever the id: InvalidInput "Cannot delete the last prompt". A
// selection of the removed id moves to the first prompt left, or becomes absent.
// NotFound "Prompt with id '{id}' not found".
Status delete_post_process_prompt(const shell::AppHandle& app, std::string_view id);

// NotFound "Prompt with id '{id}' not found" when no prompt has `id`.
Status set_post_process_selected_prompt(const shell::AppHandle& app, std::string_view id);

}  // namespace noru
