/*
 * Runs download_resumable against a local HTTP server and checks the outcome, the partial file
 * left on disk, the Range header sent, and the events and log lines. A download looks at the
 * partial file first, asks only for the missing bytes, appends them and then verifies the digest.
 * The central question is which failures keep the partial file for a later resumption and which
 * delete it. Downloads run on their own thread while the test moves a fake clock, so timeouts of a
 * minute pass at once.
 */
#include "managers/model/download/resumable.h"

#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/http_server.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "shell/testing/control.h"

namespace noru {
namespace {

using test_support::HttpServer;
using test_support::read_file;
using test_support::write_file;
using ::testing::ElementsAre;
using Kind = DownloadEvent::Kind;

// Bytes whose every prefix differs from its neighbours, so an off-by-one resume shows.
std::string fixture_body(std::size_t size) {
  std::string out(size, '\0');
  // Multiplying by 131 alone would repeat every 256 bytes, since only the low byte is kept. Adding
  // i / 251 shifts the pattern slowly, so bytes 256 apart differ too, and a resume that is wrong
  // by a whole 256-byte block is caught as well as one that is wrong by a single byte.
  for (std::size_t i = 0; i < size; ++i) out[i] = static_cast<char>((i * 131 + i / 251) & 0xff);
  return out;
}

const std::string kBody = fixture_body(200000);
// Must stay below kBody: globals in one source file are initialised in the order they are written,
// and the digest is computed from the finished body.
const std::string kDigest = test_support::sha256_hex(kBody);

// Events as the callback saw them, with a wait for the next one.
class EventLog {
 public:
  // The returned callback holds a plain pointer to this log, so the log must outlive any download
  // that uses it. It is called on the download's thread while the test reads from its own, hence
  // the mutex.
  DownloadCallback callback() {
    return [this](const DownloadEvent& e) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        events_.push_back(e);
      }
      changed_.notify_all();
    };
  }
  // Blocks until more than `n` events came; answers the latest.
  DownloadEvent wait_beyond(std::size_t n) {
    std::unique_lock<std::mutex> lock(mutex_);
    // The condition is checked before sleeping, so an event that arrived before the call is not
    // missed. There is no time limit: if no further event comes, the test hangs here.
    changed_.wait(lock, [&] { return events_.size() > n; });
    return events_.back();
  }
  std::vector<DownloadEvent> all() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<DownloadEvent> events_;
};

// Holds what one download needs. The control is declared before the app that is built from it, and
// the token and event log live as long as the fixture, so a started download must end before the
// fixture goes.
struct Fixture {
  Fixture() : app(control.build().value()) {}

  std::future<Result<DownloadOutcome>> start(ResumableDownload download) {
    // The async policy forces a real thread, which lets the test advance the clock or cancel while
    // the download is blocked. The request is copied into the lambda, but the app, token and log
    // are reached through this. A future from std::async waits in its destructor, so one declared
    // after the fixture ends first.
    return std::async(std::launch::async, [this, download] {
      return download_resumable(app.handle(), "m", download, token, events.callback());
    });
  }
  Result<DownloadOutcome> run(ResumableDownload download) { return start(download).get(); }

  // By default size and digest match kBody, so a test states only what it wants to be wrong or
  // unknown. The partial path is named but no file is created there.
  ResumableDownload download(std::optional<std::uint64_t> expected = kBody.size(),
                             std::optional<std::string> digest = kDigest) const {
    return {server.url("/model.bin"), dir / "model.bin.partial", expected, std::move(digest)};
  }

  shell::testing::Control control{shell::testing::Control::Mode::Threaded};
  shell::App app;
  test_support::TempDir dir;
  HttpServer server;
  CancellationToken token;
  EventLog events;
};

std::vector<Kind> kinds(const std::vector<DownloadEvent>& events) {
  std::vector<Kind> out;
  for (const auto& e : events) out.push_back(e.kind);
  return out;
}

TEST(DownloadResumable, ReportsProgressThenVerifiesAndLogsTheStart) {
  const struct {
    const char* name;
    std::size_t partial;  // bytes of the body already there
    std::vector<std::string> logs;
  } cases[] = {
      {"fresh", 0, {"Starting fresh download of m from {url}"}},
      {"resumed", 1000, {"Resuming download of m from byte 1000"}},
      {"full-size", kBody.size(), {"Partial download of m is already full-size; verifying"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.server.serve("/model.bin", {.body = kBody});
    const auto d = f.download();
    if (c.partial > 0) write_file(d.partial_path, kBody.substr(0, c.partial));
    // Capturing begins after the setup and just before the run, so the lines compared below are
    // those of the download.
    test_support::LogCapture logs;
    EXPECT_EQ(f.run(d), DownloadOutcome::Complete);
    EXPECT_EQ(read_file(d.partial_path), kBody);

    std::vector<std::string> want_logs;
    for (std::string line : c.logs) {
      // The server's URL is known only at run time, so the table holds a five-character
      // placeholder that is replaced here.
      if (auto at = line.find("{url}"); at != std::string::npos) line.replace(at, 5, d.url);
      want_logs.push_back("INFO noru_app_lib::managers::model::download " + line);
    }
    want_logs.push_back("INFO noru_app_lib::managers::model::download SHA256 verified for model m");
    EXPECT_EQ(logs.lines(), want_logs);

    const auto events = f.events.all();
    // With the whole body already on disk there is nothing to ask for: no request goes out and no
    // progress is reported, but the digest is still checked.
    if (c.partial == kBody.size()) {
      EXPECT_EQ(f.server.request_count(), 0u);
      EXPECT_THAT(kinds(events),
                  ElementsAre(Kind::VerificationStarted, Kind::VerificationCompleted));
      continue;
    }
    // The clock stands still: the first report, the final one, then the verification.
    ASSERT_THAT(kinds(events), ElementsAre(Kind::Progress, Kind::Progress,
                                           Kind::VerificationStarted, Kind::VerificationCompleted));
    // The first report already counts the bytes on disk, so a resumed download starts at 1000
    // rather than at 0.
    EXPECT_EQ(events[0].downloaded, c.partial);
    EXPECT_EQ(events[1].downloaded, kBody.size());
    EXPECT_EQ(events[1].total, kBody.size());
    EXPECT_EQ(events[0].bytes_per_sec, std::nullopt);
    const auto range = f.server.requests().at(0).header("range");
    EXPECT_EQ(range, c.partial > 0 ? std::optional<std::string>("bytes=1000-") : std::nullopt);
  }
}

TEST(DownloadResumable, ChecksWhatTheServerAnswers) {
  // Absent and Deleted are checked alike, as no file at the path. Kept means the bytes from before
  // the run, untouched, and Complete means exactly kBody.
  enum class Partial { Absent, Kept, Deleted, Complete };
  const struct {
    const char* name;
    HttpServer::Route route;
    int fail_first = 0;  // the first request answers this status instead
    std::size_t partial = 0;
    // With a size given, a partial file longer than it is thrown away and the request goes out
    // without a Range header. Without one, a full partial file cannot be recognised, so the server
    // is asked for bytes=200000- and answers 416; only a digest can then show that the file is
    // whole.
    std::optional<std::uint64_t> expected = kBody.size();
    std::optional<std::string> digest = kDigest;
    // Used by the rows that have no expected size. It applies to an oversized partial file, to the
    // advertised length (1000 on disk plus 199000 to come is 200000, past 199999) and to the bytes
    // as they arrive. A body of exactly the limit passes.
    std::optional<std::uint64_t> limit;  // the size limit
    std::optional<std::string> error;    // none: Complete
    Partial after = Partial::Complete;
    std::optional<std::string> range;  // the header the request carried
  } cases[] = {
      {.name = "longer than expected starts afresh",
       .route = {.body = kBody},
       .partial = kBody.size() + 5},
      {.name = "range ignored: written from byte 0",
       .route = {.body = kBody, .honours_ranges = false},
       .partial = 1000,
       .range = "bytes=1000-"},
      {.name = "no size anywhere ends with the body",
       .route = {.body = kBody, .has_length = false},
       .expected = std::nullopt},
      {.name = "content range one byte off",
       .route = {.body = kBody, .content_range_shift = 1},
       .partial = 1000,
       .error = "server returned Content-Range starting at Some(1001), expected 1000",
       .after = Partial::Deleted,
       .range = "bytes=1000-"},
      {.name = "416 to a resumption without a size but with a digest is verified",
       .route = {.body = kBody},
       .partial = kBody.size(),
       .expected = std::nullopt,
       .range = "bytes=200000-"},
      {.name = "416 to a resumption without a digest",
       .route = {.body = kBody},
       .partial = kBody.size(),
       .expected = std::nullopt,
       .digest = std::nullopt,
       .error = "server object ends before the expected size (HTTP 416)",
       .after = Partial::Deleted,
       .range = "bytes=200000-"},
      {.name = "416 to a resumption short of the expected size",
       .route = {.body = kBody},
       .partial = kBody.size(),
       .expected = kBody.size() + 10,
       .error = "server object ends before the expected size (HTTP 416)",
       .after = Partial::Deleted,
       .range = "bytes=200000-"},
      {.name = "416 to a fresh request",
       .route = {.body = "", .status = 416},
       .error = "server returned HTTP 416 Range Not Satisfiable",
       .after = Partial::Absent},
      {.name = "not found keeps the partial file",
       .route = {.body = kBody},
       .fail_first = 404,
       .partial = 1000,
       .error = "server returned HTTP 404 Not Found",
       .after = Partial::Kept,
       .range = "bytes=1000-"},
      {.name = "service unavailable",
       .route = {.body = kBody},
       .fail_first = 503,
       .error = "server returned HTTP 503 Service Unavailable",
       .after = Partial::Absent},
      {.name = "advertised length does not add up",
       .route = {.body = kBody, .declared_length = kBody.size() - 1000 + 1},
       .partial = 1000,
       .error = "server advertises 200001 bytes, expected 200000",
       .after = Partial::Kept,
       .range = "bytes=1000-"},
      {.name = "body longer than expected",
       .route = {.body = kBody + "extra", .has_length = false},
       .error = "server sent more than the expected 200000 bytes",
       .after = Partial::Deleted},
      {.name = "no size, a body within the limit",
       .route = {.body = kBody, .has_length = false},
       .expected = std::nullopt,
       .limit = kBody.size()},
      {.name = "no size, a body past the limit",
       .route = {.body = kBody, .has_length = false},
       .expected = std::nullopt,
       .limit = kBody.size() - 1,
       .error = "server sent more than the 199999 bytes expected at most",
       .after = Partial::Deleted},
      {.name = "no size, a length past the limit",
       .route = {.body = kBody},
       .partial = 1000,
       .expected = std::nullopt,
       .limit = kBody.size() - 1,
       .error = "server advertises 200000 bytes, expected at most 199999",
       .after = Partial::Kept,
       .range = "bytes=1000-"},
      {.name = "no size, a partial file past the limit starts afresh",
       .route = {.body = kBody},
       .partial = kBody.size() + 5,
       .expected = std::nullopt,
       .limit = kBody.size()},
      {.name = "body ends short of the expected size",
       .route = {.body = kBody.substr(0, 150000), .has_length = false},
       .error = "download incomplete: expected 200000 bytes, got 150000",
       .after = Partial::Deleted},
      {.name = "digest mismatch",
       .route = {.body = kBody},
       .digest = std::string(64, '0'),
       .error = "Download verification failed for model m: file is corrupt. Please retry.",
       .after = Partial::Deleted},
  };
  // The rows draw a line between two kinds of failure. An error status such as 404, or a length
  // that does not add up (1000 + 199001 = 200001), is refused before the body is used, so the
  // partial file stays. A wrong Content-Range start, a 416 to a resumption that no digest can
  // settle, a body too long or too short, or a bad digest means the bytes cannot be built upon, so
  // the file goes.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.server.serve("/model.bin", c.route);
    if (c.fail_first != 0) f.server.fail_next(1, c.fail_first);
    auto d = f.download(c.expected, c.digest);
    d.size_limit = c.limit;
    std::string before = kBody.substr(0, std::min(c.partial, kBody.size()));
    // Pads an oversized partial file with bytes that are not in the body, so a tail left over from
    // it would show in the final comparison.
    if (c.partial > kBody.size()) before += std::string(c.partial - kBody.size(), 'x');
    if (c.partial > 0) write_file(d.partial_path, before);

    const auto got = f.run(d);
    if (c.error) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, *c.error);
    } else {
      EXPECT_EQ(got, DownloadOutcome::Complete);
    }
    // Exactly one request in these cases: a failure is returned to the caller and not retried
    // inside the call, and starting afresh is decided before anything is sent.
    EXPECT_EQ(f.server.request_count(), 1u);
    EXPECT_EQ(f.server.requests().at(0).header("range"), c.range);
    switch (c.after) {
      case Partial::Absent:
      case Partial::Deleted: EXPECT_FALSE(std::filesystem::exists(d.partial_path)); break;
      case Partial::Kept: EXPECT_EQ(read_file(d.partial_path), before); break;
      case Partial::Complete: EXPECT_EQ(read_file(d.partial_path), kBody); break;
    }
  }
}

TEST(DownloadResumable, FailuresOfTheTransportAndTheFileKeepThePartialFile) {
  Fixture f;
  // The server promises 200100 bytes but sends 200000. With no expected size given, the missing
  // 100 are noticed by the transport, and what did arrive stays on disk, unlike a body that ends
  // cleanly but short of a known size.
  f.server.serve("/model.bin", {.body = kBody, .declared_length = kBody.size() + 100});
  auto d = f.download(std::nullopt);
  write_file(d.partial_path, "");
  // Curl notices the early close against the stated length.
  auto got = f.run(d);
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message, ::testing::HasSubstr("100 bytes remaining"));
  EXPECT_EQ(read_file(d.partial_path), kBody);

  // A regular file where the partial file's folder must be.
  write_file(f.dir / "file", "");
  d.partial_path = f.dir / "file" / "model.bin.partial";
  got = f.run(d);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "Not a directory (os error 20)");
  EXPECT_EQ(got.error().kind, ErrorKind::Io);
}

TEST(DownloadResumable, FollowsARedirectToAnotherServer) {
  Fixture f;
  HttpServer other;
  other.serve("/blob", {.body = kBody});
  // The content is served only by the second server, so a complete file proves the redirect was
  // followed across hosts. The partial file keeps its own name whatever the final URL is.
  f.server.redirect("/model.bin", other.url("/blob"));
  EXPECT_EQ(f.run(f.download()), DownloadOutcome::Complete);
  EXPECT_EQ(read_file(f.dir / "model.bin.partial"), kBody);
}

TEST(DownloadResumable, WaitsSixtySecondsForTheHeadAndACancelEndsTheWait) {
  for (const bool is_cancelled : {false, true}) {
    SCOPED_TRACE(is_cancelled ? "cancelled" : "no answer");
    Fixture f;
    f.server.serve("/model.bin", {.body = kBody, .holds_head = true});
    const auto d = f.download();
    write_file(d.partial_path, kBody.substr(0, 1000));
    auto running = f.start(d);
    // Waits until the server has the request, so that what ends the run is the cancel or the 60
    // seconds and not a download that had yet to connect. The head is held back, so no body byte
    // can reach the file in either case.
    f.server.wait_for_requests(1);
    if (is_cancelled) f.token.cancel();
    else f.control.clock().advance(std::chrono::seconds(60));
    const auto got = running.get();
    if (is_cancelled) {
      EXPECT_EQ(got, DownloadOutcome::Cancelled);
    } else {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().message, "no response within 60s from " + d.url);
    }
    // Neither ending touches the 1000 bytes already there, so a later call can resume from them.
    EXPECT_EQ(read_file(d.partial_path), kBody.substr(0, 1000));
  }
}

TEST(DownloadResumable, TicksEverySecondThenFailsAStallAndTheNextCallResumes) {
  Fixture f;
  f.server.serve("/model.bin", {.body = kBody, .stall_after = 5000});
  const auto d = f.download();
  auto running = f.start(d);
  // The opening report comes before any body byte, so it can be awaited without moving the clock.
  DownloadEvent seen = f.events.wait_beyond(0);
  EXPECT_EQ(seen.downloaded, 0u);
  // Each second of the test clock brings a report; wait until one shows the bytes before the
  // stall.
  std::size_t count = 1;
  while (seen.downloaded < 5000) {
    f.control.clock().advance(std::chrono::seconds(1));
    // The bytes travel over a real socket while the clock moves by hand, so how many ticks pass
    // before the 5000 show up is not fixed. Waiting for a report after each second keeps the clock
    // from running ahead of the download, which could otherwise reach the stall limit too early.
    seen = f.events.wait_beyond(count);
    // Taken afresh from the log rather than counted up, since more than one report may have come
    // in meanwhile.
    count = f.events.all().size();
  }
  EXPECT_EQ(seen.downloaded, 5000u);
  EXPECT_EQ(seen.total, kBody.size());
  // No more data comes after the 5000 bytes, so a full minute on the clock is a stall.
  f.control.clock().advance(std::chrono::seconds(60));
  const auto got = running.get();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().message, "transfer stalled: no data for 60s");
  EXPECT_EQ(read_file(d.partial_path), kBody.substr(0, 5000));

  // Replaces the stalling route with a normal one. The second call is given the same request and
  // finds the offset from the file's length alone, 5000 bytes, which is why the stall must leave
  // those bytes in place.
  f.server.serve("/model.bin", {.body = kBody});
  EXPECT_EQ(f.run(d), DownloadOutcome::Complete);
  EXPECT_EQ(f.server.requests().back().header("range"), "bytes=5000-");
  EXPECT_EQ(read_file(d.partial_path), kBody);
}

TEST(ContentRangeStart, ReadsTheFirstByteOrNothing) {
  const struct {
    std::string_view value;
    std::optional<std::uint64_t> start;
  } cases[] = {
      {"bytes 100-199/200", 100},
      {"  bytes 0-0/1 ", 0},
      {"bytes +7-9/10", 7},
      {"bytes\t42", 42},
      {"bytes 18446744073709551615-", UINT64_MAX},
      {"bytes 18446744073709551616-", std::nullopt},
      {"bytes -5/10", std::nullopt},
      {"bytes +-5/10", std::nullopt},
      {"bytes 1x-5/10", std::nullopt},
      {"bytes */200", std::nullopt},
      {"items 0-5/10", std::nullopt},
      {"bytes 5-\x7f", std::nullopt},
      {"bytes 5-\xc3\xa9", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    // One leading plus sign is accepted, as in +7, but not a second sign as in +-5.
    // 18446744073709551615 is the largest 64-bit value and is read; one more overflows and gives
    // nothing instead of wrapping to 0. A DEL or non-ASCII byte rejects the whole value, even
    // though the 5 before it could be read.
    EXPECT_EQ(content_range_start(c.value), c.start);
  }
}

}  // namespace
}  // namespace noru
