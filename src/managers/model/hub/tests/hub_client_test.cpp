/*
 * Runs the hub client's fetch against two test HTTP servers and checks the cache folder, the
 * answer or error text, the requests made and the events emitted. A fetch test scripts routes on
 * `hub`, the configured endpoint, and for redirected files on `blobs`, then builds a client from
 * the fixture and calls the fixture's fetch. Clock, symlink creation and retry pauses are replaced
 * through the seams, so the tests decide when time passes and when a link fails. Cases of one
 * table share a fixture, so state left by one case reaches the next unless it is cleared. The last
 * two tests need no server.
 */
#include "managers/model/hub/hub_client.h"

#include <sys/file.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"
#include "core/sync/guarded.h"
#include "managers/model/hub_cache.h"
#include "noru_test/http_server.h"
#include "noru_test/temp_dir.h"
#include "shell/testing/control.h"

namespace noru::hub {
namespace {

namespace fs = std::filesystem;
using test_support::HttpServer;
using test_support::read_file;
using test_support::sha256_hex;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// 40 hex digits, a plain path component: the fetch uses it as the folder name under `snapshots`
// and as the content of the ref file.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";

// Creates missing parent folders first, because an ofstream does not. The stream is a temporary
// that closes at the end of its statement, so the bytes are in the file before the function
// returns and a fetch started next sees them.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Bytes whose period (251, a prime) no chunk boundary shares, so a misplaced piece shows.
std::string pattern(std::size_t size) {
  // 7 and 26 share no factor, so 26 steps visit 26 different letters, and the last term shifts
  // every second run by one: i = 0 gives 'a', i = 1 gives 'h', i = 26 gives 'b'. A 10,000,000-byte
  // chunk is 39,840 blocks and 160 bytes, so the second chunk starts at offset 160 of a block and
  // cannot pass for the first.
  std::string block;
  for (int i = 0; i < 251; ++i) block += static_cast<char>('a' + (i * 7) % 26 + (i / 26) % 2);
  std::string out;
  // The loop appends whole blocks and overshoots by less than one, so this room avoids
  // reallocating on the multi-megabyte patterns; the resize then cuts to the exact size. Size 0
  // gives an empty string.
  out.reserve(size + block.size());
  while (out.size() < size) out += block;
  out.resize(size);
  return out;
}

// Holds everything a fetch touches: the app that receives events, a temporary cache, two servers
// and the clocks. Clients from client() keep pointers to `http` and `hub_clock` and a callback
// that reads `is_linking_refused`, so they must not outlive the fixture. `control` has to stay
// declared before `app`, whose initializer uses it.
class HubFetch : public ::testing::Test {
 protected:
  HubClient client(std::optional<std::string> token = std::nullopt) {
    HubClientSettings settings{home / "hub", hub.url(), std::move(token)};
    HubClientSeams seams;
    seams.http = &http;
    seams.clock = &hub_clock;
    // Without this the back-off would wait on `hub_clock`, which stands still unless a test
    // advances it, and a retry test would hang.
    seams.retry_pause = [](unsigned) { return Clock::duration::zero(); };
    seams.create_symlink = [this](const fs::path& target, const fs::path& link) {
      // The flag is read at the time of the link, not when the client is built, so a test can
      // switch it between two fetches of the same client.
      if (is_linking_refused) return std::make_error_code(std::errc::operation_not_permitted);
      std::error_code ec;
      fs::create_symlink(target, link, ec);
      return ec;
    };
    HubClient c(std::move(settings), std::move(seams));
    // Four streams let all three chunks of the largest test files be in flight together; the
    // cancellation test relies on it, since it holds the first chunk while the other two arrive.
    c.set_streams(4);
    return c;
  }

  // Runs one fetch as model "m", the id that the expected verification errors name. Without
  // `expected` the file is treated as one outside the catalog, so only a 64-hex tag is checked.
  Result<fs::path> fetch(HubClient& c, std::string_view repo, std::string_view revision,
                         std::string_view file, const CancellationToken& token = {},
                         const std::optional<ExpectedFile>& expected = std::nullopt) {
    // A fresh state per call keeps counts from adding up across cases, and the member keeps it
    // readable after the sink is gone. The assignment takes no lock, so a test that fetches on
    // another thread must join it before it calls fetch again or reads `progress`.
    progress = std::make_shared<Guarded<HubProgressState>>(
        HubProgressState::started_at(control.clock().now()));
    HubProgressSink sink(app.handle(), {std::nullopt, "m", 0}, progress);
    return c.fetch(app.handle(), repo, revision, file, expected, sink, token);
  }

  // Uses the same naming helper as the cache code, which turns "org/model" into one folder name
  // under the cache root.
  fs::path repo_dir(std::string_view repo = "org/model") const {
    return home / "hub" / hub_repo_folder_name(repo);
  }

  // The events after the first `from`, each run of one name once.
  std::vector<std::string> event_names(std::size_t from = 0) const {
    // How many progress events a transfer emits depends on how the bytes arrive, so runs are
    // collapsed: progress, progress, started becomes progress, started. A name that comes back
    // after another one is listed again, which keeps the order checkable. `from` skips events of
    // earlier cases, as the control keeps them all.
    std::vector<std::string> names;
    const auto emitted = control.emitted();
    for (std::size_t i = from; i < emitted.size(); ++i)
      if (names.empty() || names.back() != emitted[i].event) names.push_back(emitted[i].event);
    return names;
  }

  shell::testing::Control control{shell::testing::Control::Mode::Threaded};
  FakeClock hub_clock;  // the fetch's own waits only, so a test can count them
  shell::App app = control.build().value();
  test_support::TempDir home;
  // The transfers run on the system clock; only the waits that the fetch makes itself go through
  // `hub_clock`.
  http::Client http{system_clock()};
  HttpServer hub;
  HttpServer blobs;  // another port: another origin
  bool is_linking_refused = false;
  SharedHubProgress progress;  // the last fetch's
};

// Each case varies where the size and tag come from, the number of chunks or the depth of the
// paths, and all must end in the same layout. `link` is the relative way from the entry back to
// the repository folder: two steps up leave `snapshots/<commit>`, and each sub-folder adds one, so
// "q/v2/model.gguf" needs four.
TEST_F(HubFetch, WritesTheSharedCacheLayout) {
  const struct {
    const char* name;
    std::string revision;
    std::string file;
    std::size_t size;
    bool is_large;
    bool has_linked_size;
    bool redirects;
    std::string link;
  } cases[] = {
      {"small file, etag only", "main", "model.gguf", 100, false, true, false, "../../blobs/"},
      {"large file with its linked size", "main", "model.gguf", 1000, true, true, false,
       "../../blobs/"},
      {"size from the redirect target's range", "main", "model.gguf", 1000, true, false, true,
       "../../blobs/"},
      {"several chunks", "main", "big.gguf", 2 * kChunkSize + 17, true, true, true, "../../blobs/"},
      {"revision with a slash", "refs/pr/1", "model.gguf", 50, false, true, false, "../../blobs/"},
      {"file in sub-folders", "main", "q/v2/model.gguf", 50, true, true, false,
       "../../../../blobs/"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The three cases with 1000, and the two with 50 bytes, would otherwise meet blobs or refs of
    // an earlier case and could pass without a transfer.
    fs::remove_all(home / "hub");
    const std::string bytes = pattern(c.size);
    hub.serve_hub_file({.repo = "org/model",
                        .revision = c.revision,
                        .commit = kCommit,
                        .file = c.file,
                        .bytes = bytes,
                        .is_large = c.is_large,
                        .has_linked_size = c.has_linked_size,
                        .blob_server = c.redirects ? &blobs : nullptr});
    HubClient hc = client();
    auto got = fetch(hc, "org/model", c.revision, c.file);
    ASSERT_TRUE(got.has_value()) << got.error().message;
    // The tag names the blob. A large file is tagged with its full 64-digit SHA-256, which the
    // fetch can verify; a small one gets 40 digits, which it does not treat as a digest.
    const std::string etag = c.is_large ? sha256_hex(bytes) : sha256_hex(bytes).substr(0, 40);
    EXPECT_EQ(*got, repo_dir() / "snapshots" / kCommit / c.file);
    EXPECT_EQ(fs::read_symlink(*got), fs::path(c.link + etag));
    EXPECT_TRUE(read_file(*got) == bytes);
    // The revision is appended as a path, so "refs/pr/1" is stored at `refs/refs/pr/1`.
    EXPECT_EQ(read_file(repo_dir() / "refs" / c.revision), kCommit);
    // The lock file stays behind after success, while the partial file must be gone because it has
    // become the blob.
    EXPECT_TRUE(fs::exists(repo_dir() / "blobs" / (etag + ".lock")));
    EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / (etag + ".sync.part")));
  }
  // Requests without a range header show up as empty strings. The list covers every case so far,
  // hence the superset match below. 2 × 10,000,000 + 17 bytes end at offset 20,000,016, so the
  // third chunk is just 17 bytes.
  const auto ranges = [](const HttpServer& s) {
    std::vector<std::string> out;
    for (const auto& r : s.requests()) out.push_back(r.header("range").value_or(""));
    return out;
  };
  // The last case of the redirected ones: the metadata probe once more for the size, then the
  // chunks, each 10,000,000 bytes at most.
  EXPECT_THAT(ranges(blobs), ::testing::IsSupersetOf({"bytes=0-9999999", "bytes=10000000-19999999",
                                                      "bytes=20000000-20000016"}));
}

// With no catalog entry the tag is the only digest to check against, and the check must be
// announced after the transfer and before the end.
TEST_F(HubFetch, ChecksALargeFileAgainstItsTagWithTheVerificationEvents) {
  const std::string bytes = pattern(5000);
  const std::string sha = sha256_hex(bytes);
  hub.serve_hub_file({.repo = "org/model", .commit = kCommit, .file = "m.gguf", .bytes = bytes});
  HubClient hc = client();
  ASSERT_TRUE(fetch(hc, "org/model", "main", "m.gguf").has_value());
  EXPECT_THAT(event_names(),
              ::testing::ElementsAre("model-download-progress", "model-verification-started",
                                     "model-verification-completed"));

  // A partial file that is not a prefix of the blob: the check fails and deletes it.
  fs::remove_all(home / "hub");
  const fs::path part = repo_dir() / "blobs" / (sha + ".sync.part");
  // Resuming goes by the length of the partial file alone, so the 100 wrong bytes are kept and
  // only the rest is fetched. The digest in the error is therefore that of 100 'x' followed by the
  // served bytes from offset 100.
  write_file(part, std::string(100, 'x'));
  auto got = fetch(hc, "org/model", "main", "m.gguf");
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message,
            fmt::format("Checksum mismatch for blob {}: expected {}, got {}",
                        (repo_dir() / "blobs" / sha).string(), sha,
                        sha256_hex(std::string(100, 'x') + bytes.substr(100))));
  // Had the bad partial file survived, the next attempt would resume from it and fail the same way
  // again.
  EXPECT_FALSE(fs::exists(part));
  EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / sha));
  EXPECT_FALSE(fs::exists(repo_dir() / "snapshots"));
}

// A catalog file is checked against the catalog's digest whatever the hub tags it with, and
// its tag, when it is a digest, must be that one.
TEST_F(HubFetch, ChecksACatalogFileAgainstTheCatalogWhateverTheTag) {
  // `sha` is the digest of what is served and `other` that of something else. Moving `other`
  // between the catalog entry and the tag shows which check fails: a catalog mismatch gives the
  // "file is corrupt" text, a tag mismatch gives the checksum text with the blob path.
  const std::string bytes = pattern(3000);
  const std::string sha = sha256_hex(bytes);
  const std::string other = sha256_hex("another file");
  const struct {
    const char* name;
    bool is_large;                   // a 64-hex tag (the bytes' digest), else a 40-hex one
    std::optional<std::string> tag;  // served in its place
    std::string expected;
    std::optional<std::string> error;
  } cases[] = {
      {"right bytes, 40-hex tag", false, std::nullopt, sha, std::nullopt},
      {"right bytes, their digest as the tag", true, std::nullopt, sha, std::nullopt},
      {"other bytes, 40-hex tag", false, std::nullopt, other,
       "Download verification failed for model m: file is corrupt. Please retry."},
      {"other bytes tagged with their own digest", true, std::nullopt, other,
       "Download verification failed for model m: file is corrupt. Please retry."},
      {"right bytes tagged with another file's digest", true, other, sha,
       fmt::format("Checksum mismatch for blob {}: expected {}, got {}",
                   (repo_dir() / "blobs" / other).string(), other, sha)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home / "hub");
    const std::size_t from = control.emitted().size();
    hub.serve_hub_file({.repo = "org/model",
                        .commit = kCommit,
                        .file = "m.gguf",
                        .bytes = bytes,
                        .is_large = c.is_large});
    // Has to follow serve_hub_file, whose route for the same address it replaces. The body stays
    // right, so only the tag disagrees with the catalog.
    if (c.tag)
      hub.serve("/org/model/resolve/main/m.gguf",
                {.body = bytes,
                 .headers = {{"x-repo-commit", kCommit},
                             {"x-linked-etag", *c.tag},
                             {"x-linked-size", std::to_string(bytes.size())}}});
    // The blob, lock and partial file are named after the served tag, not the catalog digest, so
    // the checks below must look under this name.
    const std::string tag = c.tag.value_or(c.is_large ? sha : sha.substr(0, 40));
    HubClient hc = client();
    // The size always matches here, which leaves the digest as the only reason to refuse.
    auto got = fetch(hc, "org/model", "main", "m.gguf", {}, ExpectedFile{c.expected, bytes.size()});
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, *c.error);
      EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / (tag + ".sync.part")));
      EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / tag));
      EXPECT_FALSE(fs::exists(repo_dir() / "snapshots"));
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_TRUE(read_file(*got) == bytes);
    EXPECT_THAT(event_names(from),
                ::testing::ElementsAre("model-download-progress", "model-verification-started",
                                       "model-verification-completed"));
  }
}

// A catalog file whose size the hub claims otherwise is refused before any transfer, so a
// claim of gigabytes fills nothing.
TEST_F(HubFetch, RefusesACatalogFileOfAnotherSizeBeforeAnyTransfer) {
  const std::string bytes = pattern(3000);
  hub.serve_hub_file({.repo = "org/model", .commit = kCommit, .file = "m.gguf", .bytes = bytes});
  // Replaces the route just set up: same bytes and tag, but a linked size of 50,000,000,000
  // against the 3000 of the catalog.
  hub.serve("/org/model/resolve/main/m.gguf", {.body = bytes,
                                               .headers = {{"x-repo-commit", kCommit},
                                                           {"x-linked-etag", sha256_hex(bytes)},
                                                           {"x-linked-size", "50000000000"}}});
  HubClient hc = client();
  auto got =
      fetch(hc, "org/model", "main", "m.gguf", {}, ExpectedFile{sha256_hex(bytes), bytes.size()});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "server advertises 50000000000 bytes, expected 3000");
  // The single request is the metadata probe. The absent cache folder shows that the size is
  // compared before any folder, lock or partial file is made.
  EXPECT_EQ(hub.request_count(), 1u);
  EXPECT_FALSE(fs::exists(home / "hub"));
}

// The partial file is found by the tag, so it must carry the full digest of the served bytes in
// its name. It holds a true prefix, which lets the final check pass.
TEST_F(HubFetch, ResumesFromThePartialFile) {
  const std::string bytes = pattern(3000);
  const std::string sha = sha256_hex(bytes);
  hub.serve_hub_file({.repo = "org/model", .commit = kCommit, .file = "m.gguf", .bytes = bytes});
  write_file(repo_dir() / "blobs" / (sha + ".sync.part"), bytes.substr(0, 1200));
  HubClient hc = client();
  auto got = fetch(hc, "org/model", "main", "m.gguf");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_TRUE(read_file(*got) == bytes);
  const auto requests = hub.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The probe asks for one byte, just to get the headers. The transfer then starts at the length
  // of the partial file: 1200 to 2999 is the missing 1800 bytes.
  EXPECT_EQ(requests[0].header("range"), "bytes=0-0");
  EXPECT_EQ(requests[1].header("range"), "bytes=1200-2999");
  // The first event already counts the 1200 bytes on disk, so the progress shown does not restart
  // from zero.
  const auto emitted = control.emitted();
  ASSERT_FALSE(emitted.empty());
  EXPECT_THAT(emitted[0].payload, HasSubstr(R"("downloaded":1200,)"));
}

// Each case spoils one part of the metadata answer and expects the error that names it. The commit
// of dots and the one that is no text also lack a size, yet the error is about the commit, so the
// commit is judged before the size.
TEST_F(HubFetch, RefusesWhatTheMetadataAnswerCannotGive) {
  using Headers = std::vector<std::pair<std::string, std::string>>;
  const struct {
    const char* name;
    int status;
    Headers headers;
    std::string error;
  } cases[] = {
      {"no commit",
       200,
       {{"etag", "\"abc\""}, {"x-linked-size", "3"}},
       "Header x-repo-commit is missing"},
      {"no tag",
       200,
       {{"x-repo-commit", kCommit}, {"x-linked-size", "3"}},
       "Header etag is missing"},
      {"a tag that climbs out",
       200,
       {{"x-repo-commit", kCommit}, {"x-linked-etag", "\"../../x\""}, {"x-linked-size", "3"}},
       "Header x-linked-etag is invalid"},
      {"a commit that is a path",
       200,
       {{"x-repo-commit", "/tmp"}, {"etag", "abc"}, {"x-linked-size", "3"}},
       "Header x-repo-commit is invalid"},
      {"a commit of dots",
       200,
       {{"x-repo-commit", ".."}, {"etag", "abc"}},
       "Header x-repo-commit is invalid"},
      {"a value that is no text",
       200,
       {{"x-repo-commit", "caf\xc3\xa9"}, {"etag", "abc"}},
       "header value is not a string"},
      {"a size that is no number",
       200,
       {{"x-repo-commit", kCommit}, {"etag", "abc"}, {"x-linked-size", "12x"}},
       "Cannot parse int"},
      {"a range without a size",
       200,
       {{"x-repo-commit", kCommit}, {"etag", "abc"}, {"content-range", "bytes 0-0"}},
       "Header content-range is invalid"},
      {"no size at all",
       200,
       {{"x-repo-commit", kCommit}, {"etag", "abc"}},
       "Header content-range is missing"},
      {"a redirect to nowhere",
       302,
       {{"x-repo-commit", kCommit}, {"etag", "abc"}},
       "Header location is missing"},
      {"an error status",
       404,
       {},
       "request error: HTTP status 404 Not Found for " + hub.url("/org/model/resolve/main/m")},
  };
  HubClient hc = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Ranges are switched off so that the server adds no content-range of its own; otherwise the
    // cases about a missing or incomplete one would not see the headers they list.
    hub.serve("/org/model/resolve/main/m",
              {.body = "abc", .status = c.status, .headers = c.headers, .honours_ranges = false});
    auto got = fetch(hc, "org/model", "main", "m");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().message, c.error);
    // Names from the headers become paths, so nothing may be written until all of them have been
    // accepted.
    EXPECT_FALSE(fs::exists(home / "hub"));
  }
}

// `path` is the part that the error must quote, the revision or the file. An absolute name matters
// because joining it with `/` in std::filesystem discards the folder on the left. "q/./m.gguf"
// stays inside its folder and is still refused: a dot component is not accepted as a plain one.
TEST_F(HubFetch, RefusesARevisionOrFileThatLeavesItsFolderBeforeAnyRequest) {
  const struct {
    const char* revision;
    const char* file;
    const char* path;
  } cases[] = {
      {"../../../x", "m.gguf", "../../../x"},
      {"main", "../../m.gguf", "../../m.gguf"},
      {"main", "/tmp/m.gguf", "/tmp/m.gguf"},
      {"main", "q/./m.gguf", "q/./m.gguf"},
  };
  HubClient hc = client();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    auto got = fetch(hc, "org/model", c.revision, c.file);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(got.error().message, fmt::format("Invalid repository path: {}", c.path));
  }
  EXPECT_EQ(hub.request_count(), 0u);
  EXPECT_FALSE(fs::exists(home / "hub"));
}

// The size comes with the endpoint's answer, so `blobs` sees only chunk requests and `failures`
// counts just those. Two failures are within the five retries; six use up the first try and all
// five retries.
TEST_F(HubFetch, ChunkAnswersAreRetriedOrRefused) {
  const std::string bytes = pattern(2000);
  const struct {
    const char* name;
    int failures;  // of the chunk requests, before they are answered
    HttpServer::Route blob_route;
    std::optional<std::string> error;
  } cases[] = {
      {"refused twice, then served", 2, {.body = bytes}, std::nullopt},
      {"refused too often",
       static_cast<int>(kChunkRetries) + 1,
       {.body = bytes},
       "Too many retries: request error: HTTP status 503 Service Unavailable for "},
      {"the range ignored",
       0,
       {.body = bytes, .honours_ranges = false},
       "Server ignored Range request (status 200)"},
      {"another range announced",
       0,
       {.body = bytes, .content_range_shift = 5},
       "Header content-range is invalid"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home / "hub");
    hub.serve_hub_file({.repo = "org/model",
                        .commit = kCommit,
                        .file = "m.gguf",
                        .bytes = bytes,
                        .blob_server = &blobs});
    // Set after serve_hub_file so that this route, with the fault of the case, is the one that
    // answers for the blob.
    blobs.serve("/blobs/" + sha256_hex(bytes), c.blob_route);
    blobs.fail_next(c.failures);
    HubClient hc = client();
    auto got = fetch(hc, "org/model", "main", "m.gguf");
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      // Only the start is compared, because the status error goes on with the address of the
      // request.
      EXPECT_THAT(got.error().message, StartsWith(*c.error));
    } else {
      ASSERT_TRUE(got.has_value()) << got.error().message;
      EXPECT_TRUE(read_file(*got) == bytes);
    }
  }
}

// A chunk that breaks off and is sent again from its start: only bytes it had not brought
// before count as progress, so a server that stops at the same place each time shows no
// progress to the stall watchdog.
TEST_F(HubFetch, ARetriedChunkReportsOnlyBytesNotSeenBefore) {
  // All 2000 bytes fit in one chunk, so every request repeats the same range. Six answers bring
  // 12,000 bytes in total, but the progress must stop at 2000.
  const std::string bytes = pattern(2000);
  hub.serve_hub_file({.repo = "org/model",
                      .commit = kCommit,
                      .file = "m.gguf",
                      .bytes = bytes,
                      .blob_server = &blobs});
  // Each answer ends 100 bytes short of the length it states.
  blobs.serve("/blobs/" + sha256_hex(bytes), {.body = bytes, .declared_length = 2100});
  HubClient hc = client();
  auto got = fetch(hc, "org/model", "main", "m.gguf");
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message, StartsWith("Too many retries: "));
  EXPECT_EQ(blobs.request_count(), kChunkRetries + 1);
  EXPECT_EQ(progress->with([](HubProgressState& s) { return s.downloaded; }, OnPoison::recover()),
            2000u);
}

// The two servers differ only in port, which is enough to make them different origins. The
// endpoint must see the bearer on every request, the redirect target on none.
TEST_F(HubFetch, TheTokenGoesOnlyToTheEndpoint) {
  const std::string bytes = pattern(100);
  hub.serve_hub_file({.repo = "org/model",
                      .commit = kCommit,
                      .file = "m.gguf",
                      .bytes = bytes,
                      .blob_server = &blobs});
  HubClient hc = client("secret");
  ASSERT_TRUE(fetch(hc, "org/model", "main", "m.gguf").has_value());
  for (const auto& r : hub.requests()) EXPECT_EQ(r.header("authorization"), "Bearer secret");
  // Without this the loop below would pass on an empty list and prove nothing.
  ASSERT_FALSE(blobs.requests().empty());
  for (const auto& r : blobs.requests()) {
    EXPECT_EQ(r.header("authorization"), std::nullopt);
    EXPECT_EQ(r.target, "/blobs/" + sha256_hex(bytes));  // the chunks follow the redirect
  }
}

// The broken link is an entry that exists for the folder but not for fs::exists, which follows
// links. Making a new link over it would fail, so the fetch has to remove it first.
TEST_F(HubFetch, ALinkThatCannotBeMadeMovesTheBlobAndAStaleEntryIsReplaced) {
  const std::string bytes = pattern(300);
  const std::string sha = sha256_hex(bytes);
  hub.serve_hub_file({.repo = "org/model", .commit = kCommit, .file = "m.gguf", .bytes = bytes});
  const fs::path entry = repo_dir() / "snapshots" / kCommit / "m.gguf";
  fs::create_directories(entry.parent_path());
  fs::create_symlink("../../blobs/gone", entry);  // broken: replaced
  HubClient hc = client();
  ASSERT_TRUE(fetch(hc, "org/model", "main", "m.gguf").has_value());
  EXPECT_EQ(fs::read_symlink(entry), fs::path("../../blobs/" + sha));

  // The blob from the first fetch is still in place, so this second one is about the entry alone:
  // with links refused, the blob itself is moved to the snapshot path and disappears from `blobs`.
  fs::remove(entry);
  is_linking_refused = true;
  auto got = fetch(hc, "org/model", "main", "m.gguf");
  ASSERT_TRUE(got.has_value()) << got.error().message;
  // symlink_status does not follow links, so a link to a good blob would not count as a regular
  // file here.
  EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(entry)));
  EXPECT_TRUE(read_file(entry) == bytes);
  EXPECT_FALSE(fs::exists(repo_dir() / "blobs" / sha));
}

// flock locks belong to the open file, not the process, so the test's own descriptor blocks the
// fetch just as another program would.
TEST_F(HubFetch, WaitsForTheLockFiveTimesASecond) {
  const std::string bytes = pattern(100);
  const std::string sha = sha256_hex(bytes);
  hub.serve_hub_file({.repo = "org/model", .commit = kCommit, .file = "m.gguf", .bytes = bytes});
  const fs::path lock_path = repo_dir() / "blobs" / (sha + ".lock");
  const struct {
    const char* name;
    std::optional<int> released_in;  // which second of waiting
  } cases[] = {{"released in the second second", 2}, {"held throughout", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The lock is taken before the fetch has made any folder. The cache is not cleared between
    // cases: in the second one the blob is already there, and the held lock must still stop the
    // fetch.
    fs::create_directories(lock_path.parent_path());
    int holder = ::open(lock_path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
    HubClient hc = client();
    std::optional<Result<fs::path>> got;
    std::thread fetching([&] { got.emplace(fetch(hc, "org/model", "main", "m.gguf")); });
    // Each round lets one pause pass. Five pauses separate six tries, so a lock held throughout
    // fails after the last round. Once the lock is released the loop must end, since the fetch
    // stops waiting and wait_for_waiters would block.
    for (int second = 1; second <= kLockRetries && holder >= 0; ++second) {
      // Waits until the fetch is inside its pause; advancing earlier could move the clock before
      // the pause begins, and that second would be lost.
      hub_clock.wait_for_waiters(1);
      // Closing the descriptor releases the lock, and the comma expression then yields -1 to mark
      // it as gone. An empty `released_in` equals no second. The release comes before the advance,
      // so the very next try succeeds.
      if (c.released_in == second) holder = (::close(holder), -1);
      hub_clock.advance(std::chrono::seconds(1));
    }
    // `got` is written by the other thread and may be read only after this join. The held lock is
    // closed later still, so it covers every try.
    fetching.join();
    if (holder >= 0) ::close(holder);
    if (c.released_in) {
      EXPECT_TRUE(got->has_value());
    } else {
      ASSERT_FALSE(got->has_value());
      EXPECT_EQ(got->error().message, "Lock acquisition failed: " + lock_path.string());
    }
  }
}

// The length of the partial file is where a resume begins, so it may hold only bytes without a gap
// before them. The file has three chunks: two of 10,000,000 bytes and one of 10.
TEST_F(HubFetch, CancellationKeepsThePartialFileATruePrefix) {
  const std::string bytes = pattern(2 * kChunkSize + 10);
  const std::string sha = sha256_hex(bytes);
  hub.serve_hub_file({.repo = "org/model",
                      .commit = kCommit,
                      .file = "m.gguf",
                      .bytes = bytes,
                      .blob_server = &blobs});
  // Holds back the answer to the range that starts at 0, while later ranges are served.
  blobs.serve("/blobs/" + sha, {.body = bytes, .holds_range_from = 0});

  CancellationToken before;
  before.cancel();
  HubClient hc = client();
  auto got = fetch(hc, "org/model", "main", "m.gguf", before);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorKind::Cancelled);
  EXPECT_EQ(got.error().message, kCancelledText);
  // A token cancelled beforehand stops the fetch even before the metadata probe.
  EXPECT_EQ(hub.request_count(), 0u);

  // The first chunk is held while the later two arrive: none of them may reach the file.
  CancellationToken token;
  std::optional<Result<fs::path>> during;
  std::thread fetching([&] { during.emplace(fetch(hc, "org/model", "main", "m.gguf", token)); });
  // Two answers can only be the second and third chunk, as the first is held. Cancelling before
  // they are out would not test whether they are kept from the file.
  blobs.wait_for_answers(2);
  token.cancel();
  fetching.join();
  ASSERT_FALSE(during->has_value());
  EXPECT_EQ(during->error().message, kCancelledText);
  const fs::path part = repo_dir() / "blobs" / (sha + ".sync.part");
  // If the later chunks had been written at their offsets, the file would be over 10,000,000 bytes
  // long with a hole at its start, and a resume would take the hole for data.
  EXPECT_EQ(fs::file_size(part), 0u);

  // Lets the first range be answered, so the same client can finish from the empty partial file
  // with a fresh token.
  blobs.release();
  auto resumed = fetch(hc, "org/model", "main", "m.gguf");
  ASSERT_TRUE(resumed.has_value()) << resumed.error().message;
  EXPECT_TRUE(read_file(*resumed) == bytes);
}

// Each case gives the environment values and the text of the token file. Trimming makes "
// hf_abc\n" a usable token and turns "\n" into none. The control character in "a\x01z" sits in the
// middle, where trimming cannot remove it, so the build fails.
TEST(HubClientSettings, ComeFromTheEnvironmentAndTheTokenFile) {
  test_support::TempDir dir;
  const fs::path profile = dir / "home";
  const fs::path hf = dir / "hf";
  const struct {
    const char* name;
    std::optional<std::string> hf_home;
    std::optional<std::string> endpoint;
    std::optional<std::string> token_file;  // written beside the cache
    std::optional<fs::path> want_root;      // none: the build fails
    std::string want_endpoint;
    std::optional<std::string> want_token;
  } cases[] = {
      {"HF_HOME", hf.string(), std::nullopt, std::nullopt, hf / "hub",
       std::string(kDefaultEndpoint), std::nullopt},
      {"the profile", std::nullopt, "http://127.0.0.1:9/", std::nullopt,
       profile / ".cache/huggingface/hub", "http://127.0.0.1:9", std::nullopt},
      {"a stored token", hf.string(), std::nullopt, " hf_abc\n", hf / "hub",
       std::string(kDefaultEndpoint), "hf_abc"},
      {"a blank token file", hf.string(), std::nullopt, "\n", hf / "hub",
       std::string(kDefaultEndpoint), std::nullopt},
      {"a token that is no header value", hf.string(), std::nullopt, "a\x01z", std::nullopt, "",
       std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Several cases share `hf`, and a token file left by one would be read by the next.
    fs::remove_all(hf);
    fs::remove_all(profile);
    const fs::path home = c.hf_home ? hf : profile / ".cache/huggingface";
    if (c.token_file) write_file(home / "token", *c.token_file);
    auto got = hub_client_settings(c.hf_home, profile, c.endpoint);
    if (!c.want_root) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, "Invalid header value authorization");
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().message;
    EXPECT_EQ(got->cache_root, *c.want_root);
    EXPECT_EQ(got->endpoint, c.want_endpoint);
    EXPECT_EQ(got->token, c.want_token);
  }
  // With neither HF_HOME nor a profile folder there is no place for the cache.
  EXPECT_FALSE(hub_client_settings(std::nullopt, std::nullopt, std::nullopt).has_value());
  // A folder where the token file belongs cannot be read.
  fs::remove_all(hf);
  // The name exists but is a folder, which must count as an error and not as an absent token.
  fs::create_directories(hf / "token");
  EXPECT_THAT(hub_client_settings(hf.string(), profile, std::nullopt).error().message,
              StartsWith("I/O error "));
}

// The first two addresses give the same origin although only one names its port, so the token
// would go to both. User info, path and query are dropped, the brackets of an IPv6 host stay, and
// an address without a scheme or with another one has no origin.
TEST(HubClientPieces, OriginsAndRetryPauses) {
  const struct {
    std::string_view url;
    std::optional<std::string> origin;
  } origins[] = {
      {"https://Hub.Example/org/m", "https://hub.example:443"},
      {"https://hub.example:443/x", "https://hub.example:443"},
      {"http://user:pw@127.0.0.1:8080/x?y", "http://127.0.0.1:8080"},
      {"http://[::1]/x", "http://[::1]:80"},
      {"ftp://hub.example/x", std::nullopt},
      {"hub.example/x", std::nullopt},
  };
  for (const auto& c : origins) EXPECT_EQ(url_origin(c.url), c.origin) << c.url;

  using std::chrono::milliseconds;
  // 300 + 1² + 0 = 301; 300 + 10² + 500 = 900. For 100 failures the sum is 300 + 10,000 = 10,300,
  // which the limit cuts to 10,000.
  EXPECT_EQ(chunk_retry_pause(1, 0), milliseconds(301));
  EXPECT_EQ(chunk_retry_pause(10, 500), milliseconds(900));
  EXPECT_EQ(chunk_retry_pause(10, 9999), milliseconds(900));  // the jitter is at most 500
  EXPECT_EQ(chunk_retry_pause(100, 0), milliseconds(10'000));
}

}  // namespace
}  // namespace noru::hub
