/*
 * Runs the PATH search on real folders and files in a temporary directory, with PATH itself held
 * in a map so that the process environment stays untouched. Four folders hold an entry called
 * tool: one a folder, one a plain file, two executables. Each case joins some of them into a PATH
 * and gives the path expected back, or none.
 */
#include "core/env/env.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <optional>
#include <string>

#include "noru_test/temp_dir.h"

namespace noru {
namespace {

namespace fs = std::filesystem;

void make_file(const fs::path& path, bool executable) {
  // The stream is a temporary, closed at the end of this statement, so the file exists before its
  // mode is set. Setting the mode explicitly keeps the umask out of it.
  std::ofstream(path) << "#!/bin/sh\n";
  ::chmod(path.c_str(), executable ? 0755 : 0644);
}

TEST(FindOnPath, TakesTheFirstExecutableRegularFile) {
  test_support::TempDir tmp;
  const fs::path folder_named_like_it = tmp.path() / "a";
  fs::create_directories(folder_named_like_it / "tool");  // a folder, not a program
  const fs::path plain = tmp.path() / "b";
  fs::create_directories(plain);
  make_file(plain / "tool", /*executable=*/false);
  const fs::path first = tmp.path() / "c";
  fs::create_directories(first);
  make_file(first / "tool", /*executable=*/true);
  const fs::path second = tmp.path() / "d";
  fs::create_directories(second);
  make_file(second / "tool", /*executable=*/true);
  // Never created, so the search meets a folder that does not exist.
  const fs::path missing = tmp.path() / "missing";

  const struct {
    std::string name;
    std::optional<std::string> path_var;  // none: PATH unset
    std::optional<fs::path> found;
  } cases[] = {
      {"PATH unset", std::nullopt, std::nullopt},
      {"PATH empty", "", std::nullopt},
      {"only empty entries", "::", std::nullopt},
      {"a folder named like the program", folder_named_like_it.string(), std::nullopt},
      {"a file that is not executable", plain.string(), std::nullopt},
      {"a missing folder", missing.string(), std::nullopt},
      {"skips what does not qualify",
       missing.string() + "::" + folder_named_like_it.string() + ":" + plain.string() + ":" +
           first.string() + ":" + second.string(),
       first / "tool"},
      {"the first of two", second.string() + ":" + first.string(), second / "tool"},
      {"a trailing empty entry", first.string() + ":", first / "tool"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MapEnvironment env;
    // Leaving the entry out of the map makes get return nullopt, while an empty PATH is stored and
    // goes through the search loop.
    if (c.path_var) env.set("PATH", *c.path_var);
    EXPECT_EQ(find_on_path(env, "tool"), c.found);
  }
}

}  // namespace
}  // namespace noru
