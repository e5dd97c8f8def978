/*
 * Checks the grant table through the authority that enforces it. Each test builds an Authority
 * from grant_table, or takes the one in the application context, and asks it about an operation, a
 * window label and whether the page is local. The answers cover which window may do what, the
 * refusal message, and the scopes that limit file reads and opened addresses.
 */
#include "config/permissions.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "config/app_config.h"
#include "noru_test/temp_dir.h"

namespace noru::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// These labels must match the ones the grants name, or every expected permission turns into a
// refusal.
constexpr std::string_view kMain = "main";
constexpr std::string_view kOverlay = "recording_overlay";

// Passes the label for both name arguments of check. Only the presence of a result counts, because
// an allowed operation without a scope yields a null pointer.
bool allowed(const shell::Authority& a, std::string_view op, std::string_view window,
             bool local = true) {
  return a.check(op, window, window, local).has_value();
}

TEST(GrantTable, GrantsEachWindowItsOperations) {
  const shell::Authority authority(grant_table());
  // Rows with false twice name operations that the table does not grant, so adding such a grant by
  // mistake fails here. The autostart rows differ between the windows because that area is granted
  // to the main window alone.
  const struct {
    std::string_view operation;
    bool main;
    bool overlay;
  } cases[] = {
      {"app:version", true, true},
      {"app:installer_kind", true, true},
      {"event:listen", true, true},
      {"event:emit_to", true, true},
      {"window:is_visible", true, true},
      {"window:theme", true, true},
      {"window:show", false, false},
      {"window:hide", false, false},
      {"window:close", false, false},
      {"window:set_focus", false, false},
      {"window:set_position", false, false},
      {"autostart:is_enabled", true, false},
      {"autostart:enable", true, false},
      {"os:locale", true, true},
      {"os:hostname", false, false},
      {"os:platform", false, false},
      {"fs:read_file", true, true},
      {"fs:read_dir", true, true},
      {"fs:write_file", false, false},
      {"fs:remove", false, false},
      {"opener:open_url", true, true},
      {"process:restart", true, true},
      {"updater:download_and_install", true, true},
      {"store:entries", true, true},
      {"dialog:open", true, true},
      {"global_shortcut:unregister_all", true, true},
      {"macos_permissions:request_screen_recording_permission", true, true},
      {"clipboard:read_text", false, false},
      {"clipboard:write_text", false, false},
      {"log:log", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.operation);
    EXPECT_EQ(allowed(authority, c.operation, kMain), c.main);
    EXPECT_EQ(allowed(authority, c.operation, kOverlay), c.overlay);
  }
}

TEST(GrantTable, RefusesWithTheOperationsFullName) {
  const shell::Authority authority(grant_table());
  auto got = authority.check("autostart:is_enabled", kOverlay, kOverlay, true);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
  // The message carries the area prefix as well as the operation.
  EXPECT_EQ(got.error().message, "Command autostart:is_enabled not allowed by ACL");
}

TEST(GrantTable, OtherWindowsAndRemotePagesGetNothing) {
  const shell::GrantTable table = grant_table();
  const shell::Authority authority(table);
  // Walks the real table instead of a fixed list, so a newly added grant is covered without
  // touching this test.
  for (const auto& [operation, grants] : table.grants) {
    SCOPED_TRACE(operation);
    EXPECT_FALSE(allowed(authority, operation, "popup"));
    // The main window holds every grant, so a refusal here can come only from the page not being
    // local.
    EXPECT_FALSE(allowed(authority, operation, kMain, /*local=*/false));
    for (const shell::OperationGrant& g : grants) {
      EXPECT_THAT(g.webviews, IsEmpty());
      EXPECT_TRUE(g.local_only);
    }
  }
  EXPECT_THAT(table.refused, IsEmpty());
}

TEST(GrantTable, ScopesFileReadsAndOpenedAddresses) {
  const shell::Authority authority(grant_table());
  test_support::TempDir root;
  const fs::path app_data = root / "com.noru.app";
  fs::create_directories(app_data / "recordings");
  test_support::write_file(app_data / "recordings" / "a.wav", "RIFF");
  test_support::write_file(root / "Desktop" / "notes.txt", "x");
  // The link lies inside the app data folder but its target does not, so a check on the written
  // path alone would let it through.
  fs::create_symlink(root / "Desktop" / "notes.txt", app_data / "notes-link.txt");
  const shell::ScopeFolders folders{.resource_dir = root / "resources", .app_data_dir = app_data};

  auto fs_scope = authority.check("fs:read_file", kOverlay, kOverlay, true);
  ASSERT_TRUE(fs_scope.has_value());
  // Allowed and scoped are separate answers: the result must exist and its pointer be non-null
  // before the double dereference.
  ASSERT_NE(*fs_scope, nullptr);
  const shell::PluginScope& files = **fs_scope;
  EXPECT_TRUE(check_path_in_scope(files, folders, app_data / "recordings" / "a.wav"));
  EXPECT_FALSE(check_path_in_scope(files, folders, root / "Desktop" / "notes.txt"));
  // Starts with the allowed folder's path but leaves it through "..", so a plain prefix comparison
  // would accept it.
  EXPECT_FALSE(check_path_in_scope(files, folders, app_data / ".." / "Desktop" / "notes.txt"));
  EXPECT_FALSE(check_path_in_scope(files, folders, app_data / "notes-link.txt"));

  auto opener_scope = authority.check("opener:open_url", kMain, kMain, true);
  ASSERT_TRUE(opener_scope.has_value());
  ASSERT_NE(*opener_scope, nullptr);
  const shell::PluginScope& urls = **opener_scope;
  EXPECT_TRUE(check_url_in_scope(urls, "https://example.com/"));
  // Neither scheme matches one of the four allowed patterns: mailto, tel, http and https.
  EXPECT_FALSE(check_url_in_scope(urls, "file:///etc/passwd"));
  EXPECT_FALSE(check_url_in_scope(urls, "javascript:alert(1)"));

  auto unscoped = authority.check("os:locale", kMain, kMain, true);
  ASSERT_TRUE(unscoped.has_value());
  // The os area has no entry in scopes, so the operation is allowed with a null scope.
  EXPECT_EQ(*unscoped, nullptr);
}

TEST(BuildApplicationContext, CarriesTheGrantTable) {
  const ApplicationContext context = build_application_context(EmbeddedAssetTable{});
  ASSERT_NE(context.authority, nullptr);
  // Compares the number of granted operations; the checks below then sample one grant per window
  // and one scope.
  EXPECT_EQ(context.authority->table().grants.size(), grant_table().grants.size());
  EXPECT_TRUE(allowed(*context.authority, "autostart:is_enabled", kMain));
  EXPECT_FALSE(allowed(*context.authority, "autostart:is_enabled", kOverlay));
  EXPECT_THAT(context.authority->table().scopes.at("opener").allow,
              ElementsAre("mailto:*", "tel:*", "http://**", "https://**"));
}

}  // namespace
}  // namespace noru::config
