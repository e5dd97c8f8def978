/*
 * Tests the Chromium window host against a fake browser, a child program that logs its command
 * line and the requests it receives. The fixture supplies a folder, a fake clock and a counter of
 * reported closes; a test operates the host, then reads the log back to compare arguments,
 * requests and the number of browsers started. Tests of kept windows also use a hold that stops
 * the fake in the middle of its start, and threads whose end can be awaited, so no step relies on
 * sleeping. The final tests try a real browser on demand and the search for one on the path.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "core/clock/fake_clock.h"
#include "core/process/process.h"
#include "core/thread/test_thread_factory.h"
#include "fake_browser_hold.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "shell/browser/window_host.h"

// The browser here is tests/fake_browser.cpp. Debian's Chromium is not started: CI has no
// display for it.

namespace noru::shell::detail {
namespace {

using Json = nlohmann::json;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

constexpr std::string_view kOrigin = "http://127.0.0.1:4711";
// The address with the token. The first test checks that it travels over the pipe and does not
// show up in the command line.
constexpr std::string_view kUrl = "http://127.0.0.1:4711/?token=0123456789abcdef";

// Counts the host's close reports and lets a test wait for one.
struct Closes {
  std::mutex mutex;
  std::condition_variable changed;
  int count = 0;

  void report() {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
    changed.notify_all();
  }
  // A bound that only a broken host reaches; nothing is timed by it.
  bool wait_for_one() {
    std::unique_lock<std::mutex> lock(mutex);
    // The condition is tested before waiting, so a report that came earlier is not missed.
    return changed.wait_for(lock, std::chrono::seconds(60), [&] { return count > 0; });
  }
  // Takes the lock because reports may come from a thread of the host.
  int seen() {
    std::lock_guard<std::mutex> lock(mutex);
    return count;
  }
};

// Real threads; a test can wait until one of a name has ended.
class EndingThreads final : public ThreadFactory {
 public:
  Result<std::unique_ptr<OsThread>> create(const std::string& name, const ThreadOptions& options,
                                           std::function<void()> entry) override {
    // The wrapper uses `this`, so the factory must outlive its threads; the tests declare it
    // before the host, which is then destroyed first.
    return default_thread_factory().create(name, options,
                                           [this, name, entry = std::move(entry)]() mutable {
                                             // Moved into a temporary that dies with this
                                             // statement, so whatever the entry captured has been
                                             // destroyed before the end is counted.
                                             std::function<void()>(std::move(entry))();
                                             std::lock_guard<std::mutex> lock(mutex_);
                                             ++ended_[name];
                                             changed_.notify_all();
                                           });
  }
  // A bound that only a broken host reaches; nothing is timed by it.
  bool wait_for_end(const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    // Looking up a name that has not ended yet creates a zero, so a test may start waiting before
    // the thread is done.
    return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return ended_[name] > 0; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, int> ended_;
};

// Contains the label set by kept(), so the two have to change together.
constexpr std::string_view kStarter = "chromium-start-recording_overlay";

class ChromiumHostTest : public ::testing::Test {
 protected:
  // The fake is a separate process and gets its settings through the environment. The mode is
  // cleared here as well, so a test begins with the fake in its ordinary mode.
  void SetUp() override {
    ::setenv("NORU_FAKE_BROWSER_LOG", log_path().c_str(), 1);
    ::unsetenv("NORU_FAKE_BROWSER_MODE");
  }
  void TearDown() override {
    ::unsetenv("NORU_FAKE_BROWSER_LOG");
    ::unsetenv("NORU_FAKE_BROWSER_MODE");
  }

  std::filesystem::path log_path() const { return dir_ / "browser.log"; }
  std::filesystem::path profile() const { return dir_ / "webview" / "main"; }

  // The callback and the clock point into the fixture, so a host must go before it; the hosts are
  // locals of the tests and do. As the clock is fake, a time limit measured by it runs out when a
  // test advances it.
  ChromiumOptions options() {
    ChromiumOptions options;
    options.browser = NORU_FAKE_BROWSER;
    options.origin = kOrigin;
    options.profile_dir = profile();
    options.window.label = "main";
    options.window.inner_size = LogicalSize{720, 600};
    options.on_closed = [this] { closes_.report(); };
    options.clock = &clock_;
    return options;
  }

  std::unique_ptr<WindowHost> make(ChromiumOptions options,
                                   ThreadFactory& threads = default_thread_factory()) {
    auto host = make_chromium_host(std::move(options), threads);
    // The message after `<<` is evaluated on failure alone, so error() is not called on a result
    // that holds a host.
    EXPECT_TRUE(host.has_value()) << host.error().message;
    return host ? std::move(*host) : nullptr;
  }

  std::unique_ptr<WindowHost> shown() {
    auto host = make(options());
    auto ok = host->show(std::string(kUrl));
    EXPECT_TRUE(ok.has_value()) << ok.error().message;
    return host;
  }

  // What the fake browser recorded: per run a {pid, argv} line, then each request.
  std::vector<Json> records() const {
    std::vector<Json> out;
    // Reads the whole log afresh, so a test can count the requests before a step and again after
    // it.
    std::istringstream in(test_support::read_file(log_path()));
    for (std::string line; std::getline(in, line);) out.push_back(Json::parse(line));
    return out;
  }
  std::vector<Json> requests() const {
    std::vector<Json> out;
    for (auto& record : records()) {
      if (record.contains("method")) {
        // The id is dropped because it numbers the request, and the expected lists compare content
        // and order.
        record.erase("id");
        out.push_back(std::move(record));
      }
    }
    return out;
  }
  std::vector<std::string> methods() const {
    std::vector<std::string> out;
    for (const auto& request : requests()) out.push_back(request["method"]);
    return out;
  }
  // One entry per browser started, in order, so the size of the list is the number of starts.
  std::vector<int> pids() const {
    std::vector<int> out;
    for (const auto& record : records()) {
      if (record.contains("pid")) out.push_back(record["pid"]);
    }
    return out;
  }

  static bool is_reaped(int pid) {
    // Once the host has waited for the process, it is no longer our child and waitpid fails with
    // ECHILD. A running child gives 0, and one that ended without being waited for gives its pid;
    // both count as not reaped.
    return ::waitpid(pid, nullptr, WNOHANG) == -1 && errno == ECHILD;
  }

  test_support::TempDir dir_;
  FakeClock clock_;
  Closes closes_;
};

TEST_F(ChromiumHostTest, StartsTheBrowserWithThePageUrlOnlyOnThePipe) {
  test_support::LogCapture logs;
  auto options = this->options();
  // Fractions that round in different directions: 10.4 becomes 10 and 20.6 becomes 21 in the
  // expected arguments.
  options.window.position = LogicalPosition{10.4, 20.6};
  auto host = make(options);
  ASSERT_TRUE(host->show(std::string(kUrl)).has_value());
  EXPECT_TRUE(host->running());

  // The browser opens on the origin's blank page; the real address follows over the pipe in
  // `Page.navigate`.
  std::vector<std::string> argv = {
      NORU_FAKE_BROWSER,
      "--remote-debugging-pipe",
      "--app=http://127.0.0.1:4711/__noru/blank",
      "--user-data-dir=" + profile().string(),
      "--no-first-run",
      "--no-default-browser-check",
      "--disable-background-networking",
      "--disable-features=Translate",
      "--window-size=720,600",
      "--window-position=10,21",
  };
  const std::string sandbox_line =
      "INFO noru::shell::chromium running as root: the browser runs "
      "without its sandbox";
  // The test may run as root or not, and expects the flags and the log line just in the first
  // case.
  if (::geteuid() == 0) {
    argv.push_back("--no-sandbox");
    argv.push_back("--test-type");
    EXPECT_THAT(logs.lines(), Contains(sandbox_line));
  } else {
    EXPECT_THAT(logs.lines(), Not(Contains(sandbox_line)));
  }
  // Compares the whole list, so an extra argument, such as one carrying the token, would fail the
  // test.
  EXPECT_EQ(records().front()["argv"], Json(argv));
  EXPECT_TRUE(std::filesystem::is_directory(profile()));

  // The start in its exact order: the page is found, then attached to, and the navigation uses the
  // session from the attachment.
  EXPECT_EQ(
      requests(),
      (std::vector<Json>{
          {{"method", "Target.setDiscoverTargets"}, {"params", {{"discover", true}}}},
          {{"method", "Target.getTargets"}, {"params", Json::object()}},
          {{"method", "Target.attachToTarget"},
           {"params", {{"targetId", "page-1"}, {"flatten", true}}}},
          {{"method", "Page.navigate"}, {"params", {{"url", kUrl}}}, {"sessionId", "session-1"}},
      }));
}

TEST_F(ChromiumHostTest, RootDecidesTheSandboxUnlessTheCallerDoes) {
  // The default follows the effective user. The explicit false below has to win even when the test
  // runs as root.
  EXPECT_EQ(ChromiumOptions{}.no_sandbox, ::geteuid() == 0);
  auto options = this->options();
  options.no_sandbox = false;
  auto host = make(options);
  ASSERT_TRUE(host->show(std::string(kUrl)).has_value());
  EXPECT_THAT(records().front()["argv"].dump(), Not(HasSubstr("--no-sandbox")));
  EXPECT_THAT(records().front()["argv"].dump(), Not(HasSubstr("--test-type")));
}

TEST_F(ChromiumHostTest, OperationsOnARunningBrowserSendTheirMethods) {
  // Bounds are set by window id, so the host first asks which window holds the page; a bounds
  // request then names that id, 7 in the fake's answer.
  const Json window_of_page = {{"method", "Browser.getWindowForTarget"},
                               {"params", {{"targetId", "page-1"}}}};
  // A request to the page carries the session id, while those to the browser do without it.
  const Json front = {
      {"method", "Page.bringToFront"}, {"params", Json::object()}, {"sessionId", "session-1"}};
  auto bounds = [](Json bounds) {
    return Json{{"method", "Browser.setWindowBounds"},
                {"params", {{"windowId", 7}, {"bounds", std::move(bounds)}}}};
  };
  const struct {
    std::string_view name;
    std::function<Status(WindowHost&)> op;
    std::vector<Json> sent;
  } cases[] = {
      {"show again",
       [](WindowHost& h) { return h.show(std::string(kUrl)); },
       {front, window_of_page, bounds({{"windowState", "normal"}})}},
      {"minimize",
       [](WindowHost& h) { return h.minimize(); },
       {window_of_page, bounds({{"windowState", "minimized"}})}},
      {"unminimize",
       [](WindowHost& h) { return h.unminimize(); },
       {window_of_page, bounds({{"windowState", "normal"}})}},
      {"focus", [](WindowHost& h) { return h.focus(); }, {front}},
      {"bounds",
       [](WindowHost& h) {
         // Rounded to the nearest pixel: 300.4 gives 300 and 199.6 gives 200.
         return h.set_bounds(LogicalPosition{5, 6}, LogicalSize{300.4, 199.6});
       },
       {window_of_page, bounds({{"left", 5}, {"top", 6}, {"width", 300}, {"height", 200}})}},
      {"position only",
       [](WindowHost& h) {
         // Width and height must be missing from the request rather than sent as zero, and a
         // negative position must pass unchanged.
         return h.set_bounds(LogicalPosition{-8, 9}, std::nullopt);
       },
       {window_of_page, bounds({{"left", -8}, {"top", 9}})}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh log per case. The host of the case before was destroyed at the end of its pass, so
    // its closing request is not in this one.
    std::filesystem::remove(log_path());
    auto host = shown();
    // Marks where the start's requests end, so that what follows is compared against the operation
    // alone.
    const std::size_t before = requests().size();
    auto done = c.op(*host);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    auto sent = requests();
    EXPECT_EQ(std::vector<Json>(sent.begin() + before, sent.end()), c.sent);
    EXPECT_TRUE(host->running());
  }
}

TEST_F(ChromiumHostTest, AWindowNotOnScreenKeepsItsBoundsForTheNextStart) {
  auto host = make(options());
  EXPECT_FALSE(host->running());
  ASSERT_TRUE(host->prepare(std::string(kUrl)).has_value());  // only a kept browser starts
  ASSERT_TRUE(host->minimize().has_value());
  ASSERT_TRUE(host->focus().has_value());
  ASSERT_TRUE(host->set_bounds(LogicalPosition{30, 40}, LogicalSize{500, 400}).has_value());
  // The fake writes its log as soon as it runs, so a missing file shows that no process was
  // started.
  EXPECT_FALSE(std::filesystem::exists(log_path()));  // nothing started

  ASSERT_TRUE(host->show(std::string(kUrl)).has_value());
  // The start must use the bounds kept from set_bounds, 500 by 400 at 30,40, and not the 720 by
  // 600 of the options.
  const Json argv = records().front()["argv"];
  EXPECT_THAT(argv, Contains("--window-size=500,400"));
  EXPECT_THAT(argv, Contains("--window-position=30,40"));
}

// As the overlay's: kept while hidden, never focused.
ChromiumOptions kept(ChromiumOptions options) {
  options.window.label = "recording_overlay";
  options.window.inner_size = LogicalSize{266, 82};
  options.window.position = LogicalPosition{100, 200};
  options.window.focusable = false;
  options.keeps_browser = true;
  return options;
}

Json bounds_set(Json bounds) {
  return Json{{"method", "Browser.setWindowBounds"},
              {"params", {{"windowId", 7}, {"bounds", std::move(bounds)}}}};
}

TEST_F(ChromiumHostTest, AKeptWindowWaitsOffScreenAndComesBackWhereItWas) {
  const Json window_of_page = {{"method", "Browser.getWindowForTarget"},
                               {"params", {{"targetId", "page-1"}}}};
  // A hide first asks where the window is, then moves it away, so that the next show can put it
  // back.
  const Json where = {{"method", "Browser.getWindowBounds"}, {"params", {{"windowId", 7}}}};
  const Json off_screen = bounds_set({{"left", -32000}, {"top", -32000}});
  // The position comes from the first step and the size from the options, since that step gave no
  // size.
  const Json placed = bounds_set({{"left", 827}, {"top", 958}, {"width", 266}, {"height", 82}});
  // After the hide the window returns to 827,900, its last place on screen, and not to the 827,958
  // of its first show.
  const Json placed_again =
      bounds_set({{"left", 827}, {"top", 900}, {"width", 266}, {"height", 82}});
  EndingThreads threads;
  auto host = make(kept(options()), threads);
  // The steps run in order on one host, each building on the one before, so they cannot be
  // reordered or run alone.
  const struct {
    std::string_view name;
    std::function<Status(WindowHost&)> op;
    std::vector<Json> sent;
    // What running() should say. For a kept window it tells whether the window is on screen, since
    // the browser process lives on while it is hidden.
    bool is_on_screen;
  } steps[] = {
      {"placed while hidden: kept for the show",
       [](WindowHost& h) {
         return h.set_bounds(LogicalPosition{827, 958}, std::nullopt);
       },
       {},
       false},
      {"first show: back on screen, not brought to the front",
       [](WindowHost& h) { return h.show(std::string(kUrl)); },
       {window_of_page, placed},
       true},
      {"placed again where it is",
       [](WindowHost& h) {
         // The same bounds again: nothing may be sent.
         return h.set_bounds(LogicalPosition{827, 958}, LogicalSize{266, 82});
       },
       {},
       true},
      {"placed elsewhere",
       [](WindowHost& h) {
         return h.set_bounds(LogicalPosition{827, 900}, std::nullopt);
       },
       {bounds_set({{"left", 827}, {"top", 900}})},
       true},
      {"shown again", [](WindowHost& h) { return h.show(std::string(kUrl)); }, {}, true},
      {"never focused", [](WindowHost& h) { return h.focus(); }, {}, true},
      {"hidden", [](WindowHost& h) { return h.hide(); }, {where, off_screen}, false},
      {"hidden again", [](WindowHost& h) { return h.hide(); }, {}, false},
      {"minimised while hidden", [](WindowHost& h) { return h.minimize(); }, {}, false},
      {"shown: where it was",
       [](WindowHost& h) { return h.show(std::string(kUrl)); },
       {placed_again},
       true},
  };
  ASSERT_TRUE(host->prepare(std::string(kUrl)).has_value());
  // prepare returns before the browser is up, so the log can be read for the start once the
  // starting thread has ended.
  ASSERT_TRUE(threads.wait_for_end(std::string(kStarter)));
  EXPECT_FALSE(host->running());
  EXPECT_THAT(records().front()["argv"], Contains("--window-position=-32000,-32000"));
  for (const char* flag :
       {"--disable-gpu", "--in-process-gpu", "--enable-features=NetworkServiceInProcess2",
        "--renderer-process-limit=1", "--no-unsandboxed-zygote"})
    EXPECT_THAT(records().front()["argv"], Contains(flag));
  EXPECT_EQ(methods().back(), "Page.navigate");
  // A second prepare must not start another browser; the count of pids after the steps checks it.
  ASSERT_TRUE(host->prepare(std::string(kUrl)).has_value());  // already there
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    const std::size_t before = requests().size();
    auto done = step.op(*host);
    ASSERT_TRUE(done.has_value()) << done.error().message;
    auto sent = requests();
    EXPECT_EQ(std::vector<Json>(sent.begin() + before, sent.end()), step.sent);
    EXPECT_EQ(host->running(), step.is_on_screen);
  }
  ASSERT_EQ(pids().size(), 1u);  // one browser throughout, one page load
  const auto sent = methods();
  EXPECT_EQ(std::count(sent.begin(), sent.end(), "Page.navigate"), 1);

  host.reset();  // its end ends the kept browser
  // The pid is read from the log, which outlives the host, so it can still be looked up after the
  // reset.
  EXPECT_TRUE(is_reaped(pids()[0]));
  EXPECT_EQ(methods().back(), "Browser.close");
  // Hiding the window and destroying its host are no closes by the user, so nothing may be
  // reported.
  EXPECT_EQ(closes_.seen(), 0);
}

// A browser that ended, by a user's close or by dying while kept off screen: the next show
// starts another where the window is to be, and only the user's close is reported.
TEST_F(ChromiumHostTest, ABrowserThatEndedIsStartedAfreshAtTheNextShow) {
  // The first case keeps no browser, so its prepare starts nothing and the show starts the
  // browser; in the other two the show takes over the one that prepare began.
  const struct {
    std::string_view name;
    bool keeps_browser;
    bool is_hidden_first;
    int signal;
    int closes;
  } cases[] = {
      {"closed by the user", false, false, SIGUSR1, 1},
      {"kept, closed by the user while shown", true, false, SIGUSR1, 1},
      {"kept, killed while hidden: nobody closed it", true, true, SIGKILL, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_path());
    // Declared before the host so that it outlives the host's threads, which may still report
    // while the host is being destroyed.
    Closes closes;
    auto options = kept(this->options());
    options.keeps_browser = c.keeps_browser;
    options.on_closed = [&closes] { closes.report(); };
    auto host = make(options);
    ASSERT_TRUE(host->prepare(std::string(kUrl)).has_value());
    ASSERT_TRUE(host->show(std::string(kUrl)).has_value());
    if (c.is_hidden_first) {
      ASSERT_TRUE(host->hide().has_value());
    }
    const int first = pids().at(0);
    ASSERT_EQ(::kill(first, c.signal), 0);  // SIGUSR1: the fake closes its page and quits
    // The kill of a hidden browser brings no report to wait for; the show below has to find out by
    // itself that its browser is gone.
    if (c.closes > 0) {
      ASSERT_TRUE(closes.wait_for_one());
      EXPECT_FALSE(host->running());
    }

    ASSERT_TRUE(host->show(std::string(kUrl)).has_value());
    EXPECT_TRUE(host->running());
    // The process that ended has been waited for, so it does not stay behind as a zombie.
    EXPECT_TRUE(is_reaped(first));
    ASSERT_EQ(pids().size(), 2u);
    const auto sent = methods();
    // One page load per browser: the new one must load the page again.
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "Page.navigate"), 2);
    // Started where it is to be shown, not off screen.
    const auto all = records();
    // The first record is the first browser's pid line, so the search begins behind it and finds
    // the second start.
    const auto second =
        std::find_if(all.begin() + 1, all.end(), [](const Json& r) { return r.contains("pid"); });
    ASSERT_NE(second, all.end());
    EXPECT_THAT((*second)["argv"], Contains("--window-position=100,200"));
    host.reset();  // joins the reader: every report has been made
    EXPECT_EQ(closes.seen(), c.closes);
  }
}

// The program's start does not wait for a kept browser's: the operations that come meanwhile
// return at once and keep their bounds; a show waits for the browser rather than start another.
TEST_F(ChromiumHostTest, AKeptBrowserStartsOnAThreadOfItsOwn) {
  // The requests of a start up to the point where the hold stops the fake: `Page.navigate` has
  // arrived but is not yet answered.
  const std::vector<std::string> start = {"Target.setDiscoverTargets", "Target.getTargets",
                                          "Target.attachToTarget", "Page.navigate"};
  const std::vector<Json> placed = {
      {{"method", "Browser.getWindowForTarget"}, {"params", {{"targetId", "page-1"}}}},
      bounds_set({{"left", 827}, {"top", 958}, {"width", 266}, {"height", 82}})};
  const struct {
    std::string_view name;
    bool is_shown_during;
  } cases[] = {
      {"hidden and placed during the start: it stays off screen", false},
      {"shown during the start: the show waits for it", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_path());
    EndingThreads ending;
    // Records what threads are asked for and makes them through `ending`, so both the name and the
    // end of the starting thread can be checked.
    noru::testing::TestThreadFactory threads(ending);
    FakeBrowserHold hold(dir_ / "hold");
    auto host = make(kept(options()), threads);
    ASSERT_TRUE(host->prepare(std::string(kUrl)).has_value());
    hold.wait_until_held();
    EXPECT_FALSE(host->running());
    // These three must return while the start is still held; one that waited for it would hang
    // here, because the release comes later in this same thread.
    ASSERT_TRUE(host->hide().has_value());
    ASSERT_TRUE(host->set_bounds(LogicalPosition{827, 958}, std::nullopt).has_value());
    ASSERT_TRUE(host->minimize().has_value());
    EXPECT_EQ(methods(), start);  // none of them reached the browser

    // Written by the second thread in one of the cases, and read after it has been joined.
    std::optional<Status> shown;
    Thread caller;
    if (c.is_shown_during) {
      // The show blocks until the start is over, and this thread has to release the hold, so the
      // show needs a thread of its own.
      auto started = start_thread(default_thread_factory(), "test-show",
                                  [&](std::stop_token) { shown = host->show(std::string(kUrl)); });
      ASSERT_TRUE(started.has_value());
      caller = std::move(*started);
    }
    hold.release();
    ASSERT_TRUE(ending.wait_for_end(std::string(kStarter)));
    if (c.is_shown_during) {
      caller.join();
    } else {
      EXPECT_FALSE(host->running());
      // The start finished with the window hidden, so the new position is still kept back and no
      // request has been added.
      EXPECT_EQ(methods(), start);
      shown = host->show(std::string(kUrl));
    }
    ASSERT_TRUE(shown.has_value() && shown->has_value());
    EXPECT_TRUE(host->running());
    const auto sent = requests();
    // Both cases end alike: whether the show came during the start or after it, the start is
    // followed by one move into place.
    EXPECT_EQ(std::vector<Json>(sent.begin() + start.size(), sent.end()), placed);
    // One pid: the show used the browser being started and did not start a second.
    ASSERT_EQ(pids().size(), 1u);
    EXPECT_THAT(records().front()["argv"], Contains("--window-position=-32000,-32000"));
    EXPECT_EQ(threads.requests().front().name, kStarter);
  }
  EXPECT_EQ(closes_.seen(), 0);
}

// A kept browser that did not start ahead, for whatever reason, is no user's close; its first
// show starts it where the window is to be.
TEST_F(ChromiumHostTest, AKeptBrowserThatDidNotStartAheadStartsAtTheFirstShow) {
  // `browsers` counts all starts. Without a thread the first browser comes with the show, giving
  // 1; a browser killed during its start is followed by another, giving 2.
  const struct {
    std::string_view name;
    std::function<void(noru::testing::TestThreadFactory&)> before;
    std::function<void()> during;  // none: no start to hold
    int browsers;
  } cases[] = {
      {"no thread to start it on",
       [](noru::testing::TestThreadFactory& threads) { threads.fail_next(); }, nullptr, 1},
      {"the browser died during the start", [](noru::testing::TestThreadFactory&) {},
       [this] { ASSERT_EQ(::kill(pids().at(0), SIGKILL), 0); }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(log_path());
    test_support::LogCapture logs;
    EndingThreads ending;
    noru::testing::TestThreadFactory threads(ending);
    // A refusal set up here hits the next thread asked for. prepare has to be the one that asks,
    // as the error expected from it below shows.
    c.before(threads);
    auto host = make(kept(options()), threads);
    {
      // Lives in this block alone, so the browser started by the show further down is not held.
      FakeBrowserHold hold(dir_ / "hold");
      auto prepared = host->prepare(std::string(kUrl));
      if (!c.during) {
        ASSERT_FALSE(prepared.has_value());
        EXPECT_EQ(prepared.error().kind, ErrorKind::Unavailable);
      } else {
        ASSERT_TRUE(prepared.has_value());
        hold.wait_until_held();
        c.during();
        // The warning is written by the starting thread, so the log is checked after that thread
        // has ended.
        ASSERT_TRUE(ending.wait_for_end(std::string(kStarter)));
        EXPECT_THAT(logs.lines(),
                    Contains(HasSubstr("WARN noru::shell::chromium could not start window "
                                       "`recording_overlay` ahead of its first show: the browser "
                                       "ended before answering `Page.navigate`")));
      }
      EXPECT_FALSE(host->running());
    }
    ASSERT_TRUE(host->show(std::string(kUrl)).has_value());
    EXPECT_TRUE(host->running());
    ASSERT_EQ(pids().size(), std::size_t(c.browsers));
    const auto all = records();
    // Searched from the back, which finds the browser that is shown whether there was one start or
    // two.
    const auto last =
        std::find_if(all.rbegin(), all.rend(), [](const Json& r) { return r.contains("pid"); });
    EXPECT_THAT((*last)["argv"], Contains("--window-position=100,200"));
  }
  EXPECT_EQ(closes_.seen(), 0);
}

TEST_F(ChromiumHostTest, AHostEndedDuringTheStartEndsItsBrowser) {
  test_support::LogCapture logs;
  FakeBrowserHold hold(dir_ / "hold");
  auto host = make(kept(options()));
  ASSERT_TRUE(host->prepare(std::string(kUrl)).has_value());
  hold.wait_until_held();
  // The hold is still in place, so a host that waited for the fake's answer would hang in this
  // call.
  host.reset();  // no wait for the start's answers
  EXPECT_TRUE(is_reaped(pids().at(0)));
  // A start that the host itself broke off is no failure to warn about.
  EXPECT_THAT(logs.lines(), Not(Contains(HasSubstr("ahead of its first show"))));
  EXPECT_EQ(closes_.seen(), 0);
}

TEST_F(ChromiumHostTest, HideEndsAndReapsTheBrowserWithoutReportingAClose) {
  auto host = shown();
  // Taken before the hide, so the process can be checked once the host has let it go.
  const int pid = pids().at(0);
  ASSERT_TRUE(host->hide().has_value());
  EXPECT_FALSE(host->running());
  EXPECT_TRUE(is_reaped(pid));
  EXPECT_EQ(methods().back(), "Browser.close");
  ASSERT_TRUE(host->hide().has_value());  // nothing left to end

  // Destroying a shown host ends its browser the same way.
  ASSERT_TRUE(host->show(std::string(kUrl)).has_value());
  // The log goes on across starts, so the second browser is at index 1.
  const int second = pids().at(1);
  host.reset();
  EXPECT_TRUE(is_reaped(second));
  EXPECT_EQ(methods().back(), "Browser.close");
  EXPECT_EQ(closes_.seen(), 0);
}

TEST_F(ChromiumHostTest, ABrowserThatNeverAnswersFailsTheCallInItsBound) {
  ::setenv("NORU_FAKE_BROWSER_MODE", "silent", 1);
  auto host = make(options());
  std::optional<Status> shown;
  // The show blocks on the fake clock, which this thread has to advance.
  auto caller = start_thread(default_thread_factory(), "test-show",
                             [&](std::stop_token) { shown = host->show(std::string(kUrl)); });
  ASSERT_TRUE(caller.has_value());
  // Advancing before the show waits on the clock would let the time pass too early, and the show
  // would then wait without end.
  clock_.wait_for_waiters(1);
  clock_.advance(std::chrono::seconds(5));
  caller->join();
  ASSERT_TRUE(shown.has_value() && !shown->has_value());
  EXPECT_EQ(shown->error().kind, ErrorKind::Unavailable);
  // Names the first request of the start, as the silent fake does not answer even that one.
  EXPECT_EQ(shown->error().message, "the browser did not answer `Target.setDiscoverTargets`");
  EXPECT_FALSE(host->running());
  // A failed show must also end and reap the process it started.
  EXPECT_TRUE(is_reaped(pids().at(0)));
  EXPECT_EQ(closes_.seen(), 0);
}

TEST_F(ChromiumHostTest, ABrowserThatCannotStartIsAnError) {
  auto options = this->options();
  options.browser = dir_ / "no-such-browser";
  auto host = make(options);
  // Making the host succeeds with a wrong path; the error comes with the first show.
  auto shown = host->show(std::string(kUrl));
  ASSERT_FALSE(shown.has_value());
  EXPECT_EQ(shown.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(shown.error().message,
            fmt::format("could not start the browser {}", options.browser.string()));
  EXPECT_FALSE(host->running());
}

TEST_F(ChromiumHostTest, ProfilesInAPerUserFolderAreOwnerOnly) {
  namespace fs = std::filesystem;
  const fs::path bin = dir_ / "bin";
  fs::create_directories(bin);
  fs::create_symlink(NORU_FAKE_BROWSER, bin / "chromium");
  // The path holds nothing but the link named `chromium`, and a display is set, because the search
  // finds no browser without one.
  MapEnvironment env({{"PATH", bin.string()}, {"DISPLAY", ":0"}});
  const auto mode = [](const fs::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    // Masks out the file type and keeps the permission bits: 040755 for a folder becomes 0755.
    return st.st_mode & 07777;
  };
  const struct {
    std::string_view name;
    bool is_private;
    bool has_own_folder;  // the window names its data folder, as in portable mode
  } cases[] = {
      {"a per-user folder", true, false},
      {"the portable Data folder", false, false},
      {"a window's own folder", true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder per case, since showing the window may change the permissions that the next
    // case starts from.
    test_support::TempDir data;
    const fs::path webview = data / "webview";
    fs::create_directories(webview / "main");  // an older start's, open to others
    ::chmod(webview.c_str(), 0755);
    ::chmod((webview / "main").c_str(), 0755);
    ShellPaths paths;
    paths.webview_data_dir = webview;
    paths.is_webview_data_private = c.is_private;
    WindowOptions window;
    window.label = "main";
    if (c.has_own_folder) window.data_directory = webview;
    auto host = browser_host_factory(paths, default_thread_factory(), env)(
        window, std::string(kOrigin), [] {});
    ASSERT_TRUE(host.has_value() && *host);
    ASSERT_TRUE((*host)->show(std::string(kUrl)).has_value());
    // Just a per-user folder that the window did not choose itself is tightened to 0700, and this
    // includes folders that already existed. In the other two cases the 0755 set above must
    // survive.
    const unsigned want = c.is_private && !c.has_own_folder ? 0700u : 0755u;
    EXPECT_EQ(mode(webview), want);
    EXPECT_EQ(mode(webview / "main"), want);
  }
  // The factory hands the page server's origin on: each window starts on its blank page.
  EXPECT_THAT(records().front()["argv"].dump(),
              HasSubstr("\"--app=http://127.0.0.1:4711/__noru/blank\""));

  // A file where the web view folder must go: the window cannot start.
  test_support::write_file(dir_ / "webview-file", "not a folder");
  ShellPaths paths;
  paths.webview_data_dir = dir_ / "webview-file";
  paths.is_webview_data_private = true;
  WindowOptions window;
  window.label = "main";
  auto host = browser_host_factory(paths, default_thread_factory(), env)(
      window, std::string(kOrigin), [] {});
  ASSERT_TRUE(host.has_value() && *host);
  auto shown = (*host)->show(std::string(kUrl));
  // The factory still returns a host; the folder is needed at the show, which is where the error
  // appears.
  ASSERT_FALSE(shown.has_value());
  EXPECT_THAT(shown.error().message, HasSubstr("could not create the browser profile folder"));
}

TEST_F(ChromiumHostTest, TheFakeBrowserQuitsWhenOurEndOfThePipeCloses) {
  // The same two pipes a host uses: the browser reads requests from descriptor 3 and writes its
  // answers to 4.
  SpawnOptions spawn{
      .program = NORU_FAKE_BROWSER,
      .extra_pipes = {{3, ExtraPipe::Direction::ToChild}, {4, ExtraPipe::Direction::FromChild}}};
  auto browser = Process::spawn(spawn);
  ASSERT_TRUE(browser.has_value()) << browser.error().message;
  // The fake sees the end of its input and must quit by itself. Without that, a test that died
  // would leave fake browsers running.
  browser->take_pipe_to(3)->close();
  // Exit code 0 and no signal: it left in the ordinary way.
  EXPECT_EQ(browser->wait(), (ExitStatus{0, std::nullopt}));
}

// By hand only: NORU_TEST_REAL_BROWSER names a Chromium (or a wrapper that adds --headless).
TEST(RealBrowser, ShowsOperatesAndHides) {
  const char* browser = std::getenv("NORU_TEST_REAL_BROWSER");
  // An empty variable counts as unset, so the test is skipped rather than trying to run an empty
  // path.
  if (browser == nullptr || *browser == '\0') GTEST_SKIP() << "NORU_TEST_REAL_BROWSER is unset";
  test_support::TempDir dir;
  ChromiumOptions options;
  options.browser = browser;
  // Nothing listens there: the start page fails to load, which no step waits for.
  options.origin = "http://127.0.0.1:9";
  options.profile_dir = dir / "main";
  options.window.label = "main";
  auto host = make_chromium_host(options, default_thread_factory());
  ASSERT_TRUE(host.has_value()) << host.error().message;
  // A page contained in its own address, so no server is needed to show it.
  const std::string url = "data:text/html,<title>noru</title>";
  // Run in order on one browser. The requests are not looked at, just that the browser accepts
  // them and keeps running.
  const struct {
    std::string_view name;
    std::function<Status(WindowHost&)> op;
  } steps[] = {
      {"show", [&](WindowHost& h) { return h.show(url); }},
      {"show again", [&](WindowHost& h) { return h.show(url); }},
      {"focus", [](WindowHost& h) { return h.focus(); }},
      {"bounds",
       [](WindowHost& h) {
         return h.set_bounds(LogicalPosition{20, 30}, LogicalSize{640, 480});
       }},
      {"minimize", [](WindowHost& h) { return h.minimize(); }},
      {"unminimize", [](WindowHost& h) { return h.unminimize(); }},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    auto done = step.op(**host);
    EXPECT_TRUE(done.has_value()) << done.error().message;
    EXPECT_TRUE((*host)->running());
  }
  // The window keeps no browser, so hiding it ends the process.
  EXPECT_TRUE((*host)->hide().has_value());
  EXPECT_FALSE((*host)->running());
}

TEST(FindBrowser, LooksOnThePathWhenThereIsADisplay) {
  test_support::TempDir dir;
  // What the file contains does not matter to the search; the execute permission does.
  auto executable = [&](const std::filesystem::path& path) {
    test_support::write_file(path, "#!/bin/sh\n");
    ::chmod(path.c_str(), 0755);
  };
  executable(dir / "b" / "chromium-browser");
  // These two must be passed over: a file of the right name without execute permission, and a
  // folder of that name.
  test_support::write_file(dir / "a" / "chromium", "not executable");
  std::filesystem::create_directories(dir / "c" / "chromium");  // a folder
  executable(dir / "d" / "chromium");
  const std::string a = (dir / "a").string(), b = (dir / "b").string(), c = (dir / "c").string(),
                    d = (dir / "d").string();

  // A search without a display finds nothing, even with browsers on the path. In the case `b:c:d`,
  // `chromium` in the last folder beats `chromium-browser` in the first, so a name is looked for
  // along the whole path before the next one is tried. The empty entry in `a::b` must not stop the
  // search.
  const struct {
    std::string path_var;
    bool has_display;
    std::optional<std::filesystem::path> found;
  } cases[] = {
      {a + ":" + b + ":" + d, false, std::nullopt},
      {a + ":" + c, true, std::nullopt},
      {a + "::" + b, true, dir / "b" / "chromium-browser"},
      {b + ":" + c + ":" + d, true, dir / "d" / "chromium"},  // the first name wins
      {"", true, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path_var);
    EXPECT_EQ(find_browser(c.path_var, c.has_display), c.found);
  }
}

}  // namespace
}  // namespace noru::shell::detail
