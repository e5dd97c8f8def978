/*
 * Checks three access decisions: may a window or web view call an operation, does a path lie in a
 * plugin's scope, does a URL. The glob matcher is tested first, since grants and scopes are
 * written in its patterns. The operation tests share one sample grant table, while the path tests
 * use a fixture that lays out real folders and symbolic links on disk. The case tables compare
 * error kind and full message, so rewording a refusal breaks them.
 */
#include "shell/acl.h"

#include <filesystem>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "noru_test/temp_dir.h"

namespace noru::shell {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;

TEST(GlobMatch, Cases) {
  const struct {
    std::string_view pattern;
    std::string_view text;
    bool matches;
  } cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"", "", true},
      {"", "a", false},
      {"*", "", true},
      {"*", "recording_overlay", true},
      {"*", "a/b", false},
      {"a/*", "a/b", true},
      {"a/*", "a/b/c", false},
      {"a/*/c", "a/b/c", true},
      {"**", "a/b/c", true},
      {"a/**", "a/b/c", true},
      {"a/**", "a/", true},
      {"a/**", "ab/c", false},
      {"**/c", "a/b/c", true},
      {"https://**", "https://example.com/a?b=c", true},
      {"https://**", "http://example.com", false},
      {"mailto:*", "mailto:someone@example.com", true},
      {"?", "x", true},
      {"?", "", false},
      {"?", "xy", false},
      {"?", "\xc3\xa9", true},  // one character, two bytes
      {"a?c", "abc", true},
      {"*.txt", ".hidden.txt", true},  // a leading dot needs no literal dot
      {"*a*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.pattern) + " ~ " + std::string(c.text));
    EXPECT_EQ(glob_match(c.pattern, c.text), c.matches);
  }
}

GrantTable sample_table() {
  GrantTable t;
  t.grants["fs:read_file"] = {{.windows = {"main", "recording_overlay"}}};
  t.grants["autostart:is_enabled"] = {{.windows = {"main"}}};
  // No window is listed, so this grant can match by web view label alone. Window "any" with web
  // view "view-1" passes; window "view-1" with web view "other" does not, as the two labels are
  // never matched against each other's patterns.
  t.grants["win:title"] = {{.windows = {}, .webviews = {"view-*"}}};
  // The other grants leave `local_only` at its default, under which the "remote page" row is
  // refused.
  t.grants["x:remote"] = {{.windows = {"main"}, .local_only = false}};
  // Granted to all windows here and refused to one below, so that the two rules meet on
  // "recording_overlay" and the refusal has to win.
  t.grants["x:denied"] = {{.windows = {"*"}}};
  t.refused["x:denied"] = {{.windows = {"recording_overlay"}}};
  // Scopes are keyed by namespace, the part of an operation's name before the colon, and not by
  // operation.
  t.scopes["fs"] = {.allow = {"$APPDATA/**"}};
  return t;
}

// The two booleans that end a row are easy to swap: first whether the page is local, then whether
// the call is expected to pass.
TEST(Authority, Check) {
  const Authority authority(sample_table());
  const struct {
    std::string_view name;
    std::string_view operation;
    std::string_view window;
    std::string_view webview;
    bool local;
    bool allowed;
  } cases[] = {
      {"granted window", "fs:read_file", "main", "main", true, true},
      {"second granted window", "fs:read_file", "recording_overlay", "recording_overlay", true,
       true},
      {"other label", "fs:read_file", "popup", "popup", true, false},
      {"remote page", "fs:read_file", "main", "main", false, false},
      {"main only, from overlay", "autostart:is_enabled", "recording_overlay", "recording_overlay",
       true, false},
      {"main only, from main", "autostart:is_enabled", "main", "main", true, true},
      {"by web view pattern", "win:title", "any", "view-1", true, true},
      {"web view pattern misses", "win:title", "view-1", "other", true, false},
      {"grant not limited to our pages", "x:remote", "main", "main", false, true},
      {"refused entry wins", "x:denied", "recording_overlay", "x", true, false},
      {"refused entry elsewhere", "x:denied", "main", "main", true, true},
      {"unknown operation", "fs:write_file", "main", "main", true, false},
      {"no namespace", "read_file", "main", "main", true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = authority.check(c.operation, c.window, c.webview, c.local);
    EXPECT_EQ(got.has_value(), c.allowed);
    if (!got) {
      EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
      // An unknown operation and a name without a namespace get the same message as a refused one,
      // with the name exactly as the caller gave it.
      EXPECT_EQ(got.error().message, "Command " + std::string(c.operation) + " not allowed by ACL");
    }
  }
}

// `check` yields a pointer inside a result, hence the double dereference. Comparing addresses
// shows that it points into the authority's own table and not to a copy, so it is valid no longer
// than that table.
TEST(Authority, AnAllowedCallRunsWithItsNamespacesScope) {
  const Authority authority(sample_table());
  auto fs_call = authority.check("fs:read_file", "main", "main", true);
  ASSERT_TRUE(fs_call.has_value());
  ASSERT_NE(*fs_call, nullptr);
  EXPECT_EQ(&**fs_call, &authority.table().scopes.at("fs"));

  // "autostart" has no scope entry. The call is still allowed and the pointer is null, so a caller
  // must test for both a refusal and a missing scope.
  auto unscoped = authority.check("autostart:is_enabled", "main", "main", true);
  ASSERT_TRUE(unscoped.has_value());
  EXPECT_EQ(*unscoped, nullptr);
}

// Folder tree for the path tests: `data` and `res` are in scope, and their parent, the temporary
// root, plays the outside. Links run both ways across that border, so a check that looks at the
// spelling of a path gives wrong answers in both directions.
class PathScope : public ::testing::Test {
 protected:
  PathScope() {
    fs::create_directories(app_data_ / "recordings");
    fs::create_directories(resources_);
    write_file(app_data_ / "recordings" / "a.wav", "RIFF");
    write_file(app_data_ / ".hidden", "x");
    write_file(resources_ / "tray.png", "png");
    write_file(outside_ / "secret.txt", "secret");
    fs::create_symlink(outside_ / "secret.txt", app_data_ / "link-out.txt");
    fs::create_directory_symlink(outside_, app_data_ / "dir-out");
    fs::create_symlink(app_data_ / "recordings" / "a.wav", outside_ / "link-in.wav");
  }

  Status check(const fs::path& path) const { return check_path_in_scope(scope_, folders_, path); }

  // Must stay first: the folders below are built from it, and members are initialised in the order
  // of their declaration. For the same reason `folders_` comes after the paths it copies.
  TempDir root_;
  const fs::path app_data_ = root_ / "data";
  const fs::path resources_ = root_ / "res";
  const fs::path outside_ = root_.path();
  const PluginScope scope_{.allow = {"$RESOURCE", "$RESOURCE/**", "$APPDATA", "$APPDATA/**"}};
  const ScopeFolders folders_{.resource_dir = resources_, .app_data_dir = app_data_};
};

// A path is judged by where it leads once dots and links are resolved. From `data/recordings`, two
// `..` steps reach the root, so `secret.txt` there is outside. A file that does not exist yet must
// still be accepted, so resolving may not depend on its presence. "data-other" fails because a
// match on "data" has to end at a separator.
TEST_F(PathScope, AllowsOnlyWhatResolvesIntoItsFolders) {
  const struct {
    std::string name;
    fs::path path;
    bool allowed;
  } cases[] = {
      {"a recording", app_data_ / "recordings" / "a.wav", true},
      {"the folder itself", app_data_, true},
      {"a dotfile", app_data_ / ".hidden", true},
      {"not there yet", app_data_ / "new" / "file", true},
      {"a resource", resources_ / "tray.png", true},
      {"a link from outside into the folder", outside_ / "link-in.wav", true},
      {"beside the folder", outside_ / "secret.txt", false},
      {"a name that extends the folder's", root_ / "data-other" / "x", false},
      {"a dot-dot escape", app_data_ / "recordings" / ".." / ".." / "secret.txt", false},
      {"a link to a file outside", app_data_ / "link-out.txt", false},
      {"through a linked folder", app_data_ / "dir-out" / "secret.txt", false},
      {"a system file", "/etc/passwd", false},
      {"empty", "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = check(c.path);
    EXPECT_EQ(got.has_value(), c.allowed);
    if (!got) {
      EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
      // The message names the path as asked for, not the place it resolved to.
      EXPECT_EQ(got.error().message,
                "path not allowed on the configured scope: " + c.path.string());
    }
  }
}

TEST_F(PathScope, DenyWinsAndUnknownFoldersMatchNothing) {
  PluginScope with_deny = scope_;
  with_deny.deny = {"$APPDATA/recordings/**"};
  EXPECT_FALSE(check_path_in_scope(with_deny, folders_, app_data_ / "recordings" / "a.wav"));
  EXPECT_TRUE(check_path_in_scope(with_deny, folders_, app_data_ / ".hidden"));

  const ScopeFolders unknown{};
  EXPECT_FALSE(check_path_in_scope(scope_, unknown, app_data_ / "recordings" / "a.wav"));
}

TEST_F(PathScope, FolderNamesAreNotPatterns) {
  // A folder whose own name holds glob characters must not widen the scope.
  const fs::path starred = root_ / "d*";
  fs::create_directories(starred);
  const ScopeFolders folders{.app_data_dir = starred};
  EXPECT_TRUE(check_path_in_scope(scope_, folders, starred / "x"));
  // Read as a pattern, "d*" would also match the sibling folder "data" and let this recording
  // through.
  EXPECT_FALSE(check_path_in_scope(scope_, folders, app_data_ / "recordings" / "a.wav"));
}

// The URL is matched as plain text from its first character, so a leading space is enough to
// refuse it. Web patterns need `**` because addresses contain slashes.
TEST(UrlScope, AllowsWebMailAndTelephoneAddressesOnly) {
  const PluginScope scope{.allow = {"mailto:*", "tel:*", "http://**", "https://**"}};
  const struct {
    std::string_view url;
    bool allowed;
  } cases[] = {
      {"https://example.com/releases/latest", true},
      {"http://localhost:8080/", true},
      {"mailto:someone@example.com", true},
      {"tel:+15551234", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"ftp://example.com", false},
      {" https://example.com", false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto got = check_url_in_scope(scope, c.url);
    EXPECT_EQ(got.has_value(), c.allowed);
    if (!got) {
      EXPECT_EQ(got.error().kind, ErrorKind::InvalidInput);
      EXPECT_EQ(got.error().message,
                "URL not allowed on the configured scope: " + std::string(c.url));
    }
  }

  PluginScope with_deny = scope;
  with_deny.deny = {"http://**"};
  EXPECT_FALSE(check_url_in_scope(with_deny, "http://example.com"));
  EXPECT_TRUE(check_url_in_scope(with_deny, "https://example.com"));
}

}  // namespace
}  // namespace noru::shell
