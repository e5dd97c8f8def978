/*
 * Parses version text into a `Semver`, writes it back and orders two of them. Parsing cuts off the
 * build part, then the pre-release part, and checks each piece before storing it; the first
 * problem found becomes the error's reason. Ordering relies on those checks, above all on numeric
 * pre-release identifiers having no leading zeros. A `Semver` filled in by hand skips them.
 */
#include "shell/updater/semver.h"

#include <algorithm>
#include <cstddef>
#include <optional>

#include <fmt/format.h>

namespace noru::shell {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_identifier_char(char c) {
  return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
}
// True for empty text as well, so the checks here test for emptiness first.
bool is_numeric(std::string_view s) { return std::all_of(s.begin(), s.end(), is_digit); }

// Why `text` is no number of a version core, or none.
std::optional<std::string_view> check_number(std::string_view text) {
  if (text.empty()) return "expected MAJOR.MINOR.PATCH";
  if (!is_numeric(text)) return "a version number holds only digits";
  if (text.size() > 1 && text[0] == '0') return "a version number has no leading zero";
  return std::nullopt;
}

// Digits to a number, or none on overflow. The caller has already made sure that there are only
// digits.
std::optional<std::uint64_t> to_u64(std::string_view digits) {
  std::uint64_t value = 0;
  for (char c : digits) {
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, since unsigned overflow would wrap silently. With
    // 1844674407370955161 so far, a next digit 5 gives exactly UINT64_MAX and passes, while 6
    // lowers the limit to ...160 and is refused.
    if (value > (UINT64_MAX - d) / 10) return std::nullopt;
    value = value * 10 + d;
  }
  return value;
}

// Keeps empty parts, so that "1..2" gives three and "" gives one; the callers' checks then refuse
// them.
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  for (;;) {
    const std::size_t dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

// Why the identifiers are malformed, or none. Numeric pre-release identifiers have no
// leading zero; build identifiers may.
std::optional<std::string_view> check_identifiers(const std::vector<std::string_view>& ids,
                                                  bool is_pre_release) {
  for (std::string_view id : ids) {
    if (id.empty()) return "an empty identifier";
    if (!std::all_of(id.begin(), id.end(), is_identifier_char))
      return "an identifier holds only ASCII letters, digits and '-'";
    // A lone "0" is fine, "01" is not; "0a" is not numeric and passes.
    if (is_pre_release && is_numeric(id) && id.size() > 1 && id[0] == '0')
      return "a numeric pre-release identifier has no leading zero";
  }
  return std::nullopt;
}

// Orders two pre-release identifiers. Numeric ones stay text and so have no size limit: "9" is
// below "10" because it is shorter.
std::strong_ordering compare_identifier(std::string_view a, std::string_view b) {
  const bool a_num = is_numeric(a);
  const bool b_num = is_numeric(b);
  if (a_num && b_num) {
    // No leading zeros, so the longer one is the larger, and the same length compares as text.
    if (a.size() != b.size()) return a.size() <=> b.size();
    return a.compare(b) <=> 0;
  }
  // A number sorts before a name, so "1.0.0-1" comes before "1.0.0-alpha".
  if (a_num != b_num) return a_num ? std::strong_ordering::less : std::strong_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

Result<Semver> Semver::parse(std::string_view text) {
  auto refuse = [&](std::string_view why) {
    return fail(ErrorKind::InvalidInput, "invalid version \"{}\": {}", text, why);
  };
  std::string_view rest = text;
  std::string_view build_text;
  bool has_build = false;
  // The '+' is looked for first because build identifiers may contain '-': "1.0.0+a-b" has no
  // pre-release part. A second '+' stays in the build text and is refused there as a character.
  if (const std::size_t plus = rest.find('+'); plus != std::string_view::npos) {
    build_text = rest.substr(plus + 1);
    rest = rest.substr(0, plus);
    has_build = true;
  }
  std::string_view pre_text;
  // Tells "1.0.0-", refused for an empty identifier, from "1.0.0", which has no such part;
  // `has_build` does the same for '+'.
  bool has_pre = false;
  // The first '-' ends the core; later ones belong to identifiers, as in "1.0.0-rc-1".
  if (const std::size_t dash = rest.find('-'); dash != std::string_view::npos) {
    pre_text = rest.substr(dash + 1);
    rest = rest.substr(0, dash);
    has_pre = true;
  }

  const std::vector<std::string_view> core = split_dots(rest);
  if (core.size() != 3) return refuse("expected MAJOR.MINOR.PATCH");
  Semver version;
  std::uint64_t* numbers[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    if (auto why = check_number(core[i])) return refuse(*why);
    auto value = to_u64(core[i]);
    if (!value) return refuse("a version number is too large");
    *numbers[i] = *value;
  }
  if (has_pre) {
    const auto ids = split_dots(pre_text);
    if (auto why = check_identifiers(ids, true)) return refuse(*why);
    // Copies the views into strings, so the result does not depend on `text`.
    version.pre_release.assign(ids.begin(), ids.end());
  }
  if (has_build) {
    const auto ids = split_dots(build_text);
    if (auto why = check_identifiers(ids, false)) return refuse(*why);
    version.build.assign(ids.begin(), ids.end());
  }
  return version;
}

// Gives back the exact text for a parsed version, build metadata included.
std::string Semver::to_string() const {
  std::string text = fmt::format("{}.{}.{}", major, minor, patch);
  if (!pre_release.empty()) text += fmt::format("-{}", fmt::join(pre_release, "."));
  if (!build.empty()) text += fmt::format("+{}", fmt::join(build, "."));
  return text;
}

std::strong_ordering operator<=>(const Semver& a, const Semver& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  // At least one side is a plain release: two of them are equal, otherwise the one without
  // identifiers is greater.
  if (a.pre_release.empty() || b.pre_release.empty())
    return b.pre_release.size() == a.pre_release.size() ? std::strong_ordering::equal
           : a.pre_release.empty()                      ? std::strong_ordering::greater
                                                        : std::strong_ordering::less;
  const std::size_t n = std::min(a.pre_release.size(), b.pre_release.size());
  for (std::size_t i = 0; i < n; ++i)
    if (auto c = compare_identifier(a.pre_release[i], b.pre_release[i]); c != 0) return c;
  // All shared identifiers match, so the longer list wins: "1.0.0-rc" is below "1.0.0-rc.1".
  return a.pre_release.size() <=> b.pre_release.size();
}

}  // namespace noru::shell
