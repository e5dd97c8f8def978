#pragma once
// One desktop application per user at a time. The first launch listens on a Unix-domain
// socket in the user's runtime folder; a later launch hands its command line and working
// folder over that socket and ends, and the running instance runs its callback for it on the
// main thread.

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/env/env.h"
#include "core/error/error.h"
#include "core/thread/thread.h"
#include "shell/app_handle.h"

namespace noru::shell {

namespace testing {
class SingleInstanceControl;
}

// Where the socket lives and whom it serves, as the application found its environment.
struct SingleInstanceConfig {
  // $XDG_RUNTIME_DIR. Unset, empty or relative: `fallback_dir` instead.
  std::optional<std::filesystem::path> runtime_dir;
  // Created with mode 0700 when missing. Either folder must be a real folder of `user` that
  // no one else may enter, or acquiring is refused.
  std::filesystem::path fallback_dir;
  std::string socket_name = "noru.sock";
  // The one user whose folders are trusted and whose launches are accepted.
  uid_t user = 0;
  // A launch message larger than this is ignored, and not sent.
  std::size_t max_message_bytes = std::size_t{1} << 20;
};

// From the process: $XDG_RUNTIME_DIR, else `<temp folder>/noru-<uid>`; our effective uid.
SingleInstanceConfig single_instance_config_from_environment(
    const Environment& env = process_environment());

// What a launch hands over: its whole command line, the executable first, and its folder.
struct LaunchRequest {
  std::vector<std::string> args;
  std::string cwd;
  friend bool operator==(const LaunchRequest&, const LaunchRequest&) = default;
};

using SecondInstanceCallback =
    std::function<void(const AppHandle& app, std::vector<std::string> args, std::string cwd)>;

// The launch was handed to the running instance: the caller ends with status 0.
struct AnotherInstanceRuns {};
class SingleInstance;

// Becomes the running instance (listening; socket mode 0600) or hands `launch` to the one
// that runs. A socket file that refuses connections is left over from an ended instance: it
// is removed and replaced. Fails when the folder is not private to the user, or the socket
// cannot be made or reached.
Result<std::variant<SingleInstance, AnotherInstanceRuns>> acquire_single_instance(
    const SingleInstanceConfig& config, const LaunchRequest& launch);

// The frame a launch travels in: "noru-si1", the body's size (u32, little-endian), then the
// argument count and each argument, then the folder, every text as its size and its bytes.
std::string encode_launch_request(const LaunchRequest& launch);
// The request in a whole frame; Protocol when it is malformed, cut short or followed by more.
Result<LaunchRequest> decode_launch_request(std::string_view frame);

// The running instance's side: the listening socket and, once started, the thread that
// accepts hand-overs. Destroying it stops the thread and removes the socket file. Use from
// one thread (the one that owns the application).
class SingleInstance {
 public:
  SingleInstance(SingleInstance&&) noexcept;
  SingleInstance& operator=(SingleInstance&&) noexcept;
  ~SingleInstance();

  // Accepts hand-overs on a thread named "single-instance" from now on; each accepted one
  // runs `callback` on the application's main thread. Once only.
  Status start(AppHandle app, SecondInstanceCallback callback,
               ThreadFactory& threads = default_thread_factory());
  // Stops accepting and removes the socket file, when it is still ours. Idempotent.
  void release();

  const std::filesystem::path& socket_path() const;

 private:
  struct Impl;
  friend class testing::SingleInstanceControl;
  friend Result<std::variant<SingleInstance, AnotherInstanceRuns>> acquire_single_instance(
      const SingleInstanceConfig&, const LaunchRequest&);
  explicit SingleInstance(std::unique_ptr<Impl> impl);
  // The control API's doors: a launch as if handed over, and the one user accepted.
  Status post_launch(LaunchRequest launch);
  void accept_only_user(uid_t uid);

  std::unique_ptr<Impl> impl_;
};

}  // namespace noru::shell
