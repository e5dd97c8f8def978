#pragma once
// What a child of the kill rounds shares: it fails loudly with status 2 (never a status the
// parent could take for a kill), and writes whole records to its journal and to the parent.

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <string_view>

namespace noru::test_support {

[[noreturn]] inline void crash_child_die(std::string_view program, std::string_view what) {
  std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(program.size()), program.data(),
               static_cast<int>(what.size()), what.data());
  std::_Exit(2);
}

// False when the descriptor refuses the bytes.
[[nodiscard]] inline bool write_whole(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

}  // namespace noru::test_support
