/*
 * Moves a file to a new name and fails with AlreadyExists when that name is taken, instead of
 * replacing what is there. The system call itself tests for a free name, so nothing can take the
 * name between a check and the move. Outside Windows it tries renameat2 first and falls back on a
 * hard link followed by an unlink.
 */
#include "core/files/rename.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#endif

#include <string>
#include <system_error>

#include <fmt/format.h>

namespace noru {

#ifdef _WIN32

Status rename_without_replacing(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  // Without MOVEFILE_REPLACE_EXISTING the move fails on an existing target.
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_WRITE_THROUGH)) return {};
  // Read straight after the failed move, before another call can change it.
  const DWORD code = GetLastError();
  if (code == ERROR_ALREADY_EXISTS || code == ERROR_FILE_EXISTS)
    return fail(ErrorKind::AlreadyExists, "{} already exists", to.string());
  const ErrorKind kind = code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND
                             ? ErrorKind::NotFound
                             : ErrorKind::Io;
  const std::string words =
      std::error_code(static_cast<int>(code), std::system_category()).message();
  return fail(kind, "{} (os error {})", words, code);
}

#else

namespace {

tl::unexpected<Error> rename_failed(int code, const std::filesystem::path& to) {
  if (code == EEXIST) return fail(ErrorKind::AlreadyExists, "{} already exists", to.string());
  // ENOENT covers a missing source as well as a missing target folder.
  return fail(code == ENOENT ? ErrorKind::NotFound : ErrorKind::Io, os_error_text(code));
}

}  // namespace

Status rename_without_replacing(const std::filesystem::path& from,
                                const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return {};
  // EINVAL and ENOSYS mean that the flag or the call is not supported; other errors are the real
  // outcome of the rename.
  if (errno != EINVAL && errno != ENOSYS) return rename_failed(errno, to);
  // A file system without the flag: a new link fails on an existing name just as well.
  if (::link(from.c_str(), to.c_str()) != 0) return rename_failed(errno, to);
  // Both names now refer to the same file. If the old one cannot be removed, the new one is taken
  // back and the rename counts as failed.
  if (::unlink(from.c_str()) != 0) {
    // Saved first, because the second unlink may overwrite errno.
    const int code = errno;
    (void)::unlink(to.c_str());
    return rename_failed(code, to);
  }
  return {};
}

#endif

}  // namespace noru
