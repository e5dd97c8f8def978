#include "transcription_hook/transcription_hook.h"

namespace noru {

std::string run_transcription_hook(const shell::AppHandle&, std::string text, std::stop_token) {
  return text;
}

}  // namespace noru
