#pragma once
// Semantic versions: the running version and a release manifest's, parsed and compared.

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/error/error.h"

namespace noru::shell {

// MAJOR.MINOR.PATCH with optional pre-release identifiers and build metadata. Ordered by
// precedence: build metadata does not count, and a pre-release sorts before its release, so
// "1.0.0+a" == "1.0.0+b" and "1.0.0-rc.1" < "1.0.0". A plain value; use from any thread.
struct Semver {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // the identifiers after '-', in order
  std::vector<std::string> build;        // the identifiers after '+', in order

  // The exact form only: "1.2.3", "1.2.3-rc.1", "1.2.3+build.5"; no "v", no blanks, no
  // leading zero in a number. Anything else is InvalidInput "invalid version \"x\": why".
  static Result<Semver> parse(std::string_view text);
  std::string to_string() const;

  friend std::strong_ordering operator<=>(const Semver& a, const Semver& b);
  friend bool operator==(const Semver& a, const Semver& b) { return (a <=> b) == 0; }
};

}  // namespace noru::shell
