/*
 * Checks a downloaded file's SHA-256 digest on a blocking thread while the caller waits.
 * `verify_download` announces the start, hands `check_digest` to `run_blocking_job` and announces
 * completion only on success. `run_blocking_job` can call a keep-alive at intervals during the
 * wait, and that callback may end the wait early. Its nested result keeps a broken job (outer
 * error) apart from a failed check (inner status). A file that cannot be read or does not match is
 * deleted, so the next download cannot resume from it.
 */
#include "managers/model/download/verify.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <vector>

#include <openssl/evp.h>

#include "core/error/error.h"
#include "core/error/panic.h"
#include "core/files/unique_fd.h"
#include "core/log/log.h"
#include "core/utf/hex.h"
#include "shell/runtime.h"

namespace noru {
namespace {

// Files are hashed piece by piece, so memory use does not grow with the model's size.
constexpr std::size_t kReadSize = 65536;
constexpr Clock::duration kKeepAliveEvery = std::chrono::seconds(2);

// Lets `MdCtx` free the context on every return path, the failing ones included.
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};
using MdCtx = std::unique_ptr<EVP_MD_CTX, MdCtxFree>;

Error openssl_failure(std::string_view step) {
  return Error{ErrorKind::Internal, fmt::format("SHA-256 {} failed", step)};
}

void remove_quietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// The job: an outer error only when the job itself broke, the check's own outcome inside.
Status check_digest(const std::string& expected, const std::filesystem::path& path,
                    const std::string& model_id) {
  auto digest = sha256_file_hex(path);
  if (!digest) {
    remove_quietly(path);
    return fail(ErrorKind::Io, "Failed to verify download for model {}: {}. Please retry.",
                model_id, digest.error().message);
  }
  // Compared as text, so `expected` must use the same letter case as `utf::to_hex` writes.
  if (*digest == expected) {
    NORU_INFO(kDownloadTarget, "SHA256 verified for model {}", model_id);
    return {};
  }
  NORU_WARN(kDownloadTarget, "SHA256 mismatch for model {}: expected {}, got {}", model_id,
            expected, *digest);
  remove_quietly(path);
  return fail(ErrorKind::Protocol,
              "Download verification failed for model {}: file is corrupt. Please retry.",
              model_id);
}

}  // namespace

bool is_sha256_hex(std::string_view text) {
  // A digest of 32 bytes at two digits each; upper-case digits are refused.
  return text.size() == 64 && std::all_of(text.begin(), text.end(), utf::is_lower_hex_digit);
}

Result<std::string> sha256_file_hex(const std::filesystem::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return fail(ErrorKind::Io, os_error_text(errno));
  (void)::posix_fadvise(fd.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
  MdCtx ctx(EVP_MD_CTX_new());
  if (!ctx || EVP_DigestInit_ex(ctx.get(), EVP_sha256(), nullptr) != 1)
    return tl::unexpected(openssl_failure("init"));
  std::vector<unsigned char> buffer(kReadSize);
  for (;;) {
    const ::ssize_t got = ::read(fd.get(), buffer.data(), buffer.size());
    if (got < 0) {
      if (errno == EINTR) continue;
      return fail(ErrorKind::Io, os_error_text(errno));
    }
    // Zero bytes read marks the end of the file; an empty file still gets a digest.
    if (got == 0) break;
    if (EVP_DigestUpdate(ctx.get(), buffer.data(), static_cast<std::size_t>(got)) != 1)
      return tl::unexpected(openssl_failure("update"));
  }
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int size = 0;
  if (EVP_DigestFinal_ex(ctx.get(), digest.data(), &size) != 1)
    return tl::unexpected(openssl_failure("final"));
  // Only the first `size` bytes were filled, 32 for SHA-256, giving 64 digits.
  return utf::to_hex(std::span(digest.data(), size));
}

// Runs `work` on the runtime and waits for it. Without a keep-alive it simply blocks on the job's
// result; with one it wakes every two seconds to call it.
Result<Status> run_blocking_job(const shell::AppHandle& app, std::function<Status()> work,
                                const KeepAlive& keep_alive) {
  struct Shared {
    std::mutex mutex;
    std::condition_variable_any done_changed;
    bool is_done = false;
  };
  // Shared ownership, because a failing keep-alive returns from here while the job may still run
  // and use this state.
  auto shared = std::make_shared<Shared>();
  auto job = app.runtime().spawn_blocking([shared, work = std::move(work)]() -> Result<Status> {
    Status done = work();
    {
      // Set under the lock so that the change cannot slip between the waiter's test and its sleep,
      // which would lose the notification.
      std::lock_guard<std::mutex> lock(shared->mutex);
      shared->is_done = true;
    }
    shared->done_changed.notify_all();
    return done;
  });
  if (keep_alive) {
    Clock& clock = app.clock();
    for (;;) {
      std::unique_lock<std::mutex> lock(shared->mutex);
      if (clock.wait_until(lock, shared->done_changed, clock.now() + kKeepAliveEvery, {},
                           [&] { return shared->is_done; }) == WaitResult::Ready)
        break;
      // Released before the callback, so a slow keep-alive does not hold up the job when it
      // reports its end.
      lock.unlock();
      // A job dropped before running does not set `is_done`; only its future shows that it is
      // over, and without this test the loop would not end.
      if (job.wait_for(std::chrono::seconds(0)) == std::future_status::ready) break;  // unrun
      // The keep-alive's error goes into the inner status, since the job itself did not break.
      if (Status alive = keep_alive(); !alive) return Status(tl::unexpected(alive.error()));
    }
  }
  // A job the runtime dropped unrun (it was stopping) breaks its promise.
  std::optional<Result<Status>> ended;
  // `get` throws for a dropped job or one whose work threw; either becomes an Internal error here.
  if (auto what = catch_panic([&] { ended.emplace(job.get()); }))
    return fail(ErrorKind::Internal, "{}", *what);
  return std::move(*ended);
}

Status verify_download(const shell::AppHandle& app, const std::optional<std::string>& expected,
                       const std::filesystem::path& path, std::string_view model_id,
                       const DownloadCallback& callback, const KeepAlive& keep_alive) {
  callback(DownloadEvent::verification_started());
  auto ended = run_blocking_job(
      app,
      [expected, path, id = std::string(model_id)]() -> Status {
        // Without a digest there is nothing to compare: the file is accepted as it is, and both
        // events are still sent.
        if (!expected) return {};
        return check_digest(*expected, path, id);
      },
      keep_alive);
  if (!ended) return fail(ErrorKind::Internal, "SHA256 task panicked: {}", ended.error().message);
  // A failed check returns here, so the completion event is not sent for it.
  NORU_TRY(std::move(*ended));
  callback(DownloadEvent::verification_completed());
  return {};
}

}  // namespace noru
