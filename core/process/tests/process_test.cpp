/*
 * Starts real child processes through Process::spawn and checks what they report: exit status,
 * pipe contents, and what waitpid still knows of them. Most tests build options with shell(),
 * spawn with start(), take the pipe ends they asked for, and read the output to end of file before
 * waiting. blocked_child() supplies a child whose end the test decides by closing its input, which
 * the timing tests rely on. Tests that touch process-wide state, such as the environment, the
 * signal mask or an extra descriptor, put it back themselves.
 */
#include "core/process/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/clock/fake_clock.h"
#include "noru_test/temp_dir.h"

// The product never starts a shell; these tests use /bin/sh only as a scriptable child.

namespace noru {

// googletest finds this through the argument's namespace, so it has to stay in noru, outside the
// unnamed namespace below. A failed comparison then prints text such as "signal 9".
void PrintTo(const ExitStatus& status, std::ostream* os) { *os << status.text(); }

namespace {

using ::testing::HasSubstr;

// The whole script is a single argument after -c, so only the child's shell parses its quotes.
// Streams keep their defaults until the caller changes them.
SpawnOptions shell(std::string script) {
  SpawnOptions options;
  options.program = "/bin/sh";
  options.args = {"-c", std::move(script)};
  return options;
}

// Moves the Process out of the result, so the caller owns the child and decides by its scope how
// long the child may live.
Process start(SpawnOptions options) {
  auto process = Process::spawn(options);
  EXPECT_TRUE(process.has_value()) << process.error().message;
  return std::move(*process);
}

// Returns only at end of file, that is, once every copy of the pipe's write end is closed. A child
// that keeps its output open blocks the test here.
std::string read_all(std::optional<PipeReader> reader) {
  EXPECT_TRUE(reader.has_value());
  auto text = reader->read_to_end();
  EXPECT_TRUE(text.has_value()) << text.error().message;
  return text.value_or("");
}

// An ExitStatus built here has just one of its two parts set: a code for a normal exit, a signal
// for a killed child.
ExitStatus exited(int code) { return {code, std::nullopt}; }
ExitStatus killed(int signal) { return {std::nullopt, signal}; }
// An empty status is how the waits say that the child has not ended yet.
const std::optional<ExitStatus> kRunning;

// The status a wait reported; a failed wait fails the test.
std::optional<ExitStatus> settled(const Result<std::optional<ExitStatus>>& got) {
  EXPECT_TRUE(got.has_value()) << got.error().message;
  // A failed wait also becomes an empty value, equal to kRunning; only the check above tells the
  // two apart.
  return got.value_or(std::nullopt);
}

// A child that runs until its standard input is closed.
Process blocked_child() {
  // `read` returns at end of file as well as after a line, so closing the input leads to `exit 7`.
  // The unusual code shows that the script ran to its end and was not killed.
  auto options = shell("read line; exit 7");
  options.in = Stdio::Pipe;
  return start(options);
}

TEST(ChildProcess, EchoesThroughPipes) {
  SpawnOptions options;
  options.program = "cat";  // found on PATH
  options.in = Stdio::Pipe;
  options.out = Stdio::Pipe;
  Process cat = start(options);
  auto in = cat.take_stdin();
  ASSERT_TRUE(in.has_value());
  EXPECT_FALSE(cat.take_stdin().has_value());  // handed out once

  // More than a pipe holds, so writing and reading must overlap.
  std::string data;
  // 1 << 20 is 1 MiB, against the usual 64 KiB of a Linux pipe. Numbering the lines makes a lost
  // or repeated piece show up in the comparison.
  for (int i = 0; data.size() < 1 << 20; ++i) data += fmt::format("line {}\n", i);
  // Writing needs its own thread. If this thread wrote everything first, `cat` would block on its
  // full output pipe, stop reading, and both sides would wait for ever.
  auto writer =
      start_thread(default_thread_factory(), "test-writer", [&in, &data](std::stop_token) {
        EXPECT_TRUE(in->write_all(data).has_value());
        // Gives `cat` its end of file; without it `cat` would not exit and read_all below would
        // not return.
        in->close();
      });
  ASSERT_TRUE(writer.has_value());
  EXPECT_EQ(read_all(cat.take_stdout()), data);
  writer->join();
  EXPECT_EQ(cat.wait(), exited(0));
}

TEST(ChildProcess, ConnectsEachStreamAsAsked) {
  auto options = shell("cat; echo out; echo err >&2");
  options.in = Stdio::Null;  // cat reads end of file at once
  options.out = Stdio::Null;
  options.err = Stdio::Pipe;
  Process child = start(options);
  // Only a stream set to Pipe has an end to hand out; one sent to Null gives none.
  EXPECT_FALSE(child.take_stdout().has_value());
  EXPECT_EQ(read_all(child.take_stderr()), "err\n");
  EXPECT_TRUE(child.wait()->success());
}

TEST(ChildProcess, AppliesEnvironmentChangesAndWorkingFolder) {
  test_support::TempDir dir;
  ::setenv("NORU_PROCESS_TEST_KEEP", "kept", 1);
  ::setenv("NORU_PROCESS_TEST_DROP", "dropped", 1);
  // `${NAME-unset}` prints "unset" only when the variable does not exist, so a variable that was
  // merely emptied would fail the test.
  auto options = shell(
      "echo \"$NORU_PROCESS_TEST_KEEP:${NORU_PROCESS_TEST_DROP-unset}:$NORU_PROCESS_TEST_NEW\"; "
      "pwd");
  // No value removes a variable and a string sets it. KEEP is not listed and must still arrive, so
  // these are changes to the inherited environment, not a replacement for it.
  options.env = {{"NORU_PROCESS_TEST_DROP", std::nullopt}, {"NORU_PROCESS_TEST_NEW", "a b=c"}};
  options.cwd = dir.path();
  options.out = Stdio::Pipe;
  Process child = start(options);
  EXPECT_EQ(read_all(child.take_stdout()),
            fmt::format("kept:unset:a b=c\n{}\n", dir.path().string()));
  EXPECT_TRUE(child.wait()->success());
  ::unsetenv("NORU_PROCESS_TEST_KEEP");
  ::unsetenv("NORU_PROCESS_TEST_DROP");
}

TEST(ChildProcess, ArgumentsReachTheChildUnchanged) {
  // printf repeats its format for each argument, so the brackets show where one argument ends and
  // the next begins, and an empty one still prints `[]`.
  auto options = shell("printf '[%s]' \"$@\"");
  // The first word after the script becomes `$0`, which `"$@"` leaves out; that is why "sh" is
  // missing from the expected output.
  options.args.insert(options.args.end(), {"sh", "two words", "$HOME", "'quoted'", "; exit 3", ""});
  options.out = Stdio::Pipe;
  Process child = start(options);
  EXPECT_EQ(read_all(child.take_stdout()), "[two words][$HOME]['quoted'][; exit 3][]");
  EXPECT_TRUE(child.wait()->success());
}

TEST(ChildProcess, RefusesWhatCannotStart) {
  test_support::TempDir dir;
  // Every row has to fail in spawn itself, before there is a Process to wait for. Rows with an "os
  // error" text carry the system's reason, the others a complaint about the options. The NUL row
  // gives the length 3 because a string built from the bare literal would stop at "a". kMaxExtraFd
  // is one past the highest number allowed: 64 is refused and 63 is the limit named.
  const struct {
    std::string_view name;
    SpawnOptions options;
    ErrorKind kind;
    std::string message;
  } cases[] = {
      {"missing path", SpawnOptions{.program = "/nonexistent/noru-program"}, ErrorKind::NotFound,
       "No such file or directory (os error 2)"},
      {"missing on PATH", SpawnOptions{.program = "noru-no-such-program"}, ErrorKind::NotFound,
       "No such file or directory (os error 2)"},
      {"missing working folder", SpawnOptions{.program = "/bin/sh", .cwd = dir.path() / "missing"},
       ErrorKind::NotFound, "No such file or directory (os error 2)"},
      {"folder as program", SpawnOptions{.program = dir.path().string()}, ErrorKind::Io,
       "Permission denied (os error 13)"},
      {"no program", SpawnOptions{}, ErrorKind::InvalidInput, "no program to start"},
      {"NUL in argument", SpawnOptions{.program = "/bin/sh", .args = {std::string("a\0b", 3)}},
       ErrorKind::InvalidInput, "argument contains a NUL byte"},
      {"bad variable name", SpawnOptions{.program = "/bin/sh", .env = {{"A=B", "c"}}},
       ErrorKind::InvalidInput, "invalid environment variable name `A=B`"},
      {"extra pipe on a standard stream",
       SpawnOptions{.program = "/bin/sh", .extra_pipes = {{.child_fd = 2}}},
       ErrorKind::InvalidInput, "extra pipe descriptor 2 is outside 3 to 63"},
      {"extra pipe too high",
       SpawnOptions{.program = "/bin/sh", .extra_pipes = {{.child_fd = kMaxExtraFd}}},
       ErrorKind::InvalidInput, "extra pipe descriptor 64 is outside 3 to 63"},
      {"extra pipe twice",
       SpawnOptions{.program = "/bin/sh", .extra_pipes = {{.child_fd = 3}, {.child_fd = 3}}},
       ErrorKind::InvalidInput, "extra pipe descriptor 3 is given twice"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto process = Process::spawn(c.options);
    // Has to stop the test on failure, since the lines below read an error that a successful spawn
    // does not have.
    ASSERT_FALSE(process.has_value());
    EXPECT_EQ(process.error().kind, c.kind);
    EXPECT_EQ(process.error().message, c.message);
  }
}

TEST(ChildProcess, ReportsExitCodesAndSignals) {
  // `$$` is the shell's own pid, so in the last two rows the shell itself dies by the signal and
  // reports no exit code. 255 is the largest code that fits in the eight bits a parent gets to
  // see.
  const struct {
    std::string script;
    ExitStatus status;
    std::string text;
  } cases[] = {
      {"exit 0", exited(0), "exit code 0"},
      {"exit 3", exited(3), "exit code 3"},
      {"exit 255", exited(255), "exit code 255"},
      {"kill -TERM $$", killed(SIGTERM), "signal 15"},
      {"kill -KILL $$", killed(SIGKILL), "signal 9"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    Process child = start(shell(c.script));
    auto status = child.wait();
    ASSERT_TRUE(status.has_value());
    EXPECT_EQ(*status, c.status);
    EXPECT_EQ(status->text(), c.text);
    EXPECT_EQ(status->success(), c.script == "exit 0");
  }
}

TEST(ChildProcess, KillEndsTheChildWhichIsReapedOnce) {
  Process child = blocked_child();
  // Kept for the direct waitpid below, which asks the system and not the Process object.
  const int pid = child.pid();
  ASSERT_TRUE(child.kill().has_value());
  EXPECT_EQ(child.wait(), killed(SIGKILL));
  // Reaped: the pid is no child of ours any more, and later calls keep the first status.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  // Killing a child that has already ended counts as success, so callers need not check first.
  EXPECT_TRUE(child.kill().has_value());
  EXPECT_EQ(settled(child.try_wait()), killed(SIGKILL));
  EXPECT_EQ(settled(child.wait_for(std::chrono::milliseconds(0))), killed(SIGKILL));
}

// `sleep` is the grandchild, started by the shell and unknown to the Process. Killing only the
// shell would leave it running with the output pipe open.
TEST(ChildProcess, KillEndsTheWholeGroupOfANewGroupChild) {
  // The grandchild holds the output pipe: it reads end of file only once both are gone.
  auto options = shell("sleep 600 & echo started; wait");
  options.out = Stdio::Pipe;
  options.new_group = true;
  Process child = start(options);
  auto out = child.take_stdout();
  std::string text;
  char buffer[64];
  // The shell prints "started" after putting `sleep` in the background, so once the line is here
  // the grandchild exists and the kill is really tested against it. A read may return only part of
  // the line, hence the loop.
  while (text.find('\n') == std::string::npos) {
    auto n = out->read(buffer);
    ASSERT_TRUE(n.has_value() && *n > 0);
    text.append(buffer, *n);
  }
  ASSERT_TRUE(child.kill().has_value());
  EXPECT_EQ(child.wait(), killed(SIGKILL));
  // The loop already took the only line, so nothing is left but end of file. Had `sleep` survived,
  // this read would block for up to 600 seconds.
  EXPECT_EQ(out->read_to_end(), "");
}

TEST(ChildProcess, WaitForTimesOutWhileTheChildRuns) {
  Process child = blocked_child();
  EXPECT_EQ(settled(child.try_wait()), kRunning);
  // No clock is passed here, so the 20 ms are real time.
  EXPECT_EQ(settled(child.wait_for(std::chrono::milliseconds(20))), kRunning);
  child.take_stdin()->close();
  // The minute is only an upper bound: the wait returns as soon as the child exits.
  EXPECT_EQ(settled(child.wait_for(std::chrono::minutes(1))), exited(7));
}

TEST(ChildProcess, WaitUntilFollowsTheClock) {
  FakeClock clock;
  Process child = blocked_child();
  std::optional<Result<std::optional<ExitStatus>>> got;
  // The wait blocks, so it runs on a second thread while this one moves the clock.
  auto waiter = start_thread(default_thread_factory(), "test-waiter", [&](std::stop_token) {
    got = child.wait_until(clock, clock.now() + std::chrono::seconds(5));
  });
  ASSERT_TRUE(waiter.has_value());
  // The waiter computes its deadline from the clock itself, so the clock may move only once it is
  // waiting. Advanced too early, the clock would read 5 s, the deadline would become 10 s, and
  // nothing would ever reach it.
  clock.wait_for_waiters(1);
  clock.advance(std::chrono::seconds(5));
  // `got` is written by the waiter without a lock; joining first is what makes it correct to read
  // here.
  waiter->join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(settled(*got), kRunning);

  // The child's end wakes the wait before its deadline, with no time passing.
  got.reset();
  waiter = start_thread(default_thread_factory(), "test-waiter", [&](std::stop_token) {
    got = child.wait_until(clock, clock.now() + std::chrono::hours(1));
  });
  ASSERT_TRUE(waiter.has_value());
  clock.wait_for_waiters(1);
  // The clock stands still from here on, so the hour cannot run out and only the child's exit can
  // end the wait.
  child.take_stdin()->close();
  waiter->join();
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(settled(*got), exited(7));
}

TEST(ChildProcess, WaitUntilStopsOnRequest) {
  FakeClock clock;
  Process child = blocked_child();
  std::stop_source stop;
  std::optional<Result<std::optional<ExitStatus>>> got;
  auto waiter = start_thread(default_thread_factory(), "test-waiter", [&](std::stop_token) {
    // The token comes from the test's own stop source; the one the thread function receives is
    // ignored.
    got = child.wait_until(clock, clock.now() + std::chrono::hours(1), stop.get_token());
  });
  ASSERT_TRUE(waiter.has_value());
  clock.wait_for_waiters(1);
  stop.request_stop();
  waiter->join();
  // The outer optional says that the wait returned at all, the inner result that it returned an
  // error.
  ASSERT_TRUE(got.has_value() && !got->has_value());
  EXPECT_EQ(got->error().kind, ErrorKind::Cancelled);
  // Cancelling gives up the wait only; the child is left running.
  EXPECT_EQ(settled(child.try_wait()), kRunning);
}

TEST(ChildProcess, ManyChildrenFromManyThreadsKeepTheirPipesApart) {
  // A pipe end leaked into a sibling would keep that `cat` from ever seeing end of file.
  constexpr int kThreads = 8;
  constexpr int kChildrenEach = 8;
  std::vector<Thread> threads;
  // One counter per thread: each thread touches only its own slot, and the slots are read after
  // all joins, so no lock is needed.
  std::vector<int> failures(kThreads, 0);
  for (int t = 0; t < kThreads; ++t) {
    auto thread =
        start_thread(default_thread_factory(), "test-spawner", [t, &failures](std::stop_token) {
          // All eight children of a thread are started before the first gets any input, so up to
          // 64 are alive together and a leaked pipe end has siblings to sit in.
          std::vector<Process> children;
          for (int i = 0; i < kChildrenEach; ++i) {
            SpawnOptions options{.program = "cat", .in = Stdio::Pipe, .out = Stdio::Pipe};
            auto child = Process::spawn(options);
            if (!child) {
              ++failures[t];
              continue;
            }
            children.push_back(std::move(*child));
          }
          for (std::size_t i = 0; i < children.size(); ++i) {
            // The text names both child and thread, so pipes that were swapped between children
            // show as a mismatch.
            auto text = fmt::format("child {} of {}\n", i, t);
            auto in = children[i].take_stdin();
            if (!in->write_all(text)) ++failures[t];
            // Later siblings are still running at this point. If one held a copy of this write
            // end, the read below would never finish.
            in->close();
            if (children[i].take_stdout()->read_to_end() != text) ++failures[t];
            if (children[i].wait() != exited(0)) ++failures[t];
          }
        });
    ASSERT_TRUE(thread.has_value());
    threads.push_back(std::move(*thread));
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, std::vector<int>(kThreads, 0));
}

TEST(ChildProcess, AReaderThatLeftEarlyIsAnErrorNotASignal) {
  // `exec 0<&-` closes the shell's own standard input, which leaves the pipe without a reader.
  auto options = shell("exec 0<&-; exit 0");
  options.in = Stdio::Pipe;
  Process child = start(options);
  auto in = child.take_stdin();
  // Waiting first makes sure that the read end is gone before the write starts; otherwise the data
  // could simply fit into the pipe.
  ASSERT_TRUE(child.wait()->success());
  auto written = in->write_all(std::string(1 << 16, 'x'));
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error().kind, ErrorKind::Io);
  EXPECT_EQ(written.error().message, "Broken pipe (os error 32)");

  // With no new action given, sigaction only reports the current one. SIGPIPE must be ignored
  // here, because its default action would end this process before the write could return an
  // error.
  struct sigaction ours {};
  ASSERT_EQ(::sigaction(SIGPIPE, nullptr, &ours), 0);
  EXPECT_EQ(ours.sa_handler, SIG_IGN);
}

TEST(ChildProcess, ChildrenStartWithDefaultSignalsAndNoneBlocked) {
  sigset_t blocked;
  sigemptyset(&blocked);
  // A signal mask is inherited through fork and exec, so a signal blocked in this thread would
  // show as a nonzero SigBlk in a child that was started without a reset.
  sigaddset(&blocked, SIGUSR1);
  ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &blocked, nullptr), 0);
  // grep in the shell's place reads what the child started with; the shell's own status
  // shows every signal blocked while it forks.
  auto options = shell("exec grep -E '^Sig(Ign|Blk)' /proc/self/status");
  options.out = Stdio::Pipe;
  Process child = start(options);
  std::string text = read_all(child.take_stdout());
  ASSERT_EQ(::pthread_sigmask(SIG_UNBLOCK, &blocked, nullptr), 0);
  EXPECT_TRUE(child.wait()->success());
  EXPECT_THAT(text, HasSubstr("SigBlk:\t0000000000000000\n"));
  unsigned long long ignored = 0;
  auto at = text.find("SigIgn:\t");
  ASSERT_NE(at, std::string::npos);
  // "SigIgn:\t" is 8 characters long and is followed by 16 hex digits.
  ignored = std::stoull(text.substr(at + 8, 16), nullptr, 16);
  // Signal n sits at bit n - 1, so SIGPIPE, 13, is bit 12 or 0x1000. An ignored signal stays
  // ignored across exec, and this process ignores SIGPIPE.
  EXPECT_EQ(ignored & (1ull << (SIGPIPE - 1)), 0u);
}

// The trailing `true` keeps `ls` from being the last command, which a shell may run in its own
// place; `$$` would then no longer name a waiting shell.
TEST(ChildProcess, NoDescriptorOfOursReachesTheChild) {
  // One opened without O_CLOEXEC, as a careless library would.
  int leaky = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(leaky, 3);
  // Another process lists the shell's descriptors, so the listing's own is not among them.
  // No pipeline: the shell would hold the pipe's ends while `ls` lists its descriptors.
  auto options = shell("ls /proc/$$/fd; true");
  options.in = Stdio::Pipe;
  options.out = Stdio::Pipe;
  options.err = Stdio::Pipe;
  Process child = start(options);
  // Exactly the three standard streams. `ls` prints one name per line when its output is not a
  // terminal.
  EXPECT_EQ(read_all(child.take_stdout()), "0\n1\n2\n");
  EXPECT_TRUE(child.wait()->success());
  ::close(leaky);
}

TEST(ChildProcess, ExtraPipesSitAtTheirNumbersAndNothingElseLeaks) {
  // One opened without O_CLOEXEC between the two numbers the child gets.
  int leaky = ::fcntl(::open("/dev/null", O_RDONLY | O_CLOEXEC), F_DUPFD, 40);
  // F_DUPFD takes the lowest free number from 40 upwards, and the copy does not inherit
  // close-on-exec, so it would survive into a child unless spawn deals with it.
  ASSERT_GE(leaky, 40);
  // No pipeline: the shell would hold the pipe's ends while `ls` lists its descriptors.
  auto options = shell("ls /proc/$$/fd >&50; read line <&3; echo \"got $line\" >&50; true");
  options.program = "/bin/bash";  // dash reads only one-digit descriptor numbers
  options.extra_pipes = {{.child_fd = 3, .direction = ExtraPipe::Direction::ToChild},
                         {.child_fd = 50, .direction = ExtraPipe::Direction::FromChild}};
  Process child = start(options);
  EXPECT_FALSE(child.take_pipe_from(3).has_value());  // not of that direction
  EXPECT_FALSE(child.take_pipe_to(50).has_value());
  auto to = child.take_pipe_to(3);
  auto from = child.take_pipe_from(50);
  ASSERT_TRUE(to.has_value() && from.has_value());
  EXPECT_FALSE(child.take_pipe_to(3).has_value());  // handed out once
  ASSERT_TRUE(to->write_all("hello\n").has_value());
  // `ls` runs before the shell reads, so the listing comes before the reply. End of file arrives
  // when the shell, the last holder of descriptor 50, exits.
  EXPECT_EQ(from->read_to_end().value_or(""), "0\n1\n2\n3\n50\ngot hello\n");
  EXPECT_TRUE(child.wait()->success());
  ::close(leaky);
}

TEST(ChildProcess, ClosingOurEndOfAnExtraPipeEndsTheChildsInput) {
  auto options = shell("cat <&3 >/dev/null; echo done");
  options.out = Stdio::Pipe;
  // No direction is given, and take_pipe_to below succeeds, so the default is towards the child.
  options.extra_pipes = {{.child_fd = 3}};
  Process child = start(options);
  auto to = child.take_pipe_to(3);
  ASSERT_TRUE(to.has_value());
  // A sibling started while the pipe is open holds no copy of our end: if it did, `cat`
  // would read on after we close ours for as long as the sibling runs.
  Process sibling = blocked_child();
  to->close();
  EXPECT_EQ(read_all(child.take_stdout()), "done\n");
  EXPECT_TRUE(child.wait()->success());
  // Shows that the sibling was alive the whole time, so the end of file did not come from its
  // exit.
  EXPECT_EQ(settled(sibling.try_wait()), kRunning);
}

TEST(ChildProcess, DestroyingARunningChildKillsAndReapsIt) {
  auto options = shell("read line");
  options.in = Stdio::Pipe;
  options.out = Stdio::Pipe;
  // Declared outside the block so that the read end outlives the Process and can show what its
  // destructor did.
  std::optional<PipeReader> out;
  int pid = 0;
  {
    Process child = start(options);
    pid = child.pid();
    out = child.take_stdout();
  }
  EXPECT_EQ(out->read_to_end(), "");  // the child's end closed: it is gone
  // Failing with ECHILD means that the destructor also collected the status and left no zombie
  // behind.
  EXPECT_EQ(::waitpid(pid, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
}

TEST(ChildProcess, ADetachedChildOutlivesItsOwner) {
  auto options = shell("read line; echo \"got $line\"");
  options.in = Stdio::Pipe;
  options.out = Stdio::Pipe;
  // Both pipe ends are moved out of the block, since they are needed after the Process is gone.
  std::optional<PipeWriter> in;
  std::optional<PipeReader> out;
  int pid = 0;
  {
    Process child = start(options);
    pid = child.pid();
    in = child.take_stdin();
    out = child.take_stdout();
    // Has to come before the block ends, or the destructor would kill the child as in the test
    // above.
    child.detach();
  }
  ASSERT_TRUE(in->write_all("hello\n").has_value());
  // The reply can only come from a child that still runs after its owner was destroyed.
  EXPECT_EQ(out->read_to_end(), "got hello\n");
  int status = 0;
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);  // nobody else reaps it
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

TEST(ChildProcess, CurrentExeIsThisTestBinary) {
  auto exe = current_exe();
  ASSERT_TRUE(exe.has_value()) << exe.error().message;
  EXPECT_TRUE(exe->is_absolute());
  // Tied to the name of the test executable: renaming that target means changing this too.
  EXPECT_EQ(exe->filename(), "core_process_tests");
  // Compares the files themselves, not the spelling of the two paths.
  EXPECT_TRUE(std::filesystem::equivalent(*exe, "/proc/self/exe"));
}

TEST(ChildProcess, SignalDescriptionNamesTheSignal) {
  EXPECT_EQ(signal_description(SIGKILL), "killed by signal 9 (SIGKILL)");
  EXPECT_EQ(signal_description(SIGSEGV), "killed by signal 11 (SIGSEGV)");
  // A number without a known name is given alone, with no brackets after it.
  EXPECT_EQ(signal_description(77), "killed by signal 77");
}

}  // namespace
}  // namespace noru
