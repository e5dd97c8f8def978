/*
 * Lays out small trees of files and symlinks in a temporary folder, runs one of the deletion
 * functions on them, and compares what is left on disk with the expected set. Return values tell
 * three outcomes apart: true for something removed, false for nothing there, and an error for a
 * failed removal. Failures are injected by passing a remover that refuses one file name, so what
 * is left afterwards also shows the order in which entries were tried. Log lines are checked in
 * both directions, which means the capture must exist before the call under test.
 */
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managers/model/deletion.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using test_support::TempDir;
using test_support::write_file;
using ::testing::HasSubstr;

// An entry to lay out under a test folder: a file, or a link when `link` is given.
struct Node {
  // Relative to the test folder. Parent folders are created on the way, so a folder appears in a
  // tree just by having something inside it.
  std::string path;
  // Written into the symlink unchanged, so a relative target resolves from the link's own folder:
  // "../../blobs/b1" in snapshots/c1 means blobs/b1 of that repository.
  std::string link;
};

// Nodes may come in any order, because a symlink can be made before its target exists. A path
// listed twice with a link fails, since create_symlink throws when the entry is already there.
void lay_out(const fs::path& base, const std::vector<Node>& nodes) {
  for (const Node& n : nodes) {
    const fs::path p = base / n.path;
    fs::create_directories(p.parent_path());
    if (n.link.empty()) {
      write_file(p, "x");
    } else {
      fs::create_symlink(n.link, p);
    }
  }
}

// Every entry under `base` that is not a real folder, relative to it; links are not followed.
void collect(const fs::path& base, const fs::path& dir, std::set<std::string>& out) {
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    // symlink_status looks at the link itself. A link to a folder is therefore listed as an entry
    // instead of being entered, and a link to itself can be listed without an error.
    if (fs::symlink_status(e.path()).type() == fs::file_type::directory) {
      collect(base, e.path(), out);
    } else {
      // The relative path is worked out from the text alone. fs::relative would resolve symlinks
      // first and give the target's path in place of the link's.
      out.insert(e.path().lexically_relative(base).string());
    }
  }
}
// Empty folders leave no trace in this set, so a comparison with it says nothing about folders
// that remain after their contents are gone.
std::set<std::string> entries_under(const fs::path& base) {
  std::set<std::string> out;
  collect(base, base, out);
  return out;
}

// A remover that fails for entries named `name` and removes the rest.
RemoveEntryFn failing_for(std::string name) {
  // The name is captured by value because the returned function outlives this call's parameter.
  return [name](const fs::path& p, std::error_code& ec) {
    if (p.filename() == name) {
      // Sets the error and leaves the entry in place. On Linux this code is errno 16, which is
      // where the "(os error 16)" in the expected messages comes from.
      ec = std::make_error_code(std::errc::device_or_resource_busy);
      return false;
    }
    return remove_entry(p, ec);
  };
}

// Matches any part of a line, so the callers can leave out the level and the module name.
bool has_line(const LogCapture& log, std::string_view text) {
  for (const std::string& line : log.lines()) {
    if (line.find(text) != std::string::npos) return true;
  }
  return false;
}

TEST(RemoveFileIfExists, RemovesFilesAndLinksAndTellsWhatFailed) {
  TempDir dir;
  lay_out(dir.path(), {{"file", ""}, {"broken", "nowhere"}, {"folder/inside", ""}});
  EXPECT_EQ(remove_file_if_exists(dir / "file"), true);
  // The target does not exist, so a check that followed the link would report nothing to remove.
  // True shows that the link itself counts as the entry.
  EXPECT_EQ(remove_file_if_exists(dir / "broken"), true);
  // The file went two lines earlier; a missing file is a plain false, not an error.
  EXPECT_EQ(remove_file_if_exists(dir / "file"), false);

  // A folder is refused even without an injected failure, and the last check of this test shows
  // that its contents survive.
  auto folder = remove_file_if_exists(dir / "folder");
  ASSERT_FALSE(folder.has_value());
  EXPECT_EQ(folder.error().kind, ErrorKind::Io);
  EXPECT_EQ(folder.error().message,
            "couldn't remove " + (dir / "folder").string() + ": Is a directory (os error 21)");

  auto busy = remove_file_if_exists(dir / "folder/inside", failing_for("inside"));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().message, "couldn't remove " + (dir / "folder/inside").string() +
                                      ": Device or resource busy (os error 16)");
  EXPECT_EQ(entries_under(dir.path()), std::set<std::string>{"folder/inside"});
}

// The hub cache folder for "acme/tiny-asr": a "models--" prefix, with the slash of the id written
// as "--".
constexpr const char* kRepo = "hub/models--acme--tiny-asr";

std::string in_repo(const std::string& rest) { return std::string(kRepo) + "/" + rest; }

TEST(DeleteHubModelFiles, RemovesTheEntriesAndOnlyBlobsNothingElseNeeds) {
  const struct {
    const char* name;
    std::vector<Node> tree;
    std::set<std::string> left;
    bool removed = true;
    // Set for the tree with a link to itself: its target cannot be resolved, so whether it uses b1
    // stays unknown. The blob is then kept and a warning logged, while the model's own entry is
    // still removed.
    bool warns = false;
  } cases[] = {
      {"two snapshots on one blob",
       {{in_repo("blobs/b1"), ""},
        {in_repo("snapshots/c1/model.gguf"), "../../blobs/b1"},
        {in_repo("snapshots/c2/model.gguf"), "../../blobs/b1"}},
       {}},
      {"another file on the same blob",
       {{in_repo("blobs/b1"), ""},
        {in_repo("snapshots/c1/model.gguf"), "../../blobs/b1"},
        {in_repo("snapshots/c2/other.gguf"), "../../blobs/b1"}},
       {in_repo("blobs/b1"), in_repo("snapshots/c2/other.gguf")}},
      {"a link deeper in another snapshot",
       {{in_repo("blobs/b1"), ""},
        {in_repo("snapshots/c1/model.gguf"), "../../blobs/b1"},
        {in_repo("snapshots/c2/sub/x.gguf"), "../../../blobs/b1"}},
       {in_repo("blobs/b1"), in_repo("snapshots/c2/sub/x.gguf")}},
      {"a broken link", {{in_repo("snapshots/c1/model.gguf"), "../../blobs/gone"}}, {}},
      {"a plain file",
       {{in_repo("blobs/b1"), ""}, {in_repo("snapshots/c1/model.gguf"), ""}},
       {in_repo("blobs/b1")}},
      {"a link out of the cache",
       {{"outside/model.gguf", ""},
        {in_repo("snapshots/c1/model.gguf"), "../../../../outside/model.gguf"}},
       {"outside/model.gguf"}},
      {"a blob whose use cannot be decided",
       {{in_repo("blobs/b1"), ""},
        {in_repo("snapshots/c1/model.gguf"), "../../blobs/b1"},
        {in_repo("snapshots/c2/loop"), "loop"}},
       {in_repo("blobs/b1"), in_repo("snapshots/c2/loop")},
       true,
       true},
      {"copies in the models folder",
       {{"models/model.gguf", ""}, {"models/model.gguf.partial", ""}, {"models/other.gguf", ""}},
       {"models/other.gguf"}},
      {"nothing on disk", {{"models/other.gguf", ""}}, {"models/other.gguf"}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lay_out(dir.path(), c.tree);
    // Some trees have no models or blobs folder. Creating them here is harmless to the comparison,
    // as empty folders are not listed.
    fs::create_directories(dir / "models");
    fs::create_directories(dir / kRepo / "blobs");
    LogCapture log;
    // These trees have no refs, so "main" resolves to no snapshot; the entries in c1 and c2 are
    // found all the same.
    const HubModelFiles files{{dir / "hub"}, "acme/tiny-asr", "main", "model.gguf", dir / "models"};
    EXPECT_EQ(delete_hub_model_files(files, "tiny"), c.removed);
    EXPECT_EQ(entries_under(dir.path()), c.left);
    EXPECT_EQ(has_line(log, "Keeping HF cache blob"), c.warns);
    // The "nothing found" line must appear exactly when the call returns false.
    EXPECT_EQ(has_line(log, "no HF cache/model files found on disk for tiny"), !c.removed);
  }
}

// Shows that the blob is removed before the links to it. When b1 fails, both links are still in
// place, so a later attempt can find the blob through them again.
TEST(DeleteHubModelFiles, StopsAtTheFirstFailedRemoval) {
  TempDir dir;
  lay_out(dir.path(), {{in_repo("blobs/b1"), ""},
                       {in_repo("snapshots/c1/model.gguf"), "../../blobs/b1"},
                       {in_repo("snapshots/c2/model.gguf"), "../../blobs/b1"}});
  const HubModelFiles files{{dir / "hub"}, "acme/tiny-asr", "main", "model.gguf", dir / "models"};
  // The remover compares the last path component, so "b1" hits the blob and not the links, which
  // are both called model.gguf.
  auto got = delete_hub_model_files(files, "tiny", failing_for("b1"));
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorKind::Io);
  EXPECT_THAT(got.error().message, HasSubstr("couldn't remove "));
  EXPECT_THAT(got.error().message, HasSubstr("blobs/b1: Device or resource busy"));
  // One blob and two links: nothing was removed before the failure.
  EXPECT_EQ(entries_under(dir.path()).size(), 3u);
}

// A folder that cannot be listed must give an error. A plain false would read as "no other user"
// and let the blob be deleted.
TEST(BlobReferencedElsewhere, FailsWhenTheSnapshotsCannotBeListed) {
  TempDir dir;
  write_file(dir / "snapshots", "not a folder");
  auto got = blob_referenced_elsewhere(dir / "snapshots", dir / "blob", {});
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message, HasSubstr("couldn't list "));
}

TEST(DeleteModelsFolderFiles, RemovesTheFileAndItsPartial) {
  const struct {
    const char* name;
    std::vector<Node> tree;
    bool removed;
    // Whether the line about the model file itself is expected; a lone partial counts as removed
    // but does not produce it.
    bool model_line;
  } cases[] = {
      {"both", {{"m.bin", ""}, {"m.bin.partial", ""}}, true, true},
      {"only the partial", {{"m.bin.partial", ""}}, true, false},
      {"neither", {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    lay_out(dir.path(), c.tree);
    // A bystander with another name, which has to be the sole survivor in each case.
    write_file(dir / "other.bin", "x");
    LogCapture log;
    EXPECT_EQ(delete_models_folder_files(dir.path(), "m.bin", "m"), c.removed);
    EXPECT_EQ(entries_under(dir.path()), std::set<std::string>{"other.bin"});
    EXPECT_EQ(has_line(log, "Model file deleted successfully"), c.model_line);
    EXPECT_EQ(has_line(log, "no files found on disk for m"), !c.removed);
  }

  TempDir dir;
  // Turns m.bin into a folder, which makes the removal of the model file fail.
  lay_out(dir.path(), {{"m.bin/inside", ""}, {"m.bin.partial", ""}});
  auto got = delete_models_folder_files(dir.path(), "m.bin", "m");
  ASSERT_FALSE(got.has_value());
  // Here the message is the bare system text, without the "couldn't remove <path>" prefix that
  // remove_file_if_exists adds.
  EXPECT_EQ(got.error().message, "Is a directory (os error 21)");
  // The model file is tried before its partial, and the error ends the call there.
  EXPECT_TRUE(fs::exists(dir / "m.bin.partial"));
}

// One retired id can stand for several names on disk: gigaam-v3-e2e-ctc covers giga-am-v3-int8 and
// giga-am-v3.int8.onnx, each alone or with ".partial" or ".extracting". Other suffixes, such as
// ".bak" or ".gguf", are left. For canary-1b-v2 the link goes but the folder it points at keeps
// its weights.
TEST(DeleteRetiredModelFiles, RemovesEveryNameAndSuffixButNeverFollowsALink) {
  const struct {
    const char* id;
    std::vector<Node> tree;
    std::set<std::string> left;
  } cases[] = {
      {"gigaam-v3-e2e-ctc",
       {{"models/giga-am-v3-int8/model.onnx", ""},
        {"models/giga-am-v3-int8.partial", ""},
        {"models/giga-am-v3.int8.onnx", ""},
        {"models/giga-am-v3.int8.onnx.extracting/part/x", ""},
        {"models/giga-am-v3-int8.bak", ""}},
       {"models/giga-am-v3-int8.bak"}},
      {"moonshine-base", {{"models/moonshine-base.extracting/a", ""}}, {}},
      {"parakeet-tdt-0.6b-v2",
       {{"models/parakeet-tdt-0.6b-v2-int8/a", ""}, {"models/parakeet-tdt-0.6b-v2.gguf", ""}},
       {"models/parakeet-tdt-0.6b-v2.gguf"}},
      {"canary-1b-v2",
       {{"elsewhere/keep/weights", ""}, {"models/canary-1b-v2", "../elsewhere/keep"}},
       {"elsewhere/keep/weights"}},
      {"canary-180m-flash",
       {{"models/canary-180m-flash", "../gone"}},
       {"models/canary-180m-flash"}},  // a broken link is not there to a reader
      {"cohere-int8", {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    TempDir dir;
    lay_out(dir.path(), c.tree);
    fs::create_directories(dir / "models");
    LogCapture log;
    EXPECT_TRUE(delete_retired_model_files(dir / "models", c.id).has_value());
    EXPECT_EQ(entries_under(dir.path()), c.left);
    // Each node makes one listed entry, so a smaller set afterwards means something was deleted.
    // The first case goes from five to one and expects the line; the broken link stays at one and
    // expects none.
    EXPECT_EQ(has_line(log, "Deleted retired model files at"), c.tree.size() != c.left.size());
    EXPECT_TRUE(delete_retired_model_files(dir / "models", c.id).has_value());  // again: no-op
  }
}

TEST(DeleteRetiredModelFiles, RefusesOtherIdsAndStopsAtAFailedRemoval) {
  TempDir dir;
  auto unknown = delete_retired_model_files(dir.path(), "parakeet-unified-en-0.6b");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_EQ(unknown.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(unknown.error().message, "Not a retired model: parakeet-unified-en-0.6b");

  // The temporary folder itself serves as the models folder here, so the names carry no "models/"
  // prefix.
  lay_out(dir.path(), {{"giga-am-v3-int8/a", ""},
                       {"giga-am-v3.int8.onnx", ""},
                       {"giga-am-v3.int8.onnx.partial", ""}});
  // Only the exact name fails, so the ".partial" beside it would have been removable.
  auto busy = delete_retired_model_files(dir.path(), "gigaam-v3-e2e-ctc",
                                         failing_for("giga-am-v3.int8.onnx"));
  ASSERT_FALSE(busy.has_value());
  EXPECT_EQ(busy.error().kind, ErrorKind::Io);
  EXPECT_EQ(busy.error().message, "Device or resource busy (os error 16)");
  // The folder giga-am-v3-int8 was removed before the failure and stays removed; the partial after
  // it was never reached. Earlier removals are not rolled back.
  EXPECT_EQ(entries_under(dir.path()),
            (std::set<std::string>{"giga-am-v3.int8.onnx", "giga-am-v3.int8.onnx.partial"}));
}

}  // namespace
}  // namespace noru
