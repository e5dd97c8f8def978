/*
 * Edits the list of post-processing prompts and the selected prompt id inside the settings. Each
 * command does its lookup and its change within a single update callback, so the check and the
 * edit see the same settings. The selection refers to a prompt by id, which is why selecting
 * checks that the id exists and deleting may have to move the selection.
 */
#include "commands/prompt_commands.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <utility>

#include <fmt/format.h>

#include "settings/settings_store.h"

namespace noru {
namespace {

tl::unexpected<Error> prompt_not_found(std::string_view id) {
  return fail(ErrorKind::NotFound, "Prompt with id '{}' not found", id);
}

bool has_prompt(const AppSettings& s, std::string_view id) {
  return std::any_of(s.post_process_prompts.begin(), s.post_process_prompts.end(),
                     [&](const LLMPrompt& p) { return p.id == id; });
}

// "prompt_<ms>", raised until free: two prompts added within one millisecond must not share
// an id, since a delete removes every prompt of an id.
std::string new_prompt_id(const AppSettings& s, std::chrono::system_clock::time_point now) {
  // If prompt_1000 and prompt_1001 exist and the clock reads 1000 ms, the loop tries both and
  // returns prompt_1002.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
  for (;; ++ms) {
    std::string id = fmt::format("prompt_{}", ms);
    if (!has_prompt(s, id)) return id;
  }
}

}  // namespace

Result<LLMPrompt> add_post_process_prompt(const shell::AppHandle& app, std::string name,
                                          std::string prompt) {
  return update_settings(app, [&](AppSettings& s) -> Result<LLMPrompt> {
    // The id is chosen inside the update, against the same list the prompt is then appended to.
    LLMPrompt added{new_prompt_id(s, app.clock().wall_now()), std::move(name), std::move(prompt)};
    s.post_process_prompts.push_back(added);
    return added;
  });
}

Status update_post_process_prompt(const shell::AppHandle& app, std::string_view id,
                                  std::string name, std::string prompt) {
  return update_settings(app, [&](AppSettings& s) -> Status {
    auto& prompts = s.post_process_prompts;
    auto it = std::find_if(prompts.begin(), prompts.end(),
                           [&](const LLMPrompt& p) { return p.id == id; });
    // Tested before the texts are moved in, so an unknown id leaves every prompt as it was.
    if (it == prompts.end()) return prompt_not_found(id);
    it->name = std::move(name);
    it->prompt = std::move(prompt);
    return {};
  });
}

Status delete_post_process_prompt(const shell::AppHandle& app, std::string_view id) {
  return update_settings(app, [&](AppSettings& s) -> Status {
    auto& prompts = s.post_process_prompts;
    // Counts entries, not distinct ids, so two prompts sharing one id pass this check.
    if (prompts.size() < 2) return fail(ErrorKind::InvalidInput, "Cannot delete the last prompt");
    auto removed = std::erase_if(prompts, [&](const LLMPrompt& p) { return p.id == id; });
    if (removed == 0) return prompt_not_found(id);
    auto& selected = s.post_process_selected_prompt_id;
    // An absent selection never equals an id, so it stays absent.
    if (selected == id) {
      // Reached with an empty list when all the entries shared the deleted id; front() would then
      // be undefined behaviour.
      if (prompts.empty()) {
        selected.reset();
      } else {
        selected = prompts.front().id;
      }
    }
    return {};
  });
}

Status set_post_process_selected_prompt(const shell::AppHandle& app, std::string_view id) {
  return update_settings(app, [&](AppSettings& s) -> Status {
    if (!has_prompt(s, id)) return prompt_not_found(id);
    s.post_process_selected_prompt_id = std::string(id);
    return {};
  });
}

}  // namespace noru
