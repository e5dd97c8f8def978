/*
 * Runs the model manager against real temporary folders and checks what it reports, what it leaves
 * on disk, which events it emits and which selection it saves. Tests usually place files first and
 * then call make(), since creation scans the models folder, migrates the bundled model and settles
 * the selected model. Files written or removed later show how path lookups, status updates,
 * rescans and deletions bring the registry back in line with the disk. Event checks note the
 * emitted count beforehand, so startup events stay out of the comparison.
 */
#include "managers/model/model_manager.h"

#include <algorithm>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managers/model/catalog_info.h"
#include "managers/model/hub_cache.h"
#include "noru_test/log_capture.h"
#include "settings_app.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Creates missing parent folders, so tests can name nested paths directly. The stream is a
// temporary that closes at the end of its statement, so the bytes are on disk before a manager
// looks for them.
void write_file(const fs::path& path, std::string_view bytes = "model") {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// A manager over temporary folders: app data, resources and one hub cache root.
struct Models : ::testing::Test {
  void SetUp() override { fs::create_directories(app.dir / "hub"); }
  std::shared_ptr<ModelManager> make() {
    ModelManagerOptions options;
    options.mirror_base = "https://mirror.test";
    // The callback holds its own copy of the path, so it stays valid after make() returns.
    options.hub_roots = [root = app.dir / "hub"] { return std::vector<fs::path>{root}; };
    auto made = ModelManager::create(*app.handle, std::move(options));
    // EXPECT rather than ASSERT, because a fatal assertion needs a function returning void. A
    // failed creation is recorded here and handed to the caller as null.
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    return made ? *made : nullptr;
  }
  fs::path models() const { return app.dir / "models"; }
  // The catalog entry's file as another tool caches it: a plain file in its snapshot.
  fs::path cache_catalog_file(const CatalogEntry& entry) {
    // Precondition: the entry must have a Hugging Face source, as the result is dereferenced
    // unchecked.
    const auto& hub = *entry.source.hugging_face();
    const fs::path path = app.dir / "hub" / hub_repo_folder_name(hub.repo_id) / "snapshots" /
                          hub.revision / entry.default_file().filename;
    write_file(path);
    return path;
  }
  // Joins event name and JSON payload with a space, so a string payload keeps its quotes:
  // model-deleted "small". Pass the emitted count taken before an action to see just what followed
  // it.
  std::vector<std::string> events(std::size_t from = 0) const {
    std::vector<std::string> out;
    for (const auto& e : app.emitted_since(from)) out.push_back(e.event + " " + e.payload);
    return out;
  }
  // Writes both settings in one update, before make(), because the selection is settled while the
  // manager is created.
  void select(std::string id, bool onboarded = true) {
    update_settings(*app.handle, [&](AppSettings& s) {
      s.selected_model = id;
      s.onboarding_completed = onboarded;
    });
  }

  // Declared before app, so it is constructed first and destroyed last, and log lines from the
  // app's own setup and teardown fall within its lifetime.
  test_support::LogCapture logs;
  test_support::SettingsApp app{shell::testing::Control::Mode::Manual, true};
};

TEST_F(Models, BuildsTheRegistryAndMigratesTheBundledModel) {
  // The distinct content "bundled" lets the later read show that this very file reached the models
  // folder, not some other one with the same name.
  write_file(app.dir / "resources-root" / "resources" / "models" / "ggml-small.bin", "bundled");
  write_file(models() / "mine.bin");
  auto manager = make();
  ASSERT_TRUE(manager);

  const auto small = manager->get_model_info("small").value();
  EXPECT_TRUE(small.is_downloaded);
  // The address is the mirror_base given in make() followed by the file name.
  EXPECT_EQ(small.source.url()->url, "https://mirror.test/ggml-small.bin");
  // A SHA-256 digest written in hex has 64 characters.
  EXPECT_EQ(small.source.url()->sha256.value().size(), 64u);
  EXPECT_EQ(small.supported_languages.size(), 100u);
  EXPECT_EQ(test_support::read_file(models() / "ggml-small.bin"), "bundled");
  // A file that matches no known model is registered as custom, with the file name minus its
  // extension as its id.
  EXPECT_TRUE(manager->get_model_info("mine").value().is_custom);
  for (const auto& entry : catalog_asr_entries())
    EXPECT_TRUE(manager->get_model_info(entry.key)) << entry.key;

  const auto lines = logs.lines();
  EXPECT_THAT(lines,
              Contains(HasSubstr("Migrating bundled model ggml-small.bin to user directory")));
  EXPECT_THAT(lines, Contains(HasSubstr("Seeded ")));
}

TEST_F(Models, ConstructionFailures) {
  {
    shell::testing::Control control;
    shell::Builder builder;  // no data folder
    auto bare = control.build(builder).value();
    // The error is returned as a value with a readable prefix, so a shell without a data folder
    // does not stop the program.
    auto made = ModelManager::create(bare.handle());
    ASSERT_FALSE(made);
    EXPECT_THAT(made.error().message, ::testing::StartsWith("Failed to get app data dir: "));
  }
  // The data folder is a file: the models folder cannot be made.
  write_file(app.dir / "data-file");
  shell::testing::Control control;
  shell::Builder builder;
  builder.app_data_dir(app.dir / "data-file");
  auto blocked = control.build(builder).value();
  EXPECT_FALSE(ModelManager::create(blocked.handle()));
}

TEST_F(Models, ListsByRankRecommendationScoresThenName) {
  auto manager = make();
  // Beta goes in before Alpha, so finding Alpha first later on must come from the name order and
  // not from insertion order.
  for (std::string_view name : {"Beta", "Alpha"}) {
    ModelInfo info;
    info.id = std::string(name);
    info.name = std::string(name);
    info.accuracy_score = 0.99f;  // above every ranked model, still listed after them
    manager->insert_model(info);
  }
  const auto list = manager->get_available_models();
  std::vector<std::string> ids;
  for (const auto& m : list) ids.push_back(m.id);
  const auto& ranks = catalog_featured_ranks();
  // The index of the first id without a rank must equal the number of ranks: the ranked models
  // fill the front of the list without a gap, and the check after it confirms their order.
  const auto first_unranked =
      std::find_if(ids.begin(), ids.end(), [&](const auto& id) { return !ranks.contains(id); });
  EXPECT_EQ(static_cast<std::size_t>(first_unranked - ids.begin()), ranks.size());
  EXPECT_TRUE(std::is_sorted(ids.begin(), first_unranked, [&](const auto& a, const auto& b) {
    return ranks.at(a) < ranks.at(b);
  }));
  std::vector<std::string> tail;
  // Keeps seven known ids, so the expected order does not depend on what else the catalog holds.
  for (const auto& id : ids) {
    if (id == "Alpha" || id == "Beta" || id == "small" || id == "medium" || id == "turbo" ||
        id == "large" || id == "breeze-asr")
      tail.push_back(id);
  }
  EXPECT_THAT(tail,
              ElementsAre("Alpha", "Beta", "breeze-asr", "large", "turbo", "medium", "small"));

  // The downloaded ones alone, in the same order.
  for (std::string_view id : {"Beta", "Alpha", "small"})
    ASSERT_TRUE(manager->update_model(id, [](ModelInfo& m) { m.is_downloaded = true; }));
  // Builds the expected pairs from the full list, so downloaded_models() has to agree with it in
  // both content and order.
  std::vector<std::pair<std::string, std::string>> downloaded;
  for (const auto& m : manager->get_available_models())
    if (m.is_downloaded) downloaded.emplace_back(m.id, m.name);
  ASSERT_EQ(downloaded.size(), 3u);
  EXPECT_EQ(manager->downloaded_models(), downloaded);
}

TEST_F(Models, ModelPathErrorsAndFiles) {
  const CatalogEntry& entry = catalog_asr_entries().front();
  const std::string file = entry.default_file().filename;
  // The same pair of files, a finished one and a .partial, is set up for two kinds of model. For
  // small, which has a URL source, the partial makes the model incomplete; for the hub entry it is
  // a leftover to be removed.
  write_file(models() / "ggml-small.bin");
  write_file(models() / "ggml-small.bin.partial");
  write_file(models() / file);
  write_file(models() / (file + ".partial"));
  auto manager = make();

  struct Case {
    std::string id;
    std::string error;
  } cases[] = {
      {"nope", "Model not found: nope"},
      {"medium", "Model not available: medium"},
      {"small", "Model file is incomplete: small"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    auto got = manager->get_model_path(c.id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().message, c.error);
  }
  // A hub model beside its leftover partial: the partial goes, the copy is used.
  EXPECT_EQ(manager->get_model_path(entry.key).value(), models() / file);
  EXPECT_FALSE(fs::exists(models() / (file + ".partial")));
  // Once in the hub cache, the cache copy wins over the models folder.
  const fs::path cached = cache_catalog_file(entry);
  EXPECT_EQ(manager->get_model_path(entry.key).value(), cached);

  // The flag alone blocks the path, even though a complete copy sits in the cache.
  manager->update_model(entry.key, [](ModelInfo& m) { m.is_downloading = true; });
  EXPECT_EQ(manager->get_model_path(entry.key).error().message,
            "Model is currently downloading: " + entry.key);
}

TEST_F(Models, VanishedFilesRemoveDiscoveredEntriesAndMarkOthers) {
  write_file(models() / "mine.bin");
  write_file(models() / "ggml-small.bin");
  auto manager = make();
  fs::remove(models() / "mine.bin");
  fs::remove(models() / "ggml-small.bin");
  const auto before = app.control.emitted().size();

  // Each model is asked for twice. The first call finds the file gone and corrects the registry,
  // the second shows the result: mine is erased, while small stays listed as not downloaded. Four
  // calls give two events, as just the correcting calls announce a change.
  EXPECT_EQ(manager->get_model_path("mine").error().message, "Complete model file not found: mine");
  EXPECT_EQ(manager->get_model_path("mine").error().message, "Model not found: mine");
  EXPECT_EQ(manager->get_model_path("small").error().message,
            "Complete model file not found: small");
  EXPECT_EQ(manager->get_model_path("small").error().message, "Model not available: small");
  EXPECT_THAT(events(before), ElementsAre("models-updated null", "models-updated null"));
}

TEST_F(Models, DownloadTokensAndStatus) {
  write_file(models() / "ggml-small.bin.partial", "12345");
  write_file(models() / "mine.bin");
  auto manager = make();
  // The token is kept so that the cancellation below can be observed through it, as the code doing
  // a download would.
  auto token = manager->begin_download("small");
  ASSERT_TRUE(token);
  EXPECT_EQ(manager->begin_download("small").error().message, "Model small is already downloading");
  // Re-reads the disk while a download is running: partial_size becomes 5, the length of "12345",
  // and is_downloading must survive the refresh.
  manager->update_download_status();
  auto small = manager->get_model_info("small").value();
  EXPECT_TRUE(small.is_downloading);
  EXPECT_EQ(small.partial_size, 5u);
  // A running download keeps a vanished custom model; without one it leaves.
  ASSERT_TRUE(manager->begin_download("mine"));
  fs::remove(models() / "mine.bin");
  manager->update_download_status();
  EXPECT_TRUE(manager->get_model_info("mine"));
  // Releasing the id is not enough to drop the entry; the status update that follows does that.
  manager->end_download("mine");
  manager->update_download_status();
  EXPECT_FALSE(manager->get_model_info("mine"));

  const auto before = app.control.emitted().size();
  manager->cancel_download("small");
  manager->cancel_download("medium");  // nothing running: still answered
  EXPECT_TRUE(token->is_cancelled());
  EXPECT_FALSE(manager->get_model_info("small").value().is_downloading);
  EXPECT_THAT(events(before), ElementsAre("model-download-cancelled \"small\"",
                                          "model-download-cancelled \"medium\""));
  EXPECT_THAT(logs.lines(), Contains(HasSubstr("No active download found for: medium")));
  // The cancelled download still holds its id until it ends.
  EXPECT_FALSE(manager->begin_download("small"));
  // Cancelling signals the token and clears the flag, but the id is freed here. Whoever began a
  // download must therefore end it, cancelled or not, before the next one can start.
  manager->end_download("small");
  EXPECT_TRUE(manager->begin_download("small"));
}

TEST_F(Models, AutoSelection) {
  // Each case sets up the files and the saved selection, creates a manager and reads the selection
  // back. With medium selected but its file missing, an onboarded user gets small, the one model
  // on disk; before onboarding the choice is just cleared. When both small and large are present
  // and nothing is selected, large wins because it is listed earlier. A retired id is kept as long
  // as its old folder exists.
  struct Case {
    std::string name;
    std::string selected;
    bool onboarded;
    std::vector<std::string> files;  // in the models folder
    std::string expected;
  } cases[] = {
      {"first start", "", false, {"ggml-small.bin"}, ""},
      {"first downloaded in list order",
       "",
       true,
       {"ggml-small.bin", "ggml-large-v3-q5_0.bin"},
       "large"},
      {"deleted file replaced", "medium", true, {"ggml-small.bin"}, "small"},
      {"cleared before onboarding", "medium", false, {"ggml-small.bin"}, ""},
      {"kept when downloaded",
       "small",
       true,
       {"ggml-small.bin", "ggml-large-v3-q5_0.bin"},
       "small"},
      {"retired folder present",
       "gigaam-v3-e2e-ctc",
       true,
       {"giga-am-v3.int8.onnx/x"},
       "gigaam-v3-e2e-ctc"},
      {"retired folder gone", "parakeet-tdt-0.6b-v3", false, {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the previous case's files, which would otherwise count as downloaded models. A case
    // without files starts with no models folder, and creation still has to succeed.
    fs::remove_all(models());
    for (const auto& f : c.files) write_file(models() / f);
    select(c.selected, c.onboarded);
    ASSERT_TRUE(make());
    EXPECT_EQ(app.load().selected_model, c.expected);
  }
}

TEST_F(Models, RescanAddsOnlyNewModelsAndAlwaysAnnounces) {
  write_file(models() / "old.bin");
  auto manager = make();
  // Changes the entry in memory, so a rescan that replaced known entries would show up as a lost
  // name.
  manager->update_model("old", [](ModelInfo& m) { m.name = "Renamed"; });
  write_file(models() / "new.gguf", "GGUF");
  const auto before = app.control.emitted().size();
  // The first rescan finds new.gguf, the second finds nothing new. Both emit an event, yet the
  // discovery line is logged once.
  manager->rescan_models();
  manager->rescan_models();
  EXPECT_TRUE(manager->get_model_info("new"));
  EXPECT_EQ(manager->get_model_info("old").value().name, "Renamed");
  EXPECT_THAT(events(before), ElementsAre("models-updated null", "models-updated null"));
  const auto lines = logs.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const auto& l) {
                            return l.find("Model rescan discovered 1 new model(s)") !=
                                   std::string::npos;
                          }),
            1);
}

TEST_F(Models, DeletesFilesAndUpdatesTheRegistry) {
  const CatalogEntry& entry = catalog_asr_entries().front();
  write_file(models() / "ggml-small.bin");
  write_file(models() / "ggml-small.bin.partial");
  write_file(models() / "mine.bin");
  auto manager = make();
  const fs::path cached = cache_catalog_file(entry);
  // The cache file appeared after make(), so the download state is refreshed before the deletions
  // start.
  manager->update_download_status();
  const auto before = app.control.emitted().size();

  // A running download blocks deletion with the same message begin_download gives. The file stays,
  // and no event is sent, which is why the list at the end holds three entries and not four.
  ASSERT_TRUE(manager->begin_download("small"));
  EXPECT_EQ(manager->delete_model("small").error().message, "Model small is already downloading");
  EXPECT_TRUE(fs::exists(models() / "ggml-small.bin"));
  manager->end_download("small");

  // Three kinds of model are deleted. The URL model loses its file and partial but stays listed,
  // the custom one leaves the registry, and the hub model's copy is removed from the cache while
  // its entry remains.
  ASSERT_TRUE(manager->delete_model("small"));
  ASSERT_TRUE(manager->delete_model("mine"));
  ASSERT_TRUE(manager->delete_model(entry.key));
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin"));
  EXPECT_FALSE(fs::exists(models() / "ggml-small.bin.partial"));
  EXPECT_FALSE(fs::exists(cached));
  EXPECT_FALSE(manager->get_model_info("small").value().is_downloaded);
  EXPECT_FALSE(manager->get_model_info("mine"));
  EXPECT_FALSE(manager->get_model_info(entry.key).value().is_downloaded);
  EXPECT_EQ(manager->delete_model("mine").error().message, "Model not found: mine");
  EXPECT_THAT(events(before), ElementsAre("model-deleted \"small\"", "model-deleted \"mine\"",
                                          "model-deleted \"" + entry.key + "\""));
}

TEST_F(Models, RetiredModelsOnDisk) {
  write_file(models() / "giga-am-v3-int8" / "model.onnx");
  // A leftover extraction folder does not make a model count as present, so moonshine-base is
  // missing from the list, but deleting by its id still removes the folder.
  write_file(models() / "moonshine-base.extracting" / "x");
  auto manager = make();
  const auto listed = manager->get_retired_models();
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].id, "gigaam-v3-e2e-ctc");
  ASSERT_TRUE(manager->delete_retired_model("gigaam-v3-e2e-ctc"));
  ASSERT_TRUE(manager->delete_retired_model("moonshine-base"));
  EXPECT_FALSE(fs::exists(models() / "giga-am-v3-int8"));
  EXPECT_FALSE(fs::exists(models() / "moonshine-base.extracting"));
  EXPECT_TRUE(manager->get_retired_models().empty());
  // An id known to the registry is refused here if it is not in the retired table, so this call
  // cannot delete a current model.
  EXPECT_EQ(manager->delete_retired_model("small").error().message, "Not a retired model: small");
}

TEST(CatalogFiles, ExtraFilesAndSizes) {
  const auto catalog = parse_catalog(builtin_catalog_text()).value();
  const CatalogModel& model = catalog.models.front();
  const CatalogFile& own = *model.default_file();
  // Looks for a second file of the same model under another name. The assertion after it guards
  // the dereferences below and requires the first catalog model to have such a file.
  const auto other = std::find_if(model.files.begin(), model.files.end(),
                                  [&](const auto& f) { return f.second.filename != own.filename; });
  ASSERT_NE(other, model.files.end());
  // An extra file is one the catalog lists for that repository besides the default. The same file
  // name under a different repository does not count.
  EXPECT_FALSE(is_extra_catalog_file(catalog, model.repository, own.filename));
  EXPECT_TRUE(is_extra_catalog_file(catalog, model.repository, other->second.filename));
  EXPECT_FALSE(is_extra_catalog_file(catalog, "someone/else", other->second.filename));
  EXPECT_EQ(catalog_file_size(catalog, model.repository, own.filename), own.size);
  // An unknown file gives no value, which keeps it distinct from a size of zero.
  EXPECT_EQ(catalog_file_size(catalog, model.repository, "missing.gguf"), std::nullopt);
}

}  // namespace
}  // namespace noru
