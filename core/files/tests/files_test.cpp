/*
 * Checks the file helpers against a real file system: private folders and files, bounded reads,
 * and renames that must not replace. Most tests build their starting state in a temporary
 * directory, call one helper and then look at the modes or contents left on disk. Entries under
 * /proc supply what ordinary files cannot: a folder whose mode cannot be changed, and a file that
 * holds more than its size says.
 */
#include "core/files/files.h"
#include "core/files/rename.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string_view>

#include "noru_test/temp_dir.h"

namespace noru {
namespace {

namespace fs = std::filesystem;

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask keeps the set-user-ID, set-group-ID and sticky bits besides the permissions, so a
  // leftover 02000 would show.
  return st.st_mode & 07777;
}

TEST(MakePrivateDir, LeavesTheFolderOwnerOnly) {
  const struct {
    std::string_view name;
    std::function<void(const fs::path& dir)> before;
  } cases[] = {
      {"missing, with its parents", [](const fs::path&) {}},
      {"open to others",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         ::chmod(dir.c_str(), 0755);
       }},
      {"with special bits",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         ::chmod(dir.c_str(), 02775);
       }},
      {"already private",
       [](const fs::path& dir) {
         fs::create_directories(dir);
         ::chmod(dir.c_str(), 0700);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_support::TempDir tmp;
    // Neither a nor b exists in the new directory, so the case that prepares nothing also tests
    // the making of parents.
    const fs::path dir = tmp / "a" / "b" / "noru";
    c.before(dir);
    const PrivateDir got = make_private_dir(dir);
    ASSERT_TRUE(got.made) << got.made.error().message;
    ASSERT_TRUE(got.mode) << got.mode.error().message;
    EXPECT_EQ(mode_of(dir), 0700u);
  }
}

TEST(MakePrivateDir, TellsWhyAFolderIsMissingOrStillOpen) {
  test_support::TempDir tmp;
  test_support::write_file(tmp / "file", "x");
  // The first path is itself a file, the second has a file as its parent, and the third has one
  // higher up, so that its parent cannot be made either.
  for (const fs::path& dir : {tmp / "file", tmp / "file" / "noru", tmp / "file" / "a" / "noru"}) {
    SCOPED_TRACE(dir.string());
    const PrivateDir got = make_private_dir(dir);
    ASSERT_FALSE(got.made);
    // The message names the folder asked for, even when the trouble lies in a parent.
    EXPECT_NE(got.made.error().message.find(dir.string()), std::string::npos);
  }
  // The process file system refuses every mode change, even to root.
  const PrivateDir proc = make_private_dir("/proc/self");
  // The two results are separate: the folder is there and usable, but its mode could not be
  // narrowed.
  EXPECT_TRUE(proc.made);
  ASSERT_FALSE(proc.mode);
  EXPECT_NE(proc.mode.error().message.find("/proc/self"), std::string::npos);
}

TEST(MakePrivateFile, SetsTheFileToOwnerOnly) {
  test_support::TempDir tmp;
  // These modes cover too wide, already right and too narrow; 0400 has to gain the write bit.
  for (unsigned before : {0644u, 0666u, 0600u, 0400u}) {
    SCOPED_TRACE(before);
    const fs::path file = tmp / "noru.log";
    test_support::write_file(file, "x");
    ::chmod(file.c_str(), before);
    // Read-only is enough, since changing the mode depends on who owns the file and not on how it
    // was opened.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    EXPECT_TRUE(make_private_file(fd));
    ::close(fd);
    EXPECT_EQ(mode_of(file), 0600u);
  }
  // No open file has the number -1, so reading the mode fails first.
  EXPECT_FALSE(make_private_file(-1));
}

TEST(ReadRegularFile, ReadsUpToTheBoundAndNoFurther) {
  test_support::TempDir tmp;
  test_support::write_file(tmp / "four", "abcd");
  // The bound is inclusive: four bytes pass a bound of 4 and fail a bound of 3.
  EXPECT_EQ(read_regular_file(tmp / "four", 4).value(), "abcd");
  EXPECT_EQ(read_regular_file(tmp / "four", 3).error().kind, ErrorKind::InvalidInput);
  EXPECT_EQ(read_regular_file(tmp / "missing", 4).error().kind, ErrorKind::NotFound);
  // A regular file whose size says 0 while it holds more: the bound holds during the read too.
  auto understated = read_regular_file("/proc/self/status", 8);
  ASSERT_FALSE(understated);
  EXPECT_EQ(understated.error().message,
            "cannot read /proc/self/status: it is larger than 8 bytes");
  // With a bound of 1048576 bytes the same file is read to its end, although its stated size is 0.
  EXPECT_FALSE(read_regular_file("/proc/self/status", 1 << 20).value().empty());
}

TEST(RenameWithoutReplacing, MovesOnlyOntoAFreeName) {
  const struct {
    std::string_view name;
    std::function<void(const fs::path& to)> before;
  } taken[] = {
      {"a file", [](const fs::path& to) { test_support::write_file(to, "theirs"); }},
      {"a folder", [](const fs::path& to) { fs::create_directory(to); }},
      {"a dangling link", [](const fs::path& to) { fs::create_symlink("nowhere", to); }},
  };
  for (const auto& c : taken) {
    SCOPED_TRACE(c.name);
    test_support::TempDir tmp;
    test_support::write_file(tmp / "a.partial", "ours");
    c.before(tmp / "a.wav");
    auto moved = rename_without_replacing(tmp / "a.partial", tmp / "a.wav");
    ASSERT_FALSE(moved);
    EXPECT_EQ(moved.error().kind, ErrorKind::AlreadyExists);
    // A refused move must leave the source in place with its contents.
    EXPECT_EQ(test_support::read_file(tmp / "a.partial"), "ours");
    // symlink_status looks at the link itself; following the dangling one would report that
    // nothing is there.
    EXPECT_TRUE(fs::symlink_status(tmp / "a.wav").type() != fs::file_type::not_found);
  }

  test_support::TempDir tmp;
  test_support::write_file(tmp / "a.partial", "ours");
  ASSERT_TRUE(rename_without_replacing(tmp / "a.partial", tmp / "a.wav"));
  EXPECT_EQ(test_support::read_file(tmp / "a.wav"), "ours");
  EXPECT_FALSE(fs::exists(tmp / "a.partial"));

  // The target name is free here, so the error can only come from the missing source.
  auto missing = rename_without_replacing(tmp / "gone.partial", tmp / "b.wav");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::NotFound);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
}

}  // namespace
}  // namespace noru
