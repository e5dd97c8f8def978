#pragma once
// What the fuzz targets share: the check whose failure is a fault found, and a temporary
// folder of the process, removed when it exits.

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>

namespace noru::fuzz {

// A property the target promises; when it does not hold, the run stops as on a crash.
inline void require(bool ok) {
  if (!ok) std::abort();
}

// The folder make_temp_dir made; empty before.
inline std::filesystem::path& temp_dir() {
  static std::filesystem::path dir;
  return dir;
}

// Makes `<temporary folder>/<prefix>-XXXXXX` and has it removed at exit. Once per process,
// from LLVMFuzzerInitialize, so that no input ever writes outside it.
inline const std::filesystem::path& make_temp_dir(std::string_view prefix) {
  std::string pattern =
      (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
  require(::mkdtemp(pattern.data()) != nullptr);
  temp_dir() = pattern;
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(temp_dir(), ec);
  });
  return temp_dir();
}

}  // namespace noru::fuzz
