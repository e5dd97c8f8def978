// The strict JSON reader and the writer next to nlohmann::json on the same bytes, in one run.
// Every pair checks that both sides agree before it is timed; the ratios print at the end.

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "bench_support.h"
#include <nlohmann/json.hpp>

#include "core/json/json.h"

namespace {

using nlohmann::json;
namespace nj = noru::json;

// Draws the length first, with both bounds included, and then each letter from the same generator.
// word(rng, 64, 64) therefore gives exactly 64 letters, and an added call shifts all later random
// text.
std::string word(std::mt19937_64& rng, int min_len, int max_len) {
  std::uniform_int_distribution<int> len(min_len, max_len);
  std::uniform_int_distribution<int> letter('a', 'z');
  std::string s(static_cast<std::size_t>(len(rng)), ' ');
  for (char& c : s) c = static_cast<char>(letter(rng));
  return s;
}

// Joins words of 2 to 9 letters with single spaces, so 4 words give 11 to 39 characters. Zero
// words give an empty string.
std::string sentence(std::mt19937_64& rng, int words) {
  std::string s;
  for (int i = 0; i < words; ++i) {
    if (i > 0) s += ' ';
    s += word(rng, 2, 9);
  }
  return s;
}

// A settings store: the object "settings" with 67 members of the store's kinds.
std::string settings_document() {
  // Each generated data set has its own fixed seed, so a change to one leaves the random values of
  // the others alone.
  std::mt19937_64 rng(1);
  json s = json::object();
  for (int i = 0; i < 21; ++i) s[fmt::format("flag_{:02}", i)] = (i % 3) == 0;
  // The values run from 100 to 1850. The unsigned type matches what nlohmann gives a non-negative
  // integer when it parses one.
  for (int i = 0; i < 8; ++i) s[fmt::format("count_{:02}", i)] = std::uint64_t(100 + i * 250);
  // Widened from float, the value is about 0.699999988079071, which puts a long fraction beside
  // the short 0.18 below.
  s["audio_feedback_volume"] = static_cast<double>(0.7f);
  s["word_correction_threshold"] = 0.18;
  s["selected_channel"] = nullptr;
  for (int i = 0; i < 10; ++i) s[fmt::format("text_{:02}", i)] = sentence(rng, 1 + i % 3);
  for (int i = 0; i < 16; ++i) s[fmt::format("enum_{:02}", i)] = word(rng, 4, 12);
  s["spoken_languages"] = json::array({"en", "de", "fr"});
  s["custom_words"] = json::array();
  for (int i = 0; i < 12; ++i) s["custom_words"].push_back(word(rng, 3, 10));
  s["custom_filler_words"] = nullptr;
  s["log_level"] = "debug";
  s["transcribe_gpu_device"] = nullptr;
  json bindings = json::object();
  for (const char* id : {"transcribe", "cancel", "transcribe_with_post_process"}) {
    // A braced list whose elements are all pairs starting with a string becomes an object. The
    // lists below that must stay arrays are built with json::array.
    bindings[id] = {{"id", id},
                    {"name", sentence(rng, 2)},
                    {"description", sentence(rng, 6)},
                    {"default_binding", "ctrl+space"},
                    {"current_binding", "ctrl+shift+space"}};
  }
  s["bindings"] = bindings;
  json providers = json::array();
  for (int i = 0; i < 8; ++i) {
    providers.push_back({{"id", word(rng, 4, 10)},
                         {"label", sentence(rng, 2)},
                         {"base_url", "https://" + word(rng, 5, 10) + ".example/v1"},
                         {"allow_base_url_edit", i == 0},
                         {"models_endpoint", i % 2 ? json("/models") : json(nullptr)},
                         {"supports_structured_output", i % 3 == 0},
                         {"api_format", "openai"}});
  }
  s["post_process_providers"] = providers;
  s["post_process_api_keys"] = {{"openai", ""}, {"anthropic", ""}};
  // The text comes from the project's own writer, and both parsers later read these same bytes.
  return nj::to_text(json{{"settings", s}});
}

// A model catalog of about 100 kB.
std::string catalog_document() {
  std::mt19937_64 rng(2);
  json models = json::array();
  std::uniform_real_distribution<double> score(0, 1);
  for (int i = 0; i < 120; ++i) {
    json languages = json::array();
    for (int k = 0; k < 12; ++k) languages.push_back(word(rng, 2, 3));
    // List elements are evaluated left to right, so moving a member that draws from rng changes
    // the text after it. The outer json::array around "files" keeps its single object inside an
    // array. One model in four has the role "vad", 30 of the 120.
    models.push_back({{"id", fmt::format("model-{}", i)},
                      {"name", sentence(rng, 3)},
                      {"description", sentence(rng, 18)},
                      {"repository", word(rng, 6, 12) + "/" + word(rng, 6, 16)},
                      {"size_mb", std::uint64_t(50 + i * 13)},
                      {"accuracy_score", score(rng)},
                      {"speed_score", score(rng)},
                      {"role", i % 4 ? "asr" : "vad"},
                      {"languages", languages},
                      {"files", json::array({{{"name", word(rng, 5, 12) + ".gguf"},
                                              {"sha256", word(rng, 64, 64)},
                                              {"bytes", std::uint64_t(1000000 + i)}}})},
                      {"options", {{"threads", 4}, {"beam", -1}, {"temperature", 0.2}}}});
  }
  return nj::to_text(json{{"version", 3}, {"models", models}});
}

// The defaulted comparison is exact, floating-point members included, so two readers agree only if
// they round every number to the same value.
struct Segment {
  double start = 0;
  double end = 0;
  std::string text;
  std::vector<std::int32_t> tokens;
  float p = 0;
  friend bool operator==(const Segment&, const Segment&) = default;
};

// The pointer only selects the overload and is not read. The field names must stay equal to the
// keys that segments_reply writes and nlohmann_reply looks up.
constexpr auto describe(const Segment*) {
  using noru::format::field;
  return noru::format::record("Segment", field("start", &Segment::start),
                              field("end", &Segment::end), field("text", &Segment::text),
                              field("tokens", &Segment::tokens), field("p", &Segment::p));
}

struct Reply {
  std::vector<Segment> segments;
};

constexpr auto describe(const Reply*) {
  return noru::format::record("Reply", noru::format::field("segments", &Reply::segments));
}

// The callback handed to read_from_text. It fills a Reply straight from the source, without a json
// tree in between.
noru::Result<Reply> read_reply(nj::Source& in) {
  Reply reply;
  NORU_TRY(nj::read_record(in, reply));
  return reply;
}

// The reference for the typed read: it builds the whole tree, then copies each field out. A
// missing key throws from at().
Reply nlohmann_reply(const std::string& text) {
  const json j = json::parse(text);
  Reply reply;
  for (const json& s : j.at("segments")) {
    Segment& seg = reply.segments.emplace_back();
    seg.start = s.at("start").get<double>();
    seg.end = s.at("end").get<double>();
    seg.text = s.at("text").get<std::string>();
    seg.tokens = s.at("tokens").get<std::vector<std::int32_t>>();
    // The tree holds the number as a double, so it is narrowed here. It has to land on the same
    // float as read_reply's, or the equality check in main fails.
    seg.p = s.at("p").get<float>();
  }
  return reply;
}

// Streams 10,000 segments through the writer. Each value follows its key, and every begin has its
// matching end before take().
std::string segments_reply() {
  std::mt19937_64 rng(3);
  std::uniform_int_distribution<std::int32_t> token(0, 51000);
  std::uniform_real_distribution<float> p(0, 1);
  nj::Writer out;
  out.begin_object();
  out.key("segments");
  out.begin_array();
  double t = 0;
  for (int i = 0; i < 10000; ++i) {
    out.begin_object();
    out.key("start");
    out.f64(t);
    // Each segment starts where the last one ended: 0 to 0.25, 0.25 to 0.75, 0.75 to 1.5. The
    // steps are multiples of 0.25, which a double holds exactly, so no rounding error builds up.
    t += 0.25 * static_cast<double>(1 + i % 7);
    out.key("end");
    out.f64(t);
    out.key("text");
    out.string(sentence(rng, 4));
    out.key("tokens");
    out.begin_array();
    for (int k = 0; k < 6; ++k) out.i64(token(rng));
    out.end_array();
    out.key("p");
    out.f32(p(rng));
    out.end_object();
  }
  out.end_array();
  out.end_object();
  return out.take();
}

// Freeing a document costs both sides the same; it stays out of the timed part so the
// times compare the readers and the building of the values.
template <class Document>
void discard(benchmark::State& state, Document& document) {
  state.PauseTiming();
  // The assignment destroys the old value while the clock is stopped. The caller's variable then
  // holds only an empty document when its scope ends in timed code.
  document = Document();
  state.ResumeTiming();
}

// Ends the process with status 1 at the first mismatch. The calls in main come before the
// benchmarks run, so no times are printed for sides that disagree.
void require(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "json_bench: outputs disagree: %s\n", what);
    std::exit(1);
  }
}

}  // namespace

int main(int argc, char** argv) {
  // The registered benchmarks keep pointers or references to these locals, so they must stay alive
  // until run_interleaved has returned.
  const std::string settings = settings_document();
  const std::string catalog = catalog_document();
  const std::string reply = segments_reply();
  std::vector<double> doubles;
  std::vector<float> floats;
  {
    std::mt19937_64 rng(4);
    std::uniform_real_distribution<double> d(-1000, 1000);
    for (int i = 0; i < 100000; ++i) {
      // The divisor cycles from 1 to 50 to vary the magnitudes: at i = 49 the range shrinks from
      // ±1000 to ±20. The floats are the same numbers narrowed.
      doubles.push_back(d(rng) / (1 + i % 50));
      floats.push_back(static_cast<float>(doubles.back()));
    }
  }

  const struct {
    const char* name;
    const std::string* text;
  } documents[] = {{"settings", &settings}, {"catalog", &catalog}, {"segments", &reply}};
  for (const auto& d : documents) {
    auto ours = nj::parse(*d.text);
    require(ours.has_value() && *ours == json::parse(*d.text), d.name);
    // Writing the document and reading it again must give an equal value, which checks the writer
    // along with the reader.
    require(nj::parse(nj::to_text(*ours)) == *ours, d.name);
    // The text pointer is captured by value because d ends with this loop pass, while the
    // benchmark runs later.
    benchmark::RegisterBenchmark(
        fmt::format("document/{}/ours", d.name).c_str(), [text = d.text](benchmark::State& state) {
          for (auto _ : state) {
            auto document = nj::parse(*text);
            benchmark::DoNotOptimize(document);
            discard(state, document);
          }
          state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text->size()));
        });
    benchmark::RegisterBenchmark(
        fmt::format("document/{}/nlohmann", d.name).c_str(),
        [text = d.text](benchmark::State& state) {
          for (auto _ : state) {
            auto document = json::parse(*text);
            benchmark::DoNotOptimize(document);
            discard(state, document);
          }
          state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(text->size()));
        });
  }

  {
    auto ours = nj::read_from_text(reply, read_reply);
    require(ours.has_value() && ours->segments == nlohmann_reply(reply).segments, "typed segments");
    // Two empty lists would also compare equal, so the count proves that the segments were really
    // read.
    require(ours->segments.size() == 10000, "typed segments count");
  }
  benchmark::RegisterBenchmark("typed/segments/ours", [&](benchmark::State& state) {
    // There is no discard here: freeing the result is part of the timed work, as it is in the
    // nlohmann loop below.
    for (auto _ : state) benchmark::DoNotOptimize(nj::read_from_text(reply, read_reply));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.size()));
  });
  benchmark::RegisterBenchmark("typed/segments/nlohmann", [&](benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann_reply(reply));
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(reply.size()));
  });

  auto write_ours = [](const auto& values) {
    nj::Writer out;
    out.begin_array();
    for (auto v : values) {
      // The width is chosen at compile time. Sent through f64, 0.1f would need the digits
      // 0.10000000149011612 to be read back exactly, where 0.1 is enough for a float.
      if constexpr (std::is_same_v<std::decay_t<decltype(v)>, float>) {
        out.f32(v);
      } else {
        out.f64(v);
      }
    }
    out.end_array();
    return out.take();
  };
  // The floor for the writer: brackets, commas and the shortest digits that read back to the same
  // value, with nothing else done.
  auto write_to_chars = [](const auto& values) {
    std::string out;
    out += '[';
    char buf[32];
    bool first = true;
    for (auto v : values) {
      if (!first) out += ',';
      first = false;
      // to_chars adds no terminator, so the length is the distance to the returned end. The
      // shortest form of a double takes at most 24 characters, which fits in buf.
      out.append(buf, static_cast<std::size_t>(std::to_chars(buf, buf + sizeof buf, v).ptr - buf));
    }
    out += ']';
    return out;
  };
  const json doubles_json = doubles;
  // nlohmann stores each float as a double, so its f32 dump prints the digits of the widened
  // value.
  const json floats_json = floats;
  {
    auto back = nj::parse(write_ours(doubles));
    require(back.has_value() && back->get<std::vector<double>>() == doubles, "f64 writer");
    auto back32 = nj::parse(write_ours(floats));
    std::vector<float> narrowed;
    // The reader returns doubles, so each is narrowed before the exact comparison with the
    // original float.
    for (double v : back32->get<std::vector<double>>()) narrowed.push_back(static_cast<float>(v));
    require(narrowed == floats, "f32 writer");
  }
  for (const char* width : {"f64", "f32"}) {
    const bool wide = std::string_view(width) == "f64";
    benchmark::RegisterBenchmark(
        fmt::format("write/{}/ours", width).c_str(), [&, wide](benchmark::State& state) {
          for (auto _ : state) {
            benchmark::DoNotOptimize(wide ? write_ours(doubles) : write_ours(floats));
          }
        });
    benchmark::RegisterBenchmark(
        fmt::format("write/{}/to_chars", width).c_str(), [&, wide](benchmark::State& state) {
          for (auto _ : state) {
            benchmark::DoNotOptimize(wide ? write_to_chars(doubles) : write_to_chars(floats));
          }
        });
    benchmark::RegisterBenchmark(
        fmt::format("write/{}/nlohmann", width).c_str(), [&, wide](benchmark::State& state) {
          for (auto _ : state) {
            benchmark::DoNotOptimize(wide ? doubles_json.dump() : floats_json.dump());
          }
        });
  }

  noru::bench::RatioReporter reporter;
  // The ratios below are worked out from what the reporter collects, so this run has to come
  // first.
  noru::bench::run_interleaved(argc, argv, reporter);
  std::printf("\nspeed-up over the reference:\n");
  // The names built from here on must match the registered ones letter for letter, since they are
  // what ties a ratio to its runs.
  for (const char* d : {"settings", "catalog", "segments"}) {
    reporter.speed_up(fmt::format("document/{} vs nlohmann::json::parse", d),
                      {fmt::format("document/{}/ours", d)},
                      {fmt::format("document/{}/nlohmann", d)}, "goal >= 2");
  }
  reporter.speed_up("typed/segments vs nlohmann parse + get", {"typed/segments/ours"},
                    {"typed/segments/nlohmann"}, "goal >= 2");
  for (const char* width : {"f64", "f32"}) {
    // Here the ratio is our time over the reference's, so lower is better, unlike the speed-ups
    // around it.
    reporter.cost(fmt::format("write/{} time over a bare std::to_chars loop", width),
                  {fmt::format("write/{}/ours", width)}, {fmt::format("write/{}/to_chars", width)},
                  "goal <= 1.3");
    reporter.speed_up(fmt::format("write/{} vs nlohmann::json::dump", width),
                      {fmt::format("write/{}/ours", width)},
                      {fmt::format("write/{}/nlohmann", width)}, "goal > 1");
  }
  benchmark::Shutdown();
  // A missed goal does not change this status; main returns 0 whatever the ratios are.
  return 0;
}
