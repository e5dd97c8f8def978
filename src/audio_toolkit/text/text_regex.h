#pragma once
// A compiled PCRE2 pattern over UTF-8 text, with Unicode properties for \b, \s and \w.
// Immutable once compiled: safe to share between threads (each match has its own data).

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace noru {

class TextRegex {
 public:
  struct Options {
    bool is_caseless = false;
    bool use_jit = false;  // worth it only for a pattern that is kept and used often
  };
  // Invalid UTF-8 in a subject never matches inside its invalid bytes (no error).
  static Result<TextRegex> compile(std::string_view pattern, Options options);
  static Result<TextRegex> compile(std::string_view pattern) { return compile(pattern, {}); }

  struct Match {
    std::size_t begin = 0;
    std::size_t end = 0;
  };
  // The first match starting at or after `start` (byte offset), if any.
  std::optional<Match> find(std::string_view subject, std::size_t start = 0) const;
  // Every non-overlapping match, left to right; after an empty match the search moves on by
  // one character.
  std::vector<Match> find_all(std::string_view subject) const;
  // Every non-overlapping match replaced by `replacement` (taken literally).
  std::string replace_all(std::string_view subject, std::string_view replacement) const;

 private:
  struct Code;
  explicit TextRegex(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
  std::shared_ptr<const Code> code_;
};

}  // namespace noru
