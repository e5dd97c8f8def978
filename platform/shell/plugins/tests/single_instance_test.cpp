/*
 * Tests the launch frame on its own, the checks on the socket's folder, and a running instance
 * that peers reach over real Unix sockets. The socket tests keep their folder inside a temporary
 * one, so they can't meet an instance that really runs on the machine. A second launch goes from
 * acquire_single_instance() over the socket to the first instance, then into the application's
 * main queue, and lands in `Instance::seen` only when run_main_thread() drains that queue. The
 * count it returns therefore tells the outcome: 1 for a launch that was handed over, 0 for one
 * that was refused or ignored.
 */
#include "shell/plugins/single_instance.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "shell/testing/control.h"
#include "shell/testing/single_instance_control.h"

namespace noru::shell {
namespace {

using noru::test_support::LogCapture;
using noru::test_support::TempDir;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Leaves `runtime_dir` alone, so the fallback folder is used. `run` is not created here: a test
// either lets acquire_single_instance() make it or prepares it beforehand.
SingleInstanceConfig config_in(const TempDir& dir) {
  SingleInstanceConfig config;
  config.fallback_dir = dir / "run";
  config.user = ::geteuid();
  return config;
}

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st {};
  // lstat reports on a link itself rather than on its target, and the mask drops the file-type
  // bits, so the result compares directly with values such as 0700.
  EXPECT_EQ(::lstat(path.c_str(), &st), 0);
  return st.st_mode & 0777;
}

sockaddr_un address_of(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  // Copies the path without its terminator; the zero-initialised `addr` supplies it.
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return addr;
}

// Sends `bytes` as a peer would and waits until the instance closes the connection, which it
// does once it has dealt with them.
void send_raw(const std::filesystem::path& socket, std::string_view bytes) {
  // A failing ASSERT in a helper leaves only the helper, so the calling test goes on to its own
  // checks.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  const sockaddr_un addr = address_of(socket);
  ASSERT_EQ(::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  // MSG_NOSIGNAL turns a connection the instance has already closed into a failed send; a SIGPIPE
  // would end the whole test program.
  ASSERT_EQ(::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(bytes.size()));
  ::shutdown(fd, SHUT_WR);
  char sink[16];
  // Read returns 0 once the instance has closed its end. Until then its warning may not be logged
  // or its hand-over not queued, and the caller's checks would race with its thread.
  while (::read(fd, sink, sizeof sink) > 0) {
  }
  ::close(fd);
}

// A running instance in a manual-mode application, recording the hand-overs it runs.
struct Instance {
  // Needs the socket to be free: if another instance answers, std::get throws and the test fails
  // here instead of running without a service.
  explicit Instance(SingleInstanceConfig config) {
    app.emplace(control.build().value());
    auto got = acquire_single_instance(config, {{"noru"}, "/"});
    service.emplace(std::get<SingleInstance>(std::move(got.value())));
    // The callback holds `this`, so an Instance has to stay at the address where it was built.
    auto started = service->start(
        app->handle(),
        [this](const AppHandle&, std::vector<std::string> args, std::string cwd) {
          seen.push_back({std::move(args), std::move(cwd)});
        },
        control.threads());
    EXPECT_TRUE(started.has_value());
  }

  // Declared first and so destroyed last: the application and the service's thread use the clock
  // and thread factory it lends them.
  testing::Control control;
  std::optional<App> app;
  std::vector<LaunchRequest> seen;
  std::optional<SingleInstance> service;  // last: its thread stops first
};

// The explicit length 4 keeps the zero byte inside "a\0b\n"; an empty argument and a wholly empty
// request have to survive as well.
TEST(LaunchFrame, RoundTripsEveryByte) {
  const LaunchRequest launch{
      {"/usr/bin/noru", "--toggle-transcription", "", std::string("a\0b\n", 4)},
      "/home/user/dir with space"};
  EXPECT_EQ(decode_launch_request(encode_launch_request(launch)), launch);
  EXPECT_EQ(decode_launch_request(encode_launch_request({})), LaunchRequest{});
}

TEST(LaunchFrame, RefusesMalformedFrames) {
  const std::string good = encode_launch_request({{"noru", "--cancel"}, "/tmp"});
  // A frame is an eight-byte magic, a four-byte little-endian body size, then the body. In "count
  // past the end" the body is 4 bytes and holds only the count 9; in "text past the end" it is 8
  // bytes, a count of 1 and a text length of 9 with no text behind it. Both outer sizes are right,
  // so only the checks inside the body can refuse them.
  const struct {
    std::string_view name;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"other magic", "noru-si2" + good.substr(8)},
      {"cut short", good.substr(0, good.size() - 1)},
      {"more after it", good + "x"},
      {"count past the end", std::string("noru-si1\x04\0\0\0\x09\0\0\0", 16)},
      {"text past the end", std::string("noru-si1\x08\0\0\0\x01\0\0\0\x09\0\0\0", 20)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = decode_launch_request(c.bytes);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::Protocol);
  }
}

TEST(SingleInstance, CreatesAPrivateFolderAndAnOwnerOnlySocket) {
  TempDir dir;
  auto got = acquire_single_instance(config_in(dir), {});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  auto& service = std::get<SingleInstance>(*got);
  EXPECT_EQ(service.socket_path(), dir / "run" / "noru.sock");
  EXPECT_EQ(mode_of(dir / "run"), 0700u);
  EXPECT_EQ(mode_of(service.socket_path()), 0600u);

  // Releasing also removes the socket file, although `service` itself is still alive.
  service.release();
  EXPECT_FALSE(std::filesystem::exists(dir / "run" / "noru.sock"));
}

TEST(SingleInstance, UsesTheRuntimeFolderWhenSet) {
  TempDir dir;
  std::filesystem::create_directory(dir / "xdg");
  // A new folder's mode depends on the umask, and one open to others would be refused, so the mode
  // is set explicitly.
  std::filesystem::permissions(dir / "xdg", std::filesystem::perms::owner_all);
  SingleInstanceConfig config = config_in(dir);
  config.runtime_dir = dir / "xdg";
  auto got = acquire_single_instance(config, {});
  ASSERT_TRUE(got.has_value()) << got.error().message;
  EXPECT_EQ(std::get<SingleInstance>(*got).socket_path(), dir / "xdg" / "noru.sock");
  EXPECT_FALSE(std::filesystem::exists(dir / "run"));
}

TEST(SingleInstance, RefusesAFolderOthersCouldUse) {
  // Each case spoils one thing. The "another user's" case changes the expected owner instead of
  // the folder's real one, since giving a folder away needs privileges.
  const struct {
    std::string_view name;
    void (*prepare)(const TempDir&, SingleInstanceConfig&);
    std::string_view message;
  } cases[] = {
      {"a file in the folder's place",
       [](const TempDir& d, SingleInstanceConfig&) {
         noru::test_support::write_file(d / "run", "x");
       },
       "is not a folder"},
      {"open to others",
       [](const TempDir& d, SingleInstanceConfig&) {
         std::filesystem::create_directory(d / "run");
         // Owner 700 plus group read 040 and group execute 010 gives the 750 in the expected
         // message.
         std::filesystem::permissions(d / "run", std::filesystem::perms::owner_all |
                                                     std::filesystem::perms::group_read |
                                                     std::filesystem::perms::group_exec);
       },
       "is open to other users (mode 750)"},
      {"another user's", [](const TempDir&, SingleInstanceConfig& c) { c.user = ::geteuid() + 1; },
       "belongs to user"},
      {"a runtime folder that is a link",
       [](const TempDir& d, SingleInstanceConfig& c) {
         // The link's target would pass as a private folder, so the refusal can come only from the
         // link.
         std::filesystem::create_directory(d / "real");
         std::filesystem::permissions(d / "real", std::filesystem::perms::owner_all);
         std::filesystem::create_directory_symlink(d / "real", d / "link");
         c.runtime_dir = d / "link";
       },
       "is not a folder"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    SingleInstanceConfig config = config_in(dir);
    c.prepare(dir, config);
    auto got = acquire_single_instance(config, {});
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(got.error().message, "the single-instance socket is refused");
    ASSERT_EQ(got.error().causes.size(), 1u);
    EXPECT_THAT(got.error().causes[0], HasSubstr(c.message));
  }
}

TEST(SingleInstance, HandsASecondLaunchToTheMainThread) {
  TempDir dir;
  Instance first(config_in(dir));
  EXPECT_THAT(first.control.threads().requests(),
              ElementsAre(noru::testing::ThreadRequest{"single-instance", std::nullopt}));

  // Returns as soon as the launch is handed over. run_main_thread() below doesn't wait, so its
  // count of 1 also shows that the task was already queued by then.
  auto second =
      acquire_single_instance(config_in(dir), {{"noru", "--toggle-transcription"}, "/work"});
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_TRUE(std::holds_alternative<AnotherInstanceRuns>(*second));

  EXPECT_TRUE(first.seen.empty());  // queued, not yet run
  EXPECT_EQ(first.control.run_main_thread(), 1u);
  EXPECT_THAT(first.seen, ElementsAre(LaunchRequest{{"noru", "--toggle-transcription"}, "/work"}));
}

// A leftover socket file refuses connections, which sets it apart from a running instance. The
// Instance constructor would throw if the file were taken for one.
TEST(SingleInstance, ReplacesAStaleSocket) {
  TempDir dir;
  std::filesystem::create_directory(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  {  // a socket whose instance ended without removing it: bound, never listening
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    const sockaddr_un addr = address_of(dir / "run" / "noru.sock");
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
    ::close(fd);
  }
  Instance first(config_in(dir));
  ASSERT_TRUE(std::holds_alternative<AnotherInstanceRuns>(
      acquire_single_instance(config_in(dir), {{"noru"}, "/"}).value()));
  EXPECT_EQ(first.control.run_main_thread(), 1u);
  EXPECT_EQ(first.seen.size(), 1u);
}

TEST(SingleInstance, RefusesToReplaceWhatIsNoSocket) {
  TempDir dir;
  std::filesystem::create_directory(dir / "run");
  std::filesystem::permissions(dir / "run", std::filesystem::perms::owner_all);
  // A folder at the socket's path must survive: only a stale socket may be replaced.
  std::filesystem::create_directory(dir / "run" / "noru.sock");
  auto got = acquire_single_instance(config_in(dir), {});
  ASSERT_FALSE(got.has_value());
  EXPECT_THAT(got.error().message, HasSubstr("is no socket"));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "run" / "noru.sock"));
}

TEST(SingleInstance, ReleasingLetsTheNextLaunchBecomeTheInstance) {
  TempDir dir;
  {
    Instance first(config_in(dir));
    first.service->release();
    // The second release, and the destructor after it, must find nothing left to do.
    first.service->release();
  }
  auto next = acquire_single_instance(config_in(dir), {});
  ASSERT_TRUE(next.has_value()) << next.error().message;
  EXPECT_TRUE(std::holds_alternative<SingleInstance>(*next));
}

TEST(SingleInstance, RefusesAnotherUsersLaunch) {
  TempDir dir;
  LogCapture log;
  Instance first(config_in(dir));
  // Peers here run as the test's own user, so expecting a different user id makes the instance see
  // a stranger.
  testing::SingleInstanceControl(*first.service).accept_only_user(::geteuid() + 1);

  // The launcher still gets a success; the refusal shows only in the instance's log and in the
  // empty queue.
  ASSERT_TRUE(acquire_single_instance(config_in(dir), {{"noru", "--cancel"}, "/"}).has_value());
  EXPECT_EQ(first.control.run_main_thread(), 0u);
  EXPECT_THAT(
      log.lines(),
      ElementsAre(HasSubstr(fmt::format(
          "WARN noru::shell::single_instance refused a second launch from user {}", ::geteuid()))));
}

TEST(SingleInstance, IgnoresGarbledAndOversizedMessages) {
  const std::string good = encode_launch_request({{"noru"}, "/"});
  // The oversized case announces a body of 0x7fffffff = 2147483647 bytes; with the 12 header bytes
  // that makes the 2147483659 in the warning. No body is sent, so the instance has to decide from
  // the header alone.
  const struct {
    std::string_view name;
    std::string bytes;
    std::string_view warning;
  } cases[] = {
      {"other magic", "garbage!" + good.substr(8),
       "ignored a garbled second launch message: not a launch frame"},
      {"cut short", good.substr(0, good.size() - 2),
       "ignored a garbled second launch message: the message ended after"},
      {"header cut short", "noru",
       "ignored a garbled second launch message: the message ended after 4 bytes"},
      {"inner sizes wrong", std::string("noru-si1\x04\0\0\0\x09\0\0\0", 16),
       "ignored a garbled second launch message: the message ends inside a field"},
      {"oversized", std::string("noru-si1\xff\xff\xff\x7f", 12),
       "ignored a second launch message of 2147483659 bytes: the limit is 1048576"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    LogCapture log;
    Instance first(config_in(dir));
    send_raw(first.service->socket_path(), c.bytes);
    EXPECT_EQ(first.control.run_main_thread(), 0u);
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_THAT(log.lines()[0], HasSubstr(c.warning));

    // The instance goes on serving after a bad peer.
    send_raw(first.service->socket_path(), good);
    EXPECT_EQ(first.control.run_main_thread(), 1u);
  }
}

TEST(SingleInstance, RefusesToSendAnOversizedLaunch) {
  TempDir dir;
  Instance first(config_in(dir));
  SingleInstanceConfig config = config_in(dir);
  // Only the sender's limit is lowered. The 64-byte argument alone exceeds 32, so the launch is
  // refused before the first instance, with its own limit, has anything to queue.
  config.max_message_bytes = 32;
  auto got = acquire_single_instance(config, {{"noru", std::string(64, 'x')}, "/"});
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(first.control.run_main_thread(), 0u);
}

TEST(SingleInstanceControl, SimulatesASecondLaunch) {
  TempDir dir;
  Instance first(config_in(dir));
  ASSERT_TRUE(
      testing::SingleInstanceControl(*first.service).simulate_second_launch({"noru", "-x"}, "/a"));
  EXPECT_EQ(first.control.run_main_thread(), 1u);
  EXPECT_THAT(first.seen, ElementsAre(LaunchRequest{{"noru", "-x"}, "/a"}));
}

}  // namespace
}  // namespace noru::shell
