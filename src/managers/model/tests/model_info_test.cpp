/*
 * Pins the text that model records turn into, as JSON and as a debug string, along with language
 * code merging and the table of retired models. The text tests start from the record built by
 * sample() and compare whole strings, so a renamed, added or reordered field fails them. Variants
 * then swap the source or a score and look for that fragment alone. The retired table is checked
 * against the catalog, because a row's replacement has to be a repository the catalog lists.
 */
#include <cmath>
#include <limits>
#include <set>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "managers/model/model_info.h"
#include "managers/model/retired_models.h"

namespace noru {
namespace {

// Fields left out here, such as is_downloaded and is_custom, keep their defaults, and the expected
// strings below rely on those being false.
ModelInfo sample() {
  ModelInfo m;
  m.id = "small";
  // The inner quotes make both writers prove that they escape strings.
  m.name = "Whisper \"Small\"";
  m.description = "Fast.";
  m.filename = "ggml-small.bin";
  m.source.value = ModelSource::Url{"https://mirror.invalid/ggml-small.bin", "ab12"};
  m.size_mb = 465;
  m.partial_size = 1000;
  // 0.6f has no exact binary form. The expected 0.6 holds if the float is written in its shortest
  // form; widened to double it would read 0.6000000238418579.
  m.accuracy_score = 0.6f;
  m.speed_score = 0.85f;
  m.supports_translation = true;
  m.supported_languages = {"en", "de"};
  m.supports_language_selection = true;
  return m;
}

TEST(ModelInfoJson, WritesEighteenKeysInOrderWithTheSourceTagged) {
  EXPECT_EQ(model_info_json(sample()),
            R"({"id":"small","name":"Whisper \"Small\"","description":"Fast.",)"
            R"("filename":"ggml-small.bin","source":{"Url":{"url":"https://mirror.invalid/)"
            R"(ggml-small.bin","sha256":"ab12"}},"size_mb":465,"is_downloaded":false,)"
            R"("is_downloading":false,"partial_size":1000,"accuracy_score":0.6,)"
            R"("speed_score":0.85,"supports_translation":true,"is_recommended":false,)"
            R"("supported_languages":["en","de"],"supports_language_selection":true,)"
            R"("is_custom":false,"supports_streaming":false,"supports_language_detection":false})");

  // Each case replaces the source and the accuracy score of the sample. JSON has no NaN or
  // infinity, so those scores become null, while 1.0f keeps its decimal point.
  const struct {
    const char* name;
    ModelSource source;
    float score;
    std::string want_source;
    std::string want_score;
  } cases[] = {
      {"url without digest",
       {ModelSource::Url{"u", std::nullopt}},
       0.25f,
       R"({"Url":{"url":"u","sha256":null}})",
       "0.25"},
      {"hub",
       {ModelSource::HuggingFace{"acme/tiny", "c1"}},
       1.0f,
       R"({"HuggingFace":{"repo_id":"acme/tiny","revision":"c1"}})",
       "1.0"},
      {"local, NaN score",
       {ModelSource::Local{}},
       std::numeric_limits<float>::quiet_NaN(),
       R"("Local")",
       "null"},
      {"infinite score",
       {ModelSource::Local{}},
       std::numeric_limits<float>::infinity(),
       R"("Local")",
       "null"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ModelInfo m = sample();
    m.source = c.source;
    m.accuracy_score = c.score;
    const std::string json = model_info_json(m);
    // Searching from the key up to the next key pins the whole source value and its place before
    // size_mb.
    EXPECT_NE(json.find(R"("source":)" + c.want_source + R"(,"size_mb")"), std::string::npos)
        << json;
    // The closing comma stops a longer number from matching: without it, 0.25 would also be found
    // in 0.2500001.
    EXPECT_NE(json.find(R"("accuracy_score":)" + c.want_score + ","), std::string::npos) << json;
  }
  EXPECT_EQ(model_infos_json({}), "[]");
}

TEST(ModelInfoDebug, NamesTheRecordAndTheSourceVariant) {
  ModelInfo m = sample();
  m.supported_languages = {"en"};
  // Unlike the JSON, this form leaves keys unquoted and wraps the optional digest, so "ab12"
  // appears as Some("ab12").
  EXPECT_EQ(model_info_debug(m),
            R"(ModelInfo { id: "small", name: "Whisper \"Small\"", description: "Fast.", )"
            R"(filename: "ggml-small.bin", source: Url { url: "https://mirror.invalid/)"
            R"(ggml-small.bin", sha256: Some("ab12") }, size_mb: 465, is_downloaded: false, )"
            R"(is_downloading: false, partial_size: 1000, accuracy_score: 0.6, speed_score: )"
            R"(0.85, supports_translation: true, is_recommended: false, supported_languages: )"
            R"(["en"], supports_language_selection: true, is_custom: false, supports_streaming: )"
            R"(false, supports_language_detection: false })");
  m.source.value = ModelSource::Local{};
  EXPECT_NE(model_info_debug(m).find("source: Local, "), std::string::npos);
  m.source.value = ModelSource::HuggingFace{"a/b", "c"};
  EXPECT_NE(model_info_debug(m).find(R"(source: HuggingFace { repo_id: "a/b", revision: "c" })"),
            std::string::npos);
}

TEST(NormalizeLanguageCodes, MergesChineseScriptsAndDropsRepeats) {
  // Order follows first appearance after mapping: in en, zh, zh-Hant, en the third becomes zh and
  // is dropped as a repeat, as is the last en, leaving en, zh.
  const struct {
    std::vector<std::string> in;
    std::vector<std::string> want;
  } cases[] = {
      {{}, {}},
      {{"zh-Hans", "zh-Hant", "en"}, {"zh", "en"}},
      {{"en", "zh", "zh-Hant", "en"}, {"en", "zh"}},
      {{"zh-hans", "zh-TW", "no"}, {"zh-hans", "zh-TW", "no"}},  // only the two exact codes
  };
  for (const auto& c : cases) EXPECT_EQ(normalize_language_codes(c.in), c.want);
}

TEST(RetiredModels, TableMatchesTheCatalogAndWritesItsJson) {
  std::set<std::string> repositories;
  for (const auto& m : catalog().models) repositories.insert(m.repository);
  for (const auto& row : RETIRED_MODELS) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(repositories.count(std::string(row.replacement_repo)), 1u);
    EXPECT_FALSE(row.on_disk_names.empty());
  }
  EXPECT_EQ(RETIRED_MODELS.front().id, "parakeet-tdt-0.6b-v2");
  EXPECT_EQ(RETIRED_MODELS.back().id, "cohere-int8");
  const RetiredModelRow* giga = find_retired_model("gigaam-v3-e2e-ctc");
  ASSERT_NE(giga, nullptr);
  EXPECT_EQ(giga->on_disk_names.size(), 2u);
  EXPECT_EQ(find_retired_model("parakeet-unified-en-0.6b"), nullptr);
  // Lookup is case-sensitive: cohere-int8 is in the table, its upper-case form is not found.
  EXPECT_EQ(find_retired_model("COHERE-INT8"), nullptr);
  // The JSON carries no on_disk_names, although the row has two.
  EXPECT_EQ(retired_model_json(retired_model(*giga)),
            R"({"id":"gigaam-v3-e2e-ctc","name":"GigaAM v3","size_mb":151,)"
            R"("replacement_repo":"noru-models/gigaam-v3-e2e-ctc-gguf"})");
}

}  // namespace
}  // namespace noru
