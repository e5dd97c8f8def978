/*
 * Lets one process hold a Unix socket while later launches pass it their arguments and folder.
 * acquire_single_instance tries to connect first: success hands the launch over, while a missing
 * or stale socket leads to binding a new one and returning a SingleInstance. After start,
 * accept_loop runs on its own thread and serve checks the peer's user, reads one frame and queues
 * the callback on the main thread. Launches that connect before start wait in the listen backlog.
 * release is final: it ends the thread, then closes and unlinks the socket.
 */
#include "shell/plugins/single_instance.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <stop_token>

#include "core/files/unique_fd.h"
#include "core/log/log.h"

namespace noru::shell {
namespace {

constexpr std::string_view kSingleInstanceTarget = "noru::shell::single_instance";
constexpr std::string_view kMagic = "noru-si1";
// The 8 bytes of the magic plus a 4-byte body size: 12 bytes.
constexpr std::size_t kHeaderBytes = kMagic.size() + 4;
// How long one read or write on a hand-over connection may stall. Both ends are the same
// user's processes; the limit only keeps a stuck peer from holding the other for ever.
constexpr int kIoTimeoutMs = 5000;

// The default is evaluated where the function is called, so no call that may change errno can come
// in between. Where one does, the caller saves the code and passes it.
std::string errno_text(int code = errno) { return os_error_text(code); }

// Lowest byte first: 258 is written as 02 01 00 00.
void put_u32(std::string& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// The caller must supply at least 4 bytes. The cast to unsigned char stops a byte such as 0xff
// from being sign-extended over the higher bytes.
std::uint32_t get_u32(std::string_view bytes) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(bytes[i])} << (8 * i);
  return v;
}

// A reader over a frame's body that fails once it would run past the end.
class BodyReader {
 public:
  // Holds a view, so the frame must outlive the reader.
  explicit BodyReader(std::string_view body) : rest_(body) {}
  Result<std::uint32_t> u32() {
    if (rest_.size() < 4) return cut_short();
    std::uint32_t v = get_u32(rest_);
    rest_.remove_prefix(4);
    return v;
  }
  // The announced size is compared with what is left before anything is copied, so a false size
  // cannot cause a large allocation.
  Result<std::string> text() {
    auto size = u32();
    if (!size) return tl::unexpected(size.error());
    if (rest_.size() < *size) return cut_short();
    std::string out(rest_.substr(0, *size));
    rest_.remove_prefix(*size);
    return out;
  }
  bool at_end() const { return rest_.empty(); }

 private:
  static tl::unexpected<Error> cut_short() {
    return fail(ErrorKind::Protocol, "the message ends inside a field");
  }
  std::string_view rest_;
};

// The path must be shorter than sun_path, which acquire_single_instance checks beforehand. The
// zeroed structure supplies the terminating null.
sockaddr_un socket_address(const std::filesystem::path& path) {
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  std::memcpy(addr.sun_path, path.c_str(), path.native().size());
  return addr;
}

// Waits until `fd` is ready for `events`, the wake descriptor fires or the time runs out.
Status wait_ready(int fd, short events, int wake_fd) {
  pollfd fds[2] = {{fd, events, 0}, {wake_fd, POLLIN, 0}};
  // A negative wake_fd means that there is nothing to wake for, as on the sending side.
  const nfds_t count = wake_fd >= 0 ? 2 : 1;
  for (;;) {
    const int n = ::poll(fds, count, kIoTimeoutMs);
    // The full time starts again after a signal, and each wait has its own limit, so a slow but
    // moving transfer may take longer in total.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return fail(ErrorKind::Io, "poll failed: {}", errno_text());
    if (n == 0) return fail(ErrorKind::Unavailable, "the peer stalled for {} ms", kIoTimeoutMs);
    // Looked at before the result for fd, so a stop wins even when data is ready. Errors and
    // hang-ups on fd count as ready; the read or send that follows reports them.
    if (count == 2 && fds[1].revents != 0) return fail(ErrorKind::Cancelled, "stopping");
    return {};
  }
}

// Exactly `size` bytes; a peer that ends sooner sent a message cut short.
Result<std::string> read_exact(int fd, std::size_t size, int wake_fd) {
  // Allocated in full at once, so callers must bound the size first, as serve does for the body.
  std::string out(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    if (auto ready = wait_ready(fd, POLLIN, wake_fd); !ready) return tl::unexpected(ready.error());
    // A stream may deliver a 12-byte header as 5 and then 7 bytes; the loop goes on from what it
    // has.
    const ssize_t n = ::read(fd, out.data() + got, size - got);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (n < 0) return fail(ErrorKind::Io, "reading failed: {}", errno_text());
    if (n == 0) return fail(ErrorKind::Protocol, "the message ended after {} bytes", got);
    got += static_cast<std::size_t>(n);
  }
  return out;
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    if (auto ready = wait_ready(fd, POLLOUT, -1); !ready) return ready;
    // Without MSG_NOSIGNAL a peer that has closed would raise SIGPIPE, which ends the process by
    // default.
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    // hand_over relies on this kind to tell a closed connection from a real failure.
    if (n < 0 && (errno == EPIPE || errno == ECONNRESET))
      return fail(ErrorKind::Cancelled, "the peer closed the connection");
    if (n < 0) return fail(ErrorKind::Io, "sending failed: {}", errno_text());
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

Status check_private_folder(const std::filesystem::path& dir, uid_t user) {
  struct stat st {};
  // lstat does not follow links, so a symbolic link to a folder fails the next check.
  if (::lstat(dir.c_str(), &st) != 0)
    return fail(ErrorKind::Io, "cannot use the folder {}: {}", dir.string(), errno_text());
  if (!S_ISDIR(st.st_mode))
    return fail(ErrorKind::InvalidInput, "{} is not a folder", dir.string());
  if (st.st_uid != user)
    return fail(ErrorKind::InvalidInput, "the folder {} belongs to user {}, not to user {}",
                dir.string(), st.st_uid, user);
  // No bit for group or others may be set: 0700 passes, 0750 does not.
  if ((st.st_mode & 077) != 0)
    return fail(ErrorKind::InvalidInput, "the folder {} is open to other users (mode {:o})",
                dir.string(), st.st_mode & 0777);
  return {};
}

Result<std::filesystem::path> socket_folder(const SingleInstanceConfig& config) {
  // A relative runtime folder is passed over for the fallback. An absolute one that fails the
  // check is an error and does not lead to the fallback.
  if (config.runtime_dir && config.runtime_dir->is_absolute()) {
    if (auto ok = check_private_folder(*config.runtime_dir, config.user); !ok)
      return tl::unexpected(ok.error());
    return *config.runtime_dir;
  }
  const std::filesystem::path& dir = config.fallback_dir;
  if (dir.empty()) return fail(ErrorKind::InvalidInput, "no folder for the single-instance socket");
  // An existing folder is fine at this point; the check below decides whether its owner and mode
  // are acceptable.
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return fail(ErrorKind::Io, "cannot create the folder {}: {}", dir.string(), errno_text());
  if (auto ok = check_private_folder(dir, config.user); !ok) return tl::unexpected(ok.error());
  return dir;
}

// Sends the launch and waits for the running instance to close the connection, which it
// does once the launch is queued for its main thread.
Status hand_over(int fd, const LaunchRequest& launch, std::size_t max_bytes) {
  const std::string frame = encode_launch_request(launch);
  // The limit covers the whole frame including its header, the same measure that serve applies.
  if (frame.size() > max_bytes)
    return fail(ErrorKind::InvalidInput,
                "the command line is too long to hand over ({} bytes, the limit is {})",
                frame.size(), max_bytes);
  // NOTE: a running instance that refuses the launch (another user's) closes the connection
  // at once, maybe before the frame is sent: the hand-over is then over, not failed.
  auto sent = write_all(fd, frame);
  if (!sent && sent.error().kind == ErrorKind::Cancelled) return {};
  if (!sent)
    return tl::unexpected(
        std::move(sent.error()).wrapped("could not hand the launch to the running instance"));
  ::shutdown(fd, SHUT_WR);
  // Whatever arrives is thrown away; the end of the connection is the answer.
  char sink[64];
  for (;;) {
    // A stalled instance already holds the launch in its socket buffer: not an error here.
    if (!wait_ready(fd, POLLIN, -1)) return {};
    const ssize_t n = ::read(fd, sink, sizeof sink);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return {};
  }
}

}  // namespace

struct SingleInstance::Impl {
  ~Impl() { release(); }

  void release();
  void accept_loop(std::stop_token stop);
  void serve(int conn);
  Status post(LaunchRequest launch);

  std::filesystem::path socket_path;
  // Device and inode of the socket file as bound, by which release recognises its own file.
  dev_t socket_dev = 0;
  ino_t socket_ino = 0;
  UniqueFd listen_fd;
  std::size_t max_message_bytes = 0;
  // Atomic because accept_only_user may change it while the service thread reads it.
  std::atomic<uid_t> user{0};
  // Created in start; the stop callback writes to it to interrupt both accept_loop and a read in
  // serve.
  UniqueFd wake_fd;
  // This and the callback are set before the thread starts, which is why the thread reads them
  // without a lock.
  std::optional<AppHandle> app;
  SecondInstanceCallback callback;
  bool is_released = false;
  Thread thread;  // last: stopped and joined first
};

void SingleInstance::Impl::release() {
  // Makes the destructor's call harmless after an explicit release.
  if (is_released) return;
  is_released = true;
  // The thread must be gone before the descriptor it polls is closed and before app is cleared.
  thread = Thread{};
  listen_fd.reset();
  // Only our own socket: a later instance may have replaced a file it took for stale.
  struct stat st {};
  if (::lstat(socket_path.c_str(), &st) == 0 && st.st_dev == socket_dev && st.st_ino == socket_ino)
    ::unlink(socket_path.c_str());
  app.reset();
}

void SingleInstance::Impl::accept_loop(std::stop_token stop) {
  // The poll below has no time limit, so a stop request alone would not wake it. Nothing reads the
  // counter back, so the descriptor stays readable and each later wait sees the stop too.
  std::stop_callback wake(stop, [this] {
    const std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_fd.get(), &one, sizeof one);
  });
  while (!stop.stop_requested()) {
    pollfd fds[2] = {{listen_fd.get(), POLLIN, 0}, {wake_fd.get(), POLLIN, 0}};
    const int n = ::poll(fds, 2, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      NORU_ERROR(kSingleInstanceTarget, "the single-instance socket stopped accepting: {}",
                 errno_text());
      return;
    }
    if (fds[1].revents != 0) return;
    // Close-on-exec keeps a child process from inheriting the connection; an inherited copy would
    // hold it open and leave hand_over waiting.
    const int conn = ::accept4(listen_fd.get(), nullptr, nullptr, SOCK_CLOEXEC);
    if (conn < 0) {
      if (errno != EINTR && errno != EAGAIN && errno != ECONNABORTED)
        NORU_WARN(kSingleInstanceTarget, "could not accept a second launch: {}", errno_text());
      continue;
    }
    // Closed at the end of each round, whatever serve decided. That close is what hand_over waits
    // for, so no reply is written. Launches are served one after the other.
    UniqueFd owned(conn);
    serve(owned.get());
  }
}

void SingleInstance::Impl::serve(int conn) {
  ucred peer{};
  socklen_t size = sizeof peer;
  // The kernel records these credentials when the peer connects; they are not part of the message.
  if (::getsockopt(conn, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0) {
    NORU_WARN(kSingleInstanceTarget, "refused a second launch whose user is unknown: {}",
              errno_text());
    return;
  }
  if (peer.uid != user.load()) {
    NORU_WARN(kSingleInstanceTarget,
              "refused a second launch from user {} (process {}): only user {} may hand over",
              peer.uid, peer.pid, user.load());
    return;
  }
  auto header = read_exact(conn, kHeaderBytes, wake_fd.get());
  if (!header) {
    // Cancelled means that this process is stopping, which is no fault of the message and is not
    // logged.
    if (header.error().kind != ErrorKind::Cancelled)
      NORU_WARN(kSingleInstanceTarget, "ignored a garbled second launch message: {}",
                header.error().message);
    return;
  }
  if (std::string_view(*header).substr(0, kMagic.size()) != kMagic) {
    NORU_WARN(kSingleInstanceTarget, "ignored a garbled second launch message: not a launch frame");
    return;
  }
  const std::size_t body_size = get_u32(std::string_view(*header).substr(kMagic.size()));
  // The size comes from the peer, so it is held against the limit before read_exact allocates the
  // body.
  if (kHeaderBytes + body_size > max_message_bytes) {
    NORU_WARN(kSingleInstanceTarget, "ignored a second launch message of {} bytes: the limit is {}",
              kHeaderBytes + body_size, max_message_bytes);
    return;
  }
  auto body = read_exact(conn, body_size, wake_fd.get());
  if (!body) {
    if (body.error().kind != ErrorKind::Cancelled)
      NORU_WARN(kSingleInstanceTarget, "ignored a garbled second launch message: {}",
                body.error().message);
    return;
  }
  // The decoder expects a complete frame, so the header is put back in front.
  auto launch = decode_launch_request(*header + *body);
  if (!launch) {
    NORU_WARN(kSingleInstanceTarget, "ignored a garbled second launch message: {}",
              launch.error().message);
    return;
  }
  if (auto posted = post(std::move(*launch)); !posted)
    NORU_WARN(kSingleInstanceTarget, "dropped a second launch: {}", posted.error().message);
}

Status SingleInstance::Impl::post(LaunchRequest launch) {
  if (!app || !callback)
    return fail(ErrorKind::Unavailable, "the single-instance service is not started");
  // The task carries copies of app and callback and does not touch Impl, which may be released
  // before the main thread runs it.
  return app->run_on_main_thread(
      [app = *app, callback = callback, launch = std::move(launch)]() mutable {
        callback(app, std::move(launch.args), std::move(launch.cwd));
      });
}

SingleInstance::SingleInstance(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
// The moves and the destructor are defined here because unique_ptr needs the complete Impl to
// delete it.
SingleInstance::SingleInstance(SingleInstance&&) noexcept = default;
SingleInstance& SingleInstance::operator=(SingleInstance&&) noexcept = default;
SingleInstance::~SingleInstance() = default;

Status SingleInstance::start(AppHandle app, SecondInstanceCallback callback,
                             ThreadFactory& threads) {
  Impl& impl = *impl_;
  // One start per object: neither a running nor a released service can be started.
  if (impl.is_released || impl.thread.joinable())
    return fail(ErrorKind::InvalidInput,
                "the single-instance service was already started or released");
  // Must exist before the thread runs, since accept_loop polls it from its first round.
  impl.wake_fd = UniqueFd(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!impl.wake_fd) return fail(ErrorKind::Io, "cannot create an eventfd: {}", errno_text());
  impl.app = std::move(app);
  impl.callback = std::move(callback);
  // The reference stays valid when the SingleInstance is moved, because Impl lives on the heap and
  // release joins the thread before Impl is destroyed.
  auto thread = start_thread(threads, "single-instance",
                             [&impl](std::stop_token stop) { impl.accept_loop(std::move(stop)); });
  if (!thread)
    return tl::unexpected(
        std::move(thread.error()).wrapped("cannot start the single-instance thread"));
  impl.thread = std::move(*thread);
  return {};
}

void SingleInstance::release() {
  // A moved-from object has no Impl and nothing to release.
  if (impl_) impl_->release();
}

const std::filesystem::path& SingleInstance::socket_path() const { return impl_->socket_path; }

SingleInstanceConfig single_instance_config_from_environment(const Environment& env) {
  SingleInstanceConfig config;
  // An empty variable counts as unset.
  if (auto dir = env.get("XDG_RUNTIME_DIR"); dir && !dir->empty()) config.runtime_dir = *dir;
  config.user = ::geteuid();
  std::error_code ec;
  std::filesystem::path temp = std::filesystem::temp_directory_path(ec);
  if (ec) temp = "/tmp";
  // The user id keeps users apart in a shared temporary folder: user 1000 gets noru-1000.
  config.fallback_dir = temp / fmt::format("noru-{}", config.user);
  return config;
}

// Each text is preceded by its length, so arguments may hold any bytes. Arguments "a" and "bc"
// with the folder "/" give a body of 4 + 5 + 6 + 5 = 20 bytes and a frame of 32.
std::string encode_launch_request(const LaunchRequest& launch) {
  std::string body;
  put_u32(body, static_cast<std::uint32_t>(launch.args.size()));
  for (const auto& arg : launch.args) {
    put_u32(body, static_cast<std::uint32_t>(arg.size()));
    body += arg;
  }
  put_u32(body, static_cast<std::uint32_t>(launch.cwd.size()));
  body += launch.cwd;
  std::string frame(kMagic);
  put_u32(frame, static_cast<std::uint32_t>(body.size()));
  return frame + body;
}

Result<LaunchRequest> decode_launch_request(std::string_view frame) {
  if (frame.size() < kHeaderBytes || frame.substr(0, kMagic.size()) != kMagic)
    return fail(ErrorKind::Protocol, "not a launch frame");
  // The sizes must match exactly: a frame with bytes missing or added is refused before its fields
  // are read.
  if (get_u32(frame.substr(kMagic.size())) != frame.size() - kHeaderBytes)
    return fail(ErrorKind::Protocol, "the frame's size does not match its body");
  BodyReader in(frame.substr(kHeaderBytes));
  auto count = in.u32();
  if (!count) return tl::unexpected(count.error());
  LaunchRequest launch;
  // The count is not used to reserve memory. Each argument takes at least 4 bytes, so a count that
  // is too high soon fails in text().
  for (std::uint32_t i = 0; i < *count; ++i) {
    auto arg = in.text();
    if (!arg) return tl::unexpected(arg.error());
    launch.args.push_back(std::move(*arg));
  }
  auto cwd = in.text();
  if (!cwd) return tl::unexpected(cwd.error());
  launch.cwd = std::move(*cwd);
  if (!in.at_end()) return fail(ErrorKind::Protocol, "bytes follow the launch");
  return launch;
}

Result<std::variant<SingleInstance, AnotherInstanceRuns>> acquire_single_instance(
    const SingleInstanceConfig& config, const LaunchRequest& launch) {
  auto dir = socket_folder(config);
  if (!dir)
    return tl::unexpected(std::move(dir.error()).wrapped("the single-instance socket is refused"));
  const std::filesystem::path path = *dir / config.socket_name;
  // Equal length is refused too, as the terminating null needs a place.
  if (path.native().size() >= sizeof(sockaddr_un::sun_path))
    return fail(ErrorKind::InvalidInput, "the socket path {} is too long", path.string());
  const sockaddr_un addr = socket_address(path);
  const auto* raw_addr = reinterpret_cast<const sockaddr*>(&addr);

  // Two rounds: another launch may bind the name between our failed connect and our bind.
  for (int round = 0; round < 2; ++round) {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!fd) return fail(ErrorKind::Io, "cannot create a socket: {}", errno_text());
    if (::connect(fd.get(), raw_addr, sizeof addr) == 0) {
      if (auto sent = hand_over(fd.get(), launch, config.max_message_bytes); !sent)
        return tl::unexpected(sent.error());
      return AnotherInstanceRuns{};
    }
    // Saved at once, because the calls below may overwrite errno.
    const int connect_error = errno;
    if (connect_error == ECONNREFUSED) {
      // Connecting to an ordinary file is refused as well, so the type is checked before the
      // unlink to avoid deleting a file that is no socket.
      struct stat st {};
      if (::lstat(path.c_str(), &st) == 0 && !S_ISSOCK(st.st_mode))
        return fail(ErrorKind::InvalidInput, "{} is in the socket's place and is no socket",
                    path.string());
      NORU_INFO(kSingleInstanceTarget, "removing the stale single-instance socket {}",
                path.string());
      // ENOENT is fine: another launch may have removed the same stale socket first.
      if (::unlink(path.c_str()) != 0 && errno != ENOENT)
        return fail(ErrorKind::Io, "cannot remove the stale socket {}: {}", path.string(),
                    errno_text());
    } else if (connect_error != ENOENT) {
      return fail(ErrorKind::Io, "cannot reach the running instance at {}: {}", path.string(),
                  errno_text(connect_error));
    }

    // Non-blocking: a launch that gave up between poll and accept must not stall the loop.
    UniqueFd listener(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!listener) return fail(ErrorKind::Io, "cannot create a socket: {}", errno_text());
    if (::bind(listener.get(), raw_addr, sizeof addr) != 0) {
      // Another launch bound the name first; the next round connects to it and hands over.
      if (errno == EADDRINUSE) continue;
      return fail(ErrorKind::Io, "cannot bind the socket {}: {}", path.string(), errno_text());
    }
    // The folder admits no one else, so the moment before this chmod exposes nothing.
    struct stat st {};
    if (::chmod(path.c_str(), 0600) != 0 || ::listen(listener.get(), 16) != 0 ||
        ::lstat(path.c_str(), &st) != 0) {
      // Saved before the unlink, which may change errno.
      const int error = errno;
      ::unlink(path.c_str());
      return fail(ErrorKind::Io, "cannot listen on the socket {}: {}", path.string(),
                  errno_text(error));
    }
    auto impl = std::make_unique<SingleInstance::Impl>();
    impl->socket_path = path;
    impl->socket_dev = st.st_dev;
    impl->socket_ino = st.st_ino;
    impl->listen_fd = std::move(listener);
    impl->max_message_bytes = config.max_message_bytes;
    impl->user = config.user;
    return SingleInstance(std::move(impl));
  }
  // Reached when both rounds lost the bind to another launch.
  return fail(ErrorKind::Unavailable, "another launch keeps taking the socket {}", path.string());
}
// Takes the same way to the callback as a launch from the socket, without the user check or the
// frame, and fails until start has set app and callback.
Status SingleInstance::post_launch(LaunchRequest launch) { return impl_->post(std::move(launch)); }

// Applies from the next connection whose user is checked; one already past that check goes on.
void SingleInstance::accept_only_user(uid_t uid) { impl_->user.store(uid); }

}  // namespace noru::shell
