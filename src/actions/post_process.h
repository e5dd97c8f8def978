#pragma once
// A dictation's or a job's language-model post-processing step, with its time limit.

#include <optional>
#include <stop_token>
#include <string>

#include "shell/app_handle.h"

namespace noru {

struct PostProcessOutput {
  std::string text;  // what goes on: the processed text, or the transcript
  std::optional<std::string> post_processed_text;
  std::optional<std::string> post_process_prompt;
  bool post_process_failed = false;
};

// `post_process` false passes `transcript` through. A stop request abandons the request and
// answers the transcript as failed.
PostProcessOutput post_process_with_timeout(const shell::AppHandle& app, std::string transcript,
                                            bool post_process, std::stop_token stop = {});

}  // namespace noru
