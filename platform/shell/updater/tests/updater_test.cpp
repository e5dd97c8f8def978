/*
 * Runs the updater against a local HTTP server, with packages signed by a key made for each test.
 * A manifest goes through read_update, or through Updater::check when it is fetched, and yields an
 * Update; download turns that into a verified temporary package, and install puts it into the
 * folder of its version. Tests of refused, cancelled and dropped packages also list the updates
 * folder afterwards, because no file of theirs may stay there.
 */
#include "shell/updater/updater.h"

#include <atomic>
#include <map>
#include <numeric>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/json.h"
#include "core/thread/thread.h"
#include "noru_test/http_server.h"
#include "noru_test/temp_dir.h"
#include "test_keys.h"

namespace noru::shell {
namespace {

namespace fs = std::filesystem;
using test::base64;
using test::TestKey;
using test_support::HttpServer;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// The bytes repeat only every 251 places, a prime that divides no power-of-two buffer size, so a
// lost or swapped chunk of such a size changes the content. The sequence starts 0, 7, 14 and wraps
// at i = 36, where 252 % 251 gives 1.
const std::string kPackage = [] {
  std::string bytes(200'000, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7 % 251);
  return bytes;
}();

// The signature file has several lines and goes in as base64, while version and url are inserted
// unescaped and must hold no quote or backslash. The Windows entry comes first, so taking the
// first platform would fail the tests.
std::string manifest(std::string_view version, std::string_view url,
                     std::string_view signature_file) {
  return fmt::format(
      R"({{"version":"{}","notes":"Fixes","pub_date":"2025-01-02T03:04:05Z","platforms":{{)"
      R"("windows-x86_64-nsis":{{"url":"https://example.invalid/Noru.exe","signature":"c2ln"}},)"
      R"("linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
      version, url, base64(signature_file));
}

const Semver kRunning = Semver::parse("4.1.1").value();

// Records what a download reports. The callback holds a pointer to this object, which must
// therefore outlive the download. Values add up over several downloads, so a test that checks them
// needs a fresh object for each.
struct Seen {
  std::vector<DownloadEvent::Kind> kinds;
  std::optional<std::uint64_t> content_length;
  std::uint64_t received = 0;
  DownloadEvents callback() {
    return [this](const DownloadEvent& e) {
      kinds.push_back(e.kind);
      if (e.kind == DownloadEvent::Kind::Started) content_length = e.content_length;
      received += e.chunk_length;
    };
  }
};

// All regular files under `dir`, relative to it.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> files;
  // A folder that was never created counts as empty, so IsEmpty covers both a download that failed
  // early and one that cleaned up. Subfolders are not listed, so an empty version folder passes.
  if (!fs::exists(dir)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(dir))
    if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir).string());
  std::sort(files.begin(), files.end());
  return files;
}

// GoogleTest builds a new fixture for each test, so folder, key and server are not shared between
// tests. The updates folder is only named here, which lets a test put a file in its place.
class UpdaterTest : public ::testing::Test {
 protected:
  Updater make(const TestKey& key, std::string endpoint) {
    auto made = Updater::create({.endpoint = std::move(endpoint),
                                 .pubkey = key.config_pubkey(),
                                 .current_version = "4.1.1",
                                 .updates_dir = dir_ / "updates"});
    EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message);
    return std::move(*made);
  }
  Update offered(std::string_view manifest_text) {
    // The result has two layers: an error, or a success that may hold no update. After a failed
    // expectation an empty Update is returned, so the test goes on without dereferencing a missing
    // value.
    auto update = read_update(manifest_text, kRunning);
    EXPECT_TRUE(update.has_value() && update->has_value())
        << (update ? "none" : update.error().message);
    return update && *update ? **update : Update{};
  }

  TempDir dir_;
  TestKey key_ = TestKey::generate();
  HttpServer server_;
};

// The prerelease 4.2.0-beta.1 still ranks above 4.1.1, since minor 2 against 1 decides before the
// prerelease part is looked at. The key id check shows that the signature file is already decoded
// when the manifest is read.
TEST_F(UpdaterTest, NewerManifestOffersThisPlatformsPackage) {
  const std::string text =
      manifest("4.2.0-beta.1", "https://example.invalid/noru-4.2.0.tar.gz", key_.sign(kPackage));
  const Update update = offered(text);
  EXPECT_EQ(update.version, "4.2.0-beta.1");
  EXPECT_EQ(update.current_version, "4.1.1");
  EXPECT_EQ(update.url, "https://example.invalid/noru-4.2.0.tar.gz");
  EXPECT_EQ(update.notes, "Fixes");
  EXPECT_EQ(update.pub_date, "2025-01-02T03:04:05Z");
  EXPECT_EQ(update.signature.key_id, key_.key_id());
  EXPECT_EQ(update.raw_json, json::parse(text).value());  // the page reads other platforms from it
}

// A version that is not newer is a success without an update, not an error. Build metadata does
// not count in the order, so 4.1.1+rebuild equals 4.1.1; a prerelease ranks below its release, so
// 4.1.1-rc.9 is older; 3.99.99 loses on the major number alone.
TEST_F(UpdaterTest, OlderOrEqualVersionOffersNothing) {
  for (std::string_view version : {"4.1.1", "4.1.1+rebuild", "4.1.1-rc.9", "4.1.0", "3.99.99"}) {
    SCOPED_TRACE(version);
    auto update =
        read_update(manifest(version, "https://example.invalid/p", key_.sign(kPackage)), kRunning);
    ASSERT_TRUE(update.has_value()) << update.error().message;
    EXPECT_EQ(*update, std::nullopt);
  }
}

// The rows pin the error's kind and its whole text. A missing platform is NotFound rather than
// Protocol, since that manifest is well formed. Columns count from 1: the text without a version
// is 16 characters long, and the missing field is reported at its closing brace, column 16.
TEST_F(UpdaterTest, MalformedManifestsAreRefused) {
  const std::string sig = base64(key_.sign(kPackage));
  auto entry = [&](std::string_view url, std::string_view signature) {
    return fmt::format(
        R"({{"version":"4.2.0","platforms":{{"linux-x86_64":{{"url":"{}","signature":"{}"}}}}}})",
        url, signature);
  };
  // The stray `x` is the last character, so its column equals the length of the text, however long
  // the signature is.
  const std::string trailing = entry("https://x/p", sig) + "x";
  const struct {
    std::string_view name;
    std::string text;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"not JSON", "<html>", ErrorKind::Protocol,
       "invalid release manifest: expected value at line 1 column 1"},
      {"trailing text", trailing, ErrorKind::Protocol,
       fmt::format("invalid release manifest: trailing characters at line 1 column {}",
                   trailing.size())},
      {"no version", R"({"platforms":{}})", ErrorKind::Protocol,
       "invalid release manifest: missing field `version` at line 1 column 16"},
      {"version not a string", R"({"version":4,"platforms":{}})", ErrorKind::Protocol,
       "invalid release manifest: invalid type: integer `4`, expected a string at line 1 column "
       "13"},
      {"version not semantic", R"({"version":"v4.2","platforms":{}})", ErrorKind::Protocol,
       "invalid release manifest: invalid version \"v4.2\": expected MAJOR.MINOR.PATCH"},
      {"no platforms", R"({"version":"4.2.0"})", ErrorKind::Protocol,
       "invalid release manifest: missing field `platforms` at line 1 column 19"},
      {"entry without signature",
       R"({"version":"4.2.0","platforms":{"linux-x86_64":{"url":"https://x/p"}}})",
       ErrorKind::Protocol,
       "invalid release manifest: missing field `signature` at line 1 column 69"},
      {"signature not base64", entry("https://x/p", "!!"), ErrorKind::Protocol,
       "invalid release manifest: invalid minisign signature: the signature file is not base64"},
      {"signature of a key file", entry("https://x/p", key_.config_pubkey()), ErrorKind::Protocol,
       "invalid release manifest: invalid minisign signature: a signature file has four lines"},
      {"package not over http", entry("file:///etc/passwd", sig), ErrorKind::Protocol,
       "invalid release manifest: the package address \"file:///etc/passwd\" is not http or https"},
      {"missing platform",
       R"({"version":"4.2.0","platforms":{"windows-x86_64-nsis":{"url":"https://x/p","signature":"c2ln"}}})",
       ErrorKind::NotFound, "the release manifest has no package for linux-x86_64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto update = read_update(c.text, kRunning);
    ASSERT_FALSE(update.has_value());
    EXPECT_EQ(update.error().kind, c.kind);
    EXPECT_EQ(update.error().message, c.message);
  }
}

// One manifest is served without a content length, which the check must cope with. An equal
// version gives success with nothing, while a missing manifest gives Unavailable, so a caller can
// tell no update from no answer.
TEST_F(UpdaterTest, ChecksTheEndpointOverHttp) {
  server_.serve("/releases/latest.json",
                {.body = manifest("4.2.0", server_.url("/noru.tar.gz"), key_.sign(kPackage))});
  server_.serve("/old.json",
                {.body = manifest("4.1.1", server_.url("/noru.tar.gz"), key_.sign(kPackage)),
                 .has_length = false});
  auto found = make(key_, server_.url("/releases/latest.json")).check();
  ASSERT_TRUE(found.has_value()) << found.error().message;
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->version, "4.2.0");

  auto none = make(key_, server_.url("/old.json")).check();
  ASSERT_TRUE(none.has_value()) << none.error().message;
  EXPECT_EQ(*none, std::nullopt);

  auto missing = make(key_, server_.url("/gone.json")).check();
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error().kind, ErrorKind::Unavailable);
  EXPECT_THAT(missing.error().message, StartsWith("Failed to fetch the release manifest: "));
  EXPECT_THAT(missing.error().message, HasSubstr("404"));
}

// Both packages carry the same version and land in one folder, named after the last part of their
// address, so the second install must leave the first file alone. Without a length, content_length
// stays empty, but the received bytes must still add up to 200,000.
TEST_F(UpdaterTest, DownloadsVerifiesAndInstallsUnderTheVersionFolder) {
  server_.serve("/dl/noru-4.2.0.tar.gz", {.body = kPackage});
  server_.serve("/dl/unsized.tar.gz", {.body = kPackage, .has_length = false});
  const Updater updater = make(key_, server_.url("/latest.json"));
  for (std::string_view path : {"/dl/noru-4.2.0.tar.gz", "/dl/unsized.tar.gz"}) {
    SCOPED_TRACE(path);
    const bool has_length = path == "/dl/noru-4.2.0.tar.gz";
    Seen seen;
    auto installed = updater.download_and_install(
        offered(manifest("4.2.0", server_.url(path), key_.sign(kPackage))), seen.callback());
    ASSERT_TRUE(installed.has_value()) << installed.error().message;
    const fs::path want = dir_ / "updates" / "4.2.0" / fs::path(path).filename();
    EXPECT_EQ(installed->version, "4.2.0");
    EXPECT_EQ(installed->path, want);
    EXPECT_EQ(read_file(want), kPackage);

    ASSERT_GE(seen.kinds.size(), 3u);
    EXPECT_EQ(seen.kinds.front(), DownloadEvent::Kind::Started);
    EXPECT_EQ(seen.kinds.back(), DownloadEvent::Kind::Finished);
    for (std::size_t i = 1; i + 1 < seen.kinds.size(); ++i)
      EXPECT_EQ(seen.kinds[i], DownloadEvent::Kind::Progress);
    EXPECT_EQ(seen.content_length,
              has_length ? std::optional<std::uint64_t>(kPackage.size()) : std::nullopt);
    EXPECT_EQ(seen.received, kPackage.size());
  }
  // Nothing but the installed packages stays behind.
  EXPECT_THAT(files_under(dir_ / "updates"),
              ElementsAre("4.2.0/noru-4.2.0.tar.gz", "4.2.0/unsized.tar.gz"));
}

TEST_F(UpdaterTest, RefusedPackagesAreNeitherInstalledNorKept) {
  // Same id, different pair: the id comparison passes, so the signature check itself has to refuse
  // it. `other` has a random id and is refused by that comparison, with both ids in the message.
  const TestKey same_id = TestKey::generate(key_.key_id());
  const TestKey other = TestKey::generate();
  std::string tampered = kPackage;
  // Flips one bit in the middle and keeps the length, so a size check could not notice it.
  tampered[kPackage.size() / 2] ^= 0x40;
  std::string changed_comment = key_.sign(kPackage);
  // The leading newline matters, since `untrusted comment: ` on the first line contains the same
  // words. The searched text is 18 characters long, so the replaced character is the `t` of
  // `timestamp`; the package signature still verifies and the one over the comment fails.
  changed_comment.replace(changed_comment.find("\ntrusted comment: ") + 18, 1, "T");
  server_.serve("/p/good", {.body = kPackage});
  server_.serve("/p/tampered", {.body = tampered});
  // Served as a body of 199,000 bytes, so the transfer succeeds and the signature reveals the
  // loss.
  server_.serve("/p/truncated", {.body = kPackage.substr(0, kPackage.size() - 1000)});
  const Updater updater = make(key_, server_.url("/latest.json"));

  const struct {
    std::string_view name;
    std::string path;
    std::string signature_file;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"tampered bytes", "/p/tampered", key_.sign(kPackage), ErrorKind::InvalidInput,
       "The update package was refused: the signature does not match the file"},
      {"truncated package", "/p/truncated", key_.sign(kPackage), ErrorKind::InvalidInput,
       "The update package was refused: the signature does not match the file"},
      {"key with the configured id", "/p/good", same_id.sign(kPackage), ErrorKind::InvalidInput,
       "The update package was refused: the signature does not match the file"},
      {"another key", "/p/good", other.sign(kPackage), ErrorKind::InvalidInput,
       fmt::format(
           "The update package was refused: the signature was made with key {}, not with key {}",
           minisign::key_id_text(other.key_id()), minisign::key_id_text(key_.key_id()))},
      {"changed trusted comment", "/p/good", changed_comment, ErrorKind::InvalidInput,
       "The update package was refused: the signature's trusted comment does not verify"},
      {"no package there", "/p/missing", key_.sign(kPackage), ErrorKind::Unavailable, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Seen seen;
    auto installed = updater.download_and_install(
        offered(manifest("4.2.0", server_.url(c.path), c.signature_file)), seen.callback());
    ASSERT_FALSE(installed.has_value());
    EXPECT_EQ(installed.error().kind, c.kind);
    if (!c.message.empty()) EXPECT_EQ(installed.error().message, c.message);
    else EXPECT_THAT(installed.error().message, StartsWith("Failed to download the update: "));
    // The rows share one updates folder, so a file left behind by a row fails the test in that
    // row.
    EXPECT_THAT(files_under(dir_ / "updates"), IsEmpty());
  }
}

// Blocks a folder with a plain file of the same name, first for the download and then for the
// install. The first file must be removed before the second can be put inside a real updates
// folder.
TEST_F(UpdaterTest, FailuresOnTheDiskLeaveNothingBehind) {
  server_.serve("/p/noru.tar.gz", {.body = kPackage});
  const Update update =
      offered(manifest("4.2.0", server_.url("/p/noru.tar.gz"), key_.sign(kPackage)));
  Seen seen;

  // A file where the updates folder must go: nothing is downloaded.
  write_file(dir_ / "updates", "");
  auto blocked = make(key_, server_.url("/latest.json")).download(update, seen.callback());
  ASSERT_FALSE(blocked.has_value());
  EXPECT_EQ(blocked.error().kind, ErrorKind::Io);
  EXPECT_THAT(blocked.error().message, StartsWith("Failed to download the update: cannot create "));
  EXPECT_EQ(server_.request_count(), 0u);
  fs::remove(dir_ / "updates");

  // A file where the version folder must go: the verified download is dropped.
  write_file(dir_ / "updates" / "4.2.0", "");
  const Updater updater = make(key_, server_.url("/latest.json"));
  auto package = updater.download(update, seen.callback());
  ASSERT_TRUE(package.has_value()) << package.error().message;
  // Kept before the package is moved into install, so the test can check afterwards that the
  // failed install left no temporary file.
  const fs::path partial = package->temporary_file();
  EXPECT_EQ(read_file(partial), kPackage);
  auto installed = updater.install(std::move(*package));
  ASSERT_FALSE(installed.has_value());
  EXPECT_EQ(installed.error().kind, ErrorKind::Io);
  EXPECT_THAT(installed.error().message,
              StartsWith("Failed to install the update: cannot create "));
  EXPECT_FALSE(fs::exists(partial));
  EXPECT_THAT(files_under(dir_ / "updates"), ElementsAre("4.2.0"));
}

TEST_F(UpdaterTest, DroppedPackageAndStopRequestKeepNothing) {
  server_.serve("/p/noru.tar.gz", {.body = kPackage});
  const Updater updater = make(key_, server_.url("/latest.json"));
  const Update update =
      offered(manifest("4.2.0", server_.url("/p/noru.tar.gz"), key_.sign(kPackage)));
  Seen seen;
  {
    // The package owns its temporary file, and leaving this block without installing must delete
    // it.
    auto package = updater.download(update, seen.callback());
    ASSERT_TRUE(package.has_value()) << package.error().message;
  }
  EXPECT_THAT(files_under(dir_ / "updates"), IsEmpty());

  std::stop_source stop;
  // Stopped before the download begins, so the outcome does not depend on timing.
  stop.request_stop();
  auto cancelled = updater.download(update, seen.callback(), stop.get_token());
  ASSERT_FALSE(cancelled.has_value());
  EXPECT_EQ(cancelled.error().kind, ErrorKind::Cancelled);
  EXPECT_THAT(files_under(dir_ / "updates"), IsEmpty());

  // An exception from the event callback must come back as an Internal error that carries its
  // text, not escape from download.
  auto throwing = updater.download(
      update, [](const DownloadEvent&) { throw std::runtime_error("listener broke"); });
  ASSERT_FALSE(throwing.has_value());
  EXPECT_EQ(throwing.error().kind, ErrorKind::Internal);
  EXPECT_THAT(throwing.error().message, HasSubstr("listener broke"));
  EXPECT_THAT(files_under(dir_ / "updates"), IsEmpty());
}

// The rows fill the config by position: endpoint, key, running version, updates folder. Each
// spoils one field and keeps the others valid, so the message shows which check refused it. A bad
// version is InvalidInput here but Protocol in a manifest.
TEST_F(UpdaterTest, CreateRefusesABadConfiguration) {
  const struct {
    std::string_view name;
    UpdaterConfig config;
    std::string message;
  } cases[] = {
      {"endpoint not http",
       {"ftp://x/latest.json", key_.config_pubkey(), "4.1.1", dir_.path()},
       "the update endpoint \"ftp://x/latest.json\" is not http or https"},
      {"key file without its key",
       {"https://x/latest.json", base64("untrusted comment: x\n"), "4.1.1", dir_.path()},
       "invalid minisign public key: a key file has two lines"},
      {"running version",
       {"https://x/latest.json", key_.config_pubkey(), "4.1", dir_.path()},
       "invalid version \"4.1\": expected MAJOR.MINOR.PATCH"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto made = Updater::create(c.config);
    ASSERT_FALSE(made.has_value());
    EXPECT_EQ(made.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(made.error().message, c.message);
  }
}

}  // namespace
}  // namespace noru::shell
