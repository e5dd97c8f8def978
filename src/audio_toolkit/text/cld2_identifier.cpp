// The text language identifier over CLD2's full tables. The program links libcld2_full before
// libcld2 so the full tables win: the default ones lack several of our languages.

#include <algorithm>
#include <array>
#include <cstdio>  // the library header uses FILE without including it
#include <utility>

#include <cld2/public/compact_lang_det.h>
#include <cld2/public/encodings.h>

#include "audio_toolkit/text/text_language.h"
#include "core/utf/utf.h"

namespace noru {
namespace {

// CLD2's own codes that ISO 639-1 does not read the way we need.
std::optional<std::string_view> cld2_to_iso639_3(std::string_view code) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 6> kOwn{
      {{"zh", "cmn"},
       {"zh-Hant", "cmn"},
       {"no", "nob"},
       {"iw", "heb"},
       {"jw", "jav"},
       {"fa", "pes"}}};
  for (const auto& [own, iso] : kOwn)
    if (own == code) return iso;
  if (code.size() == 2) return iso639_1_to_3(code);
  if (code.size() == 3) return code;
  return std::nullopt;
}

class Cld2Identifier final : public TextLanguageIdentifier {
 public:
  std::optional<TextLanguageGuess> identify(
      std::string_view text, std::span<const std::string_view> allowed) const override {
    // Ample for a transcript; a longer text is judged by its beginning, cut between characters
    // so that the check of the UTF-8 does not refuse it.
    const int length = static_cast<int>(utf::prefix_at_boundary(text, 1 << 20).size());
    // The library leaves the slots it has no answer for as they were.
    CLD2::Language languages[3] = {CLD2::UNKNOWN_LANGUAGE, CLD2::UNKNOWN_LANGUAGE,
                                   CLD2::UNKNOWN_LANGUAGE};
    int percents[3] = {0, 0, 0};
    double scores[3] = {0, 0, 0};
    int text_bytes = 0;
    bool reliable = false;
    int valid_prefix = 0;
    const CLD2::CLDHints hints{nullptr, nullptr, CLD2::UNKNOWN_ENCODING, CLD2::UNKNOWN_LANGUAGE};
    CLD2::ExtDetectLanguageSummaryCheckUTF8(text.data(), length, true, &hints, 0, languages,
                                            percents, scores, nullptr, &text_bytes, &reliable,
                                            &valid_prefix);
    for (int i = 0; i < 3; ++i) {
      if (languages[i] == CLD2::UNKNOWN_LANGUAGE) continue;
      auto iso = cld2_to_iso639_3(CLD2::LanguageCode(languages[i]));
      if (!iso || std::find(allowed.begin(), allowed.end(), *iso) == allowed.end()) continue;
      // CLD2's reliability decides on its own; an unreliable answer counts as no confidence.
      return TextLanguageGuess{std::string(*iso), reliable ? percents[i] / 100.0 : 0.0};
    }
    return std::nullopt;
  }
};

}  // namespace

const TextLanguageIdentifier& default_text_language_identifier() {
  static const Cld2Identifier identifier;
  return identifier;
}

}  // namespace noru
