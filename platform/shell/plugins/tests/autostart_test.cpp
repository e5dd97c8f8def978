/*
 * Checks the autostart service against real files in a temporary configuration folder. The tests
 * follow the desktop entry from enable to disable, pin its exact text and quoting, and put
 * obstacles in its place to see which error comes back. The last one covers the control that makes
 * the service fail on demand for other tests.
 */
#include "shell/plugins/autostart.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/temp_dir.h"
#include "shell/testing/autostart_control.h"

namespace noru::shell {
namespace {

using noru::test_support::read_file;
using noru::test_support::TempDir;
using ::testing::HasSubstr;

// Points the service at the test's own folder, so the entry lands there and not in the real user's
// configuration.
AutostartConfig autostart_config_in(const TempDir& dir,
                                    std::filesystem::path exe = "/opt/noru/noru") {
  AutostartConfig config;
  config.config_home = dir / "config";
  config.executable = std::move(exe);
  return config;
}

TEST(Autostart, EnableWritesTheEntryAndDisableRemovesIt) {
  TempDir dir;
  Autostart autostart(autostart_config_in(dir));
  EXPECT_FALSE(autostart.is_enabled());

  ASSERT_TRUE(autostart.enable());
  const auto entry = dir / "config" / "autostart" / "Noru.desktop";
  EXPECT_EQ(autostart.entry_path(), entry);
  EXPECT_TRUE(autostart.is_enabled());
  // The whole text is compared, so a changed, added or reordered line fails here.
  EXPECT_EQ(read_file(entry),
            "[Desktop Entry]\nType=Application\nVersion=1.0\nName=Noru\nExec=/opt/noru/noru\n"
            "Terminal=false\nStartupNotify=false\n");
  // The mask drops bits outside the permission set before the comparison with owner read and
  // write, others read.
  EXPECT_EQ(std::filesystem::status(entry).permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  // Enabling again rewrites in place and leaves no temporary file behind.
  ASSERT_TRUE(autostart.enable());
  // The distance from a folder's iterator to the end iterator is its number of entries; a leftover
  // temporary file would make it 2.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(entry.parent_path()),
                          std::filesystem::directory_iterator()),
            1);

  ASSERT_TRUE(autostart.disable());
  EXPECT_FALSE(autostart.is_enabled());
  EXPECT_FALSE(std::filesystem::exists(entry));
  EXPECT_TRUE(autostart.disable()) << "nothing to remove is no error";
}

TEST(Autostart, QuotesTheExecutableAsDesktopEntriesRequire) {
  // A space calls for quotes, a percent sign is doubled without them. In the last case two rounds
  // of escaping add up: the dollar sign first gets one backslash for the quoting, and that
  // backslash is then doubled for the string value. A backslash in the path so becomes two, then
  // four.
  const struct {
    std::string_view path;
    std::string_view exec;
  } cases[] = {
      {"/usr/bin/noru", "/usr/bin/noru"},
      {"/opt/My Apps/noru", R"("/opt/My Apps/noru")"},
      {"/opt/50%/noru", "/opt/50%%/noru"},
      {R"(/opt/a$b"c\d/noru)", R"("/opt/a\\$b\\"c\\\\d/noru")"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(desktop_exec_value(std::string(c.path)), std::string(c.exec));
  }
  // A line break would end the Exec line early, so such a path is refused instead of escaped.
  auto bad = desktop_exec_value("/opt/no\nru");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().kind, ErrorKind::InvalidInput);
}

TEST(Autostart, FailsWhereTheEntryCannotGo) {
  TempDir dir;
  Autostart autostart(autostart_config_in(dir));
  // A folder under the entry's own name blocks both writing and removing it.
  std::filesystem::create_directories(dir / "config" / "autostart" / "Noru.desktop");

  auto enabled = autostart.enable();
  ASSERT_FALSE(enabled.has_value());
  EXPECT_EQ(enabled.error().kind, ErrorKind::Io);
  EXPECT_THAT(enabled.error().message, HasSubstr("Noru.desktop"));
  auto disabled = autostart.disable();
  ASSERT_FALSE(disabled.has_value());
  EXPECT_EQ(disabled.error().kind, ErrorKind::Io);
  // The failed disable must not have removed the folder, even though it is empty.
  EXPECT_TRUE(std::filesystem::is_directory(dir / "config" / "autostart" / "Noru.desktop"));

  AutostartConfig homeless = autostart_config_in(dir);
  // The configuration folder is itself a result: its error is kept until enable needs the folder,
  // and then comes back with its text unchanged.
  homeless.config_home = tl::unexpected(Error{ErrorKind::NotFound, "no home"});
  auto no_home = Autostart(homeless).enable();
  ASSERT_FALSE(no_home.has_value());
  EXPECT_EQ(no_home.error().message, "no home");
}

TEST(AutostartControl, FailsEachWayWithTheGivenText) {
  TempDir dir;
  Autostart autostart(autostart_config_in(dir));
  testing::AutostartControl control(autostart);

  control.fail_enable("enable broke");
  EXPECT_EQ(autostart.enable().error().message, "enable broke");
  EXPECT_FALSE(autostart.is_enabled());
  // The planned failure of enable does not touch disable, which still succeeds with nothing to
  // remove.
  ASSERT_TRUE(autostart.disable());

  control.fail_disable("disable broke");
  // Withdraws both planned failures, the one for enable from above and the one for disable just
  // set, so the next enable does its real work.
  control.succeed();
  ASSERT_TRUE(autostart.enable());
  control.fail_disable("disable broke");
  EXPECT_EQ(autostart.disable().error().message, "disable broke");
  // The planned failure comes before the entry is touched, so autostart stays on.
  EXPECT_TRUE(autostart.is_enabled());
}

}  // namespace
}  // namespace noru::shell
