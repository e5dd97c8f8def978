/*
 * Cuts a tag at its first "-" or "_", lower-cases it and replaces four codes; an empty tag stays
 * empty.
 */
#include "system_languages/language_code.h"

#include "core/utf/ascii.h"

namespace noru {

std::string primary_language_code(std::string_view tag) {
  std::string code = utf::to_ascii_lower(tag.substr(0, tag.find_first_of("-_")));
  if (code == "no") return "nb";
  if (code == "tl") return "fil";
  if (code == "iw") return "he";
  if (code == "jw") return "jv";
  return code;
}

}  // namespace noru
