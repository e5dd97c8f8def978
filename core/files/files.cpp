#include "core/files/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/files/unique_fd.h"

namespace noru {
namespace {

constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

std::string errno_text(int code) { return os_error_text(code, OsErrorForm::WordsOnly); }

tl::unexpected<Error> read_failed(const std::filesystem::path& path, int code) {
  return tl::unexpected(
      Error{ErrorKind::Io, fmt::format("cannot read {}", path.string()), {errno_text(code)}});
}

}  // namespace

PrivateDir make_private_dir(const std::filesystem::path& dir) {
  // A parent that cannot be made shows as the folder's own failure below.
  std::error_code ignored;
  if (dir.has_parent_path()) std::filesystem::create_directories(dir.parent_path(), ignored);
  // Made owner-only at once, so it is never open to others, not even for a moment.
  if (::mkdir(dir.c_str(), kPrivateDirMode) != 0 && errno != EEXIST)
    return {fail(ErrorKind::Io, "cannot create the folder {}: {}", dir.string(), errno_text(errno)),
            {}};
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0)
    return {fail(ErrorKind::Io, "cannot use the folder {}: {}", dir.string(), errno_text(errno)),
            {}};
  if (!S_ISDIR(st.st_mode))
    return {fail(ErrorKind::InvalidInput, "{} is not a folder", dir.string()), {}};
  // The umask may only have narrowed a new folder's mode; an old one may be wider.
  if ((st.st_mode & 07777) != kPrivateDirMode && ::chmod(dir.c_str(), kPrivateDirMode) != 0)
    return {{},
            fail(ErrorKind::Io, "cannot make the folder {} private (mode {:o}): {}", dir.string(),
                 st.st_mode & 07777, errno_text(errno))};
  return {};
}

Status make_private_file(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0)
    return fail(ErrorKind::Io, "cannot read the file's mode: {}", errno_text(errno));
  if ((st.st_mode & 07777) == kPrivateFileMode) return {};
  if (::fchmod(fd, kPrivateFileMode) != 0)
    return fail(ErrorKind::Io, "cannot make the file private (mode {:o}): {}", st.st_mode & 07777,
                errno_text(errno));
  return {};
}

Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes) {
  // O_NONBLOCK: a FIFO with no writer would otherwise hold the open, and the caller, until one
  // came. It is cleared again once the file is known to be a regular one.
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY));
  const int fd = file.get();
  if (fd < 0) {
    const int code = errno;
    return tl::unexpected(Error{code == ENOENT ? ErrorKind::NotFound : ErrorKind::Io,
                                fmt::format("cannot open {}", path.string()),
                                {errno_text(code)}});
  }
  // Checked on the open descriptor: a check by name could be raced by a swap of the file.
  struct stat st {};
  if (::fstat(fd, &st) != 0) return read_failed(path, errno);
  if (!S_ISREG(st.st_mode))
    return fail(ErrorKind::InvalidInput, "cannot read {}: it is not a regular file", path.string());
  const auto too_large = [&] {
    return fail(ErrorKind::InvalidInput, "cannot read {}: it is larger than {} bytes",
                path.string(), max_bytes);
  };
  if (static_cast<std::uint64_t>(st.st_size) > max_bytes) return too_large();
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0)
    return read_failed(path, errno);
  std::string bytes;
  bytes.reserve(static_cast<std::size_t>(st.st_size));
  char buffer[64 * 1024];
  for (;;) {
    // One byte past the bound is enough to tell that the file grew beyond it.
    const std::uint64_t left = max_bytes - bytes.size();
    const std::size_t want =
        left < sizeof buffer ? static_cast<std::size_t>(left) + 1 : sizeof buffer;
    const ssize_t n = ::read(fd, buffer, want);
    if (n == 0) return bytes;
    if (n < 0) {
      if (errno == EINTR) continue;
      return read_failed(path, errno);
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (bytes.size() > max_bytes) return too_large();
  }
}

}  // namespace noru
