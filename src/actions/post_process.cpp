#include "actions/post_process.h"

namespace noru {

PostProcessOutput post_process_with_timeout(const shell::AppHandle&, std::string transcript,
                                            bool, std::stop_token) {
  return PostProcessOutput{std::move(transcript), std::nullopt, std::nullopt, false};
}

}  // namespace noru
