/*
 * Tests the catalog on two levels. The first group pins the contents of the embedded document,
 * such as ids, roles, sizes and benchmark figures, so a change to the catalog data has to be
 * matched here. The second group feeds small documents to parse_catalog() and to the lookups;
 * these are made from one valid model text by replacing pieces of it. The helpers that search or
 * replace throw when they find nothing, so a stale expectation fails loudly instead of testing the
 * wrong thing.
 */
#include "catalog/catalog.h"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "core/utf/hex.h"
#include "noru_test/temp_dir.h"

namespace noru {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;

// Returns a reference into the given catalog, so the catalog must outlive it. An unknown id
// throws, which fails the test with the id in the message.
const CatalogModel& model(const Catalog& c, std::string_view id) {
  auto it = std::find_if(c.models.begin(), c.models.end(),
                         [&](const CatalogModel& m) { return m.id == id; });
  if (it == c.models.end()) throw std::runtime_error(fmt::format("no model {}", id));
  return *it;
}

// Takes a plain function pointer, so only lambdas without captures fit. The sorted set makes
// comparisons independent of document order.
std::set<std::string> ids_where(const Catalog& c, bool (*pick)(const CatalogModel&)) {
  std::set<std::string> ids;
  for (const CatalogModel& m : c.models) {
    if (pick(m)) ids.insert(m.id);
  }
  return ids;
}

bool is_hex(std::string_view text, std::size_t length) {
  // Upper-case digits do not pass, in line with the lower-case form that the catalog promises for
  // revisions and digests.
  return text.size() == length && std::all_of(text.begin(), text.end(), utf::is_lower_hex_digit);
}

// ---- The built-in document ----

TEST(BuiltinCatalog, ListsTheModelsInDocumentOrder) {
  const char* const ids[] = {
      "parakeet-unified-en-0.6b",
      "nemotron-3.5-asr-streaming-0.6b",
      "canary-180m-flash",
      "cohere-transcribe-03-2026",
      "whisper-medium",
      "Voxtral-Mini-4B-Realtime-2602",
      "parakeet-ultra",
      "parakeet-tdt-0.6b-v3",
      "parakeet-tdt-0.6b-v2",
      "Qwen3-ASR-0.6B",
      "Fun-ASR-MLT-Nano-2512",
      "canary-1b-v2",
      "canary-qwen-2.5b",
      "cohere-transcribe-arabic-07-2026",
      "Fun-ASR-Nano-2512",
      "gigaam-v3-e2e-ctc",
      "gigaam-v3-e2e-rnnt",
      "granite-speech-5.0-470m-turboctc",
      "granite-speech-4.1-2b",
      "medasr",
      "parakeet-tdt_ctc-110m",
      "multitalker-parakeet-streaming-0.6b-v1",
      "Qwen3-ASR-1.7B",
      "SenseVoiceSmall",
      "Voxtral-Mini-3B-2507",
      "whisper-small",
      "whisper-large-v3-turbo",
      "Breeze-ASR-25",
      "whisper-large-v3",
      "canary-1b",
      "canary-1b-flash",
      "diar_streaming_sortformer_4spk-v2.1",
      "gigaam-v3-ctc",
      "gigaam-v3-rnnt",
      "granite-4.0-1b-speech",
      "granite-speech-4.1-2b-nar",
      "granite-speech-4.1-2b-plus",
      "granite-speech-5.0-470m-turboctc-nc",
      "lang-id-voxlingua107-ecapa",
      "moonshine-base",
      "moonshine-base-ar",
      "moonshine-base-ja",
      "moonshine-base-ko",
      "moonshine-base-uk",
      "moonshine-base-vi",
      "moonshine-base-zh",
      "moonshine-streaming-medium",
      "moonshine-streaming-small",
      "moonshine-streaming-tiny",
      "moonshine-tiny",
      "moonshine-tiny-ar",
      "moonshine-tiny-ja",
      "moonshine-tiny-ko",
      "moonshine-tiny-uk",
      "moonshine-tiny-vi",
      "moonshine-tiny-zh",
      "MOSS-Transcribe-Diarize",
      "nemotron-speech-streaming-en-0.6b",
      "orukeet",
      "parakeet-ctc-0.6b",
      "parakeet-ctc-1.1b",
      "parakeet-primeline",
      "parakeet-rnnt-0.6b",
      "parakeet-rnnt-1.1b",
      "parakeet-tdt_ctc-1.1b",
      "parakeet-tdt-1.1b",
      "silero-vad-v6.2",
      "Voxtral-Small-24B-2507",
      "whisper-base",
      "whisper-base.en",
      "whisper-large",
      "whisper-large-v2",
      "whisper-medium.en",
      "whisper-small.en",
      "whisper-tiny",
      "whisper-tiny.en",
  };
  const Catalog& c = catalog();
  EXPECT_EQ(c.schema, 2u);
  EXPECT_EQ(c.kelvano_cpp, "0.4.0");
  EXPECT_EQ(c.language_detector, "lang-id-voxlingua107-ecapa");
  // Stops on a different count, because the loop below indexes both lists with the same position.
  ASSERT_THAT(c.models, SizeIs(std::size(ids)));
  for (std::size_t i = 0; i < std::size(ids); ++i) EXPECT_EQ(c.models[i].id, ids[i]) << i;
}

TEST(BuiltinCatalog, RolesQuantsAndEngineVersions) {
  const Catalog& c = catalog();
  for (const CatalogModel& m : c.models) {
    SCOPED_TRACE(m.id);
    // Nearly all models are speech models with Q8_0 as their default file, so only the three
    // exceptions are spelled out.
    std::string role = "asr", quant = "Q8_0";
    if (m.id == "diar_streaming_sortformer_4spk-v2.1") role = "diarize";
    // The comma joins both assignments into one statement under the if.
    if (m.id == "lang-id-voxlingua107-ecapa") role = "langid", quant = "F16";
    if (m.id == "silero-vad-v6.2") role = "vad", quant = "F32";
    EXPECT_EQ(m.role, role);
    EXPECT_EQ(m.quant, quant);
    // default_file() is null when "quant" names no entry in "files"; the next line would then read
    // through it.
    ASSERT_NE(m.default_file(), nullptr);
    EXPECT_EQ(m.default_file()->filename, m.id + "-" + quant + ".gguf");
  }
  const std::set<std::string> newer = {
      "canary-180m-flash",          "canary-1b", "canary-1b-flash", "parakeet-ultra",
      "lang-id-voxlingua107-ecapa", "orukeet",   "silero-vad-v6.2"};
  // An empty optional also differs from "0.2.4", so a model without a minimum engine version would
  // turn up in this set.
  EXPECT_EQ(ids_where(c, [](const CatalogModel& m) { return m.min_engine != "0.2.4"; }), newer);
  EXPECT_EQ(model(c, "orukeet").min_engine, "0.4.0");
  EXPECT_EQ(model(c, "canary-1b").min_engine, "0.3.0");
}

TEST(BuiltinCatalog, CapabilityFlags) {
  const Catalog& c = catalog();
  // Compared as a full set, so a flag gained by one model shows up just like a flag lost by
  // another.
  EXPECT_EQ(ids_where(c, [](const CatalogModel& m) { return m.capabilities.streaming; }),
            (std::set<std::string>{
                "parakeet-unified-en-0.6b", "nemotron-3.5-asr-streaming-0.6b",
                "Voxtral-Mini-4B-Realtime-2602", "multitalker-parakeet-streaming-0.6b-v1",
                "diar_streaming_sortformer_4spk-v2.1", "moonshine-streaming-medium",
                "moonshine-streaming-small", "moonshine-streaming-tiny",
                "nemotron-speech-streaming-en-0.6b", "silero-vad-v6.2"}));
  EXPECT_EQ(ids_where(c, [](const CatalogModel& m) { return m.capabilities.translate; }),
            (std::set<std::string>{
                "canary-180m-flash", "whisper-medium", "canary-1b-v2", "granite-speech-4.1-2b",
                "Voxtral-Mini-3B-2507", "whisper-small", "Breeze-ASR-25", "whisper-large-v3",
                "canary-1b", "canary-1b-flash", "granite-4.0-1b-speech", "Voxtral-Small-24B-2507",
                "whisper-base", "whisper-large", "whisper-large-v2", "whisper-tiny"}));
  auto detects =
      ids_where(c, [](const CatalogModel& m) { return m.capabilities.language_detection; });
  // Only the number is pinned for this larger group, with a few members and non-members below to
  // catch flags that have swapped places.
  EXPECT_THAT(detects, SizeIs(20));
  EXPECT_TRUE(detects.count("orukeet") && detects.count("whisper-large-v3-turbo"));
  EXPECT_FALSE(detects.count("canary-1b-v2") || detects.count("Fun-ASR-MLT-Nano-2512"));
  auto stamps = ids_where(c, [](const CatalogModel& m) { return m.capabilities.timestamps; });
  EXPECT_THAT(stamps, SizeIs(36));
  EXPECT_TRUE(stamps.count("MOSS-Transcribe-Diarize") && stamps.count("whisper-tiny.en"));
  EXPECT_FALSE(stamps.count("canary-1b-v2") || stamps.count("Qwen3-ASR-0.6B"));
}

TEST(BuiltinCatalog, FilesFollowTheNamingAndPlaceholderForms) {
  const Catalog& c = catalog();
  std::size_t count = 0;
  // Points into the process-wide catalog, which stays in place, so the pointers are still good
  // after the loop.
  const CatalogFile* smallest = nullptr;
  const CatalogFile* largest = nullptr;
  for (const CatalogModel& m : c.models) {
    SCOPED_TRACE(m.id);
    EXPECT_TRUE(is_hex(m.revision, 40));
    EXPECT_TRUE(m.repository.starts_with("noru-models/")) << m.repository;
    for (const auto& [quant, file] : m.files) {
      ++count;
      // The map key and the file name must agree: key "F16" in model "m" means "m-F16.gguf".
      EXPECT_EQ(file.filename, m.id + "-" + quant + ".gguf");
      EXPECT_TRUE(is_hex(file.sha256, 64));
      if (!smallest || file.size < smallest->size) smallest = &file;
      if (!largest || file.size > largest->size) largest = &file;
    }
  }
  // Counts quantisation files over all models, not models.
  EXPECT_EQ(count, 392u);
  EXPECT_EQ(smallest->filename, "silero-vad-v6.2-F32.gguf");
  EXPECT_EQ(smallest->size, 1'241'056u);
  EXPECT_EQ(largest->filename, "Voxtral-Small-24B-2507-F16.gguf");
  EXPECT_EQ(largest->size, 48'548'098'528u);
  // The id has capitals and the repository does not, so the repository has to be read from its own
  // field and cannot be built from the id.
  EXPECT_EQ(model(c, "MOSS-Transcribe-Diarize").repository,
            "noru-models/moss-transcribe-diarize-gguf");

  const CatalogModel& v3 = model(c, "whisper-large-v3");
  ASSERT_NE(v3.default_file(), nullptr);
  EXPECT_EQ(v3.default_file()->filename, "whisper-large-v3-Q8_0.gguf");
  // Not every model offers every quantisation, so code must look a key up before using it.
  EXPECT_FALSE(v3.files.count("F32"));

  const CatalogModel& silero = model(c, "silero-vad-v6.2");
  // A voice-activity model has no languages, so an empty list is valid in the catalog.
  EXPECT_THAT(silero.languages, IsEmpty());
  EXPECT_THAT(silero.files, SizeIs(1));
}

TEST(BuiltinCatalog, LanguageDetectorEntry) {
  // The entry holds copies, so it is compared with the model it was taken from.
  const CatalogModel& detector = model(catalog(), "lang-id-voxlingua107-ecapa");
  const auto& entry = language_detector_entry();
  ASSERT_TRUE(entry.has_value());
  EXPECT_EQ(entry->repository, detector.repository);
  EXPECT_EQ(entry->revision, detector.revision);
  EXPECT_EQ(entry->filename, "lang-id-voxlingua107-ecapa-F16.gguf");
  EXPECT_EQ(entry->sha256, detector.files.at("F16").sha256);
  // This is the F16 size. The F32 and Q8_0 sizes checked at the end differ from it, so a wrong
  // choice of file would show.
  EXPECT_EQ(entry->size, 45'299'872u);
  // The first and last elements are read next, which needs a list that is not empty.
  ASSERT_THAT(entry->languages, SizeIs(107));
  EXPECT_EQ(entry->languages.front(), "ab");
  EXPECT_EQ(entry->languages.back(), "zh");
  EXPECT_EQ(detector.files.at("F32").size, 84'993'184u);
  EXPECT_EQ(detector.files.at("Q8_0").size, 26'693'632u);
}

TEST(BuiltinCatalog, ResultsAndTheTellingRows) {
  const Catalog& c = catalog();
  ASSERT_THAT(c.results, SizeIs(73));
  std::size_t cells = 0;
  // Each speech model has one set of results and the other three models have none. With 73 sets
  // for 76 models, no set can belong to an unknown id.
  for (const CatalogModel& m : c.models)
    EXPECT_EQ(c.results.count(m.id), m.role == "asr" ? 1u : 0u) << m.id;
  // The starting values lie outside the range of the data, so the first cell replaces both.
  double min_error = 1e9, max_error = 0;
  for (const auto& [id, r] : c.results) {
    cells += r.accuracy.size();
    for (const auto& [code, cell] : r.accuracy) {
      min_error = std::min(min_error, cell.error);
      max_error = std::max(max_error, cell.error);
    }
  }
  EXPECT_EQ(cells, 1033u);
  EXPECT_EQ(min_error, 2.25);
  EXPECT_EQ(c.results.at("Voxtral-Mini-4B-Realtime-2602").accuracy.at("it").error, 2.25);
  // An error rate above 100 percent is valid data and must not be clamped.
  EXPECT_EQ(max_error, 184.2);
  EXPECT_EQ(c.results.at("whisper-large-v3").accuracy.at("sd").error, 184.2);

  const ModelResults& unified = c.results.at("parakeet-unified-en-0.6b");
  EXPECT_THAT(unified.accuracy, SizeIs(1));
  EXPECT_EQ(unified.accuracy.at("en").error, 3.99);
  // Comparing an optional with a number is false when the optional is empty, so this also proves
  // that the value is present.
  EXPECT_EQ(unified.performance.accelerated, 25.28);
  EXPECT_EQ(unified.performance.cpu, 13.955);

  const ModelResults& flash = c.results.at("canary-180m-flash");
  EXPECT_THAT(flash.accuracy, SizeIs(4));
  EXPECT_EQ(flash.accuracy.at("de").error, 7.33);
  EXPECT_EQ(flash.accuracy.at("en").error, 5.98);
  EXPECT_EQ(flash.accuracy.at("es").error, 6.54);
  EXPECT_EQ(flash.accuracy.at("fr").error, 8.53);
  EXPECT_EQ(flash.performance.accelerated, 33.085);
  EXPECT_EQ(flash.performance.cpu, 21.73);

  const ModelResults& v3 = c.results.at("whisper-large-v3");
  EXPECT_THAT(v3.accuracy, SizeIs(83));
  EXPECT_EQ(v3.accuracy.at("ar").error, 14.92);
  EXPECT_EQ(v3.accuracy.at("af").error, 32.43);
  // The keys are the canonical codes: "jv" is there and the legacy "jw" is not.
  EXPECT_TRUE(v3.accuracy.count("jv") && v3.accuracy.count("fil") && v3.accuracy.count("nb"));
  EXPECT_FALSE(v3.accuracy.count("yi") || v3.accuracy.count("jw"));
  EXPECT_EQ(v3.performance.accelerated, 1.995);
  EXPECT_EQ(v3.performance.cpu, 0.97);

  const ModelResults& medasr = c.results.at("medasr");
  EXPECT_EQ(medasr.accuracy.at("en").error, 37.48);
  EXPECT_EQ(medasr.performance.accelerated, 71.26);
  EXPECT_EQ(medasr.performance.cpu, 25.865);

  const ModelResults& small = c.results.at("Voxtral-Small-24B-2507");
  EXPECT_EQ(small.accuracy.at("de").error, 3.29);
  EXPECT_EQ(small.accuracy.at("en").error, 3.55);
  EXPECT_EQ(small.accuracy.at("es").error, 2.86);
  // A model can have accuracy figures and no speed at all; both values are then empty, not zero.
  EXPECT_FALSE(small.performance.accelerated || small.performance.cpu);

  // Cells are keyed by canonical codes even where the model lists regional tags.
  const ModelResults& nemotron = c.results.at("nemotron-3.5-asr-streaming-0.6b");
  EXPECT_TRUE(nemotron.accuracy.count("en") && nemotron.accuracy.count("nb"));
  EXPECT_FALSE(nemotron.accuracy.count("en-US"));
}

TEST(BuiltinCatalog, AsrLanguagesAreTheCanonicalCodesOfTheSpeechModels) {
  const LanguageSet& codes = catalog_asr_languages();
  EXPECT_THAT(codes, SizeIs(101));
  for (std::string_view code : {"en", "zh", "yue", "nb", "he", "fil", "ga", "jv"}) {
    // Looks the view up directly; LanguageSet's transparent hash makes a temporary string
    // unnecessary.
    EXPECT_TRUE(codes.contains(code)) << code;
  }
  // Regional and legacy forms, and languages only the detector lists.
  for (std::string_view code : {"en-US", "no", "tl", "jw", "iw", "ceb", "war"}) {
    // A tag such as "en-US" is stored only as "en", so callers must canonicalise a tag before they
    // look it up.
    EXPECT_FALSE(codes.contains(code)) << code;
  }
  EXPECT_EQ(codes, asr_languages(catalog()));
}

TEST(BuiltinCatalog, IsMadeOncePerProcess) {
  // Compares addresses: equal ones mean both calls returned the same object, not two equal copies.
  EXPECT_EQ(&catalog(), &catalog());
  EXPECT_EQ(&language_detector_entry(), &language_detector_entry());
  EXPECT_EQ(&catalog_asr_languages(), &catalog_asr_languages());
}

TEST(BuiltinCatalog, GeneratorReproducesTheEmbeddedDocument) {
  // Without an interpreter the test is skipped, so the suite still passes on a machine that has
  // only the built program.
  if (std::system("command -v python3 >/dev/null 2>&1") != 0) GTEST_SKIP() << "no python3";
  const std::filesystem::path root = NORU_SOURCE_DIR;
  const auto script = root / "tools" / "gen_catalog.py";
  // The source path is fixed when the test is compiled, so the tree may be gone where the test
  // runs.
  if (!std::filesystem::exists(script)) GTEST_SKIP() << "no source tree at " << root;
  test_support::TempDir dir;
  const auto out = dir / "catalog.json";
  // The quotes keep paths with spaces in one piece for the shell.
  const std::string command =
      fmt::format("python3 '{}' --output '{}'", script.string(), out.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  const std::string generated = test_support::read_file(out);
  // A plain comparison inside EXPECT_TRUE: EXPECT_EQ would print both whole documents on a
  // mismatch.
  EXPECT_TRUE(generated == builtin_catalog_text())
      << "src/catalog/catalog.json differs from what tools/gen_catalog.py writes";
  // Checks the file in the source tree as well as the embedded bytes, so an executable built from
  // an older file can be told from a stale file.
  EXPECT_TRUE(generated == test_support::read_file(root / "src" / "catalog" / "catalog.json"));
}

// ---- The reader, over small documents ----

constexpr std::string_view kModel =
    R"({"id":"m","name":"M","description":"","repository":"o/m","revision":"r","family":"f",)"
    R"("languages":["en"],"capabilities":{"streaming":true,"translate":false,)"
    R"("languageDetection":false},"quant":"Q8_0","role":"asr",)"
    R"("files":{"Q8_0":{"filename":"m-Q8_0.gguf","size":10,"sha256":"s"}}})";

// The text in `models` goes between the brackets as it is: empty for no models, or several joined
// by commas. `tail` has to bring its own leading comma. The doubled braces are literal braces to
// fmt.
std::string document(std::string_view models, std::string_view tail = "") {
  return fmt::format(R"({{"schema":2,"kelvanoCpp":"0.4.0","models":[{}]{}}})", models, tail);
}

// `text` with the first `from` replaced by `to`.
std::string replaced(std::string_view text, std::string_view from, std::string_view to) {
  std::string out(text);
  auto at = out.find(from);
  // A missing piece throws; otherwise the unchanged document would be tested and the case would
  // prove nothing.
  if (at == std::string::npos) throw std::logic_error(fmt::format("no {} in {}", from, text));
  return out.replace(at, from.size(), to);
}

TEST(ParseCatalog, ReadsAMinimalDocumentWithItsDefaults) {
  auto c = parse_catalog(document(kModel));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(c->schema, 2u);
  EXPECT_FALSE(c->language_detector);
  EXPECT_THAT(c->results, IsEmpty());
  ASSERT_THAT(c->models, SizeIs(1));
  const CatalogModel& m = c->models[0];
  // The order is streaming, translate, language detection, timestamps. The model text has no
  // "timestamps" key, so the last false is the default.
  EXPECT_EQ(m.capabilities, (CatalogCaps{true, false, false, false}));
  EXPECT_FALSE(m.min_engine);
  EXPECT_EQ(m.description, "");
  ASSERT_NE(m.default_file(), nullptr);
  EXPECT_EQ(*m.default_file(), (CatalogFile{"m-Q8_0.gguf", 10, "s"}));
  EXPECT_TRUE(parse_catalog(document("")));  // no models at all
}

// Lets a newer catalog carry extra fields without breaking this reader.
TEST(ParseCatalog, SkipsUnknownKeysAtEveryLevel) {
  std::string model(kModel);
  // "curated" appears twice on purpose: the duplicate check covers only the keys the reader uses.
  model =
      replaced(model, R"("id":"m")", R"("curated":true,"id":"m","curated":false,"x":{"y":[1,{}]})");
  model = replaced(model, R"("streaming":true)", R"("streaming":true,"new":{"a":null})");
  model = replaced(model, R"("size":10)", R"("size":10,"extra":[1,2])");
  auto c = parse_catalog(
      document(model, R"(,"methodology":{"waitWeight":0.5},"benchmarks":{},"methodology":1,)"
                      R"("results":{"m":{"accuracy":{"en":{"error":23,"ciLower":20}},"gpu":1,)"
                      R"("performance":{"accelerated":null,"cpu":1.5,"npu":2}}})"));
  ASSERT_TRUE(c) << c.error().message;
  const ModelResults& r = c->results.at("m");
  // The document has the whole number 23; a floating-point field accepts it.
  EXPECT_EQ(r.accuracy.at("en").error, 23.0);
  // An explicit null reads like a missing key.
  EXPECT_FALSE(r.performance.accelerated);
  EXPECT_EQ(r.performance.cpu, 1.5);
  EXPECT_EQ(c->models.at(0).default_file()->size, 10u);
}

TEST(ParseCatalog, RepeatedMapKeysKeepTheLastValue) {
  // Puts an older Q8_0 entry and an F16 entry in front of the model's own Q8_0 entry, so the
  // original comes last and must win.
  std::string model = replaced(
      kModel, R"("files":{)",
      R"("files":{"Q8_0":{"filename":"old.gguf","size":1,"sha256":"a"},"F16":{"filename":"f.gguf","size":2,"sha256":"b"},)");
  // The second "m" replaces the first as a whole, and inside it the last "en" wins, which leaves
  // "en" 5 and "de" 4.
  auto c = parse_catalog(
      document(model, R"(,"results":{"m":{"accuracy":{"en":{"error":1},"en":{"error":2}}},)"
                      R"("m":{"accuracy":{"en":{"error":3},"de":{"error":4},"en":{"error":5}}}})"));
  ASSERT_TRUE(c) << c.error().message;
  const CatalogModel& m = c->models.at(0);
  EXPECT_THAT(m.files, SizeIs(2));
  EXPECT_EQ(m.default_file()->filename, "m-Q8_0.gguf");
  ASSERT_THAT(c->results, SizeIs(1));
  const auto& accuracy = c->results.at("m").accuracy;
  EXPECT_THAT(accuracy, SizeIs(2));
  EXPECT_EQ(accuracy.at("en").error, 5.0);
  EXPECT_FALSE(c->results.at("m").performance.cpu);
}

// Null is accepted for the optional fields alone; the refusals are in the next test.
TEST(ParseCatalog, AcceptsNullOnlyWhereAllowed) {
  auto c = parse_catalog(
      document(replaced(kModel, R"("role":"asr")", R"("role":"asr","minEngine":null)"),
               R"(,"languageDetector":null,"results":{"m":{"performance":{"cpu":null}}})"));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_FALSE(c->language_detector);
  EXPECT_FALSE(c->models.at(0).min_engine);
  EXPECT_FALSE(c->results.at("m").performance.cpu);
}

TEST(ParseCatalog, RefusesDocumentsThatBreakTheFormat) {
  // Each case breaks one rule of an otherwise valid document: a repeated key, a forbidden null, a
  // missing field, a wrong type, a number out of range or the wrong overall shape. 4294967296 is
  // 2^32, one more than a 32-bit schema number can hold.
  const struct {
    std::string_view name;
    std::string text;
    std::string cause;  // the reader's text, without its position
  } cases[] = {
      {"a read key twice in a model",
       document(replaced(kModel, R"("name":"M")", R"("name":"M","name":"N")")),
       "duplicate field `name`"},
      {"a read key twice at the top", document(kModel, R"(,"kelvanoCpp":"0.5.0")"),
       "duplicate field `kelvanoCpp`"},
      {"a read key twice in a cell",
       document(kModel, R"(,"results":{"m":{"accuracy":{"en":{"error":1,"error":2}}}})"),
       "duplicate field `error`"},
      {"null for a text", document(replaced(kModel, R"("name":"M")", R"("name":null)")),
       "invalid type: null, expected a string"},
      {"null for the results", document(kModel, R"(,"results":null)"),
       "invalid type: null, expected a map"},
      {"null for a performance", document(kModel, R"(,"results":{"m":{"performance":null}})"),
       "invalid type: null, expected struct Performance"},
      {"capabilities without streaming", document(replaced(kModel, R"("streaming":true,)", "")),
       "missing field `streaming`"},
      {"a model without files",
       document(replaced(
           kModel, R"(,"files":{"Q8_0":{"filename":"m-Q8_0.gguf","size":10,"sha256":"s"}})", "")),
       "missing field `files`"},
      {"a fractional size", document(replaced(kModel, R"("size":10)", R"("size":1.5)")),
       "invalid type: floating point `1.5`, expected u64"},
      {"a negative size", document(replaced(kModel, R"("size":10)", R"("size":-1)")),
       "invalid value: integer `-1`, expected u64"},
      {"a schema out of range",
       replaced(document(kModel), R"("schema":2)", R"("schema":4294967296)"),
       "invalid value: integer `4294967296`, expected u32"},
      {"a model given as an array", document(R"(["m","M"])"),
       "invalid type: sequence, expected struct CatalogModel"},
      {"an error given as text",
       document(kModel, R"(,"results":{"m":{"accuracy":{"en":{"error":"1"}}}})"),
       "invalid type: string \"1\", expected f64"},
      {"text after the document", document(kModel) + " {}", "trailing characters"},
      {"not an object", "[]", "invalid type: sequence, expected struct Catalog"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = parse_catalog(c.text);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
    // The message is the same for all of these; only the cause tells them apart.
    EXPECT_EQ(got.error().message,
              "bundled catalog.json is valid JSON matching the catalog schema");
    // Exactly one cause, and the check has to stop here because the next line indexes it.
    ASSERT_THAT(got.error().causes, SizeIs(1));
    // Compares the beginning only, since the reader adds the position after its text.
    EXPECT_THAT(got.error().causes[0], ::testing::StartsWith(c.cause));
  }
}

TEST(ParseCatalog, RefusesASchemaOtherThanTwo) {
  // These numbers fit the field, so the document reads well and only the later schema check can
  // refuse it.
  for (std::string_view schema : {"1", "3", "0"}) {
    auto got = parse_catalog(
        replaced(document(kModel), R"("schema":2)", fmt::format(R"("schema":{})", schema)));
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(got.error().message, "bundled catalog.json has an unsupported schema");
    EXPECT_THAT(got.error().causes, ElementsAre(fmt::format("found {}, expected 2", schema)));
  }
}

TEST(ParseCatalogDeathTest, ABadBuiltInDocumentStopsTheProcess) {
  // EXPECT_DEATH runs the call in a child process and matches what that writes to standard error.
  // An empty object is valid JSON but lacks the required fields.
  EXPECT_DEATH(detail::parse_catalog_or_stop("{}"),
               "bundled catalog.json is valid JSON matching the catalog schema: missing field");
  // The second way to fail: the document reads well but has the wrong schema. The output joins
  // message and cause with a colon.
  EXPECT_DEATH(
      detail::parse_catalog_or_stop(replaced(document(kModel), R"("schema":2)", R"("schema":3)")),
      "bundled catalog.json has an unsupported schema: found 3, expected 2");
}

// ---- Lookups ----

std::string model_with(std::string_view id, std::string_view role,
                       std::string_view languages = R"(["en"])") {
  // Only id, role and languages change. The file name stays "m-Q8_0.gguf" and the repository
  // "o/m", whatever the id.
  std::string m = replaced(kModel, R"("id":"m")", fmt::format(R"("id":"{}")", id));
  m = replaced(m, R"("role":"asr")", fmt::format(R"("role":"{}")", role));
  return replaced(m, R"("languages":["en"])", fmt::format(R"("languages":{})", languages));
}

TEST(FindLanguageDetector, TakesTheFirstModelWithThatIdAndRoleLangid) {
  // Two models share the id "d". The first has the wrong role and other languages, so taking it by
  // mistake would show in the languages.
  const std::string both =
      model_with("d", "asr", R"(["xx"])") + "," + model_with("d", "langid", R"(["en","de"])");
  auto c = parse_catalog(document(both, R"(,"languageDetector":"d")"));
  ASSERT_TRUE(c) << c.error().message;
  auto entry = find_language_detector(*c);
  ASSERT_TRUE(entry);
  // Repository, revision, file name, digest, languages, size: the file part comes from the entry
  // under Q8_0.
  EXPECT_EQ(*entry, (LanguageDetectorEntry{"o/m", "r", "m-Q8_0.gguf", "s", {"en", "de"}, 10}));
}

// Covers each way the lookup can come up empty: no id to look for, no model with both id and role,
// or a match without its default file.
TEST(FindLanguageDetector, AnswersNothingWhenTheDetectorCannotBeFound) {
  const struct {
    std::string_view name;
    std::string text;
  } cases[] = {
      {"no detector named", document(model_with("d", "langid"))},
      {"named detector is null",
       document(model_with("d", "langid"), R"(,"languageDetector":null)")},
      {"only a speech model of that id",
       document(model_with("d", "asr"), R"(,"languageDetector":"d")")},
      {"no model of that id", document(model_with("e", "langid"), R"(,"languageDetector":"d")")},
      {"no models", document("", R"(,"languageDetector":"d")")},
      {"its quant has no file",
       document(replaced(model_with("d", "langid"), R"("quant":"Q8_0")", R"("quant":"F16")"),
                R"(,"languageDetector":"d")")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto parsed = parse_catalog(c.text);
    // Every text must parse, so that the empty answer comes from the lookup and not from the
    // reader.
    ASSERT_TRUE(parsed) << parsed.error().message;
    EXPECT_FALSE(find_language_detector(*parsed));
  }
}

TEST(AsrLanguages, CanonicalCodesOfSpeechModelsOnly) {
  // Eight speech tags shrink to six codes: "en-US" and "en" give "en", "NB-no" and "no" give "nb",
  // "iw" gives "he", "tl" gives "fil" and "jw" gives "jv". Roles are compared exactly, so "ASR" in
  // capitals does not count as a speech model and "war" stays out, as does "ceb" from the
  // detector.
  auto c = parse_catalog(document(model_with("a", "asr", R"(["en-US","NB-no","zh_CN","iw","tl"])") +
                                  "," + model_with("b", "asr", R"(["jw","no","en"])") + "," +
                                  model_with("c", "langid", R"(["ceb"])") + "," +
                                  model_with("d", "ASR", R"(["war"])")));
  ASSERT_TRUE(c) << c.error().message;
  EXPECT_EQ(asr_languages(*c), (LanguageSet{"en", "nb", "zh", "he", "fil", "jv"}));
}

}  // namespace
}  // namespace noru
