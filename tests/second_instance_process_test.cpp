// The hand-over between two processes through the real socket: a second launch reaches the
// running instance's handler on its main thread.

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "coordinator_inbox.h"
#include "noru_test/temp_dir.h"
#include "shell/plugins/single_instance.h"
#include "shell/testing/control.h"
#include "signal_handle/second_instance.h"

extern char** environ;

namespace noru {
namespace {

using noru::test_support::TempDir;

// Runs the second-launch child to its end; returns its exit status.
int run_child(const std::filesystem::path& socket_dir, std::vector<std::string> args) {
  args.insert(args.begin(), {NORU_SECOND_LAUNCH_CHILD, socket_dir.string()});
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  if (posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ) != 0) return -1;
  int status = 0;
  if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

TEST(SecondInstanceProcess, ASecondLaunchTogglesTheRunningInstance) {
  TempDir dir;
  shell::testing::Control control;
  test_support::CoordinatorInbox inbox(control.clock());
  shell::Builder builder;
  builder.manage(inbox.coordinator);
  shell::App app = control.build(builder).value();

  shell::SingleInstanceConfig config;
  config.fallback_dir = dir / "run";
  config.user = ::geteuid();
  auto acquired = shell::acquire_single_instance(config, {{"noru"}, "/"});
  ASSERT_TRUE(acquired.has_value()) << acquired.error().message;
  auto& instance = std::get<shell::SingleInstance>(*acquired);
  ASSERT_TRUE(instance.start(app.handle(), handle_second_instance));

  ASSERT_EQ(run_child(dir / "run", {"--toggle-transcription"}), 0);
  // The child ends once the launch is queued; it runs on the main thread, here the test's.
  EXPECT_TRUE(inbox.take().empty());
  EXPECT_EQ(control.run_main_thread(), 1u);
  const std::vector<ShortcutInput> inputs = inbox.take_inputs();
  ASSERT_EQ(inputs.size(), 1u);
  EXPECT_EQ(inputs[0].binding_id, "transcribe");
  EXPECT_TRUE(inputs[0].from_cli);

  instance.release();
  // With the instance gone, the next launch becomes the instance, and leaves no socket.
  EXPECT_EQ(run_child(dir / "run", {"--toggle-transcription"}), 3);
  EXPECT_FALSE(std::filesystem::exists(dir / "run" / "noru.sock"));
}

}  // namespace
}  // namespace noru
