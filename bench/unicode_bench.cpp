// Our ASCII fast paths next to the ICU calls they stand in for, on the short texts the
// settings readers and language rules pass (codes, flags, file markers).
#include "core/unicode/unicode.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include <benchmark/benchmark.h>

namespace {

// Mixed case with blanks at both ends, so lowering and trimming both have work: trimming cuts
// these 14 bytes to the 10 of "Zh-Hant-TW".
constexpr std::string_view kShort = "  Zh-Hant-TW \n";

std::string icu_lower(std::string_view s) {
  std::string out;
  // The sink appends to `out`, so `out` must outlive it.
  icu::StringByteSink<std::string> sink(&out);
  UErrorCode status = U_ZERO_ERROR;
  icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(s.data(), static_cast<int32_t>(s.size())), sink,
                            nullptr, status);
  return out;
}

// Takes each byte as a whole code point, so the input must be ASCII. For `kShort`, `begin` stops
// at 2 and `end` at 12; all-blank text gives an empty view. The result points into `s`.
std::string_view icu_trim(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && u_isUWhiteSpace(static_cast<unsigned char>(s[begin]))) ++begin;
  while (end > begin && u_isUWhiteSpace(static_cast<unsigned char>(s[end - 1]))) --end;
  return s.substr(begin, end - begin);
}

// Aborts instead of using assert, so the comparison also holds in builds with NDEBUG.
void check(bool same) {
  if (!same) std::abort();
}

void BM_Lower_Ours(benchmark::State& state) {
  // Outside the timed loop, so the comparison adds nothing to the measurement.
  check(noru::unicode::to_lower(kShort) == icu_lower(kShort));
  for (auto _ : state) benchmark::DoNotOptimize(noru::unicode::to_lower(kShort));
}
BENCHMARK(BM_Lower_Ours);

void BM_Lower_Icu(benchmark::State& state) {
  // The time includes setting up the output string and sink on each pass.
  for (auto _ : state) benchmark::DoNotOptimize(icu_lower(kShort));
}
BENCHMARK(BM_Lower_Icu);

void BM_Trim_Ours(benchmark::State& state) {
  check(noru::unicode::trim_white_space(kShort) == icu_trim(kShort));
  for (auto _ : state) benchmark::DoNotOptimize(noru::unicode::trim_white_space(kShort));
}
BENCHMARK(BM_Trim_Ours);

void BM_Trim_Icu(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(icu_trim(kShort));
}
BENCHMARK(BM_Trim_Icu);

}  // namespace

BENCHMARK_MAIN();
