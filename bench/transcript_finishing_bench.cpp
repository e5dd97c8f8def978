// The finishing step on a dictation of 10,000 words with 50 custom words: time per word
// (goal: 2 µs or less), with the language given by the run and identified from the text.
// Beside it, the edit distance the custom-word scores need: one window key against the 50
// custom keys, with the classic table and bit-parallel.

#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "audio_toolkit/text/edit_distance.h"
#include "audio_toolkit/text/transcript_finishing.h"
#include "bench_support.h"
#include "core/utf/ascii.h"
#include "settings/settings.h"

namespace {

constexpr std::size_t kWords = 10'000;

// A repeated entry is drawn more often: "so" fills three of the 32 places. "new" and "york" are
// separate entries and stand together only when two draws happen to follow each other.
const std::vector<std::string> kVocabulary{
    "the",   "meeting", "is",     "moved", "to",   "thursday", "and",    "we",
    "will",  "deploy",  "uh",     "new",   "york", "office",   "chat",   "gpt",
    "so",    "so",      "so",     "then",  "we",   "check",    "the",    "kubernetis",
    "logs,", "Hmm.",    "Please", "send",  "it",   "again.",   "really", "quickly"};

// Five real names, then 45 made-up ones in steps of seven, from Project0 to Project308, to reach
// 50.
std::vector<std::string> custom_words() {
  std::vector<std::string> words{"ChatGPT", "Kubernetes", "New York", "AT&T", "Grafana"};
  for (int i = 0; words.size() < 50; ++i) words.push_back("Project" + std::to_string(i * 7));
  return words;
}

// The fixed start value gives the same text in every run, so timings can be compared. The unsigned
// arithmetic wraps at 32 bits by definition.
std::string dictation() {
  std::string text;
  std::uint32_t state = 12345;
  for (std::size_t i = 0; i < kWords; ++i) {
    state = state * 1664525u + 1013904223u;
    // The top four bits choose the separator, a newline for about one word in 16; the word comes
    // from bits 8 to 12, which do not overlap them.
    if (i) text += (state >> 28) == 0 ? "\n" : " ";
    text += kVocabulary[(state >> 8) % kVocabulary.size()];
  }
  return text;
}

// Settings and text are built outside the loop; both benchmarks differ only in the evidence they
// pass.
void finish(benchmark::State& state, noru::LanguageEvidence evidence) {
  noru::AppSettings settings;
  settings.custom_words = custom_words();
  const std::string text = dictation();
  for (auto _ : state)
    benchmark::DoNotOptimize(
        noru::finish_transcript_text(text, settings, false, evidence, {"en", "de"}));
  // The rate multiplies the words by the iterations and divides by the time, and kInvert turns
  // that into seconds per word: 10 ms per iteration would show as 1 µs.
  state.counters["per_word"] = benchmark::Counter(
      static_cast<double>(kWords),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_Finish_LanguageGiven(benchmark::State& state) {
  finish(state, {noru::LanguageEvidence::UserSelected{"en"}});
}
BENCHMARK(BM_Finish_LanguageGiven)->Unit(benchmark::kMillisecond);

void BM_Finish_LanguageFromText(benchmark::State& state) {
  finish(state, {noru::LanguageEvidence::Unknown{}});
}
BENCHMARK(BM_Finish_LanguageFromText)->Unit(benchmark::kMillisecond);

// Already in the form custom_keys produces, lower case without spaces or signs. Some are near
// misses: "project14x" is one edit from "project14".
const std::vector<std::string> kWindowKeys{"kubernetis", "chatgpt",    "newyork", "atandt",
                                           "themeeting", "project14x", "so",      "grafanna"};

std::vector<std::string> custom_keys() {
  std::vector<std::string> keys;
  for (const std::string& word : custom_words()) {
    std::string key;
    // Drops everything but letters and digits, so "New York" becomes "newyork" and "AT&T" becomes
    // "att". The cast matters because isalnum is undefined for negative char values.
    for (char c : word)
      if (std::isalnum(static_cast<unsigned char>(c))) key += noru::utf::to_ascii_lower(c);
    keys.push_back(key);
  }
  return keys;
}

void BM_Distance_Table(benchmark::State& state) {
  const std::vector<std::string> keys = custom_keys();
  for (auto _ : state)
    for (const std::string& window : kWindowKeys)
      for (const std::string& key : keys)
        benchmark::DoNotOptimize(noru::levenshtein_distance(window, key));
}
BENCHMARK(BM_Distance_Table);

// Before timing, each of the 400 pairs must give the same distance both ways; a mismatch aborts,
// so a fast but wrong result is never reported.
void BM_Distance_BitParallel(benchmark::State& state) {
  const std::vector<std::string> keys = custom_keys();
  for (const std::string& window : kWindowKeys)
    for (const std::string& key : keys)
      if (noru::EditDistancePattern(window).distance(key) !=
          noru::levenshtein_distance(window, key))
        std::abort();
  for (auto _ : state)
    for (const std::string& window : kWindowKeys) {
      // Built inside the timed loop, so its setup cost counts, spread over the 50 keys compared
      // with it.
      const noru::EditDistancePattern pattern(window);
      for (const std::string& key : keys) benchmark::DoNotOptimize(pattern.distance(key));
    }
}
BENCHMARK(BM_Distance_BitParallel);

}  // namespace

int main(int argc, char** argv) {
  noru::bench::RatioReporter reporter;
  noru::bench::run_interleaved(argc, argv, reporter);
  reporter.speed_up("edit distance, bit-parallel over the table", {"BM_Distance_BitParallel"},
                    {"BM_Distance_Table"}, "above 1");
}
