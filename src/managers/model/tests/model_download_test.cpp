/*
 * Runs model downloads from start to outcome against loopback servers or scripted hub attempts,
 * and checks answers, events, log lines, files and request counts. The download waits for its
 * back-off and its stall limit on the application's fake clock, so it usually runs on one thread
 * while the test thread moves that clock. The clock may move only when the download is truly
 * waiting on it, which is read from the script's counters and from the log. Scripted attempts give
 * exact control over failures and stalls, while the real client over loopback shows what ends up
 * in the cache.
 */
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "command_call.h"
#include "commands/command_table.h"
#include "commands/model_commands.h"
#include "core/clock/fake_clock.h"
#include "managers/model/hub/hub_client.h"
#include "managers/model/hub_cache.h"
#include "managers/model/model_manager.h"
#include "noru_test/http_server.h"
#include "noru_test/log_capture.h"
#include "settings_app.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test_support::HttpServer;
using test_support::sha256_hex;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Given both as the revision asked for and as the commit served, so the hub's answer names the
// same commit as the request.
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
// Repository and file name joined by a slash. The JSON arguments and the expected events below
// spell it out again, so they have to change with it.
constexpr const char* kModelId = "org/model/model.gguf";

// What a scripted hub attempt does.
enum class Step { Fail, Stall, IgnoreCancel, Succeed };

// Scripted hub attempts: one step per call, the last repeated. Shared with the fetch threads,
// which a fetch that ignores its token may leave running until `release`.
struct Script {
  // Guards all the members below. Fetches run on threads of the download while the test thread
  // reads the counters to decide about the clock.
  std::mutex mutex;
  std::condition_variable changed;
  // Must hold at least one step before a scripted fetch is called, as the index is capped at
  // size() - 1. With {Fail, Succeed} the first call fails and the second and later ones succeed.
  // Tests that never reach the hub may leave it empty.
  std::vector<Step> steps;
  // The stream count each call was built with. Its length is also the number of calls so far,
  // which picks the next step.
  std::vector<std::size_t> streams;  // by call
  // Goes up when the factory runs and not when the fetch is called. While it is ahead of
  // `streams`, an attempt is about to start and the clock must stand still.
  std::size_t made = 0;              // attempts' fetches built
  std::size_t parked = 0;            // calls blocked in their step
  std::size_t returned = 0;          // calls that gave an answer
  bool is_released = false;

  // Every built attempt has called and is blocked or has answered, and `ended` attempts are
  // over: a wait on the clock now is the download's own.
  bool is_quiet(std::size_t ended) {
    std::lock_guard lock(mutex);
    // After a first failure, made, calls and returned are 1 while ended is still 0: the download
    // has not yet logged its retry, so this is not quiet. With the line logged, ended is 1 and the
    // back-off may run. A stalled call counts as parked, with returned at 0, so the clock may move
    // on towards the stall limit.
    return made == streams.size() && streams.size() == parked + returned && returned <= ended;
  }

  std::size_t calls() {
    std::lock_guard lock(mutex);
    return streams.size();
  }
  void wait_calls(std::size_t n) {
    std::unique_lock lock(mutex);
    // The predicate also covers calls made before the wait began, so an early call is not missed.
    // There is no time limit: without n calls this does not return.
    changed.wait(lock, [&] { return streams.size() >= n; });
  }
  // Lets go the calls that ignore their token, and stays in force for later ones. A stalled call
  // is not woken by it, as it waits for its own token.
  void release() {
    std::lock_guard lock(mutex);
    is_released = true;
    changed.notify_all();
  }
};

// The download calls the factory for each attempt with the number of streams to use. The factory
// and the fetches both hold the script, so it lives on after the fixture has moved to a new one or
// is gone.
HubFetchFactory scripted(std::shared_ptr<Script> script) {
  return [script](std::size_t streams) -> Result<HubFetch> {
    {
      std::lock_guard lock(script->mutex);
      ++script->made;
    }
    return HubFetch([script, streams](std::string_view, std::string_view, std::string_view,
                                      const std::optional<ExpectedFile>&, HubProgressSink&,
                                      const CancellationToken& token) -> Result<fs::path> {
      Step step;
      {
        std::lock_guard lock(script->mutex);
        // The step is chosen and the call recorded under one lock, so two calls cannot take the
        // same place in the script.
        step = script->steps[std::min(script->streams.size(), script->steps.size() - 1)];
        script->streams.push_back(streams);
        script->changed.notify_all();
      }
      // Takes the lock itself, so no caller may hold it: std::mutex is not recursive. That is why
      // the wait for the release below has a scope of its own.
      const auto park = [&](bool is_parked) {
        std::lock_guard lock(script->mutex);
        if (is_parked) ++script->parked;
        else --script->parked;
      };
      // No file lies at this path. The tests that let a step succeed look at the outcome and not
      // at the disk.
      Result<fs::path> answer = fs::path("/cache/file");
      switch (step) {
        case Step::Fail: answer = fail(ErrorKind::Io, "hub said no"); break;
        case Step::Stall:
          park(true);
          // Returns once the download gives up on the attempt and cancels its token, so the stall
          // lasts as long as the download allows and needs no time of its own.
          token.wait_cancelled();
          park(false);
          answer = fail(ErrorKind::Cancelled, "Download cancelled");
          break;
        case Step::IgnoreCancel: {
          park(true);
          {
            std::unique_lock lock(script->mutex);
            // The token is deliberately not looked at. This plays a fetch that does not react to
            // being cancelled, which the download has to leave behind.
            script->changed.wait(lock, [&] { return script->is_released; });
          }
          park(false);
          answer = fail(ErrorKind::Cancelled, "Download cancelled");
          break;
        }
        case Step::Succeed: break;
      }
      std::lock_guard lock(script->mutex);
      // Counted last. Between leaving the parked state and this line the sum in is_quiet does not
      // add up, so the clock stands still while an answer is on its way.
      ++script->returned;
      return answer;
    });
  };
}

struct Downloads : ::testing::Test {
  void SetUp() override { fs::create_directories(app.dir / "hub"); }
  // A fetch left behind may still be blocked in the current script. Letting it go here allows its
  // thread to end. A test that swaps the script has to release each one itself.
  void TearDown() override { script->release(); }

  std::shared_ptr<ModelManager> make(HubFetchFactory fetch) {
    ModelManagerOptions options;
    options.mirror_base = mirror.url();
    // The same folder that `loopback` gives the client as its cache. If they differed, the manager
    // would not find what the client has stored.
    options.hub_roots = [root = app.dir / "hub"] { return std::vector<fs::path>{root}; };
    options.hub_fetch = std::move(fetch);
    auto made = ModelManager::create(*app.handle, std::move(options));
    EXPECT_TRUE(made) << (made ? "" : made.error().message);
    // Only the first manager is handed to the application. A test that makes several must call the
    // later ones directly, since commands go to the managed one.
    if (made && !app.handle->try_state<ModelManager>()) app.handle->manage(*made);
    return made ? *made : nullptr;
  }
  // The loopback hub through the real client.
  HubFetchFactory loopback() {
    // Fetches built here hold pointers to the fixture's HTTP client and application, so they must
    // end before the fixture does.
    return [this](std::size_t streams) -> Result<HubFetch> {
      hub::HubClientSeams seams;
      seams.http = &http;
      // The client's own retries take no time, so a wait on the fake clock belongs to the download
      // around it and the pumps do not confuse the two.
      seams.retry_pause = [](unsigned) { return Clock::duration::zero(); };
      auto client = std::make_shared<hub::HubClient>(
          hub::HubClientSettings{app.dir / "hub", hub.url(), std::nullopt}, std::move(seams));
      // The client is made anew for each attempt, so the stream count is fixed for its whole life.
      // Falling back from 4 streams to 1 means another client.
      client->set_streams(streams);
      return HubFetch([client, this](std::string_view repo, std::string_view revision,
                                     std::string_view file,
                                     const std::optional<ExpectedFile>& expected,
                                     HubProgressSink& sink, const CancellationToken& token) {
        return client->fetch(*app.handle, repo, revision, file, expected, sink, token);
      });
    };
  }
  // One language by default, so that no language detector is fetched first. `models` must be set
  // before this is called.
  void insert_hub_model(std::string id, std::string repo, std::string file,
                        std::vector<std::string> languages = {"en"}) {
    ModelInfo info;
    info.id = std::move(id);
    info.name = "Test model";
    info.filename = std::move(file);
    info.source.value = ModelSource::HuggingFace{std::move(repo), kCommit};
    info.supported_languages = std::move(languages);
    ASSERT_TRUE(models->insert_model(info));
  }
  HubDownloadRequest request(std::vector<MirrorSource> mirrors = {}) {
    // "the test file" is the label that the log checks look for. Unlike download_model, a request
    // made this way needs no entry in the registry.
    return {{std::nullopt, "m", 0},
            std::move(mirrors),
            "the test file",
            "org/model",
            kCommit,
            "model.gguf"};
  }

  // Advances the fake clock a second at a time while the download waits on it and the
  // scripted attempts are quiet, until `done`.
  template <class Done>
  void pump_until(Done done) {
    // One second per step lets a 2s back-off end after two steps without running into the next
    // wait. When the conditions do not hold, the thread only yields, and real time brings the
    // download on.
    while (!done()) {
      if (app.control.clock().waiter_count() > 0 && script->is_quiet(ended_attempts()))
        app.control.clock().advance(1s);
      else std::this_thread::yield();
    }
  }
  // The same for transfers through the loopback hub, whose progress comes in real time: the
  // clock moves only between attempts, so no attempt is taken for a stall.
  template <class Done>
  void pump_between_attempts(Done done) {
    // Equal counts mean that no attempt is running, so what waits is a back-off. Time moved during
    // a transfer would count towards its stall limit although bytes are still coming.
    while (!done()) {
      if (app.control.clock().waiter_count() > 0 && started_attempts() == ended_attempts())
        app.control.clock().advance(1s);
      else std::this_thread::yield();
    }
  }
  std::size_t started_attempts() const {
    std::size_t n = 0;
    // Matches the line that opens an attempt. The line for a stall reads "1/4 stalled for" and so
    // is not counted here. A change to the wording of these log lines breaks the pumps and not
    // only the log checks.
    for (const auto& line : lines()) n += line.find("/4 for ") != std::string::npos;
    return n;
  }
  std::size_t ended_attempts() const {
    std::size_t n = 0;
    // An attempt is over when the log announces a retry or gives up: four failures give three
    // retry lines and one final line, so 4. A cancelled download writes neither.
    for (const auto& line : lines())
      if (line.find("retrying with") != std::string::npos ||
          line.find("HF download failed for") != std::string::npos)
        ++n;
    return n;
  }
  // `run` on a thread of its own, with the clock pumped by `pump` until it ends.
  template <class Run, class Pump>
  auto pumped(Run run, Pump pump) {
    // Starts out empty because a result has no useful default. It is filled before the flag is set
    // and read only after the join.
    std::optional<decltype(run())> got;
    std::atomic<bool> is_done{false};
    std::thread runner([&] {
      got.emplace(run());
      is_done = true;
    });
    pump([&] { return is_done.load(); });
    runner.join();
    return std::move(*got);
  }
  // download_from_hub on a thread of its own, with the clock pumped until it ends.
  Result<DownloadOutcome> run_hub(const HubDownloadRequest& r, const CancellationToken& token) {
    // Waits through the script's counters, so it suits only a manager made with `scripted`.
    return pumped([&] { return models->download_from_hub(r, token); },
                  [this](auto done) { pump_until(done); });
  }

  // A command call answered from its download thread.
  CallAnswer call(std::string name, std::string_view args) {
    struct Box {
      std::mutex mutex;
      std::condition_variable cv;
      std::optional<CallAnswer> answer;
    };
    // Shared with the reply, which arrives on another thread and may still be notifying when this
    // function returns.
    auto box = std::make_shared<Box>();
    EXPECT_TRUE(dispatcher.dispatch({std::move(name), json::parse(args).value(),
                                     ReplyChannel([box](CallAnswer a) {
                                       std::lock_guard lock(box->mutex);
                                       box->answer.emplace(std::move(a));
                                       box->cv.notify_all();
                                     }),
                                     *app.handle}));
    std::unique_lock lock(box->mutex);
    box->cv.wait(lock, [&] { return box->answer.has_value(); });
    return *box->answer;
  }
  // All events since the start as "name payload", such as model-download-complete "direct".
  // Progress and verification events are left out so that exact lists can be compared. Nothing is
  // reset, so a second download adds to what the first one sent.
  std::vector<std::string> events(std::string_view skip = "model-download-progress") const {
    std::vector<std::string> out;
    for (const auto& e : app.emitted_since(0))
      if (e.event != skip && e.event.rfind("model-verification", 0) != 0)
        out.push_back(e.event + " " + e.payload);
    return out;
  }
  // The log lines since `log_from`.
  std::vector<std::string> lines() const {
    auto all = logs.lines();
    // The start is capped at the number of lines, so a mark past the end gives an empty list.
    return {all.begin() + static_cast<std::ptrdiff_t>(std::min(log_from, all.size())), all.end()};
  }
  // The catalog's language detector on the loopback hub as `bytes`, which the catalog is made
  // to give as its digest and size: the embedded ones are placeholders.
  void serve_detector(const std::string& bytes) {
    const auto& detector = language_detector_entry();
    auto overrides = std::make_shared<CatalogFileOverrides>();
    overrides->set(detector->repository, detector->filename, {sha256_hex(bytes), bytes.size()});
    // Hands a new set of overrides to the application, so a test that already manages one of its
    // own should add to that and not call this.
    app.handle->manage(overrides);
    hub.serve_hub_file({.repo = detector->repository,
                        .revision = detector->revision,
                        .commit = detector->revision,
                        .file = detector->filename,
                        .bytes = bytes,
                        .is_large = false});
  }
  bool has_line(std::string_view text) const {
    for (const auto& line : lines())
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  // Declared first and so destroyed last: lines from the application and the servers are still
  // caught while they shut down.
  test_support::LogCapture logs;
  // Moved forward by tests that run several cases, so that the attempt counts and line checks see
  // only the current case.
  std::size_t log_from = 0;
  test_support::SettingsApp app{shell::testing::Control::Mode::Threaded, true};
  // On the real clock, unlike the download. Moving the fake clock by a minute must not run out a
  // time limit of a loopback request.
  http::Client http{system_clock()};
  HttpServer hub;
  HttpServer mirror;
  std::shared_ptr<Script> script = std::make_shared<Script>();
  CommandDispatcher dispatcher = [] {
    CommandDispatcher d;
    register_command_table(d);
    return d;
  }();
  std::shared_ptr<ModelManager> models;
};

TEST_F(Downloads, HubModelThroughTheCommand) {
  models = make(loopback());
  // Insertion comes after `make`, since the manager under test holds the registry.
  insert_hub_model(kModelId, "org/model", "model.gguf");
  hub.serve_hub_file({.repo = "org/model",
                      .revision = kCommit,
                      .commit = kCommit,
                      .file = "model.gguf",
                      .bytes = std::string(3000, 'x')});

  // The command answers with null and the outcome travels as an event. The call returns only when
  // the download has ended, so the state can be checked at once.
  EXPECT_EQ(call("download_model", R"({"modelId":"org/model/model.gguf"})"), CallAnswer("null"));
  EXPECT_THAT(events(), ElementsAre("model-download-complete \"org/model/model.gguf\""));
  const auto info = models->get_model_info(kModelId).value();
  EXPECT_TRUE(info.is_downloaded);
  EXPECT_FALSE(info.is_downloading);
  EXPECT_FALSE(models->is_download_running(kModelId));
  EXPECT_TRUE(models->find_cached_hub_file("org/model", kCommit, "model.gguf"));
  EXPECT_TRUE(has_line("HF model org/model/model.gguf downloaded"));

  // Present now: complete at once, without a request.
  const std::size_t requests = hub.request_count();
  EXPECT_EQ(call("download_model", R"({"modelId":"org/model/model.gguf"})"), CallAnswer("null"));
  EXPECT_EQ(hub.request_count(), requests);
  // The second call sends the complete event again, so whoever asked is told even when there was
  // nothing to do.
  EXPECT_EQ(events().size(), 2u);
}

// A catalog file from the hub is the catalog's or nothing, whatever the hub tags it with: the
// embedded catalog's digest and size, or what the test sets in their place.
TEST_F(Downloads, ACatalogFileFromTheHubIsCheckedAgainstTheCatalog) {
  // Takes the first matching entry from the catalog, so the test does not depend on a particular
  // repository or file name. With none, the assertion below ends the test before the pointer is
  // used.
  const auto* vad = [] {
    for (const auto& model : catalog().models)
      if (model.role == "vad" && model.default_file()) return &model;
    return static_cast<const CatalogModel*>(nullptr);
  }();
  ASSERT_NE(vad, nullptr);
  const CatalogFile& file = *vad->default_file();
  const std::string id = vad->repository + "/" + file.filename;
  // Four attempts in all, since wrong bytes count as a failed attempt and are fetched again before
  // the download gives up.
  const std::string verify_error = fmt::format(
      "Hugging Face download failed after 4 attempt(s): Download verification failed for model "
      "{}: file is corrupt. Please retry.",
      id);
  // In the first two rows the size is right, so only the digest can tell the files apart. In the
  // third the size alone is enough to refuse. The last row shows that the same path succeeds once
  // digest and size fit.
  const struct {
    const char* name;
    std::size_t size;
    bool is_large;
    bool is_set;  // the test gives the served bytes' digest and size
    std::optional<std::string> error;
  } cases[] = {
      {"other bytes with a 40-hex tag", file.size, false, false, verify_error},
      {"other bytes tagged with their own digest", file.size, true, false, verify_error},
      {"a size the catalog does not give", file.size + 1, true, false,
       fmt::format("Hugging Face download failed after 4 attempt(s): server advertises {} "
                   "bytes, expected {}",
                   file.size + 1, file.size)},
      {"the digest the test sets", 5000, false, true, std::nullopt},
  };
  models = make(loopback());
  // Starts empty, so the first three rows are held to the embedded values. An entry once set
  // stays, so the row that sets one has to come last.
  auto overrides = std::make_shared<CatalogFileOverrides>();
  app.handle->manage(overrides);
  insert_hub_model(id, vad->repository, file.filename);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears blobs and partial files, so no case resumes or finds what an earlier one has fetched.
    fs::remove_all(app.dir / "hub");
    const std::string bytes(c.size, 'v');
    if (c.is_set) overrides->set(vad->repository, file.filename, {sha256_hex(bytes), c.size});
    hub.serve_hub_file({.repo = vad->repository,
                        .revision = kCommit,
                        .commit = kCommit,
                        .file = file.filename,
                        .bytes = bytes,
                        .is_large = c.is_large});
    const std::size_t requests = hub.request_count();
    // Calls the manager directly to get its error as it is, and pumps only between attempts
    // because the bytes really travel.
    const Status got = pumped([&] { return models->download_model(id); },
                              [this](auto done) { pump_between_attempts(done); });
    const fs::path blobs = app.dir / "hub" / hub_repo_folder_name(vad->repository) / "blobs";
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, *c.error);
      EXPECT_FALSE(models->get_model_info(id)->is_downloaded);
      EXPECT_FALSE(models->find_cached_hub_file(vad->repository, kCommit, file.filename));
      // The folder may not exist at all, since a size that is refused early leads to no blob.
      if (fs::exists(blobs)) {
        for (const auto& e : fs::directory_iterator(blobs)) {
          // A lock file may remain, but neither the refused blob nor a partial file, which a later
          // attempt would otherwise take up again.
          EXPECT_EQ(e.path().extension(), ".lock") << e.path();
        }
      }
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_TRUE(models->get_model_info(id)->is_downloaded);
    }
    // A size refused is refused before any transfer: only the metadata, once per attempt.
    if (c.size != file.size && !c.is_set) {
      // Holds for the third row only: four attempts with one metadata request each. A fifth
      // request would mean that a transfer was begun.
      EXPECT_EQ(hub.request_count() - requests, 4u);
    }
  }
}

// A direct download whose server gives no length is held to the entry's listed size with a
// margin.
TEST_F(Downloads, ADirectDownloadWithoutALengthStopsPastItsListedSize) {
  // The script stays empty because a direct download does not go through the hub fetch.
  models = make(scripted(script));
  const std::string bytes(3 << 20, 'u');
  ModelInfo direct;
  direct.id = "direct";
  direct.filename = "direct.bin";
  direct.size_mb = 1;
  // The digest is the right one for the body, so verification would accept it and only the size
  // limit can end this download.
  direct.source.value = ModelSource::Url{mirror.url("/direct.bin"), sha256_hex(bytes)};
  ASSERT_TRUE(models->insert_model(direct));
  // Without a length there is nothing to compare up front, so the limit must act while bytes
  // arrive. The body is 3,145,728 bytes, more than the 2,621,440 allowed for an entry listed at 1
  // MB.
  mirror.serve("/direct.bin", {.body = bytes, .has_length = false});
  const Status got = models->download_model("direct");
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "server sent more than the 2621440 bytes expected at most");
  EXPECT_FALSE(fs::exists(app.dir / "models" / "direct.bin"));
  // Stopping early must also remove what had arrived by then, not just withhold the final name.
  EXPECT_FALSE(fs::exists(app.dir / "models" / "direct.bin.partial"));
  EXPECT_FALSE(models->get_model_info("direct")->is_downloaded);
}

// The first attempt uses 4 streams and the later ones 1. Errors are retried up to four attempts
// with pauses of 2, 4 and 8 seconds. A stall gets one more chance at a single stream, and a second
// stall ends the download after two attempts.
TEST_F(Downloads, HubAttemptsRetryAndGiveUp) {
  const struct {
    const char* name;
    std::vector<Step> steps;
    // Compared as a whole, so it checks the number of attempts as well as the streams of each.
    std::vector<std::size_t> streams;
    std::optional<std::string> error;  // none: complete
    std::vector<std::string> lines;
  } cases[] = {
      {"errors on every attempt",
       {Step::Fail},
       {4, 1, 1, 1},
       "Hugging Face download failed after 4 attempt(s): hub said no",
       {"retrying with 1 stream(s) in 2s", "in 4s", "in 8s",
        "HF download failed for the test file after 4 attempt(s): hub said no"}},
      {"a stall at one stream is not retried",
       {Step::Stall},
       {4, 1},
       "Hugging Face download failed after 2 attempt(s): transfer stalled: no progress for 60s",
       {"HF download attempt 1/4 stalled for the test file using 4 concurrent stream(s); "
        "retrying with 1 stream(s) in 2s"}},
      {"an error, then the file", {Step::Fail, Step::Succeed}, {4, 1}, std::nullopt, {}},
      {"a fetch deaf to its token is left after the grace",
       {Step::IgnoreCancel, Step::Succeed},
       {4, 1},
       std::nullopt,
       {"stalled for the test file"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new script for each case. The previous manager and any fetch it left behind keep the old
    // one, so their late steps do not disturb the new counts.
    script = std::make_shared<Script>();
    script->steps = c.steps;
    // Set before the download starts, or the attempts of the previous case would count as started
    // and ended here.
    log_from = logs.lines().size();
    models = make(scripted(script));
    const auto got = run_hub(request(), {});
    if (c.error) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message, *c.error);
    } else {
      ASSERT_TRUE(got) << got.error().message;
      EXPECT_EQ(*got, DownloadOutcome::Complete);
    }
    EXPECT_EQ(script->streams, c.streams);
    for (const auto& line : c.lines) EXPECT_TRUE(has_line(line)) << line;
    // Frees the fetch that ignored its token. TearDown would reach only the last script.
    script->release();
  }
}

// A hub that stops sending mid-body, through the real client: the watchdog ends the attempt
// once the stall limit has passed on the application's clock, and the next attempt resumes.
TEST_F(Downloads, AStalledHubBodyEndsTheAttemptAtTheStallLimit) {
  models = make(loopback());
  const std::string bytes(3000, 's');
  // Bodies come from a server of their own, so that only the body stalls while metadata requests
  // go on being answered.
  HttpServer blobs;
  hub.serve_hub_file({.repo = "org/model",
                      .revision = kCommit,
                      .commit = kCommit,
                      .file = "model.gguf",
                      .bytes = bytes,
                      .blob_server = &blobs});
  // One byte, so that it comes as one piece and the stall begins with its report.
  blobs.serve("/blobs/" + sha256_hex(bytes), {.body = bytes, .stall_after = 1});
  // The comma after the 1 matters: without it, 10 or 1000 bytes would match too.
  const auto has_received = [&] {
    for (const auto& e : app.emitted_since(0))
      if (e.event == "model-download-progress" &&
          e.payload.find(R"("downloaded":1,)") != std::string::npos)
        return true;
    return false;
  };

  std::optional<Result<DownloadOutcome>> got;
  std::atomic<bool> is_done{false};
  // Run by hand and not through `pumped`, since this test moves the clock itself during the first
  // attempt.
  std::thread runner([&] {
    got.emplace(models->download_from_hub(request(), {}));
    is_done = true;
  });
  FakeClock& clock = app.control.clock();
  while (!has_received()) std::this_thread::yield();
  // A second at a time, each once the watchdog waits again, up to its stall tick; then the
  // fetch must end on its token, before the grace that a deaf one gets runs out.
  const Clock::time_point stalled_at = clock.now();
  const auto is_attempt_over = [&] { return has_line("HF download attempt 1/4 stalled"); };
  while (!is_attempt_over()) {
    // At most 61 steps. A stall of 60s is noticed at the tick after it, and with the clock then
    // standing still, an attempt that does not end on its token would never get its grace and the
    // test would not finish.
    if (clock.now() - stalled_at < 61s) {
      // Each second must be seen by the watchdog before the next one is added. Two steps during
      // one wake-up would merge ticks and make the exact check below depend on thread timing.
      clock.wait_for_waiters(1);
      clock.advance(1s);
    } else {
      std::this_thread::yield();
    }
  }
  // Neither earlier nor later: an attempt ended before the limit would leave the clock below 61s.
  EXPECT_EQ(clock.now() - stalled_at, 61s);
  // Only now may the body flow, so the first attempt cannot be rescued and the second one can
  // finish.
  blobs.release();
  pump_between_attempts([&] { return is_done.load(); });
  runner.join();
  ASSERT_TRUE(*got) << got->error().message;
  EXPECT_EQ(**got, DownloadOutcome::Complete);
}

TEST_F(Downloads, HubClientThatCannotBeBuiltEndsAtOnce) {
  models =
      make([](std::size_t) -> Result<HubFetch> { return fail(ErrorKind::InvalidInput, "bad"); });
  // Called on the test thread without a pump, because this failure must not lead to any wait. A
  // retry with its back-off would hang here.
  const auto got = models->download_from_hub(request({{mirror.url("/x"), "00", 1}}), {});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message, "Failed to init Hugging Face API: bad");
  // A mirror was on offer and was not asked: a client that cannot be built ends the whole
  // download, unlike a failed transfer.
  EXPECT_EQ(mirror.request_count(), 0u);
}

TEST_F(Downloads, MirrorsInOrderAfterTheHub) {
  script->steps = {Step::Fail};
  models = make(scripted(script));
  const std::string bytes(5000, 'm');
  mirror.serve_mirror_file("org/model", kCommit, "model.gguf", bytes);
  // Gives the address the manager would use, base, repository, commit and file, along with the
  // digest and size the bytes must have.
  const auto mirrors = mirror_sources_for_file(mirror.url(), "org/model", kCommit, "model.gguf",
                                               sha256_hex(bytes), bytes.size());
  ASSERT_EQ(mirrors.size(), 1u);
  EXPECT_EQ(mirrors[0].url, mirror.url(fmt::format("/org/model/{}/model.gguf", kCommit)));

  // The first mirror has nothing to serve, so the download must go on to the second. The hub fails
  // first, which is why the clock has to be pumped.
  const auto got = run_hub(request({{mirror.url("/gone"), "00", 1}, mirrors[0]}), {});
  ASSERT_TRUE(got) << got.error().message;
  EXPECT_EQ(*got, DownloadOutcome::Complete);
  // A mirror's file lands in the models folder under its plain name, while a file from the hub
  // goes into the hub cache.
  EXPECT_EQ(test_support::read_file(app.dir / "models" / "model.gguf"), bytes);
  EXPECT_FALSE(fs::exists(app.dir / "models" / "model.gguf.partial"));
  EXPECT_TRUE(has_line("Mirror download failed for the test file from " + mirror.url("/gone")));

  // Already at the destination: no mirror is asked.
  const std::size_t requests = mirror.request_count();
  EXPECT_EQ(run_hub(request(mirrors), {}), DownloadOutcome::Complete);
  EXPECT_EQ(mirror.request_count(), requests);

  // Every mirror failing names the hub's error and the count.
  fs::remove(app.dir / "models" / "model.gguf");
  const auto failed = run_hub(request({{mirror.url("/gone"), "00", 1}}), {});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message,
            "Download failed from Hugging Face (hub said no) and 1 mirror(s)");
}

// The clock is not moved, so a back-off could never end by itself. Only the token can finish this
// download.
TEST_F(Downloads, CancelDuringTheBackOffTriesNoMirror) {
  script->steps = {Step::Fail};
  models = make(scripted(script));
  CancellationToken token;
  std::optional<Result<DownloadOutcome>> got;
  const auto r = request({{mirror.url("/m"), "00", 1}});
  std::thread runner([&] { got.emplace(models->download_from_hub(r, token)); });
  // Makes sure that the first attempt has been called, so the cancel meets a running download and
  // not one that has yet to start.
  script->wait_calls(1);
  token.cancel();
  runner.join();
  // Being cancelled is an outcome and not an error, so the result holds a value.
  ASSERT_TRUE(*got);
  EXPECT_EQ(**got, DownloadOutcome::Cancelled);
  EXPECT_EQ(script->calls(), 1u);
  EXPECT_EQ(mirror.request_count(), 0u);
  EXPECT_TRUE(has_line("HF download cancelled for: the test file"));
}

TEST_F(Downloads, CommandCancelAndSecondCall) {
  script->steps = {Step::Stall};
  models = make(scripted(script));
  insert_hub_model(kModelId, "org/model", "model.gguf");

  std::optional<CallAnswer> first;
  // The first call blocks until it is cancelled, so it needs its own thread while this one makes
  // the second call.
  std::thread caller(
      [&] { first = call("download_model", R"({"modelId":"org/model/model.gguf"})"); });
  // From here on the download is known to be running. Without this wait the second call could come
  // first and be the one that stalls.
  script->wait_calls(1);
  EXPECT_TRUE(models->get_model_info(kModelId)->is_downloading);
  EXPECT_EQ(call("download_model", R"({"modelId":"org/model/model.gguf"})"),
            test_support::call_failure("Model org/model/model.gguf is already downloading"));
  models->cancel_download(kModelId);
  caller.join();
  EXPECT_EQ(*first, CallAnswer("null"));
  // The refused second call sends no event of its own. A failed event for the same id would look
  // as if the running download had failed.
  EXPECT_THAT(events(), ElementsAre("model-download-cancelled \"org/model/model.gguf\""));
  EXPECT_FALSE(models->is_download_running(kModelId));
  // Both the running mark and the flag in the entry must be cleared, or the model could not be
  // downloaded again.
  EXPECT_FALSE(models->get_model_info(kModelId)->is_downloading);
  EXPECT_EQ(script->calls(), 1u);
}

TEST_F(Downloads, DirectDownloadTakesItsNameWhenVerified) {
  models = make(scripted(script));
  const std::string bytes(4000, 'u');
  ModelInfo direct;
  direct.id = "direct";
  direct.filename = "direct.bin";
  // The digest decides: the bytes are kept under a .partial name and take the final one only when
  // they match it.
  direct.source.value = ModelSource::Url{mirror.url("/direct.bin"), sha256_hex(bytes)};
  ASSERT_TRUE(models->insert_model(direct));
  mirror.serve("/direct.bin", {.body = bytes});

  EXPECT_EQ(call("download_model", R"({"modelId":"direct"})"), CallAnswer("null"));
  EXPECT_EQ(test_support::read_file(app.dir / "models" / "direct.bin"), bytes);
  EXPECT_FALSE(fs::exists(app.dir / "models" / "direct.bin.partial"));
  EXPECT_THAT(events(), ElementsAre("model-download-complete \"direct\""));
  const auto info = models->get_model_info("direct").value();
  EXPECT_TRUE(info.is_downloaded);
  EXPECT_FALSE(info.is_downloading);
  EXPECT_FALSE(models->is_download_running("direct"));

  // Present: a leftover partial file goes, and nothing is sent.
  std::ofstream(app.dir / "models" / "direct.bin.partial") << "old";
  EXPECT_EQ(call("download_model", R"({"modelId":"direct"})"), CallAnswer("null"));
  EXPECT_FALSE(fs::exists(app.dir / "models" / "direct.bin.partial"));
  // Still one event: a direct model that is present answers null without a new complete event,
  // unlike a hub model, which sends one.
  EXPECT_EQ(events().size(), 1u);
}

TEST_F(Downloads, CommandFailuresAreSentOnce) {
  script->steps = {Step::Fail};
  models = make(scripted(script));
  ModelInfo local;
  // The source is left at its default, so there is nowhere to fetch from and the download must
  // fail before any request.
  local.id = "local-one";
  local.filename = "local.bin";
  ASSERT_TRUE(models->insert_model(local));
  ModelInfo direct;
  direct.id = "direct";
  direct.filename = "direct.bin";
  direct.source.value = ModelSource::Url{mirror.url("/direct.bin"), std::string(64, '0')};
  ASSERT_TRUE(models->insert_model(direct));
  mirror.serve("/direct.bin", {.body = "not the file"});
  // The three failures come at different stages: no such entry, an entry without a source, and a
  // finished transfer whose bytes do not match.
  const struct {
    const char* id;
    std::string error;
  } cases[] = {
      {"nope", "Model not found: nope"},
      {"local-one", "No download source for model"},
      {"direct", "Download verification failed for model direct: file is corrupt. Please retry."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(call("download_model", fmt::format(R"({{"modelId":"{}"}})", c.id)),
              test_support::call_failure(c.error));
    // The list grows from case to case, so each looks for its own event in it. The payload has to
    // match as text, including the order of its keys.
    EXPECT_THAT(events(),
                Contains(fmt::format(R"(model-download-failed {{"error":"{}","model_id":"{}"}})",
                                     c.error, c.id)));
    EXPECT_TRUE(has_line(fmt::format("Model download failed for {}: {}", c.id, c.error)));
    // After a failure the id must be free again for another try, also when it was never in the
    // registry.
    EXPECT_FALSE(models->is_download_running(c.id));
  }
}

TEST_F(Downloads, LanguageDetectorFailureIsSentOnce) {
  script->steps = {Step::Fail};
  models = make(scripted(script));
  std::optional<CallAnswer> answer;
  std::atomic<bool> is_done{false};
  // The command sits through all the back-offs, and `call` does not move the clock, so this thread
  // has to pump meanwhile.
  std::thread caller([&] {
    answer = call("download_language_detector", "{}");
    is_done = true;
  });
  pump_until([&] { return is_done.load(); });
  caller.join();
  // The one mirror comes from the manager's mirror base. That server has been given nothing to
  // serve, so it fails as well.
  const std::string error = "Download failed from Hugging Face (hub said no) and 1 mirror(s)";
  EXPECT_EQ(*answer, test_support::call_failure(error));
  EXPECT_THAT(events(), ElementsAre(fmt::format(R"(model-download-failed {{"error":"{}",)"
                                                R"("model_id":"language-detector"}})",
                                                error)));
  std::size_t logged = 0;
  for (const auto& line : lines())
    logged += line.find("Language detector download failed: " + error) != std::string::npos;
  // The failure passes through several layers that could each log it. The exact list of events
  // above holds the same rule for the failed event.
  EXPECT_EQ(logged, 1u);
  EXPECT_FALSE(models->is_download_running("language-detector"));
}

TEST_F(Downloads, LanguageDetectorCommand) {
  const auto& detector = language_detector_entry();
  ASSERT_TRUE(detector);
  models = make(loopback());
  // Set after the manager was made and still in effect, so the expected digest and size are looked
  // up when the download starts.
  serve_detector(std::string(2000, 'd'));
  EXPECT_EQ(call("download_language_detector", "{}"), CallAnswer("null"));
  EXPECT_TRUE(models->language_detector_path());
  EXPECT_FALSE(models->is_download_running("language-detector"));
  for (const auto& e : app.emitted_since(0)) {
    if (e.event == "model-download-progress") {
      // The detector has no model of its own in the list, so its progress goes out under this
      // fixed id.
      EXPECT_THAT(e.payload, HasSubstr(R"("model_id":"language-detector")"));
    }
  }

  const std::size_t requests = hub.request_count();
  EXPECT_EQ(call("download_language_detector", "{}"), CallAnswer("null"));
  // The second call finds the file in the cache, asks the hub for nothing and still sends the
  // complete event.
  EXPECT_EQ(hub.request_count(), requests);
  EXPECT_THAT(events(), ElementsAre("model-download-complete \"language-detector\"",
                                    "model-download-complete \"language-detector\""));
}

TEST_F(Downloads, MultilingualModelFetchesTheDetectorFirst) {
  const auto& detector = language_detector_entry();
  ASSERT_TRUE(detector);
  models = make(loopback());
  const std::string model_bytes(3000, 'x');
  // Two different languages make the manager fetch the detector along with the model. The default
  // of the helper, English alone, would not.
  insert_hub_model(kModelId, "org/model", "model.gguf", {"en-US", "de"});
  serve_detector(std::string(2000, 'd'));
  hub.serve_hub_file({.repo = "org/model",
                      .revision = kCommit,
                      .commit = kCommit,
                      .file = "model.gguf",
                      .bytes = model_bytes});

  EXPECT_EQ(call("download_model", R"({"modelId":"org/model/model.gguf"})"), CallAnswer("null"));
  EXPECT_TRUE(models->language_detector_path());
  std::string last;
  for (const auto& e : app.emitted_since(0))
    if (e.event == "model-download-progress") {
      // The detector's bytes are reported under the model's id as well, so the user sees one
      // download and not two.
      EXPECT_THAT(e.payload, HasSubstr(R"("model_id":"org/model/model.gguf")"));
      last = e.payload;
    }
  // The last report covers both files: 2000 bytes for the detector and 3000 for the model make
  // 5000. The count must run on into the second file and not start again at 0.
  EXPECT_THAT(last, HasSubstr(fmt::format(R"("downloaded":{})", 2000 + model_bytes.size())));
  // One complete event for the model and none for the detector, which is only a part of this
  // download here.
  EXPECT_THAT(events(), ElementsAre("model-download-complete \"org/model/model.gguf\""));
  EXPECT_FALSE(models->is_download_running(kModelId));
}

TEST(BaseLanguageCode, CutsTheRegionAndMapsOldCodes) {
  // The region is cut first and the old code mapped after that, so "iw-IL" becomes "iw" and then
  // "he". Both - and _ separate the region. A code without a mapping, such as "yue", stays as it
  // is, and so does an empty one.
  const struct {
    const char* code;
    const char* base;
  } cases[] = {{"en-US", "en"}, {"pt_BR", "pt"}, {"no", "nb"},   {"tl", "fil"},
               {"iw-IL", "he"}, {"jw", "jv"},    {"yue", "yue"}, {"", ""}};
  for (const auto& c : cases) EXPECT_EQ(base_language_code(c.code), c.base) << c.code;
}

}  // namespace
}  // namespace noru
