// The models code against what a damaged disk, another local user or a hostile hub can put in
// its way: cut and inflated GGUF files, refs and links that point out of the cache or in loops,
// links and FIFOs planted where a download writes, files where folders belong, crowded
// folders and odd names. Nothing may crash, hang, escape the cache or count a file that is not
// there.

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/command_table.h"
#include "commands/model_commands.h"
#include "gguf_writer/gguf_writer.h"
#include "managers/model/discovery.h"
#include "managers/model/gguf.h"
#include "managers/model/hub/hub_client.h"
#include "managers/model/hub_cache.h"
#include "noru_test/http_server.h"
#include "noru_test/temp_dir.h"
#include "notices/notice_store.h"
#include "settings_app.h"
#include "typed_events.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

// Forty hex digits, the length of a full commit id. The cases use it both as the text of
// `refs/main` and as a snapshot folder's name, so a valid ref and its folder must keep the same
// value.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

// Little-endian, as GGUF stores its numbers: the shift picks byte i from the low end, so le(3, 4)
// gives 03 00 00 00. `bytes` may be at most 8, since a shift by 64 is undefined, and a value too
// wide for `bytes` loses its high part.
std::string le(std::uint64_t v, int bytes) {
  std::string out;
  for (int i = 0; i < bytes; ++i) out += static_cast<char>((v >> (8 * i)) & 0xff);
  return out;
}

// A complete file that the reader accepts. The cases put it wherever a wrongly followed path would
// end, so that following it would show as a listed model and not pass unseen.
std::string speech_bytes(const std::string& name) {
  return gguf::gguf_bytes(gguf::speech_model(name, "whisper", {"en", "de"}, true));
}

// An empty catalog, so that names and ids come from the files alone. The statics outlive the
// reference handed out, and `entries` stands first because the catalog is built from it.
const DiscoveryCatalog& no_catalog() {
  static const std::vector<CatalogEntry> entries;
  static const DiscoveryCatalog catalog{entries, ""};
  return catalog;
}

// The loop bounds include the full size, so the last file is the whole one and there are size + 1
// files. Each must be listed, even the empty one: a cut costs a model its metadata, not its place
// in the registry.
TEST(ModelAttack, AGgufCutAtAnyLengthGivesAllOrNothing) {
  const std::string whole = speech_bytes("Cut");
  const GgufMetadata full = gguf_metadata_from_bytes(whole);
  // Without this the test could pass on nothing: if the whole file gave empty metadata too, each
  // cut would match it.
  ASSERT_EQ(full.name, "Cut");
  TempDir dir;
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    write_file(dir / "models" / fmt::format("cut-{:04}.gguf", n), whole.substr(0, n));
  }
  ModelRegistry registry;
  ASSERT_TRUE(discover_custom_models(dir / "models", registry, no_catalog()).has_value());
  ASSERT_EQ(registry.size(), whole.size() + 1);
  for (std::size_t n = 0; n <= whole.size(); ++n) {
    const GgufMetadata got = read_gguf_metadata(dir / "models" / fmt::format("cut-{:04}.gguf", n));
    // A half-read result, such as a name without its languages, fits neither side. The reader has
    // to drop what it gathered once the bytes run out.
    EXPECT_TRUE(got == full || got == GgufMetadata{}) << n << " bytes";
    const ModelInfo& info = registry.at(fmt::format("cut-{:04}", n));
    // With no metadata the name is made from the id, so cut-0012 must show as "Cut 0012". The
    // number has the same zero padding in the file name, the id and this text.
    EXPECT_TRUE(info.name == "Cut" || info.name == fmt::format("Cut {:04}", n)) << info.name;
  }
}

TEST(ModelAttack, HugeCountsAreRefusedWithoutReadingOrAllocating) {
  // The head is the magic and a 4-byte version 3. Each case then adds an 8-byte tensor count and
  // an 8-byte pair count.
  const std::string head = "GGUF" + le(3, 4);
  // One well-formed pair after a head with no tensors: key length, key, value type, then the raw
  // value. Only `v` is odd, so the reader gets through the key before it meets the bad count.
  const auto one_pair = [&](const std::string& key, std::uint32_t type, const std::string& v) {
    return head + le(0, 8) + le(1, 8) + le(key.size(), 8) + key + le(type, 4) + v;
  };
  // The largest count a file can state. Adding it to an offset or multiplying it by an element
  // size wraps in 64 bits, so bounds have to be checked by what is left and not by a computed end.
  const std::uint64_t huge = UINT64_MAX;
  // The type numbers are GGUF's: 8 string, 9 array, 2 u16, 10 u64. In the u16 row 2^63 elements of
  // 2 bytes come to 2^64, which wraps to 0 and would look like nothing to skip. The last row
  // states 17 << 20 = 17,825,792 bytes, above the 16,777,216 of 16 MiB.
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"2^64-1 pairs", head + le(0, 8) + le(huge, 8)},
      {"2^64-1 key length", head + le(0, 8) + le(1, 8) + le(huge, 8) + "k"},
      {"2^64-1 string length", one_pair("general.name", 8, le(huge, 8) + "n")},
      {"2^64-1 kept strings", one_pair("general.languages", 9, le(8, 4) + le(huge, 8))},
      {"2^64-1 skipped strings", one_pair("x", 9, le(8, 4) + le(huge, 8) + le(1, 8) + "a")},
      {"2^64-1 skipped u64", one_pair("x", 9, le(10, 4) + le(huge, 8))},
      {"2^63 skipped u16", one_pair("x", 9, le(2, 4) + le(std::uint64_t{1} << 63, 8))},
      {"arrays of arrays", one_pair("x", 9, le(9, 4) + le(huge, 8) + le(9, 4) + le(huge, 8))},
      {"metadata past 16 MiB", one_pair("general.name", 8, le(17 << 20, 8) + "n")},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The same bytes go through both entry points, from memory and from a file, since a limit kept
    // in one of them need not hold in the other.
    EXPECT_EQ(gguf_metadata_from_bytes(c.bytes), GgufMetadata{});
    write_file(dir / "m.gguf", c.bytes);
    EXPECT_EQ(read_gguf_metadata(dir / "m.gguf"), GgufMetadata{});
  }
  // The tensor count is never used, so a huge one is only a head without keys.
  EXPECT_EQ(gguf_metadata_from_bytes(head + le(huge, 8) + le(0, 8)),
            gguf_metadata_from_bytes(head + le(0, 8) + le(0, 8)));
}

// A repository whose refs and snapshots the case shapes; the model sits outside the cache in
// `outside/`, where a careless path or a followed link would find it.
struct CacheCase {
  const char* name;
  // A plain function pointer, so the lambdas in the table can capture nothing and get the three
  // folders of the current round as arguments.
  void (*shape)(const fs::path& root, const fs::path& repo, const fs::path& outside);
};

// Lays out a file as the hub cache does: the bytes under `blobs`, and a relative link to them in
// the snapshot. The target counts from the link's own folder, so two steps up from
// `snapshots/<snapshot>` is the repository.
void link_blob(const fs::path& repo, const std::string& snapshot, const std::string& bytes) {
  write_file(repo / "blobs" / "b1", bytes);
  fs::create_directories(repo / "snapshots" / snapshot);
  fs::create_symlink("../../blobs/b1", repo / "snapshots" / snapshot / "m.gguf");
}

// Each shape meets three lookups: the scan of the whole root, the search for one file, and the
// list of snapshot folders. The first two must find nothing. The third may return folders, but
// only ones that resolve to somewhere under the root.
TEST(ModelAttack, TheHubCacheIsNeverLeftOrLoopedThrough) {
  const CacheCase cases[] = {
      {"refs/main climbs out",
       [](const fs::path& root, const fs::path& repo, const fs::path&) {
         // Joined to `snapshots`, this text leads to `snapshots/../../x`, which is `x` beside the
         // repository. That is still under the root, so a check against the root alone would let
         // it through.
         write_file(repo / "refs" / "main", "../../x");
         // The folder has to exist, or the system could not walk through it to resolve the dots
         // and the case would pass for the wrong reason.
         fs::create_directories(repo / "snapshots");
         write_file(root / "x" / "m.gguf", speech_bytes("x"));
       }},
      {"refs/main absolute",
       [](const fs::path&, const fs::path& repo, const fs::path& outside) {
         // Joining an absolute path with std::filesystem drops the left side, so `snapshots / ref`
         // would be `outside` itself, where an m.gguf lies.
         write_file(repo / "refs" / "main", outside.string());
         fs::create_directories(repo / "snapshots");
       }},
      {"refs/main with a second line",
       [](const fs::path&, const fs::path& repo, const fs::path&) {
         write_file(repo / "refs" / "main", std::string(kCommit) + "\n../../x\n");
       }},
      {"refs/main with odd bytes",
       [](const fs::path&, const fs::path& repo, const fs::path&) {
         write_file(repo / "refs" / "main", "\xff\xfe\x01\x7f");
       }},
      {"refs/main a folder",
       [](const fs::path&, const fs::path& repo, const fs::path&) {
         // On POSIX systems a folder can often be opened for reading and fails only at the read,
         // so a check of the open alone is not enough.
         fs::create_directories(repo / "refs" / "main");
       }},
      {"snapshot link out of the cache",
       [](const fs::path&, const fs::path& repo, const fs::path& outside) {
         fs::create_directories(repo / "snapshots");
         // `outside` has an m.gguf at its top, so through this link the usual snapshot path leads
         // to a real speech model.
         fs::create_directory_symlink(outside, repo / "snapshots" / kCommit);
       }},
      {"snapshot link into another repository",
       [](const fs::path& root, const fs::path& repo, const fs::path&) {
         // The scan also visits this second repository by its own right, so its file must not be a
         // valid model or the registry would not be empty. The lookup by file name must still
         // refuse it, although the link never leaves the root.
         link_blob(root / "models--other--repo", kCommit, "not a model");
         fs::create_directories(repo / "snapshots");
         fs::create_directory_symlink(root / "models--other--repo" / "snapshots" / kCommit,
                                      repo / "snapshots" / kCommit);
       }},
      {"file link out of the cache",
       [](const fs::path&, const fs::path& repo, const fs::path& outside) {
         fs::create_directories(repo / "snapshots" / kCommit);
         // Here the folders are real and only the last step leaves the cache, so checking the
         // snapshot folder does not suffice.
         fs::create_symlink(outside / "m.gguf", repo / "snapshots" / kCommit / "m.gguf");
       }},
      {"snapshot links in a loop",
       [](const fs::path&, const fs::path& repo, const fs::path&) {
         fs::create_directories(repo / "snapshots");
         // The target does not exist yet, which is fine: making a symlink does not look at it.
         // Once both exist, a resolves to b and b to a, and the system gives up with an error.
         fs::create_directory_symlink("b", repo / "snapshots" / "a");
         fs::create_directory_symlink("a", repo / "snapshots" / "b");
         write_file(repo / "refs" / "main", "a");
       }},
      {"a snapshot linking to its own folder",
       [](const fs::path&, const fs::path& repo, const fs::path&) {
         fs::create_directories(repo / "snapshots");
         // `self` is the `snapshots` folder again, so `self/self/self` goes on until the system's
         // limit on links. A walk that follows folder links would go down all of it.
         fs::create_directory_symlink(".", repo / "snapshots" / "self");
       }},
      {"file link to itself",
       [](const fs::path&, const fs::path& repo, const fs::path&) {
         fs::create_directories(repo / "snapshots" / kCommit);
         fs::create_symlink("m.gguf", repo / "snapshots" / kCommit / "m.gguf");
       }},
      {"blob link to a blob link out",
       [](const fs::path&, const fs::path& repo, const fs::path& outside) {
         fs::create_directories(repo / "blobs");
         // The snapshot's link ends inside `blobs`, as a good one does, and only the blob leads
         // out. Looking at the first hop alone would accept it.
         fs::create_symlink(outside / "m.gguf", repo / "blobs" / "b1");
         fs::create_directories(repo / "snapshots" / kCommit);
         fs::create_symlink("../../blobs/b1", repo / "snapshots" / kCommit / "m.gguf");
       }},
      {"snapshots a file",
       [](const fs::path&, const fs::path& repo, const fs::path&) {
         // Listing this path fails because it is no folder. Its bytes are a valid model, so
         // treating it as a file would show in the registry.
         write_file(repo / "snapshots", speech_bytes("s"));
         write_file(repo / "refs" / "main", kCommit);
       }},
      {"blobs a file",
       [](const fs::path&, const fs::path& repo, const fs::path&) {
         write_file(repo / "blobs", "x");
         // The link below then runs through a regular file, so resolving it gives a "not a
         // directory" error and not the plain "no such file".
         fs::create_directories(repo / "snapshots" / kCommit);
         fs::create_symlink("../../blobs/b1", repo / "snapshots" / kCommit / "m.gguf");
       }},
      {"the repository a file", [](const fs::path&, const fs::path& repo,
                                   const fs::path&) { write_file(repo, speech_bytes("r")); }},
  };
  for (const CacheCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each round, so no shape sees links or refs left by the one before.
    TempDir dir;
    const fs::path root = dir / "hub";
    const fs::path repo = root / "models--org--asr";
    const fs::path outside = dir / "outside";
    // What a followed link would find: a speech model, a snapshot layout, refs.
    write_file(outside / "m.gguf", speech_bytes("outside"));
    // Besides the loose model, `outside` is laid out as a repository of its own, with blobs, a
    // snapshot and refs. A lookup that went astray at any of these levels would find something
    // there.
    link_blob(outside, kCommit, speech_bytes("outside"));
    write_file(outside / "refs" / "main", kCommit);
    fs::create_directories(root);
    c.shape(root, repo, outside);

    ModelRegistry registry;
    discover_hub_cache_models(registry, {root}, no_catalog());
    // The text after << is evaluated only when the check fails, so begin() is not read on an empty
    // registry.
    EXPECT_TRUE(registry.empty()) << registry.begin()->first;
    EXPECT_EQ(find_hub_cached_file({root}, "org/asr", "main", "m.gguf"), std::nullopt);
    for (const fs::path& snap : hub_snapshot_dirs({root}, "org/asr", "main")) {
      // Both sides are resolved before they are compared, since the temporary folder may itself
      // lie behind a link. rfind with position 0 asks whether the path starts with the root.
      const fs::path real = fs::weakly_canonical(snap);
      EXPECT_EQ(real.string().rfind(fs::canonical(root).string(), 0), 0) << real;
    }
  }
}

// What a folder holds, links and FIFOs not followed: each entry's kind and contents.
std::map<std::string, std::string> tree_of(const fs::path& dir) {
  std::map<std::string, std::string> out;
  // The iterator does not descend into linked folders by default, so a link planted inside does
  // not pull in what it points to.
  for (const auto& e : fs::recursive_directory_iterator(dir)) {
    const std::string name = fs::relative(e.path(), dir).string();
    // Links are tested first because the other two questions follow them. A FIFO is only named, as
    // reading one without a writer would block.
    if (e.is_symlink()) out[name] = "link to " + fs::read_symlink(e.path()).string();
    else if (e.is_fifo()) out[name] = "fifo";
    else if (e.is_regular_file()) out[name] = test_support::read_file(e.path());
    else out[name] = "folder";
  }
  return out;
}

// A hub download into a cache where another program planted links, FIFOs or second names of
// outside files: it fails, and what lies outside the cache stays as it was.
TEST(ModelAttack, AHubDownloadNeverWritesThroughWhatWasPlantedInTheCache) {
  const std::string bytes(3000, 'm');
  // The cases use this digest to build the blob's lock and partial file names in advance. They
  // have to match the names the client uses, or the download would simply succeed and the case
  // fail.
  const std::string tag = test_support::sha256_hex(bytes);
  struct Planted {
    const char* name;
    void (*plant)(const fs::path& repo, const fs::path& outside, const std::string& tag);
  };
  const Planted cases[] = {
      {"the ref a link to an outside file",
       [](const fs::path& repo, const fs::path& outside, const std::string&) {
         fs::create_directories(repo / "refs");
         fs::create_symlink(outside / "victim", repo / "refs" / "main");
       }},
      {"the ref a second name of an outside file",
       [](const fs::path& repo, const fs::path& outside, const std::string&) {
         fs::create_directories(repo / "refs");
         // A hard link does not look like a link: the entry is a regular file inside the cache.
         // Only its link count tells that writing to it would change `victim` as well.
         fs::create_hard_link(outside / "victim", repo / "refs" / "main");
       }},
      {"the refs folder a link out",
       [](const fs::path& repo, const fs::path& outside, const std::string&) {
         fs::create_directories(repo);
         fs::create_directory_symlink(outside / "folder", repo / "refs");
       }},
      {"the partial file a link to an outside file",
       [](const fs::path& repo, const fs::path& outside, const std::string& tag) {
         fs::create_directories(repo / "blobs");
         fs::create_symlink(outside / "victim", repo / "blobs" / (tag + ".sync.part"));
       }},
      {"the partial file a second name of an outside file",
       [](const fs::path& repo, const fs::path& outside, const std::string& tag) {
         fs::create_directories(repo / "blobs");
         fs::create_hard_link(outside / "victim", repo / "blobs" / (tag + ".sync.part"));
       }},
      {"the partial file a FIFO",
       [](const fs::path& repo, const fs::path&, const std::string& tag) {
         fs::create_directories(repo / "blobs");
         // Opening a FIFO for writing can block until someone reads it, so the client has to
         // notice it without waiting. A failed ASSERT here leaves only this lambda, not the test.
         ASSERT_EQ(::mkfifo((repo / "blobs" / (tag + ".sync.part")).c_str(), 0644), 0);
       }},
      {"the lock a link to an outside file",
       [](const fs::path& repo, const fs::path& outside, const std::string& tag) {
         fs::create_directories(repo / "blobs");
         fs::create_symlink(outside / "victim", repo / "blobs" / (tag + ".lock"));
       }},
      {"the blobs folder a link out",
       [](const fs::path& repo, const fs::path& outside, const std::string&) {
         fs::create_directories(repo);
         // Followed, this would put the lock, the partial file and the blob into `outside/folder`,
         // each under an ordinary name.
         fs::create_directory_symlink(outside / "folder", repo / "blobs");
       }},
      {"the snapshot a link to an outside folder",
       [](const fs::path& repo, const fs::path& outside, const std::string&) {
         fs::create_directories(repo / "snapshots");
         fs::create_directory_symlink(outside / "folder", repo / "snapshots" / kCommit);
       }},
      {"the snapshots folder a link out",
       [](const fs::path& repo, const fs::path& outside, const std::string&) {
         fs::create_directories(repo);
         fs::create_directory_symlink(outside / "folder", repo / "snapshots");
       }},
  };
  shell::testing::Control control(shell::testing::Control::Mode::Threaded);
  shell::App app = control.build().value();
  http::Client http(system_clock());
  test_support::HttpServer hub;
  // Served once for all cases, since the hub does not change between them. The cache folder, the
  // client and the progress state are new in each round.
  hub.serve_hub_file({.repo = "org/asr", .commit = kCommit, .file = "m.gguf", .bytes = bytes});
  for (const Planted& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const fs::path repo = dir / "hub" / "models--org--asr";
    const fs::path outside = dir / "outside";
    write_file(outside / "victim", "keep");
    write_file(outside / "folder" / "note", "keep");
    // Found through a linked snapshot folder, this is an existing m.gguf that leads on to
    // `victim`. Both replacing it and writing through it would show in the tree.
    fs::create_symlink("../victim", outside / "folder" / "m.gguf");
    c.plant(repo, outside, tag);
    // Taken after planting, so that a difference can come only from the download.
    const auto before = tree_of(outside);

    hub::HubClientSeams seams;
    seams.http = &http;
    hub::HubClient client(hub::HubClientSettings{dir / "hub", hub.url(), std::nullopt}, seams);
    auto state = std::make_shared<Guarded<HubProgressState>>(
        HubProgressState::started_at(control.clock().now()));
    HubProgressSink sink(app.handle(), {std::nullopt, "m", 0}, state);
    const auto got =
        client.fetch(app.handle(), "org/asr", "main", "m.gguf", std::nullopt, sink, {});
    // Compared before the result is looked at, so a write outside is reported even when the fetch
    // claims success.
    EXPECT_EQ(tree_of(outside), before);
    EXPECT_FALSE(got.has_value());
    // A result that holds a value has no error to read. The failed check above already reports the
    // case.
    if (got) continue;
    EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(got.error().message.rfind("Refusing ", 0), 0u) << got.error().message;
  }
}

TEST(ModelAttack, TheModelsFolderAsAFileIsAnError) {
  TempDir dir;
  // The file is a valid model, so taking the path for a model would fill the registry, while
  // treating it as an empty folder would give success. Neither may happen.
  write_file(dir / "models", speech_bytes("m"));
  ModelRegistry registry;
  const Status got = discover_custom_models(dir / "models", registry, no_catalog());
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorKind::Io);
  EXPECT_TRUE(registry.empty());
}

TEST(ModelAttack, TenThousandFilesAndOddNames) {
  TempDir dir;
  const fs::path models = dir / "models";
  fs::create_directories(models);
  // Empty files count as models here, because listing goes by name and kind and not by content.
  for (int i = 0; i < 10'000; ++i) write_file(models / fmt::format("m{:05}.bin", i), "");
  const struct {
    const char* name;
    const char* file;
    const char* id;  // none: not listed
  } odd[] = {
      {"invalid UTF-8", "\xff\xfe.gguf", nullptr},
      {"a lone continuation byte", "a\x80.bin", nullptr},
      {"a line break", "a\nb.gguf", "a\nb"},
      {"a control byte", "a\x01.bin", "a\x01"},
      {"a back slash", "a\\b.gguf", "a\\b"},
      {"format braces", "{}%s.gguf", "{}%s"},
      {"upper-case extension", "A.GGUF", nullptr},
      {"only dashes", "--.bin", "--"},
      {"hidden", ".h.gguf", nullptr},
      {"255 bytes", nullptr, nullptr},
  };
  // 250 + 5 = 255 bytes, the longest name common file systems allow. It is built at run time, so
  // its row in the table has no file and no id, and it is checked on its own.
  const std::string long_name = std::string(250, 'x') + ".gguf";
  for (const auto& o : odd) write_file(models / (o.file ? o.file : long_name), "");
  fs::create_directories(models / "folder.gguf");
  // A link whose target does not exist: the entry is there, but no file is behind it.
  fs::create_symlink("gone.gguf", models / "broken.gguf");

  ModelRegistry registry;
  ASSERT_TRUE(discover_custom_models(models, registry, no_catalog()).has_value());
  EXPECT_EQ(registry.count("m09999"), 1u);
  EXPECT_EQ(registry.count(std::string(250, 'x')), 1u);
  EXPECT_EQ(registry.count("folder"), 0u);
  EXPECT_EQ(registry.count("broken"), 0u);
  // The 10,000 numbered files and the long name. The five odd names that have an id bring the
  // total to 10,006, so the last check also catches an entry that should not be listed.
  std::size_t listed = 10'001;
  for (const auto& o : odd) {
    if (o.id == nullptr) continue;
    SCOPED_TRACE(o.name);
    ++listed;
    ASSERT_EQ(registry.count(o.id), 1u);
    // Dashes turn into spaces when a name is made from an id, as in "Cut 0012". An id of dashes
    // alone must still end up with some name.
    EXPECT_FALSE(registry.at(o.id).name.empty());
  }
  EXPECT_EQ(registry.size(), listed);
}

// The model commands with arguments the web UI never sends: wrong types, a missing field, a
// huge text and a path for an id. Each gets one answer and touches no file.
TEST(ModelAttack, CommandArgumentsOfWrongTypesAndHugeSizes) {
  // In manual mode queued work runs only in run_until_idle, so all answers to a command are in
  // when the test counts them.
  test_support::SettingsApp app{shell::testing::Control::Mode::Manual, true};
  fs::create_directories(app.dir / "models");
  write_file(app.dir / "models" / "ggml-small.bin", "model");
  // The file that "../victim" would reach from the models folder once .bin is added, as
  // delete_model might do.
  write_file(app.dir / "victim.bin", "keep");
  CommandDispatcher dispatcher;
  register_command_table(dispatcher);
  ModelManagerOptions options;
  // A root inside the temporary folder, so that the scan does not read the cache of the machine
  // the test runs on.
  options.hub_roots = [root = app.dir / "hub"] { return std::vector<fs::path>{root}; };
  auto models = ModelManager::create(*app.handle, std::move(options)).value();
  app.handle->manage(models);
  app.handle->manage(std::make_shared<NoticeStore>([](const shell::AppHandle&) {}));
  test_support::mount_test_typed_events<NoticesChanged>(*app.handle);

  // 4 << 20 is 4,194,304 characters. As an id it is the right type, so it gets past the argument
  // check into the command itself.
  const std::string huge = std::string(4 << 20, 'x');
  const struct {
    const char* args;
    bool refused;  // else answered, with null or a refusal
  } args[] = {
      {R"({"modelId":5})", true},
      {R"({"modelId":null})", true},
      {R"({"modelId":["small"]})", true},
      {R"({"modelId":{"a":1}})", true},
      {R"({"modelId":true})", true},
      {R"({})", true},
      {R"([])", true},
      {R"({"modelId":"../victim"})", false},
      {R"({"modelId":"/etc/passwd"})", false},
      {R"({"modelId":""})", false},
  };
  for (const char* command : {"get_model_info", "set_active_model", "cancel_download",
                              "delete_model", "delete_retired_model"}) {
    std::vector<std::string> cases;
    for (const auto& a : args) cases.push_back(a.args);
    // This last case sits at index 10, one past the table. That is why the check on `refused`
    // below first compares i with the table's size.
    cases.push_back(fmt::format(R"({{"modelId":"{}"}})", huge));
    for (std::size_t i = 0; i < cases.size(); ++i) {
      // Only the first 40 characters go into the trace, or the huge id would fill the output.
      SCOPED_TRACE(fmt::format("{} {}", command, cases[i].substr(0, 40)));
      // Shared with the reply closure, which the command may keep for longer than this round
      // lasts.
      auto answers = std::make_shared<std::vector<CallAnswer>>();
      ASSERT_TRUE(dispatcher.dispatch(
          {command, json::parse(cases[i]).value(),
           ReplyChannel([answers](CallAnswer a) { answers->push_back(std::move(a)); }),
           *app.handle}));
      app.control.run_until_idle();
      // Exactly one: no answer would leave a caller waiting, and a second one would go to a call
      // that is already over.
      ASSERT_EQ(answers->size(), 1u);
      if (i < std::size(args) && args[i].refused) {
        EXPECT_FALSE(answers->front().has_value());
      }
    }
  }
  // Looked at after all the commands have run, so it covers both delete commands with the path,
  // the absolute path and the empty id.
  EXPECT_TRUE(fs::exists(app.dir / "victim.bin"));
  EXPECT_TRUE(fs::exists(app.dir / "models" / "ggml-small.bin"));
}

}  // namespace
}  // namespace noru
