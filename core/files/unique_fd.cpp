#include "core/files/unique_fd.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <utility>

namespace noru {

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
  if (this != &other) reset(other.release());
  return *this;
}

NativeHandle UniqueFd::release() { return std::exchange(fd_, kNoHandle); }

void UniqueFd::reset(NativeHandle fd) {
  // Its own descriptor again: closing it first would leave this holding a closed number.
  if (fd != fd_) (void)close();
  fd_ = fd;
}

bool UniqueFd::close() {
  if (!is_open()) return true;
#ifdef _WIN32
  return CloseHandle(release()) != 0;
#else
  // Linux frees the descriptor even when close() reports EINTR: retrying could close another.
  return ::close(release()) == 0;
#endif
}

}  // namespace noru
