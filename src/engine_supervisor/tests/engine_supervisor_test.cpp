/*
 * Runs the supervisor against a fake worker program whose behaviour is scripted by the words on
 * its command line, and checks the handshake, replies under deadlines, stopping, cancelling and
 * device listing. A test builds an engine with supervisor(), which turns a WorkerSetup into
 * options, and then spawns a worker; tests that go on talking to it queue an encoded frame and
 * wait in await_reply. Results are judged from returned errors, captured log lines, files the
 * worker records and whether its process id still exists. Where time or a thread failure must be
 * controlled, a FakeClock or TestThreadFactory is passed by pointer, so it is declared before the
 * engine and outlives it.
 */
#include "engine_supervisor/supervisor.h"

#include <signal.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"
#include "core/thread/test_thread_factory.h"
#include "engine_supervisor/protocol/frames.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"

namespace noru::engine_supervisor {
namespace {

using test_support::LogCapture;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;
using ::testing::UnorderedElementsAre;

// Expected log lines are compared with this literal, so changing the supervisor's log target means
// changing it here too.
constexpr std::string_view kTarget = "noru_app_lib::engine_supervisor::supervisor";

// Designated initializers must follow declaration order, so moving a field here breaks the tests
// that set two fields, such as `.script` before `.threads` or `.program`.
struct WorkerSetup {
  std::vector<std::string> script;
  bool gpu_allowed = true;
  std::uint8_t log_level = 5;
  ThreadFactory* threads = nullptr;
  std::string program = NORU_FAKE_WORKER;
  Clock* clock = nullptr;
};

std::unique_ptr<EngineSupervisor> supervisor(WorkerSetup setup) {
  SupervisorOptions options;
  options.gpu_allowed = setup.gpu_allowed;
  // The level is captured by value because `setup` ends with this function, while the engine keeps
  // the callback.
  options.log_level = [level = setup.log_level] { return level; };
  options.threads = setup.threads;
  options.clock = setup.clock;
  // The script becomes the worker's trailing arguments, after the supervisor's own flags: script
  // {"record", ...} is seen as "--transcribe-worker", "record", and so on.
  options.worker_command_for_tests = WorkerCommandForTests{setup.program, setup.script};
  return std::make_unique<EngineSupervisor>(std::move(options));
}

// Returns the lines that a line feed ends: "a\n\nb" gives "a" and "", and the unfinished "b" is
// left out.
std::vector<std::string> lines_of(const std::filesystem::path& file) {
  std::vector<std::string> out;
  std::string text = read_file(file);
  std::size_t start = 0;
  // `lf` gets its value in the condition, before the body and the step use it; the step then skips
  // the line feed itself.
  for (std::size_t lf; (lf = text.find('\n', start)) != std::string::npos; start = lf + 1)
    out.push_back(text.substr(start, lf - start));
  return out;
}

// Keeps the order of the lines and any duplicates, so callers can check how often a message was
// logged by the size of the result.
std::vector<std::string> matching(const std::vector<std::string>& lines, std::string_view part) {
  std::vector<std::string> out;
  for (const auto& line : lines)
    if (line.find(part) != std::string::npos) out.push_back(line);
  return out;
}

// Signal 0 delivers nothing and only checks that the process exists. An ended child that nobody
// has waited for still exists, so true also means it was reaped; any error other than ESRCH counts
// as still there.
bool is_gone(std::uint32_t pid) {
  return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

protocol::FrameBuffer frame_of(const protocol::Request& request) {
  auto frame = protocol::encode_request_frame(request);
  EXPECT_TRUE(frame.has_value());
  return std::move(*frame);
}

// The worker is scripted, so the path matters little; what the tests rely on is the label "model
// load", which appears in the missed-deadline log line.
const protocol::Request kLoad{protocol::Request::Load{"/models/a.gguf", {}, {}}};

// ---- Texts ----

TEST(EngineSupervisorTexts, ErrorsAndExitDescriptions) {
  using namespace std::chrono_literals;
  // The three timeouts pin the choice of unit: 60 s prints as "60s", 347500 ms keeps its fraction
  // as "347.5s", and 250 ms, being under a second, stays in milliseconds.
  const struct {
    WorkerError error;
    std::string text;
  } errors[] = {
      {{WorkerError::Spawn{"No such file or directory (os error 2)"}},
       "failed to start transcription worker: No such file or directory (os error 2)"},
      {{WorkerError::Message{"plain"}}, "plain"},
      {{WorkerError::Crashed{"exit code: 3"}}, "transcription worker crashed (exit code: 3)"},
      {{WorkerError::Timeout{60s}}, "transcription worker did not respond within 60s"},
      {{WorkerError::Timeout{347500ms}}, "transcription worker did not respond within 347.5s"},
      {{WorkerError::Timeout{250ms}}, "transcription worker did not respond within 250ms"},
      {{WorkerError::Backend{"no device"}}, "transcription backend failed (no device)"},
      {{WorkerError::Cancelled{}}, "cancelled"},
  };
  for (const auto& c : errors) EXPECT_EQ(c.error.text(), c.text);

  EXPECT_EQ(exit_description({3, std::nullopt}), "exit code: 3");
  // The value does not fit a positive 32-bit int, so the cast makes it -1073741819; the
  // description must show it as unsigned hexadecimal, not as that negative number.
  EXPECT_EQ(exit_description({static_cast<int>(0xc0000005u), std::nullopt}),
            "exit code: 0xc0000005");
  // The first member is the exit code and the second the signal; a process ended by a signal has
  // no exit code.
  EXPECT_EQ(exit_description({std::nullopt, SIGKILL}), "killed by signal 9 (SIGKILL)");

  EXPECT_EQ(worker_log_level_name(0), "OFF");
  EXPECT_EQ(worker_log_level_name(2), "WARN");
  EXPECT_EQ(worker_log_level_name(9), "TRACE");
  EXPECT_EQ(request_kind_label(kLoad), "model load");
  EXPECT_EQ(request_kind_label({protocol::Request::StreamReset{}}), "stream reset");
}

// ---- Spawning and the handshake ----

TEST(EngineSupervisorSpawn, CommandLineAndLogLevelReachTheWorker) {
  // `head` is compared from the first recorded argument on, so it pins the order too: "--cpu-only"
  // comes between the mode flag and the script. `env` may be on any recorded line.
  const struct {
    bool cpu_only;
    std::uint8_t level;
    std::vector<std::string> head;
    std::string env;
  } cases[] = {
      {false, 2, {"--transcribe-worker", "record"}, "NORU_TRANSCRIBE_WORKER_LOG=WARN"},
      {true, 0, {"--transcribe-worker", "--cpu-only", "record"}, "NORU_TRANSCRIBE_WORKER_LOG=OFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cpu_only);
    TempDir dir;
    auto engine =
        supervisor({.script = {"record", (dir / "rec").string(), "hello"}, .log_level = c.level});
    auto handle = engine->spawn_worker(c.cpu_only, false);
    ASSERT_TRUE(handle.has_value()) << handle.error().text();
    // Stopping comes before reading the record, so the worker is no longer running when the file
    // is examined.
    handle->stop();
    auto rec = lines_of(dir / "rec");
    // std::equal with three iterators does not know where `rec` ends, so a record shorter than
    // `head` must end the test here.
    ASSERT_GE(rec.size(), c.head.size());
    EXPECT_TRUE(std::equal(c.head.begin(), c.head.end(), rec.begin()));
    EXPECT_THAT(rec, Contains(c.env));
    // The second argument of spawn_worker, false here, reaches the worker inside its request; the
    // listing test below expects true.
    EXPECT_THAT(rec, Contains("list_devices=false"));
  }
}

TEST(EngineSupervisorSpawn, StartsThreeNamedPipeThreadsAndLogsTheStart) {
  LogCapture log;
  testing::TestThreadFactory threads;
  auto engine = supervisor({.script = {"hello"}, .threads = &threads});
  auto handle = engine->spawn_worker(true, false);
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  constexpr std::size_t k2MiB = 2 * 1024 * 1024;
  // ElementsAre fixes the number, the order and the size of the requests: input, output, then
  // error thread, with 2097152 bytes each.
  EXPECT_THAT(threads.requests(),
              ElementsAre(testing::ThreadRequest{"transcribe-worker-in", k2MiB},
                          testing::ThreadRequest{"transcribe-worker-out", k2MiB},
                          testing::ThreadRequest{"transcribe-worker-err", k2MiB}));
  EXPECT_THAT(log.lines(),
              Contains(fmt::format("DEBUG {} Started CPU-only transcription worker (pid {})",
                                   kTarget, handle->pid())));
}

TEST(EngineSupervisorSpawn, AFailedThreadStopsTheWorker) {
  testing::TestThreadFactory threads;
  // EAGAIN is what the system reports when it lacks the resources for another thread. The program
  // itself can be started here, yet the caller must get the same Spawn error as for a program that
  // cannot.
  threads.fail_next(EAGAIN);
  auto engine = supervisor({.script = {"hello"}, .threads = &threads});
  auto handle = engine->spawn_worker(false, false);
  ASSERT_FALSE(handle.has_value());
  EXPECT_TRUE(handle.error().is<WorkerError::Spawn>());
  EXPECT_THAT(handle.error().text(), StartsWith("failed to start transcription worker: "));
}

TEST(EngineSupervisorSpawn, AMissingProgramIsASpawnError) {
  // Error 2 is ENOENT, so the reason from the system must come through to the caller's text
  // unchanged.
  auto engine = supervisor({.script = {}, .program = "/nonexistent/worker"});
  auto handle = engine->spawn_worker(false, false);
  ASSERT_FALSE(handle.has_value());
  EXPECT_EQ(handle.error().text(),
            "failed to start transcription worker: No such file or directory (os error 2)");
}

TEST(EngineSupervisorSpawn, HelloFailuresBecomeWorkerErrors) {
  // Each script answers the first request with something other than a Hello. A wrong kind of reply
  // is named in the text, an Error passes its message through as it is, and a Backend error gets a
  // prefix and keeps its own type.
  const struct {
    std::vector<std::string> script;
    std::string text;
    bool is_backend;
  } cases[] = {
      {{"reply-ok"}, "unexpected transcription worker response: Ok", false},
      {{"reply-error", "no model"}, "no model", false},
      {{"reply-backend", "vulkan init failed"},
       "transcription backend failed (vulkan init failed)",
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    auto engine = supervisor({.script = c.script});
    auto handle = engine->spawn_worker(false, true);
    ASSERT_FALSE(handle.has_value());
    EXPECT_EQ(handle.error().text(), c.text);
    EXPECT_EQ(handle.error().is<WorkerError::Backend>(), c.is_backend);
  }
}

TEST(EngineSupervisorSpawn, GarbageOnStdoutIsAProtocolErrorThenACrash) {
  LogCapture log;
  // The exit status is 0 on purpose: a worker that ends before a valid Hello is a crash however
  // cleanly it exits.
  auto engine = supervisor({.script = {"read", "garbage", "exit", "0"}});
  auto handle = engine->spawn_worker(false, false);
  ASSERT_FALSE(handle.has_value());
  EXPECT_TRUE(handle.error().is<WorkerError::Crashed>());
  // ElementsAre with one matcher also requires that the protocol error is logged exactly once.
  EXPECT_THAT(matching(log.lines(), "Transcription worker protocol error: "),
              ElementsAre(StartsWith("ERROR " + std::string(kTarget))));
}

TEST(EngineSupervisorSpawn, DeviceCacheFollowsEachHelloThatCarriesAList) {
  LogCapture log;
  TempDir dir;
  const auto steps = dir / "steps";
  // The script names a file instead of the steps, so the same engine, whose cache is under test,
  // can meet a different Hello in each round.
  auto engine = supervisor({.script = {"steps-from", steps.string()}});
  const struct {
    std::string step;               // the worker's Hello
    std::vector<std::string> keys;  // the cache afterwards
    // The capture spans all rounds, so this is a running total: it stays 1 after the third round
    // because nothing more was logged.
    int change_logs;                // "devices changed" lines so far
  } rounds[] = {
      {"hello-devices a,b", {"a", "b"}, 0},          // empty cache: no log
      {"hello", {"a", "b"}, 0},                      // no list: unchanged
      {"hello-devices b,a", {"b", "a"}, 1},          // another order counts
      {"hello-devices b,a", {"b", "a"}, 1},          // equal: no log
      {"hello-devices b=Renamed,a", {"b", "a"}, 1},  // a name is not compared
  };
  for (const auto& round : rounds) {
    SCOPED_TRACE(round.step);
    std::string text;
    // The steps file holds one word per line, so "hello-devices a,b" is written as
    // "hello-devices", a line feed and "a,b".
    for (char ch : round.step) text += ch == ' ' ? '\n' : ch;
    write_file(steps, text + "\n");
    // The handle lives until the end of the round, and dropping it stops the worker before the
    // next round rewrites the steps file.
    auto handle = engine->spawn_worker(false, true);
    ASSERT_TRUE(handle.has_value()) << handle.error().text();
    auto cache = engine->cached_devices();
    ASSERT_TRUE(cache.has_value());
    std::vector<std::string> keys;
    for (const auto& device : *cache) keys.push_back(device.key);
    EXPECT_EQ(keys, round.keys);
    EXPECT_EQ(matching(log.lines(), "compute devices changed").size(),
              static_cast<std::size_t>(round.change_logs));
  }
  // Equal keys suppress the log line but not the update: the last round still stored the new name
  // of device b.
  EXPECT_EQ(engine->cached_devices()->front().name, "Renamed");
  // The list comes from the third round, in its new order; the line shows device names although
  // keys are what is compared.
  EXPECT_THAT(log.lines(), Contains(fmt::format("INFO {} kelvano-binding compute devices changed: "
                                                "[GPU b (Vulkan), GPU a (Vulkan)]",
                                                kTarget)));
}

// ---- Stop ----

TEST(EngineSupervisorStop, AWorkerThatEndsAtTheEndOfItsInputStopsWithoutAKill) {
  LogCapture log;
  auto engine = supervisor({.script = {"hello"}});
  auto handle = engine->spawn_worker(false, false);
  ASSERT_TRUE(handle.has_value());
  const auto pid = handle->pid();
  handle->stop();
  EXPECT_TRUE(is_gone(pid));
  EXPECT_THAT(log.lines(), Not(Contains(HasSubstr("killing it"))));
  // Once stopped, a handle takes no more requests and says so by returning false.
  EXPECT_FALSE(handle->queue_request(frame_of(kLoad)));
}

TEST(EngineSupervisorStop, AWorkerIgnoringTheEndOfItsInputIsKilledAfter2s) {
  LogCapture log;
  auto engine = supervisor({.script = {"hello", "hang"}});
  // Kept outside the block because the handle, and with it pid(), is gone when the checks run.
  std::uint32_t pid = 0;
  {
    auto handle = engine->spawn_worker(false, false);
    ASSERT_TRUE(handle.has_value());
    pid = handle->pid();
  }  // dropping the handle stops the worker
  EXPECT_TRUE(is_gone(pid));
  EXPECT_THAT(log.lines(),
              Contains(fmt::format(
                  "WARN {} Transcription worker (pid {}) did not exit within 2s; killing it",
                  kTarget, pid)));
}

TEST(EngineSupervisorStop, TheExitIsSeenWithoutTimePassing) {
  // A fake clock that nobody advances: a stop that polled the child would never return.
  FakeClock clock;
  auto engine = supervisor({.script = {"hello"}, .clock = &clock});
  auto handle = engine->spawn_worker(false, false);
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  const auto pid = handle->pid();
  const auto start = clock.now();
  handle->stop();
  EXPECT_TRUE(is_gone(pid));
  EXPECT_EQ(clock.now(), start);
}

TEST(EngineSupervisorStop, TheGraceFollowsTheClock) {
  LogCapture log;
  FakeClock clock;
  auto engine = supervisor({.script = {"hello", "hang"}, .clock = &clock});
  auto handle = engine->spawn_worker(false, false);
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  const auto pid = handle->pid();
  // stop() blocks until the clock moves, so it needs a thread of its own while this one advances
  // the time.
  std::thread stopper([&] { handle->stop(); });
  // Advancing before stop() waits would start its grace at the later time, and the 1999 ms and 1
  // ms below would no longer add up to its 2 s.
  clock.wait_for_waiters(1);
  clock.advance(std::chrono::milliseconds(1999));
  EXPECT_FALSE(is_gone(pid));  // not killed before the grace has passed
  clock.advance(std::chrono::milliseconds(1));
  stopper.join();
  EXPECT_TRUE(is_gone(pid));
  EXPECT_THAT(log.lines(),
              Contains(fmt::format(
                  "WARN {} Transcription worker (pid {}) did not exit within 2s; killing it",
                  kTarget, pid)));
}

TEST(EngineSupervisorStop, APipeHeldByAGrandchildLeavesItsThreadDetached) {
  LogCapture log;
  TempDir dir;
  FakeClock clock;
  // The worker leaves behind a process that holds its output pipes open, then exits with 0, so the
  // pipes do not reach end of file when the worker ends.
  auto engine = supervisor(
      {.script = {"hello", "grandchild", (dir / "pid").string(), "exit", "0"}, .clock = &clock});
  auto handle = engine->spawn_worker(false, false);
  ASSERT_TRUE(handle.has_value()) << handle.error().text();
  // Reaped here, so the only wait stop() makes on the clock is the one for the pipe threads.
  ASSERT_TRUE(handle->child()
                  ->process.with([](Process& p) { return p.wait(); }, OnPoison::recover())
                  .has_value());
  // Read after the worker has been reaped, as std::stoi throws if the file has no number yet.
  const pid_t grandchild = std::stoi(read_file(dir / "pid"));
  std::thread stopper([&] { handle->stop(); });
  clock.wait_for_waiters(1);
  // The pipe threads get 1 s, a separate grace from the 2 s the worker has for exiting.
  clock.advance(std::chrono::seconds(1));
  stopper.join();
  // Matched by the end of the message, so the lines of all the detached threads are collected,
  // whichever they are.
  const auto detached = matching(log.lines(), "another process holds its pipe; detaching it");
  // The request writer ends as soon as stop() closes its queue, unless a slow machine lets the
  // grace run out first; the readers stay blocked on the grandchild's pipes either way.
  EXPECT_THAT(detached,
              AllOf(Contains(fmt::format("WARN {} Transcription worker (pid {}) thread "
                                         "transcribe-worker-out still blocked 1s after the worker "
                                         "ended: another process holds its pipe; detaching it",
                                         kTarget, handle->pid())),
                    Contains(HasSubstr("thread transcribe-worker-err still blocked"))));
  // Once the grandchild is gone, the detached threads read end of file and end by themselves.
  ASSERT_EQ(::kill(grandchild, SIGKILL), 0);
}

// ---- Replies under deadlines, worker death ----

TEST(EngineSupervisorReplies, RepliesComeBackInOrder) {
  auto engine = supervisor({.script = {"hello", "reply-ok", "reply-error", "bad path"}});
  auto handle = engine->spawn_worker(false, false);
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(handle->queue_request(frame_of(kLoad)));
  // A deadline beyond the clock's range waits without limit.
  auto ok = await_reply(*handle, kLoad, std::chrono::nanoseconds::max());
  ASSERT_TRUE(ok.has_value()) << ok.error().text();
  EXPECT_TRUE(std::holds_alternative<protocol::Response::Ok>(ok->response.value));
  ASSERT_TRUE(handle->queue_request(frame_of(kLoad)));
  auto error = await_reply(*handle, kLoad, std::chrono::seconds(10));
  ASSERT_FALSE(error.has_value());
  // An Error reply becomes a Message, not a crash: the worker answered, and its earlier Ok was
  // already handed out for the first request.
  EXPECT_TRUE(error.error().is<WorkerError::Message>());
  EXPECT_EQ(error.error().text(), "bad path");
}

TEST(EngineSupervisorReplies, AMissedDeadlineKillsTheWorkerAndALateReplyIsNeverSeen) {
  LogCapture log;
  // The worker reads the request and sleeps 2000 ms before it replies, far beyond the 100 ms
  // deadline, so the reply cannot arrive in time.
  auto engine = supervisor(
      {.script = {"hello", "stderr-line", "loading...", "read", "sleep", "2000", "reply-ok"}});
  auto handle = engine->spawn_worker(false, false);
  ASSERT_TRUE(handle.has_value());
  ASSERT_TRUE(handle->queue_request(frame_of(kLoad)));
  auto reply = await_reply(*handle, kLoad, std::chrono::milliseconds(100));
  ASSERT_FALSE(reply.has_value());
  EXPECT_TRUE(reply.error().is<WorkerError::Timeout>());
  EXPECT_EQ(reply.error().text(), "transcription worker did not respond within 100ms");
  // The log names the request by its label and adds the stderr text so far, which is the only hint
  // of what the worker was doing.
  EXPECT_THAT(matching(log.lines(), "did not answer"),
              ElementsAre(fmt::format(
                  "ERROR {} Transcription worker (pid {}) did not answer model load within 100ms; "
                  "killed it. Native output before the hang:\nloading...",
                  kTarget, handle->pid())));
  // Killed: the stop neither waits 2 s nor kills again, and the reply queue only closes.
  auto after = await_reply(*handle, kLoad, std::chrono::seconds(10));
  // No second request was queued. Had the late Ok got through, this wait would return it; instead
  // it reports how the worker ended, with its last native line after the signal.
  ASSERT_FALSE(after.has_value());
  EXPECT_TRUE(after.error().is<WorkerError::Crashed>());
  EXPECT_EQ(after.error().text(),
            "transcription worker crashed (killed by signal 9 (SIGKILL): loading...)");
}

TEST(EngineSupervisorReplies, ADeadWorkerIsACrashWithItsExitAndLastNativeLine) {
  // None of these workers sends a Hello, so the death surfaces as the error of spawn_worker. In
  // the third case the process still runs with its output closed; the supervisor kills it and
  // reports that state rather than signal 9.
  const struct {
    std::vector<std::string> script;
    std::string text;
    std::string log_end;
  } cases[] = {
      {{"read", "exit", "3"}, "exit code: 3", "died: exit code: 3"},
      {{"read", "stderr-line", "boom", "signal", "9"},
       "killed by signal 9 (SIGKILL): boom",
       "died: killed by signal 9 (SIGKILL). Native output before exit:\nboom"},
      {{"read", "stderr-line", "still here", "close-stdout", "hang"},
       "unresponsive after closing its output; killed: still here",
       "died: unresponsive after closing its output; killed. Native output before exit:\nstill "
       "here"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    LogCapture log;
    auto engine = supervisor({.script = c.script});
    auto handle = engine->spawn_worker(false, false);
    ASSERT_FALSE(handle.has_value());
    EXPECT_TRUE(handle.error().is<WorkerError::Crashed>());
    EXPECT_EQ(handle.error().text(), "transcription worker crashed (" + c.text + ")");
    // One line per death is allowed, so a second report, for instance from another thread noticing
    // the same end, would fail here.
    EXPECT_THAT(
        matching(log.lines(), "Transcription worker (pid"),
        ElementsAre(AllOf(StartsWith("ERROR " + std::string(kTarget)), EndsWith(c.log_end))));
  }
}

TEST(EngineSupervisorReplies, StderrIsForwardedAndItsLast64NativeLinesKept) {
  LogCapture log;
  // The mark 0x01 starts a structured line: level, target and message, split at the first two
  // tabs, so a later tab stays in the message. A hex escape takes every hex digit after it, so a
  // level such as DEBUG would need the literal split after \x01.
  const std::string structured_warn = "\x01WARN\tengine\tlow memory\tstill";
  // A level the supervisor does not know is logged as INFO, without the unknown name.
  const std::string structured_odd = "\x01NOTICE\tengine\tplain";
  // With one tab instead of two the line cannot be split, so it is logged whole at INFO, mark
  // included.
  const std::string too_few_tabs = "\x01INFO only one\ttab";
  // The byte 0xff is never valid UTF-8 and becomes U+FFFD, the bytes EF BF BD; the carriage return
  // at the end is dropped.
  const std::string invalid = "bad \xff byte\r";
  auto engine =
      supervisor({.script = {"read", "stderr", "100", "stderr-line", structured_warn, "stderr-line",
                             "", "stderr-line", structured_odd, "stderr-line", too_few_tabs,
                             "stderr-line", invalid, "exit", "1"}});
  auto handle = engine->spawn_worker(false, false);
  ASSERT_FALSE(handle.has_value());
  auto lines = log.lines();
  EXPECT_THAT(lines, Contains("WARN transcribe_worker [engine] low memory\tstill"));
  EXPECT_THAT(lines, Contains("INFO transcribe_worker [engine] plain"));
  EXPECT_THAT(lines, Contains("INFO transcribe_worker " + too_few_tabs));
  EXPECT_THAT(lines, Contains("INFO transcribe_worker bad \xEF\xBF\xBD byte"));
  EXPECT_THAT(lines, Contains("INFO transcribe_worker native line 1"));

  // 105 lines in all: the 64 kept start at native line 42; those beginning with 0x01 are not
  // native output.
  auto died = matching(lines, "died: ");
  ASSERT_EQ(died.size(), 1u);
  std::string expected_native = "native line 42";
  for (int k = 43; k <= 100; ++k) expected_native += "\nnative line " + std::to_string(k);
  expected_native += "\n\nbad \xEF\xBF\xBD byte";
  EXPECT_THAT(died[0], EndsWith("Native output before exit:\n" + expected_native));
  EXPECT_EQ(handle.error().text(),
            "transcription worker crashed (exit code: 1: bad \xEF\xBF\xBD byte)");
}

TEST(EngineSupervisorReplies, ALongStderrLineIsCutAt64KiB) {
  const auto tail = std::make_shared<NativeOutputTail>();
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  auto [done_tx, done_rx] = make_channel<StderrDone>();
  // The lambda owns the sender and passes it on by move, which is why it is mutable.
  std::thread forwarder([&, tx = std::move(done_tx)]() mutable {
    forward_worker_stderr(PipeReader(UniqueFd(fds[0])), std::move(tx), tail);
  });
  {
    PipeWriter out{UniqueFd(fds[1])};
    // The text is 204800 bytes, more than a pipe usually holds, so the forwarder must already be
    // reading or this write would block for good.
    ASSERT_TRUE(out.write_all(std::string(200 * 1024, 'x') + "\nshort\n").has_value());
  }
  // This returns because the block above closed the write end, which gives the forwarder its end
  // of file.
  forwarder.join();
  EXPECT_EQ(done_rx.recv().status, RecvStatus::Ready);
  // The rest of the long line is dropped rather than kept as further lines, and the next line
  // starts afresh as "short".
  EXPECT_THAT(tail->lines(), ElementsAre(std::string(kStderrLineLimit, 'x'), "short"));
}

// ---- GPU mark and cancel ----

TEST(EngineSupervisorGpu, MarkWarnsOnceAndClearLogsOnlyWhenSet) {
  LogCapture log;
  auto engine = supervisor({});
  // Both calls return whether the mark was already set: false then true for marking, true then
  // false for clearing. The log therefore has the first reason of each and neither repeat.
  EXPECT_FALSE(engine->mark_gpu_unavailable("first"));
  EXPECT_TRUE(engine->mark_gpu_unavailable("second"));
  EXPECT_TRUE(engine->gpu_unavailable());
  EXPECT_TRUE(engine->clear_gpu_unavailable("settings changed"));
  EXPECT_FALSE(engine->clear_gpu_unavailable("again"));
  EXPECT_THAT(
      log.lines(),
      ElementsAre(fmt::format("WARN {} Transcription GPU marked unavailable: first", kTarget),
                  fmt::format("INFO {} Transcription GPU no longer marked unavailable: "
                              "settings changed",
                              kTarget)));
}

TEST(EngineSupervisorGpu, CancelKillsTheWorkerOfTheRequestInFlight) {
  LogCapture log;
  auto engine = supervisor({.script = {"hello", "read", "hang"}});
  auto handle = engine->spawn_worker(false, false);
  ASSERT_TRUE(handle.has_value());
  const protocol::Request run{protocol::Request::Run{}};
  ASSERT_TRUE(handle->queue_request(frame_of(run)));
  // The test talks to the handle directly, so it records the request in flight itself; cancelling
  // finds the worker to kill through this record.
  engine->in_flight().with(
      [&](auto& record) {
        record = InFlight{"transcription", handle->child()};
      },
      OnPoison::recover());
  std::thread cancel([&] { engine->cancel_in_flight(); });
  // The 30 s are only a limit for a failing test: the kill closes the worker's output and ends the
  // wait, and the text below would differ after a timeout.
  auto reply = await_reply(*handle, run, std::chrono::seconds(30));
  cancel.join();
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().text(), "transcription worker crashed (killed by signal 9 (SIGKILL))");
  // Cancelling raises the counter from 0 to 1. The waiter itself sees a plain crash, as the error
  // text above shows.
  EXPECT_EQ(engine->generation().load(), 1u);
  EXPECT_THAT(log.lines(),
              Contains(fmt::format("INFO {} Cancelling the transcription by stopping its worker "
                                   "(pid {})",
                                   kTarget, handle->pid())));
}

// ---- Device listing ----

TEST(EngineSupervisorListing, ListsOnceThroughAWorkerThenFromTheCache) {
  TempDir dir;
  auto engine = supervisor(
      {.script = {"record", (dir / "rec").string(), "hello-devices", "a"}, .gpu_allowed = false});
  // Each thread writes its own element of a vector that does not change size, so no lock is
  // needed; the join comes before the reading.
  std::vector<std::optional<std::vector<protocol::DeviceInfo>>> seen(2);
  std::thread other([&] { seen[1] = engine->list_compute_devices(); });
  seen[0] = engine->list_compute_devices();
  other.join();
  for (const auto& devices : seen) {
    ASSERT_TRUE(devices.has_value());
    EXPECT_EQ(devices->size(), 1u);
  }
  EXPECT_EQ(engine->list_compute_devices(), seen[0]);
  auto rec = lines_of(dir / "rec");
  EXPECT_THAT(rec, Contains("--cpu-only"));
  EXPECT_EQ(matching(rec, "list_devices=").size(), 1u);  // one worker for three calls
  EXPECT_THAT(rec, Contains("list_devices=true"));
}

TEST(EngineSupervisorListing, AGpuCrashMarksTheGpuAndLaterCallsStartNoWorker) {
  LogCapture log;
  TempDir dir;
  auto engine = supervisor({.script = {"record", (dir / "rec").string(), "read", "exit", "3"}});
  EXPECT_EQ(engine->list_compute_devices(), std::nullopt);
  auto lines = log.lines();
  const std::string crash = "transcription worker crashed (exit code: 3)";
  // The position matters, not just the presence: the warning about the GPU must be the line right
  // after this error.
  auto error_at = std::find(lines.begin(), lines.end(),
                            fmt::format("ERROR {} Could not start a transcription worker to list "
                                        "compute devices: {}",
                                        kTarget, crash));
  ASSERT_NE(error_at, lines.end());
  EXPECT_EQ(*std::next(error_at),
            fmt::format("WARN {} Transcription GPU marked unavailable: a worker with GPU backends "
                        "{} while listing compute devices",
                        kTarget, crash));
  // With the record gone, its absence after the next call proves that no worker ran, and its
  // return further down proves that one did.
  std::filesystem::remove(dir / "rec");
  EXPECT_EQ(engine->list_compute_devices(), std::nullopt);
  EXPECT_FALSE(std::filesystem::exists(dir / "rec"));

  // Once the mark is cleared, the next listing may try again.
  engine->clear_gpu_unavailable("settings changed");
  EXPECT_EQ(engine->list_compute_devices(), std::nullopt);
  EXPECT_TRUE(std::filesystem::exists(dir / "rec"));
}

TEST(EngineSupervisorListing, FailuresThatBlameNoGpuLeaveItUnmarked) {
  // No GPU backend can be blamed here: the first worker never starts, the second runs CPU-only,
  // and the third answers with an ordinary error.
  const struct {
    std::string name;
    WorkerSetup setup;
  } cases[] = {
      {"spawn failure", {.script = {}, .program = "/nonexistent/worker"}},
      {"cpu-only crash", {.script = {"read", "exit", "3"}, .gpu_allowed = false}},
      {"error reply", {.script = {"reply-error", "nope"}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    auto engine = supervisor(c.setup);
    EXPECT_EQ(engine->list_compute_devices(), std::nullopt);
    // A failure is not cached, so the second call tries another worker and logs again, which gives
    // the 2 lines counted below.
    EXPECT_EQ(engine->list_compute_devices(), std::nullopt);
    EXPECT_FALSE(engine->gpu_unavailable());
    EXPECT_EQ(matching(log.lines(), "Could not start a transcription worker").size(), 2u);
  }
}

}  // namespace
}  // namespace noru::engine_supervisor
