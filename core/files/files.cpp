#include "core/files/files.h"

#include <sys/stat.h>

#include <cerrno>
#include <system_error>

namespace noru {
namespace {

constexpr mode_t kPrivateDirMode = 0700;
constexpr mode_t kPrivateFileMode = 0600;

std::string errno_text(int code) { return std::generic_category().message(code); }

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

}  // namespace noru
