/*
 * Checks the SHA-256 of files and the verification step that follows a model download. The digest
 * test hashes files of known content. The verification tests run through one helper that gathers
 * the result, the events and the log lines of a call, so that each case can compare all three, and
 * then look at whether the file is still on disk. They use a threaded app because the digest is
 * computed as a job of its runtime, which the last test stops beforehand.
 */
#include "managers/model/download/verify.h"

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "shell/testing/control.h"

namespace noru {
namespace {

using test_support::LogCapture;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kAbcDigest =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

void write_file(const std::filesystem::path& path, const std::string& bytes) {
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // anything reads the file. Opening truncates, so a shorter content leaves no tail of an earlier
  // one.
  std::ofstream(path, std::ios::binary) << bytes;
}

// The long input is 64 × 15,625 bytes, so with a read buffer of any power of two above 64 bytes
// the last read is a partial one. The empty file covers a digest finished without any data.
TEST(Sha256File, MatchesKnownDigestsAcrossReadBoundaries) {
  test_support::TempDir dir;
  const struct {
    const char* name;
    std::string bytes;
    const char* digest;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", kAbcDigest},
      {"a million a's", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    write_file(dir / "f", c.bytes);
    EXPECT_EQ(sha256_file_hex(dir / "f"), c.digest);
  }
}

struct Verification {
  Status result;
  std::vector<DownloadEvent::Kind> events;
  std::vector<std::string> logs;
};

Verification verify(const shell::AppHandle& app, std::optional<std::string> expected,
                    const std::filesystem::path& path) {
  Verification out;
  // Capturing starts before the call and is read after it, so the lines are those of this one
  // verification.
  LogCapture logs;
  out.result = verify_download(app, expected, path, "m",
                               [&](const DownloadEvent& e) { out.events.push_back(e.kind); });
  out.logs = logs.lines();
  return out;
}

TEST(VerifyDownload, ChecksTheDigestAndDeletesWhatFails) {
  using Kind = DownloadEvent::Kind;
  // Abc is a file holding "abc", Folder a directory at the same path, which exists but cannot be
  // read as a file, and Missing leaves nothing there.
  enum class Fixture { Abc, Folder, Missing };
  const struct {
    const char* name;
    Fixture fixture;
    std::optional<std::string> expected;
    std::optional<std::string> error;  // none: success
    // Whether the path exists afterwards. It is false for the Missing cases simply because nothing
    // was created, even where the verification succeeds.
    bool kept;
    // Compared whole and in order, so an empty list means that nothing may be logged.
    std::vector<std::string> logs;
  } cases[] = {
      {"right digest",
       Fixture::Abc,
       kAbcDigest,
       std::nullopt,
       true,
       {"INFO noru_app_lib::managers::model::download SHA256 verified for model m"}},
      {"upper-case digest of the right file",
       Fixture::Abc,
       "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD",
       "Download verification failed for model m: file is corrupt. Please retry.",
       false,
       {"WARN noru_app_lib::managers::model::download SHA256 mismatch for model m: expected "
        "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD, got "
        "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"}},
      {"no digest reads nothing", Fixture::Missing, std::nullopt, std::nullopt, false, {}},
      {"a folder cannot be read",
       Fixture::Folder,
       kAbcDigest,
       "Failed to verify download for model m: Is a directory (os error 21). Please retry.",
       false,
       {}},
      {"a missing file",
       Fixture::Missing,
       kAbcDigest,
       "Failed to verify download for model m: No such file or directory (os error 2). "
       "Please retry.",
       false,
       {}},
  };
  shell::testing::Control control(shell::testing::Control::Mode::Threaded);
  shell::App app = control.build().value();
  test_support::TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::filesystem::path path = dir / "model.bin.partial";
    // All cases share one path, and a verified file stays on disk, so each case starts by clearing
    // it. remove_all also takes a directory and accepts a path that does not exist.
    std::filesystem::remove_all(path);
    if (c.fixture == Fixture::Abc) write_file(path, "abc");
    if (c.fixture == Fixture::Folder) std::filesystem::create_directory(path);

    const Verification got = verify(app.handle(), c.expected, path);
    if (c.error) {
      ASSERT_FALSE(got.result.has_value());
      EXPECT_EQ(got.result.error().message, *c.error);
      // A failure ends the events after the start; the completed event comes with success only,
      // including the case without a digest to check.
      EXPECT_THAT(got.events, ElementsAre(Kind::VerificationStarted));
    } else {
      EXPECT_TRUE(got.result.has_value());
      EXPECT_THAT(got.events, ElementsAre(Kind::VerificationStarted, Kind::VerificationCompleted));
    }
    EXPECT_EQ(std::filesystem::exists(path), c.kept);
    EXPECT_EQ(got.logs, c.logs);
  }
}

TEST(VerifyDownload, AJobThePoolNeverRanFailsAsPanicked) {
  shell::testing::Control control(shell::testing::Control::Mode::Threaded);
  shell::App app = control.build().value();
  test_support::TempDir dir;
  write_file(dir / "f", "abc");
  app.handle().runtime().stop();  // drops the job unrun
  const Verification got = verify(app.handle(), kAbcDigest, dir / "f");
  ASSERT_FALSE(got.result.has_value());
  // Only the prefix is compared, which leaves the text of the cause free.
  EXPECT_THAT(got.result.error().message, ::testing::StartsWith("SHA256 task panicked: "));
  EXPECT_THAT(got.events, ElementsAre(DownloadEvent::Kind::VerificationStarted));
  EXPECT_THAT(got.logs, IsEmpty());
  // A digest that was never computed says nothing about the file, so it stays, unlike after a
  // mismatch.
  EXPECT_TRUE(std::filesystem::exists(dir / "f"));
}

}  // namespace
}  // namespace noru
