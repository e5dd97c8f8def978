/*
 * Wraps PCRE2 behind a value type: compile() builds the pattern once, and the search methods run
 * it over a subject and report byte offsets. replace_all() builds on find_all(), so both agree on
 * what an empty match does. The compiled code is shared and only read after compile(), while each
 * search call creates its own match data.
 */
#include "audio_toolkit/text/text_regex.h"

// Has to precede the include: it makes the unsuffixed PCRE2 names stand for the 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include <pcre2.h>

#include <fmt/format.h>

#include "core/utf/utf.h"

namespace noru {

struct TextRegex::Code {
  struct Free {
    void operator()(pcre2_code* p) const { pcre2_code_free(p); }
  };
  std::unique_ptr<pcre2_code, Free> code;
};

namespace {

struct MatchDataFree {
  void operator()(pcre2_match_data* p) const { pcre2_match_data_free(p); }
};
using MatchData = std::unique_ptr<pcre2_match_data, MatchDataFree>;

std::string pcre2_message(int code) {
  PCRE2_UCHAR buffer[256];
  const int n = pcre2_get_error_message(code, buffer, sizeof buffer);
  // A negative result means the library had no complete message for this code, so the bare number
  // is reported.
  if (n < 0) return fmt::format("error {}", code);
  return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(n));
}

}  // namespace

Result<TextRegex> TextRegex::compile(std::string_view pattern, Options options) {
  // The pattern itself must still be valid UTF-8; the tolerance for invalid bytes covers subjects
  // only.
  std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_MATCH_INVALID_UTF;
  if (options.is_caseless) flags |= PCRE2_CASELESS;
  int error = 0;
  PCRE2_SIZE offset = 0;
  pcre2_code* raw = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(),
                                  flags, &error, &offset, nullptr);
  if (raw == nullptr) {
    return fail(ErrorKind::InvalidInput, "invalid pattern at offset {}: {}", offset,
                pcre2_message(error));
  }
  auto code = std::make_shared<Code>();
  code->code.reset(raw);
  // A failed JIT compilation leaves the interpreter in charge, which gives the same matches.
  if (options.use_jit) pcre2_jit_compile(raw, PCRE2_JIT_COMPLETE);
  return TextRegex(std::move(code));
}

std::optional<TextRegex::Match> TextRegex::find(std::string_view subject, std::size_t start) const {
  // A start equal to the size is allowed, since an empty match can lie at the very end.
  if (start > subject.size()) return std::nullopt;
  MatchData data(pcre2_match_data_create_from_pattern(code_->code.get(), nullptr));
  if (!data) return std::nullopt;
  const int rc = pcre2_match(code_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                             subject.size(), start, 0, data.get(), nullptr);
  // No match and a matching error both come out negative, and the caller sees either as no match.
  if (rc < 0) return std::nullopt;
  const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
  return Match{ovector[0], ovector[1]};
}

std::vector<TextRegex::Match> TextRegex::find_all(std::string_view subject) const {
  std::vector<Match> matches;
  MatchData data(pcre2_match_data_create_from_pattern(code_->code.get(), nullptr));
  if (!data) return matches;
  std::size_t search = 0;
  // Runs once more at the very end so that an empty match there is found. For a* on "baac" the
  // matches are [0,0], [1,3], [3,3] and [4,4].
  while (search <= subject.size()) {
    const int rc = pcre2_match(code_->code.get(), reinterpret_cast<PCRE2_SPTR>(subject.data()),
                               subject.size(), search, 0, data.get(), nullptr);
    if (rc < 0) break;
    const PCRE2_SIZE* ovector = pcre2_get_ovector_pointer(data.get());
    const Match m{ovector[0], ovector[1]};
    matches.push_back(m);
    if (m.end > m.begin) {
      search = m.end;
    } else if (m.end == subject.size()) {
      break;
    } else {
      // Searching again from the same offset would find the same empty match forever. Stepping by
      // a decoded character keeps the next start off the middle of a sequence.
      search = m.end + utf::decode_utf8(subject.substr(m.end)).length;
    }
  }
  return matches;
}

std::string TextRegex::replace_all(std::string_view subject, std::string_view replacement) const {
  std::string out;
  out.reserve(subject.size());
  std::size_t position = 0;
  // Copies the gap before each match, then the replacement. Replacing x* in "ab" with "-" finds
  // empty matches at 0, 1 and 2 and gives "-a-b-".
  for (const Match& m : find_all(subject)) {
    out.append(subject.substr(position, m.begin - position));
    out.append(replacement);
    position = m.end;
  }
  out.append(subject.substr(position));
  return out;
}

}  // namespace noru
