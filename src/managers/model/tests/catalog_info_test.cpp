/*
 * Tests how catalog entries and per-file model info are built from catalog JSON. Small helpers
 * write model and file records as text, which then goes through parse_catalog. The cases cover
 * generated descriptions, which models are kept, scores from benchmark figures, and the info for a
 * default and another file; the last test reads the built-in catalog instead.
 */
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "managers/model/catalog_info.h"

namespace noru {
namespace {

// One catalog model record; `files` and `caps` as JSON texts.
std::string model(std::string id, std::string languages, std::string caps, std::string quant,
                  std::string files, std::string role = "asr", std::string description = "") {
  // Doubled braces come out as single ones. The id fills three fields, so "a" gives the name "a
  // name" and the repository "acme/a". The other texts go in unescaped: languages must already be
  // quoted and comma-separated, and an empty text gives an empty list.
  return fmt::format(
      R"({{"id":"{0}","name":"{0} name","description":"{1}","repository":"acme/{0}",)"
      R"("revision":"r1","family":"f","languages":[{2}],"capabilities":{{{3}}},)"
      R"("quant":"{4}","role":"{5}","files":{{{6}}}}})",
      id, description, languages, caps, quant, role, files);
}
// Timestamps are left out altogether, and the descriptions expected with these capabilities don't
// mention them.
constexpr const char* kNoCaps = R"("streaming":false,"translate":false,"languageDetection":false)";
std::string file(std::string quant, std::string name, std::uint64_t size) {
  return fmt::format(R"("{}":{{"filename":"{}","size":{},"sha256":"00"}})", quant, name, size);
}

Catalog parse(std::vector<std::string> models, std::string results = "{}") {
  auto c =
      parse_catalog(fmt::format(R"({{"schema":2,"kelvanoCpp":"0","models":[{}],"results":{}}})",
                                fmt::join(models, ","), results));
  // A fatal assertion can't be used in a function that returns a value, so a parse failure is
  // recorded here and an empty catalog goes back to the caller.
  EXPECT_TRUE(c.has_value()) << (c ? "" : c.error().message);
  return c ? *c : Catalog{};
}

TEST(CatalogEntries, GeneratesDescriptionsFromLanguagesAndCapabilities) {
  // Builds l0 to l98 as quoted, comma-separated codes, for the case whose text gives a number of
  // languages in place of a name.
  std::string ninety_nine;
  for (int i = 0; i < 99; ++i) ninety_nine += fmt::format("{}\"l{}\"", i ? "," : "", i);
  // Two Chinese scripts count as one language, the unknown xx-YY is cut to the part before the
  // hyphen, and an empty list reads as English.
  const struct {
    std::string languages;
    std::string caps;
    std::string want;
  } cases[] = {
      {R"("ja")", kNoCaps, "Japanese speech-to-text."},
      {R"("zh-Hans","zh-Hant")", kNoCaps, "Chinese speech-to-text."},
      {R"("xx-YY")", kNoCaps, "xx speech-to-text."},
      {"", R"("streaming":true,"translate":false,"languageDetection":false,"timestamps":true)",
       "English speech-to-text with streaming, timestamps."},
      {ninety_nine,
       R"("streaming":false,"translate":true,"languageDetection":true,"timestamps":true)",
       "99-language speech-to-text with translation, auto language detection, timestamps."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    const Catalog cat = parse({model("m", c.languages, c.caps, "F16", file("F16", "m.gguf", 1))});
    ASSERT_EQ(build_catalog_entries(cat).size(), 1u);
    EXPECT_EQ(build_catalog_entries(cat)[0].description, c.want);
  }
  // A description given in the catalog is kept as it stands instead of being generated.
  const Catalog kept =
      parse({model("m", "", kNoCaps, "F16", file("F16", "m.gguf", 1), "asr", "Its own.")});
  EXPECT_EQ(build_catalog_entries(kept)[0].description, "Its own.");
}

TEST(CatalogEntries, KeepsSpeechModelsWithATopLevelDefaultFile) {
  const Catalog cat = parse({
      model("a", "", kNoCaps, "Q8_0",
            file("F16", "a-F16.gguf", 300) + "," + file("Q8_0", "a-Q8_0.gguf", 100) + "," +
                file("F32", "a-F32.gguf", 600)),
      model("nested", "", kNoCaps, "F16", file("F16", "sub/n.gguf", 1)),
      model("nofile", "", kNoCaps, "F16", file("Q8_0", "x.gguf", 1)),
      model("diar", "", kNoCaps, "F16", file("F16", "d.gguf", 1), "diarize"),
      model("parakeet-unified-en-0.6b", "", kNoCaps, "F16", file("F16", "p.gguf", 1)),
      model("Voxtral-Mini-4B-Realtime-2602", "", kNoCaps, "F16", file("F16", "v.gguf", 1)),
  });
  const auto entries = build_catalog_entries(cat);
  // Left are a and the last two. The others drop out for a file in a subfolder, no file for the
  // default quant, and a role other than asr.
  ASSERT_EQ(entries.size(), 3u);
  const CatalogEntry& a = entries[0];
  EXPECT_EQ(a.key, "acme/a/a-Q8_0.gguf");
  EXPECT_EQ(a.default_file().filename, "a-Q8_0.gguf") << "the quant's file, though not largest";
  ASSERT_EQ(a.files.size(), 3u);
  // The files were given as F16, Q8_0, F32; here F32 with size 600 comes first and Q8_0 with size
  // 100 last.
  EXPECT_EQ(a.files[0].quant, "F32");
  EXPECT_EQ(a.files[2].quant, "Q8_0");
  EXPECT_EQ(a.source, (ModelSource{ModelSource::HuggingFace{"acme/a", "r1"}}));
  EXPECT_FALSE(a.featured_rank);
  // Rank and recommendation come from outside the test's JSON, which has no field for either: rank
  // 1 is recommended here, rank 6 is not.
  EXPECT_EQ(entries[1].featured_rank, 1u);
  EXPECT_TRUE(entries[1].recommended);
  EXPECT_EQ(entries[2].featured_rank, 6u);
  EXPECT_FALSE(entries[2].recommended);

  EXPECT_TRUE(is_non_default_catalog_file(entries, "acme/a", "a-F16.gguf"));
  EXPECT_FALSE(is_non_default_catalog_file(entries, "acme/a", "a-Q8_0.gguf"));
  EXPECT_FALSE(is_non_default_catalog_file(entries, "acme/b", "a-F16.gguf"));
  // The nested model was dropped above, so its file matches no entry.
  EXPECT_FALSE(is_non_default_catalog_file(entries, "acme/nested", "sub/n.gguf"));
}

TEST(CatalogEntries, ScoresFromTheBenchmarkResults) {
  const std::string f = file("F16", "m.gguf", 1);
  // Where both languages have figures, af would score 1.0 with its error of 0; 0.37 shows that en
  // was used. Missing speed figures and a speed of 0 both give 0.1, while missing accuracy and an
  // error of 150 give 0.
  const struct {
    const char* name;
    std::string languages;
    std::string results;
    float speed;
    float accuracy;
  } cases[] = {
      {"no results", R"("en")", "{}", 0.1f, 0.0f},
      {"no figures", R"("en")", R"({"m":{}})", 0.1f, 0.0f},
      {"accelerated first", R"("en")",
       R"({"m":{"performance":{"accelerated":25.28,"cpu":1},"accuracy":{"en":{"error":3.99}}}})",
       0.96f, 0.77f},
      {"cpu when no accelerated", R"("en")", R"({"m":{"performance":{"cpu":8}}})", 0.63f, 0.0f},
      {"non-positive speed", R"("en")", R"({"m":{"performance":{"accelerated":0}}})", 0.1f, 0.0f},
      {"en wins over the first language", R"("af","en")",
       R"({"m":{"accuracy":{"af":{"error":0},"en":{"error":15}}}})", 0.1f, 0.37f},
      {"first language canonical", R"("no-NO")", R"({"m":{"accuracy":{"nb":{"error":0}}}})", 0.1f,
       1.0f},
      {"error above 100", R"("en")", R"({"m":{"accuracy":{"en":{"error":150}}}})", 0.1f, 0.0f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto entries =
        build_catalog_entries(parse({model("m", c.languages, kNoCaps, "F16", f)}, c.results));
    ASSERT_EQ(entries.size(), 1u);
    // Compared without tolerance, so the scores must equal the two-decimal floats exactly.
    EXPECT_EQ(entries[0].speed_score, c.speed);
    EXPECT_EQ(entries[0].accuracy_score, c.accuracy);
  }
}

TEST(CatalogQuantModelInfo, NamesAndRecommendsOnlyTheDefaultFile) {
  const Catalog cat = parse({model(
      "parakeet-unified-en-0.6b", R"("en","zh-Hans","zh-Hant","en-US")",
      R"("streaming":true,"translate":false,"languageDetection":true)", "F16",
      file("F16", "p-F16.gguf", 3 << 20) + "," + file("Q4_K_M", "p-Q4.gguf", (2 << 20) - 1))});
  const CatalogEntry entry = build_catalog_entries(cat).at(0);
  const ModelInfo def = catalog_quant_model_info(entry, entry.default_file(), {7, true, true});
  EXPECT_EQ(def.id, entry.key);
  EXPECT_EQ(def.name, "parakeet-unified-en-0.6b name");
  EXPECT_EQ(def.size_mb, 3u);
  EXPECT_TRUE(def.is_recommended);
  EXPECT_EQ(def.partial_size, 7u);
  EXPECT_TRUE(def.is_downloaded && def.is_downloading);
  // The two Chinese codes merge into zh, while en-US stays beside en.
  EXPECT_EQ(def.supported_languages, (std::vector<std::string>{"en", "zh", "en-US"}));
  EXPECT_TRUE(def.supports_language_selection);
  EXPECT_TRUE(def.supports_streaming && def.supports_language_detection);
  EXPECT_FALSE(def.supports_translation || def.is_custom);

  const ModelInfo quant = catalog_quant_model_info(entry, entry.files.at(1), {});
  EXPECT_EQ(quant.id, "acme/parakeet-unified-en-0.6b/p-Q4.gguf");
  EXPECT_EQ(quant.name, "parakeet-unified-en-0.6b name (Q4_K_M)");
  // The file is one byte short of 2 << 20, so a size of 1 shows that the division rounds down.
  EXPECT_EQ(quant.size_mb, 1u);
  EXPECT_FALSE(quant.is_recommended);
  EXPECT_EQ(quant.source, entry.source);
}

TEST(CatalogEntries, BuiltInCatalog) {
  const auto& entries = catalog_asr_entries();
  ASSERT_FALSE(entries.empty());
  const auto it = std::find_if(entries.begin(), entries.end(),
                               [](const CatalogEntry& e) { return e.featured_rank == 1u; });
  ASSERT_NE(it, entries.end());
  // These figures belong to the built-in data, so replacing the rank 1 model or its benchmark
  // results can change them.
  EXPECT_EQ(it->speed_score, 0.96f);
  EXPECT_EQ(it->accuracy_score, 0.77f);
  EXPECT_EQ(catalog_featured_ranks().at(it->key), 1u);
  EXPECT_EQ(catalog_featured_ranks().size(), 10u);
}

}  // namespace
}  // namespace noru
