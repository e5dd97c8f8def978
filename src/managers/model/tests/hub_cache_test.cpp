/*
 * Builds hub caches and models folders on disk and checks how they are read: which cache roots
 * apply, in which order snapshots are searched, which cached files count, and which models end up
 * in the registry. The hub tests share a fixture that writes the repository's blobs, refs and
 * snapshots, and the discovery tests share a small catalog. Results are mostly compared as ordered
 * lists, because the first usable entry is the one that gets used. Links leading out of the
 * repository are planted in several tests to show that they are passed over.
 */
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "gguf_writer/gguf_writer.h"
#include "managers/model/catalog_info.h"
#include "managers/model/discovery.h"
#include "managers/model/hub_cache.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// HF_HOME gets "/hub" appended and wins over the profile folder; if it is not valid UTF-8 it
// counts as unset. In portable mode a second root follows, from the HF_HOME seen at start-up or
// else the profile, and it is dropped when it equals the first. With "/p/huggingface" and start-up
// "/hf" the roots are /p/huggingface/hub, then /hf/hub.
TEST(HubCacheRoots, FollowHfHomeTheProfileAndPortableMode) {
  const fs::path home = "/home/u";
  const fs::path profile_hub = home / ".cache" / "huggingface" / "hub";
  const struct {
    const char* name;
    HubCacheInputs in;
    // Compared in order, as earlier roots are searched first.
    std::vector<fs::path> want;
  } cases[] = {
      {"HF_HOME", {"/hf", home, false, std::nullopt}, {"/hf/hub"}},
      {"profile", {std::nullopt, home, false, std::nullopt}, {profile_hub}},
      {"HF_HOME not UTF-8", {std::string("/h\xff"), home, false, std::nullopt}, {profile_hub}},
      {"neither", {std::nullopt, std::nullopt, false, std::nullopt}, {}},
      {"portable, start-up HF_HOME",
       {"/p/huggingface", home, true, "/hf"},
       {"/p/huggingface/hub", "/hf/hub"}},
      {"portable, no start-up HF_HOME",
       {"/p/huggingface", home, true, std::nullopt},
       {"/p/huggingface/hub", profile_hub}},
      {"portable, the same root", {"/hf", home, true, "/hf"}, {"/hf/hub"}},
      {"not portable ignores start-up", {"/p", home, false, "/hf"}, {"/p/hub"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(hub_cache_roots(c.in), c.want);
  }
}

// A hub root with one repository, in the layout other tools write.
struct Hub {
  // Must stay the first member: root and repo are built from it, and members are initialised in
  // the order they are declared.
  TempDir dir;
  fs::path root = dir / "hub";
  fs::path repo = root / "models--acme--tiny-asr";

  // Can be called again for the same commit, since create_directories accepts a folder that
  // exists.
  fs::path snapshot(const std::string& commit) {
    fs::create_directories(repo / "snapshots" / commit);
    return repo / "snapshots" / commit;
  }
  // Writes the text untouched, so tests can plant stray whitespace or hostile paths.
  void ref(const std::string& name, const std::string& text) {
    write_file(repo / "refs" / name, text);
  }
  // A snapshot entry linked to a blob, as the hub client makes it.
  fs::path linked(const std::string& commit, const std::string& file, const std::string& blob) {
    write_file(repo / "blobs" / blob, "model bytes");
    const fs::path entry = snapshot(commit) / file;
    // The target is relative to the entry's folder, so "../../blobs" climbs from
    // snapshots/<commit> to the repository. Files in subfolders would need a longer climb.
    fs::create_symlink(fs::path("../../blobs") / blob, entry);
    return entry;
  }
  std::vector<fs::path> roots() const { return {root}; }
};

TEST(HubSnapshotDirs, RankTheRevisionThenMainThenTheRest) {
  Hub hub;
  hub.snapshot("aaa");
  hub.snapshot("c-main");
  hub.snapshot("c-rev");
  hub.snapshot("zzz");
  // The spaces and the newline must be trimmed before the text can match a folder name.
  hub.ref("main", "  c-main\n");
  hub.ref("v1", "c-rev");
  // A plain file among the snapshots, which must not appear in either list.
  write_file(hub.repo / "snapshots" / "not-a-dir", "x");
  const fs::path s = hub.repo / "snapshots";
  // "v1" is looked up under refs and leads to c-rev; main's commit comes second, and the rest
  // follow by name.
  EXPECT_EQ(hub_snapshot_dirs(hub.roots(), "acme/tiny-asr", "v1"),
            (std::vector<fs::path>{s / "c-rev", s / "c-main", s / "aaa", s / "zzz"}));
  // There is no ref called "zzz", so the revision is taken as the commit folder itself.
  EXPECT_EQ(hub_snapshot_dirs(hub.roots(), "acme/tiny-asr", "zzz"),
            (std::vector<fs::path>{s / "zzz", s / "c-main", s / "aaa", s / "c-rev"}));
  EXPECT_TRUE(hub_snapshot_dirs(hub.roots(), "acme/other", "main").empty());
}

// Refs, revisions and snapshot folders can each point elsewhere, and none of them may bring a
// folder from outside the repository into the list.
TEST(HubSnapshotDirs, RefuseNamesAndFoldersThatLeaveTheRepository) {
  Hub hub;
  hub.snapshot("good");
  fs::create_directories(hub.dir / "outside" / "secret");
  // Looks like a snapshot folder by name, but resolves to a place outside the repository.
  fs::create_symlink(hub.dir / "outside", hub.repo / "snapshots" / "escape");
  // Joined to the snapshots folder, this climbs past the repository and the hub root to the
  // "outside" folder made above. That folder exists, so it is not left out merely for being
  // missing.
  hub.ref("main", "../../../outside");
  // An absolute path is a separate danger: appending it with fs::path's operator/ throws away the
  // left side and yields "/etc".
  hub.ref("v1", "/etc");
  const fs::path s = hub.repo / "snapshots";
  EXPECT_EQ(hub_snapshot_dirs(hub.roots(), "acme/tiny-asr", "v1"),
            (std::vector<fs::path>{s / "good"}));
  // The caller's revision is held to the same rule as the text of a ref.
  EXPECT_EQ(hub_snapshot_dirs(hub.roots(), "acme/tiny-asr", "../../outside"),
            (std::vector<fs::path>{s / "good"}));

  const struct {
    std::string_view name;
    bool plain;
  } names[] = {{"abc123", true}, {"v1.0_rc-2", true}, {"", false},     {".", false},  {"..", false},
               {"a/b", false},   {"a\\b", false},     {"/abs", false}, {"a b", false}};
  for (const auto& n : names) EXPECT_EQ(is_plain_path_component(n.name), n.plain) << n.name;
}

TEST(HubSnapshotDirs, WarnWhenSnapshotsCannotBeListed) {
  Hub hub;
  write_file(hub.repo / "snapshots", "a file where a folder must be");
  test_support::LogCapture log;
  EXPECT_TRUE(hub_snapshot_dirs(hub.roots(), "acme/tiny-asr", "main").empty());
  // Must stop the test on failure, as the next line reads the first element.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_NE(log.lines()[0].find("WARN noru_app_lib::managers::model Couldn't list HF snapshots at"),
            std::string::npos);

  // Contrast with the file above: a repository without a snapshots folder is just empty and logs
  // nothing.
  Hub bare;
  fs::create_directories(bare.repo);
  test_support::LogCapture quiet;
  EXPECT_TRUE(hub_snapshot_dirs(bare.roots(), "acme/tiny-asr", "main").empty());
  EXPECT_TRUE(quiet.lines().empty()) << "a missing snapshots folder is not an error";
}

TEST(HubCachedFile, CountsOnlyFilesAndLinksIntoTheRepositoryBlobs) {
  Hub hub;
  hub.ref("main", "c2");
  const fs::path in_c1 = hub.linked("c1", "tiny.gguf", "blob1");
  const fs::path in_c2 = hub.linked("c2", "tiny.gguf", "blob2");
  // A broken link: it is listed as a candidate but cannot be used.
  fs::create_symlink("../../blobs/gone", hub.snapshot("c3") / "tiny.gguf");
  write_file(hub.dir / "elsewhere.gguf", "x");
  fs::create_symlink(hub.dir / "elsewhere.gguf", hub.snapshot("c0") / "tiny.gguf");
  write_file(hub.snapshot("c4") / "tiny.gguf", "plain copy");
  // A folder with the model's name, which is left out even of the candidates.
  fs::create_directories(hub.snapshot("c5") / "tiny.gguf");
  const fs::path s = hub.repo / "snapshots";

  // "nope" matches no ref and no folder, so main's c2 leads and the others follow by name.
  // Candidates include the broken link and the one leading out, because this function does not
  // judge where links go.
  EXPECT_EQ(hub_cached_file_candidates(hub.roots(), "acme/tiny-asr", "nope", "tiny.gguf"),
            (std::vector<fs::path>{in_c2, s / "c0" / "tiny.gguf", in_c1, s / "c3" / "tiny.gguf",
                                   s / "c4" / "tiny.gguf"}));
  EXPECT_EQ(find_hub_cached_file(hub.roots(), "acme/tiny-asr", "nope", "tiny.gguf"), in_c2);
  // c0 is the requested revision and ranks first, but its link fails the check, so the search
  // moves on to main's copy.
  EXPECT_EQ(find_hub_cached_file(hub.roots(), "acme/tiny-asr", "c0", "tiny.gguf"), in_c2)
      << "a link out of the repository is passed over";
  EXPECT_EQ(find_hub_cached_file(hub.roots(), "acme/tiny-asr", "c3", "tiny.gguf"), in_c2)
      << "a broken link is passed over";
  // A regular file in the snapshot counts as well, without any blob behind it.
  EXPECT_EQ(find_hub_cached_file(hub.roots(), "acme/tiny-asr", "c4", "tiny.gguf"),
            s / "c4" / "tiny.gguf");
  EXPECT_FALSE(find_hub_cached_file(hub.roots(), "acme/tiny-asr", "main", "other.gguf"));

  // Tests presence alone: a file outside the cache passes, while a folder and a broken link do
  // not.
  EXPECT_TRUE(is_present_model_file(hub.dir / "elsewhere.gguf"));
  EXPECT_FALSE(is_present_model_file(hub.repo));
  EXPECT_FALSE(is_present_model_file(s / "c3" / "tiny.gguf"));
}

// Runs of "-", "_" and whitespace become one space, and the ends are trimmed. Just the first
// letter of a word is raised and the rest is kept, so "GGML" stays as it is. Raising a letter can
// lengthen the text, as the "SS" case shows.
TEST(PrettifyModelName, SpacesAndCapitals) {
  const struct {
    std::string_view stem;
    std::string_view want;
  } cases[] = {{"whisper-large_v3--turbo", "Whisper Large V3 Turbo"},
               {"GGML_model", "GGML Model"},
               {"\xC3\x9F"
                "ig",
                "SSig"},
               {"  a\xE2\x80\x83"
                "b ",
                "A B"},
               {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(prettify_model_name(c.stem), c.want) << c.stem;
}

// A catalog of one speech model with two files.
struct SmallCatalog {
  // The three members depend on each other in this order: the entries are built from the catalog
  // and the discovery input from the entries. F16 is the default quant and Q4 the extra one.
  Catalog catalog = *parse_catalog(
      R"({"schema":2,"kelvanoCpp":"0","languageDetector":"lid","models":[)"
      R"({"id":"cat","name":"Cat","description":"d","repository":"acme/cat","revision":"r1",)"
      R"("family":"f","languages":["en"],"capabilities":{"streaming":false,"translate":false,)"
      R"("languageDetection":false},"quant":"F16","role":"asr","files":{)"
      R"("F16":{"filename":"cat-F16.gguf","size":1,"sha256":"0"},)"
      R"("Q4":{"filename":"cat-Q4.gguf","size":1,"sha256":"0"}}}]})");
  std::vector<CatalogEntry> entries = build_catalog_entries(catalog);
  DiscoveryCatalog discovery{entries, "lid.gguf"};
};

// ASSERT_TRUE leaves this helper only; the calling test goes on and is marked as failed.
void put_gguf(const fs::path& path, const gguf::GgufFile& file) {
  ASSERT_TRUE(gguf::write_gguf(path, file).has_value());
}

TEST(DiscoverCustomModels, RegistersCatalogQuantsAndTheUsersModels) {
  SmallCatalog cat;
  TempDir models;
  put_gguf(models / "tiny.gguf",
           gguf::speech_model("  Tiny ASR ", "whisper", {"zh-Hans", "zh-Hant", "en"}, true));
  // No metadata at all, so the display name falls back to the file stem, prettified to "Bare".
  put_gguf(models / "bare.gguf", gguf::GgufFile{});
  write_file(models / "old_model.bin", std::string((1 << 20), 'x'));
  write_file(models / "cat-Q4.gguf", "q");
  // Already in the registry under its catalog id, so the scan must not add it a second time.
  write_file(models / "cat-F16.gguf", "default file: known by name");
  // Named as the language detector in the discovery input, so it must not be offered as a model.
  write_file(models / "lid.gguf", "detector");
  // Each name breaks one rule: wrong or missing extension, a leading dot, upper case, no stem, or
  // an unfinished download.
  for (const char* ignored :
       {"notes.txt", ".hidden.gguf", "a.b", "MODEL.GGUF", ".gguf", "x.gguf.partial"}) {
    write_file(models / ignored, "x");
  }
  fs::create_directories(models / "folder.gguf");
  ModelRegistry registry;
  ModelInfo known;
  known.id = "acme/cat/cat-F16.gguf";
  known.filename = "cat-F16.gguf";
  registry.emplace(known.id, known);

  test_support::LogCapture log;
  ASSERT_TRUE(discover_custom_models(models.path(), registry, cat.discovery).has_value());
  // The seeded F16 entry plus tiny, bare, old_model and the Q4 quant.
  EXPECT_EQ(registry.size(), 5u);
  const ModelInfo& tiny = registry.at("tiny");
  EXPECT_EQ(tiny.name, "Tiny ASR");
  // "zh-Hans" and "zh-Hant" both shorten to "zh", which is listed once.
  EXPECT_EQ(tiny.supported_languages, (std::vector<std::string>{"zh", "en"}));
  EXPECT_TRUE(tiny.supports_language_selection && tiny.supports_streaming && tiny.is_custom);
  EXPECT_TRUE(tiny.is_downloaded && tiny.source.is_local());
  EXPECT_EQ(tiny.description, "Not officially supported");
  EXPECT_EQ(registry.at("bare").name, "Bare");
  const ModelInfo& old = registry.at("old_model");
  EXPECT_EQ(old.name, "Old Model");
  // The file was written with 1 << 20 bytes, exactly 1 MB in these units.
  EXPECT_EQ(old.size_mb, 1u);
  EXPECT_TRUE(old.supported_languages.empty());
  // A catalog quant is keyed by repository and file name, whereas the user's own models are keyed
  // by the file stem.
  const ModelInfo& quant = registry.at("acme/cat/cat-Q4.gguf");
  EXPECT_EQ(quant.name, "Cat (Q4)");
  EXPECT_FALSE(quant.is_custom);
  EXPECT_TRUE(quant.is_downloaded);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "INFO noru_app_lib::managers::model Discovered custom kelvano-binding model: "
                      "old_model (old_model.bin, 1 MB, streaming=false)"),
            lines.end());

  // A missing folder means there are no models yet and succeeds; a path that is not a folder is an
  // error.
  ModelRegistry none;
  EXPECT_TRUE(discover_custom_models(models / "missing", none, cat.discovery).has_value());
  EXPECT_FALSE(discover_custom_models(models / "tiny.gguf", none, cat.discovery).has_value())
      << "a file where the folder must be";
  EXPECT_TRUE(none.empty());
}

TEST(DiscoverHubCacheModels, RegistersSpeechModelsAndCatalogQuants) {
  SmallCatalog cat;
  Hub hub;
  hub.ref("main", "c2");
  // The same file in two snapshots must give one entry, and main's c2 decides which revision it
  // carries.
  for (const char* commit : {"c1", "c2"}) {
    put_gguf(hub.snapshot(commit) / "tiny.gguf", gguf::speech_model("", "parakeet", {"en"}));
  }
  // Valid metadata, but "llama" is not a speech architecture, so the file is ignored.
  put_gguf(hub.snapshot("c1") / "llm.gguf", gguf::speech_model("L", "llama", {}));
  write_file(hub.dir / "outside.gguf", "x");
  fs::create_symlink(hub.dir / "outside.gguf", hub.snapshot("c1") / "linked-out.gguf");
  const fs::path catalog_repo = hub.root / "models--acme--cat";
  // The contents are not GGUF, so these files can be recognised by repository and name alone.
  write_file(catalog_repo / "snapshots" / "r1" / "cat-Q4.gguf", "q");
  write_file(catalog_repo / "snapshots" / "r1" / "cat-F16.gguf", "f");
  ModelRegistry registry;
  ModelInfo seeded = catalog_quant_model_info(cat.entries[0], cat.entries[0].default_file(), {});
  registry.emplace(seeded.id, seeded);

  discover_hub_cache_models(registry, hub.roots(), cat.discovery);
  // The seeded F16 entry, tiny.gguf and the Q4 quant.
  EXPECT_EQ(registry.size(), 3u);
  const ModelInfo& tiny = registry.at("acme/tiny-asr/tiny.gguf");
  // The metadata name is blank, so the stem is used as it stands, without the capitals the custom
  // scan would add.
  EXPECT_EQ(tiny.name, "tiny");
  EXPECT_EQ(tiny.source, (ModelSource{ModelSource::HuggingFace{"acme/tiny-asr", "c2"}}));
  EXPECT_EQ(tiny.description, "From Hugging Face cache: acme/tiny-asr");
  EXPECT_FALSE(tiny.is_custom);
  EXPECT_EQ(registry.at("acme/cat/cat-Q4.gguf").name, "Cat (Q4)");
  // cat-F16.gguf does lie in the cache, yet the entry seeded before the scan keeps its old state.
  EXPECT_FALSE(registry.at(seeded.id).is_downloaded) << "scans never change an entry";
}

}  // namespace
}  // namespace noru
