// Pass-through definitions of the clean-up steps whose implementations are built beside this
// branch. The finishing step links against these until those land; they change no text.

#include "managers/transcription/chinese_script.h"
#include "managers/transcription/custom_words.h"
#include "managers/transcription/filler_words.h"

namespace noru {

ChineseConversion decide_chinese_conversion(std::string_view, std::optional<std::string_view>) {
  return ChineseConversion::NoConversion;
}

std::string convert_chinese_script(std::string_view text, bool, ChineseScript) {
  return std::string(text);
}

std::string correct_custom_words(std::string_view text, const std::vector<std::string>&,
                                 double) {
  return std::string(text);
}

std::vector<std::string> builtin_filler_words(std::optional<std::string_view>) {
  return {BUILTIN_FILLER_WORDS.begin(), BUILTIN_FILLER_WORDS.end()};
}

std::string remove_filler_words(std::string_view text, const std::vector<std::string>&) {
  return std::string(text);
}

}  // namespace noru
