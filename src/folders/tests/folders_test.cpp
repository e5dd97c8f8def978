/*
 * Runs the portable-mode decision and the path resolvers on temporary folders and in-memory
 * environments, then the process-wide cells on the real environment. The portable cases go through
 * `decide`, which gathers everything the decision can change outside the disk: the returned
 * folder, the printed lines and HF_HOME. Refused cases are checked as closely as accepted ones,
 * because a refusal must leave HF_HOME as it was. The cell test depends on the order of its
 * statements, since a cell keeps the first value it gets.
 */
#include "folders/folders.h"

#include <sys/stat.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/temp_dir.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using noru::test_support::read_file;
using noru::test_support::TempDir;
using noru::test_support::write_file;
using ::testing::IsEmpty;

// One run of the decision. `env` is kept here because the probe holds only a reference to it, and
// the tests read HF_HOME afterwards.
struct Outcome {
  std::optional<fs::path> data_dir;
  std::vector<std::string> lines;
  MapEnvironment env;
};

Outcome decide(const TempDir& dir) {
  Outcome out;
  // A value to start from, so that a test can tell an HF_HOME left alone from one redirected into
  // `Data`.
  out.env.set("HF_HOME", "/home/user/hub");
  // The probe and its callback refer to `out`, which must therefore outlive the decision. The file
  // `noru` need not exist: only its parent folder is used.
  PortableProbe probe{dir / "noru", out.env,
                      [&](std::string_view line) { out.lines.emplace_back(line); }};
  out.data_dir = decide_portable_mode(probe);
  return out;
}

TEST(PortableMode, MarkerContents) {
  const std::string magic(kPortableMagic);
  const struct {
    std::string_view name;
    std::optional<std::string> marker;  // absent: no marker file
    bool data_exists;
    bool portable;
    bool upgraded;
  } cases[] = {
      {"magic and a line end", magic + "\n", true, true, false},
      {"blanks, magic, more words", "  \t" + magic + " v2 and more", true, true, false},
      {"magic without Data", magic, false, true, false},
      {"lower case beside Data", "noru portable mode", true, true, true},
      {"lower case alone", "noru portable mode", false, false, false},
      {"byte-order mark beside Data", "\xEF\xBB\xBF" + magic, true, true, true},
      {"empty beside Data", "", true, true, true},
      {"empty alone", "", false, false, false},
      {"not UTF-8 beside Data", "\xff\xfe", true, true, true},
      {"no marker", std::nullopt, true, false, false},
  };
  // Take the row with a byte-order mark beside Data: the mark is not white space, so trimming
  // leaves it in front and the magic is not at the start. The marker then counts as a legacy one,
  // `Data` exists, and the file is rewritten. The same kind of marker without `Data`, as in the
  // lower-case row, gives normal mode.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    if (c.marker) write_file(dir / "portable", *c.marker);
    if (c.data_exists) fs::create_directories(dir / "Data");

    auto out = decide(dir);
    const fs::path data = dir / "Data";
    const fs::path hub = data / "huggingface";
    if (!c.portable) {
      EXPECT_EQ(out.data_dir, std::nullopt);
      EXPECT_THAT(out.lines, IsEmpty());
      EXPECT_EQ(out.env.get("HF_HOME"), "/home/user/hub");
      // A refusal must not create `Data` as a side effect; it is there only if the row made it.
      EXPECT_EQ(fs::exists(data), c.data_exists);
      if (c.marker) {
        // A marker that does not count keeps its bytes: the rewrite happens only once both names
        // are found.
        EXPECT_EQ(read_file(dir / "portable"), *c.marker);
      }
      continue;
    }
    EXPECT_EQ(out.data_dir, data);
    EXPECT_TRUE(fs::is_directory(data));
    EXPECT_FALSE(fs::exists(hub));  // pointed at, not created
    EXPECT_EQ(out.env.get("HF_HOME"), hub.string());
    std::vector<std::string> want;
    // The upgrade is announced before the two path lines, and the comparison below checks the
    // order as well as the text.
    if (c.upgraded) want.push_back("[portable] upgrading legacy empty marker to magic string");
    want.push_back("[portable] data dir: " + data.string());
    want.push_back("[portable] Hugging Face home: " + hub.string());
    EXPECT_EQ(out.lines, want);
    if (c.upgraded) {
      // The old content is replaced, not added to, and the magic is written without a line end.
      EXPECT_EQ(read_file(dir / "portable"), magic);
    }
  }
}

TEST(PortableMode, StructuralFailures) {
  {  // A folder named `portable` beside Data: the rewrite fails silently, still portable.
    TempDir dir;
    fs::create_directories(dir / "portable");
    fs::create_directories(dir / "Data");
    auto out = decide(dir);
    EXPECT_EQ(out.data_dir, dir / "Data");
    // The upgrade line is printed before the rewrite is tried, so it appears along with the two
    // path lines even though the marker is still a folder.
    EXPECT_EQ(out.lines.size(), 3u);
    EXPECT_TRUE(fs::is_directory(dir / "portable"));
  }
  {  // `Data` cannot be created because a file stands in the way of its parent.
    TempDir dir;
    write_file(dir / "bin", "a file, not a folder");
    write_file(dir / "portable", kPortableMagic);
    fs::create_directories(dir / "exe");
    // `bin` is a file, so nothing can exist beneath it: the link is no folder, and creating one
    // through it fails. The marker beside it holds the magic, which leaves `Data` as the only
    // reason for the refusal.
    fs::create_symlink(dir / "bin" / "Data", dir / "exe" / "Data");  // dangling, through a file
    write_file(dir / "exe" / "portable", kPortableMagic);
    MapEnvironment env;
    PortableProbe probe{dir / "exe" / "noru", env, [](std::string_view) {}};
    EXPECT_EQ(decide_portable_mode(probe), std::nullopt);
    // This environment started empty, so HF_HOME must still be unset, not merely different.
    EXPECT_EQ(env.get("HF_HOME"), std::nullopt);
  }
  {  // A file named Data with a magic marker: it cannot hold the data, so normal mode.
    TempDir dir;
    write_file(dir / "portable", kPortableMagic);
    write_file(dir / "Data", "");
    auto out = decide(dir);
    EXPECT_EQ(out.data_dir, std::nullopt);
    EXPECT_THAT(out.lines, IsEmpty());
    EXPECT_EQ(out.env.get("HF_HOME"), "/home/user/hub");
  }
  {  // No executable path, or one without a parent folder.
    MapEnvironment env;
    EXPECT_EQ(decide_portable_mode({std::nullopt, env, [](std::string_view) {}}), std::nullopt);
    // `noru` alone has an empty parent path, which is refused before the disk is looked at.
    EXPECT_EQ(decide_portable_mode({fs::path("noru"), env, [](std::string_view) {}}), std::nullopt);
  }
}

unsigned mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Drops the file-type bits and keeps the permissions with the set-user, set-group and sticky
  // bits, so 0700 also means that none of those three is set.
  return st.st_mode & 07777;
}

TEST(AppFolders, AreMadeOwnerOnlyOutsidePortableMode) {
  TempDir dir;
  MapEnvironment env(
      {{"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_STATE_HOME", (dir / "state").string()}});
  const fs::path local = dir / "state" / kAppIdentifier;
  fs::create_directories(local / "logs");  // an older start's, open to others
  ::chmod(local.c_str(), 0755);
  ::chmod((local / "logs").c_str(), 0755);

  EXPECT_THAT(make_app_folders_private(std::nullopt, env), IsEmpty());
  // The roaming folder did not exist and the other two stood at 0755, so the loop covers both
  // creation and tightening.
  for (const fs::path& made : {dir / "data" / kAppIdentifier, local, local / "logs"}) {
    SCOPED_TRACE(made.string());
    EXPECT_EQ(mode_of(made), 0700u);
  }

  // Portable: the Data folder and what is in it keep the user's own mode.
  fs::create_directories(dir / "Data" / "logs");
  ::chmod((dir / "Data").c_str(), 0755);
  ::chmod((dir / "Data" / "logs").c_str(), 0755);
  ::chmod(local.c_str(), 0755);
  // The environment still names the per-user folders, and `local` was just reopened to 0755.
  // Finding it unchanged below shows that portable mode returns before touching them.
  EXPECT_THAT(make_app_folders_private(dir / "Data", env), IsEmpty());
  EXPECT_EQ(mode_of(dir / "Data"), 0755u);
  EXPECT_EQ(mode_of(dir / "Data" / "logs"), 0755u);
  EXPECT_EQ(mode_of(local), 0755u);
}

TEST(AppFolders, AFolderThatCannotBeMadeIsReportedAndTheOthersAreStillMade) {
  TempDir dir;
  write_file(dir / "data", "a file where the roaming folder must go");
  MapEnvironment env(
      {{"XDG_DATA_HOME", (dir / "data").string()}, {"XDG_STATE_HOME", (dir / "state").string()}});
  const std::vector<Error> failures = make_app_folders_private(std::nullopt, env);
  // Exactly one: the local and log folders lie under `state` and succeed, and the folder that
  // could not be made adds no second error about its mode.
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_THAT(failures[0].message, ::testing::HasSubstr((dir / "data" / kAppIdentifier).string()));
  EXPECT_EQ(mode_of(dir / "state" / kAppIdentifier / "logs"), 0700u);
}

TEST(KnownFolders, FromTheWindowsVariablesThenXdgThenHome) {
  const struct {
    std::map<std::string, std::string, std::less<>> vars;
    std::optional<fs::path> roaming;
    std::optional<fs::path> local;
  } cases[] = {
      {{{"APPDATA", "/w/roaming"}, {"LOCALAPPDATA", "/w/local"}, {"HOME", "/h"}},
       "/w/roaming",
       "/w/local"},
      {{{"XDG_DATA_HOME", "/x/data"}, {"XDG_STATE_HOME", "/x/state"}, {"HOME", "/h"}},
       "/x/data",
       "/x/state"},
      {{{"HOME", "/h"}}, "/h/.local/share", "/h/.local/state"},
      {{{"XDG_DATA_HOME", "relative"}, {"APPDATA", ""}, {"HOME", "/h"}},
       "/h/.local/share",
       "/h/.local/state"},
      {{{"HOME", "relative"}}, std::nullopt, std::nullopt},
      {{}, std::nullopt, std::nullopt},
  };
  // In the fourth row APPDATA is empty and XDG_DATA_HOME is relative, so both are passed over and
  // HOME `/h` gives `/h/.local/share`. `local` reaches HOME too, as neither of its own variables
  // is set.
  for (const auto& c : cases) {
    MapEnvironment env(c.vars);
    auto roaming = roaming_app_data_dir(env);
    auto local = local_app_data_dir(env);
    if (c.roaming) {
      // The expected folder is the bare base; the identifier is added by the resolver, and `logs`
      // after it.
      EXPECT_EQ(resolve_app_data_dir(std::nullopt, env).value(), *c.roaming / "com.noru.app");
      EXPECT_EQ(resolve_log_dir(std::nullopt, env).value(), *c.local / "com.noru.app" / "logs");
    } else {
      ASSERT_FALSE(roaming);
      EXPECT_EQ(roaming.error().message, "unknown path");
      EXPECT_FALSE(local);
    }
    // Portable mode never depends on the known folders.
    EXPECT_EQ(resolve_app_data_dir(fs::path("/p/Data"), env).value(), fs::path("/p/Data"));
    EXPECT_EQ(resolve_log_dir(fs::path("/p/Data"), env).value(), fs::path("/p/Data/logs"));
  }
  EXPECT_EQ(settings_store_path(fs::path("/p/Data")), fs::path("/p/Data/settings_store.json"));
  EXPECT_EQ(settings_store_path(std::nullopt), fs::path("settings_store.json"));
}

}  // namespace
}  // namespace noru

namespace noru {
namespace {

// These cells are once per process; ctest runs each test in a process of its own.
TEST(ProcessCells, AreWrittenOnceAndNeverChange) {
  ::setenv("NORU_DISABLE_UPDATER", " OFF ", 1);
  // This first read fixes the answer: ` OFF ` is trimmed and lower-cased to `off`, which is false.
  EXPECT_FALSE(updater_disabled_by_env());
  ::setenv("NORU_DISABLE_UPDATER", "1", 1);
  // `1` would be true if the variable were read again, so false shows that the cell answers.
  EXPECT_FALSE(updater_disabled_by_env());
  EXPECT_FALSE(is_update_checks_locked());

  EXPECT_EQ(user_hf_home(), std::nullopt);
  set_user_hf_home("/home/user/hub");
  set_user_hf_home("/elsewhere");
  // The second call has no effect, and the value from the first one stays.
  EXPECT_EQ(user_hf_home(), "/home/user/hub");

  // Must come before the detection: it checks that reading the cell gives nothing and does not
  // start the detection itself.
  EXPECT_EQ(portable_data_dir(), std::nullopt);
  detect_portable_mode();  // no marker beside the test executable
  EXPECT_FALSE(is_portable());
}

}  // namespace
}  // namespace noru
