#pragma once
// Folders and files that only their owner may use: what other local users must not list or
// read (settings, keys, logs, browser profiles), and small files read whole with a bound.
// Safe from any thread.

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/error/error.h"

namespace noru {

// What making a private folder came to. `made` fails when the folder is not there. `mode`
// fails when it is there but may still be open to others: it still works, so callers log
// that error and go on.
struct PrivateDir {
  Status made;
  Status mode;
};

// Makes `dir` with mode 0700 (missing parents as create_directories makes them), or sets an
// existing folder to 0700.
PrivateDir make_private_dir(const std::filesystem::path& dir);

// Sets the open file `fd` to 0600 unless it is already.
Status make_private_file(int fd);

// The whole of the regular file at `path` (a link is followed to one), at most `max_bytes` of
// it. Anything else (a folder, a FIFO, a device) is refused before a byte is read, and so is a
// file larger than `max_bytes`, by its size and again if it grows while it is read. Never
// blocks on a FIFO.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uint64_t max_bytes);

}  // namespace noru
