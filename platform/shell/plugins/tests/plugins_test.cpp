/*
 * Drives each plugin the way a page's call would reach it, and compares the answer or the refusal
 * text. PluginTest builds one application per test; its call method finds the operation, runs it
 * with a reply channel, lets queued work finish and returns the reply, which ok and refusal then
 * unwrap. Files, HTTP servers and keys are made for the test, while controls stand in for the
 * desktop's opener and dialogs. Plugins with a setup step are set up on an application handle
 * first, and the single-instance tests use several applications in one process.
 */
#include "shell/plugins/plugins.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <thread>

#include "core/json/json.h"
#include "core/thread/thread.h"
#include "noru_test/http_server.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "shell/acl.h"
#include "shell/testing/control.h"
#include "shell/testing/dialog_control.h"
#include "shell/testing/opener_control.h"
#include "test_keys.h"

namespace noru::shell {
namespace {

namespace fs = std::filesystem;
using test_support::TempDir;
using test_support::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;
using Json = nlohmann::json;

// One application per test and a way to call a plugin's operations as the router would.
class PluginTest : public ::testing::Test {
 protected:
  // The answer of `operation` called from `window`, after the work it queued has run.
  CallAnswer call(const Plugin& plugin, const std::string& operation, Json args = Json::object(),
                  const PluginScope* scope = nullptr, const ScopeFolders* folders = nullptr,
                  std::string window = "main") {
    // Shared with the reply channel, so a reply that came after this method returned would still
    // write to live memory.
    auto answer = std::make_shared<std::optional<CallAnswer>>();
    auto it = plugin.operations.find(operation);
    // Answered as a refusal, so a misspelt operation shows up as a failed expectation with this
    // text.
    if (it == plugin.operations.end()) return tl::unexpected(Json("no such operation"));
    // The operation's name travels with the call because argument errors quote it.
    it->second(PluginCall{operation, std::move(args), app.handle(), std::move(window), scope,
                          folders,
                          ReplyChannel([answer](CallAnswer a) { *answer = std::move(a); })});
    // Operations may answer from another thread; without this wait the reply could still be
    // missing below.
    control.run_until_idle();
    EXPECT_TRUE(answer->has_value()) << operation << " was not answered";
    // The fallback lets a test go on to its own expectations after the failure above, where
    // reading an empty optional would not.
    return answer->value_or(tl::unexpected(Json("unanswered")));
  }
  // The answer as JSON, or a failed expectation.
  static Json ok(const CallAnswer& answer) {
    // A refusal is reported with its text and turned into null. A test expecting null still fails,
    // through the added failure.
    if (!answer) {
      ADD_FAILURE() << "refused: " << answer.error().dump();
      return Json();
    }
    // An answer arrives as JSON text, so it is parsed before it is compared; this way the order of
    // members or the spacing does not matter.
    return json::parse(*answer).value();
  }
  // The opposite of ok: an answer is the failure here. The error must be a JSON string, as get
  // throws for another type.
  static std::string refusal(const CallAnswer& answer) {
    if (answer) {
      ADD_FAILURE() << "answered " << *answer;
      return {};
    }
    return answer.error().get<std::string>();
  }

  // Declared before the application it builds, so it is destroyed after it.
  testing::Control control;
  App app = control.build().value();
};

// ---- fs ----

TEST_F(PluginTest, FsReadsInsideItsScopeOnly) {
  TempDir dir;
  write_file(dir / "data/notes.txt", "hello");
  fs::create_directories(dir / "data/sub");
  write_file(dir / "secret.txt", "key");
  // One pattern is for the folder itself, which read_dir lists, the other for what lies below it.
  const PluginScope scope{{"$APPDATA", "$APPDATA/**"}, {}};
  // The second folder is the one $APPDATA stands for, so data is inside the scope and secret.txt,
  // one level up, is outside.
  const ScopeFolders folders{std::nullopt, dir / "data"};
  const Plugin fs_ops = fs_plugin();

  // The climbing path begins with the allowed folder and matches as plain text; it is refused
  // because the dots are taken into account. The last case wants a refusal from exists too: a
  // plain true or false would tell a page about files outside its scope.
  const struct {
    std::string_view name;
    std::string operation;
    fs::path path;
    std::optional<Json> want;  // none: refused by the scope
  } cases[] = {
      {"text", "read_text_file", dir / "data/notes.txt", Json("hello")},
      {"bytes as base64", "read_file", dir / "data/notes.txt", Json("aGVsbG8=")},
      {"missing file", "exists", dir / "data/gone.txt", Json(false)},
      {"folder listing", "read_dir", dir / "data",
       Json::parse(R"([{"isDirectory":false,"isFile":true,"name":"notes.txt"},
                       {"isDirectory":true,"isFile":false,"name":"sub"}])")},
      {"outside", "read_text_file", dir / "secret.txt", std::nullopt},
      {"climbing out", "read_text_file", dir / "data/../secret.txt", std::nullopt},
      {"outside, exists", "exists", dir / "secret.txt", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = call(fs_ops, c.operation, {{"path", c.path.string()}}, &scope, &folders);
    if (c.want) {
      EXPECT_EQ(ok(answer), *c.want);
    } else {
      EXPECT_THAT(refusal(answer), StartsWith("path not allowed on the configured scope"));
    }
  }

  Json stat =
      ok(call(fs_ops, "stat", {{"path", (dir / "data/notes.txt").string()}}, &scope, &folders));
  EXPECT_EQ(stat["isFile"], true);
  // The five bytes of "hello".
  EXPECT_EQ(stat["size"], 5);
  // The time differs from run to run, so just its type is checked.
  EXPECT_TRUE(stat["mtime"].is_number_integer());
}

TEST_F(PluginTest, FsRefusesWithoutScopeOffersNoWritesAndNamesBadArguments) {
  TempDir dir;
  write_file(dir / "a.txt", "x");
  const Plugin fs_ops = fs_plugin();
  const ScopeFolders folders{std::nullopt, dir.path()};
  // A call with no scope at all is treated as one that allows nothing, although the file is there
  // and its folder is known.
  EXPECT_THAT(refusal(call(fs_ops, "read_text_file", {{"path", (dir / "a.txt").string()}}, nullptr,
                           &folders)),
              StartsWith("path not allowed on the configured scope"));
  // Writing is absent from the table itself, so no scope could grant it.
  EXPECT_FALSE(fs_ops.operations.contains("write_file"));
  EXPECT_FALSE(fs_ops.operations.contains("remove"));
  // These two calls carry no scope either, yet the refusal is about the argument: arguments are
  // read before the scope is asked.
  EXPECT_EQ(refusal(call(fs_ops, "read_file", Json::object())),
            "invalid args `path` for command `fs:read_file`: command fs:read_file missing required "
            "key path");
  EXPECT_EQ(refusal(call(fs_ops, "read_file", {{"path", 5}})),
            "invalid args `path` for command `fs:read_file`: invalid type: integer `5`, expected a "
            "string");
}

TEST_F(PluginTest, FsReadFileRefusesAFileWhoseAnswerCouldNotReachThePage) {
  TempDir dir;
  const PluginScope scope{{"$APPDATA/**"}, {}};
  const ScopeFolders folders{std::nullopt, dir.path()};
  const Plugin fs_ops = fs_plugin();
  // The 64-bit type matters: with a 32-bit int, 2 * kGiB would overflow in the table below.
  constexpr std::uint64_t kGiB = 1024 * 1024 * 1024;
  // The last two sizes catch a size squeezed into 32 bits: 2 GiB + 1 would turn negative when
  // signed, and 4 GiB + 3 would come out as 3, both seeming to be under the limit.
  const struct {
    std::string_view name;
    std::uint64_t size;  // of a sparse file: nothing is on the disk
    bool is_read;
  } cases[] = {
      {"at the limit", kMaxReadFileBytes, true},
      {"one byte over", kMaxReadFileBytes + 1, false},
      {"over 2 GiB", 2 * kGiB + 1, false},
      {"4 GiB and 3 bytes", 4 * kGiB + 3, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path path = dir / "big.bin";
    // Emptied first, so that each case grows its file from nothing instead of reusing the last
    // one's length.
    write_file(path, "");
    fs::resize_file(path, c.size);
    auto answer = call(fs_ops, "read_file", {{"path", path.string()}}, &scope, &folders);
    if (c.is_read) {
      ASSERT_TRUE(answer.has_value());
      // Base64 makes four characters of every three bytes and the JSON string adds two quotes: 6
      // bytes would give 8 + 2 = 10. There is no allowance for padding, so the equality needs a
      // limit divisible by three.
      EXPECT_EQ(answer->size(), c.size / 3 * 4 + 2);
      // Ties the limits together: the largest readable file, encoded and framed, must still fit in
      // a page's queue. Raising the file limit alone breaks this.
      EXPECT_LE(answer->size() + kAnswerFrameBytes, kMaxPageQueueBytes);
      // The unwritten part of the file reads as zero bytes, and three of those encode as AAAA,
      // here after the opening quote.
      EXPECT_EQ(answer->substr(0, 5), "\"AAAA");
    } else {
      EXPECT_EQ(refusal(answer), fmt::format("cannot read {}: it is larger than {} bytes",
                                             path.string(), kMaxReadFileBytes));
    }
  }
}

// ---- opener ----

TEST_F(PluginTest, OpenerOpensAddressesInScopeAndExistingPaths) {
  TempDir dir;
  write_file(dir / "logs/noru.log", "");
  // Takes the place of the desktop's opener for this application and records what it is asked to
  // open.
  testing::OpenerControl opener(app.handle());
  const Plugin plugin = opener_plugin();
  const PluginScope scope{{"mailto:*", "tel:*", "http://**", "https://**"}, {}};

  EXPECT_EQ(ok(call(plugin, "open_url", {{"url", "https://example.org/a/b"}}, &scope)), Json());
  EXPECT_THAT(refusal(call(plugin, "open_url", {{"url", "file:///etc/passwd"}}, &scope)),
              StartsWith("URL not allowed on the configured scope"));
  // Without a scope even an https address is refused.
  EXPECT_THAT(refusal(call(plugin, "open_url", {{"url", "https://example.org"}})),
              StartsWith("URL not allowed on the configured scope"));
  // No scope is passed for the path operations: what they ask is that the path exists.
  EXPECT_EQ(ok(call(plugin, "reveal_item_in_dir", {{"path", (dir / "logs/noru.log").string()}})),
            Json());
  // The detour through the parent folder is gone from the path recorded below.
  EXPECT_EQ(ok(call(plugin, "open_path", {{"path", (dir / "logs/../logs/noru.log").string()}})),
            Json());
  EXPECT_THAT(refusal(call(plugin, "open_path", {{"path", (dir / "gone").string()}})),
              HasSubstr("does not exist"));
  // The C++ function is called directly, with no page and no scope between.
  ASSERT_TRUE(open_path(app.handle(), dir / "logs"));

  // Four entries for seven requests: the refused addresses and the missing path never got to the
  // opener. The second entry is the folder holding the log file, as revealing an item opens its
  // folder here.
  EXPECT_THAT(opener.opened(),
              ElementsAre("https://example.org/a/b", (dir / "logs").string(),
                          (dir / "logs/noru.log").string(), (dir / "logs").string()));
}

TEST_F(PluginTest, OpenerFailureReachesTheCaller) {
  testing::OpenerControl opener(app.handle());
  // The failure text must come through unchanged, both as a page's refusal and as the error of the
  // direct call.
  opener.fail_with("no handler for https");
  const PluginScope scope{{"https://**"}, {}};
  EXPECT_EQ(refusal(call(opener_plugin(), "open_url", {{"url", "https://example.org"}}, &scope)),
            "no handler for https");
  auto direct = open_url(app.handle(), "https://example.org");
  ASSERT_FALSE(direct);
  EXPECT_EQ(direct.error().message, "no handler for https");
  // A failed opening is not recorded as opened.
  EXPECT_THAT(opener.opened(), IsEmpty());
}

// ---- dialog ----

TEST(DialogArguments, AskZenityForWhatThePageWants) {
  // An option left at its default adds no argument. A newline separates several chosen files, and
  // an extension of * becomes the pattern * rather than *.*.
  const struct {
    std::string_view name;
    OpenDialogOptions options;
    std::vector<std::string> want;
  } cases[] = {
      {"one file", {}, {"--file-selection"}},
      {"folders", {.directory = true}, {"--file-selection", "--directory"}},
      {"several, filtered",
       {.multiple = true, .filters = {{"Audio", {"wav", "mp3"}}, {"All", {"*"}}}},
       {"--file-selection", "--multiple", "--separator=\n", "--file-filter=Audio | *.wav *.mp3",
        "--file-filter=All | *"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(zenity_arguments(c.options), c.want);
  }
}

TEST_F(PluginTest, DialogAnswersTheScriptedChoice) {
  testing::DialogControl dialog(app.handle());
  const Plugin plugin = dialog_plugin();
  // Scripted choices are used up in order, one for each dialog opened.
  dialog.answer_next({"/home/u/a.wav", "/home/u/b.wav"});
  dialog.answer_next({"/home/u/c.wav"});
  dialog.cancel_next();

  const Json several = {{"multiple", true},
                        {"filters", {{{"name", "Audio"}, {"extensions", {"wav"}}}}}};
  // With multiple set the answer is an array; without it, a single string; a cancelled dialog
  // answers null.
  EXPECT_EQ(ok(call(plugin, "open", several)), Json({"/home/u/a.wav", "/home/u/b.wav"}));
  EXPECT_EQ(ok(call(plugin, "open", {{"directory", false}})), Json("/home/u/c.wav"));
  EXPECT_EQ(ok(call(plugin, "open", Json::object())), Json());
  EXPECT_EQ(ok(call(plugin, "open", Json::object())), Json());  // nothing scripted: cancelled

  auto asked = dialog.asked();
  ASSERT_EQ(asked.size(), 4u);
  EXPECT_EQ(asked[0], (OpenDialogOptions{.multiple = true, .filters = {{"Audio", {"wav"}}}}));
  // Sending directory as false gives the same options as leaving it out.
  EXPECT_EQ(asked[1], OpenDialogOptions{});

  EXPECT_EQ(refusal(call(plugin, "open", {{"multiple", "yes"}})),
            "invalid args `multiple` for command `dialog:open`: invalid type: string \"yes\", "
            "expected a boolean");
  EXPECT_THAT(
      refusal(call(plugin, "open", {{"filters", {{{"name", "Audio"}}}}})),
      StartsWith("invalid args `filters` for command `dialog:open`: missing field `extensions`"));
  // Still four: the two calls with bad arguments were refused before a dialog was asked for.
  EXPECT_EQ(dialog.asked().size(), 4u);
}

// ---- updater ----

std::string manifest(std::string_view version, std::string_view platform, std::string_view url,
                     std::string_view signature_file) {
  // Doubled braces come out of the formatting as single ones. The signature file goes in as
  // base64, which also keeps its line breaks out of the JSON string.
  return fmt::format(R"({{"version":"{}","notes":"Fixes","pub_date":"2025-01-02T03:04:05Z",)"
                     R"("platforms":{{"{}":{{"url":"{}","signature":"{}"}}}}}})",
                     version, platform, url, test::base64(signature_file));
}

// The files under `dir`, relative to it.
std::vector<std::string> files_under(const fs::path& dir) {
  std::vector<std::string> files;
  // A refused package may leave no folder at all, and iterating a missing one would throw; it
  // counts as empty.
  if (fs::exists(dir))
    for (const auto& entry : fs::recursive_directory_iterator(dir))
      if (entry.is_regular_file()) files.push_back(fs::relative(entry.path(), dir).string());
  return files;
}

// Adds a local server, a signing key and an install folder, so check and install run their whole
// course without the network.
class UpdaterPluginTest : public PluginTest {
 protected:
  // An updater whose endpoint serves `manifest_text` and whose package is kPackage.
  Plugin updater(const std::function<std::string(const std::string& package_url)>& manifest_text) {
    // A new server for each call takes the old one's place, so a plugin made earlier in the same
    // test can no longer reach its endpoint.
    server_ = std::make_unique<test_support::HttpServer>();
    // The manifest is made by a function because it must hold the package's address, which is
    // known once the server exists.
    server_->serve("/latest.json", {.body = manifest_text(server_->url("/noru-5.0.0.tar.gz"))});
    server_->serve("/noru-5.0.0.tar.gz", {.body = kPackage});
    // The version given here is the one taken as installed: a manifest offering 4.1.1 is no
    // update, 5.0.0 is.
    return updater_plugin(UpdaterConfig{server_->url("/latest.json"), key_.config_pubkey(), "4.1.1",
                                        dir_ / "updates"});
  }

  // Its length comes back twice in the install test, as the announced content length and as the
  // sum of the chunks.
  static inline const std::string kPackage = std::string(70'000, 'p');
  test::TestKey key_ = test::TestKey::generate();
  TempDir dir_;
  std::unique_ptr<test_support::HttpServer> server_;
};

TEST_F(UpdaterPluginTest, ChecksForANewerReleaseOfThisPlatform) {
  auto signature = key_.sign(kPackage);
  Json found = ok(call(updater([&](const std::string& url) {
                         return manifest("5.0.0", "linux-x86_64", url, signature);
                       }),
                       "check"));
  EXPECT_EQ(found["version"], "5.0.0");
  EXPECT_EQ(found["date"], "2025-01-02T03:04:05Z");
  EXPECT_EQ(found["body"], "Fixes");
  EXPECT_EQ(found["rawJson"]["version"], "5.0.0");

  // The installed version offered again answers null, which is no error.
  EXPECT_EQ(ok(call(updater([&](const std::string& url) {
                      return manifest("4.1.1", "linux-x86_64", url, signature);
                    }),
                    "check")),
            Json());
  // A newer version without a package for this platform is an error, not a null answer. The
  // expected text names linux-x86_64, so the test holds on that platform alone.
  EXPECT_EQ(refusal(call(updater([&](const std::string& url) {
                           return manifest("5.0.0", "windows-x86_64-nsis", url, signature);
                         }),
                         "check")),
            "the release manifest has no package for linux-x86_64");
}

TEST_F(UpdaterPluginTest, InstallsAVerifiedPackageAndReportsProgressToTheCaller) {
  const Plugin plugin = updater([&](const std::string& url) {
    return manifest("5.0.0", "linux-x86_64", url, key_.sign(kPackage));
  });
  // Installing before a check is refused, since nothing has been kept yet.
  EXPECT_THAT(refusal(call(plugin, "download_and_install")), HasSubstr("no check has found one"));
  ASSERT_TRUE(ok(call(plugin, "check")).is_object());
  // Installs from another window than the one that checked: the kept update belongs to the plugin,
  // not to a window, while the progress goes to the caller.
  EXPECT_EQ(ok(call(plugin, "download_and_install", Json::object(), nullptr, nullptr, "settings")),
            Json());

  // The package is stored in a folder named after its version, under the file name from its
  // address.
  EXPECT_THAT(files_under(dir_ / "updates"), ElementsAre("5.0.0/noru-5.0.0.tar.gz"));
  auto events = control.emitted();
  // At least a start, one chunk and a finish; how many chunks the download comes in is left open.
  ASSERT_GE(events.size(), 3u);
  // Payloads are compared as text, which works because JSON objects are written sorted by key:
  // data before event.
  EXPECT_EQ(events.front().payload, R"({"data":{"contentLength":70000},"event":"Started"})");
  EXPECT_EQ(events.back().payload, R"({"event":"Finished"})");
  // Chunk sizes may vary from run to run, so their sum is compared with the package's 70,000
  // bytes.
  std::uint64_t received = 0;
  for (const auto& e : events) {
    EXPECT_EQ(e.event, kUpdaterProgressEvent);
    EXPECT_EQ(e.target, "settings");
    auto payload = json::parse(e.payload).value();
    if (payload["event"] == "Progress")
      received += payload["data"]["chunkLength"].get<std::uint64_t>();
  }
  EXPECT_EQ(received, kPackage.size());
}

TEST_F(UpdaterPluginTest, RefusesAPackageSignedByAnotherKey) {
  // The other key carries the same key id, so a match of ids is not enough to pass: the signature
  // itself has to fail.
  const auto other = test::TestKey::generate(key_.key_id());
  const Plugin plugin = updater([&](const std::string& url) {
    return manifest("5.0.0", "linux-x86_64", url, other.sign(kPackage));
  });
  // The check still succeeds, as the package is fetched and verified at the install.
  ASSERT_TRUE(ok(call(plugin, "check")).is_object());
  EXPECT_THAT(refusal(call(plugin, "download_and_install")),
              StartsWith("The update package was refused"));
  // The refused package must leave no file behind.
  EXPECT_THAT(files_under(dir_ / "updates"), IsEmpty());
}

// ---- os ----

TEST(OsLocale, TurnsPosixLocalesIntoLanguageTags) {
  // What follows a dot or an at sign is dropped, the region is put in capitals and may be digits,
  // as in es_419. C and POSIX name no language, and a language part of one or of seven letters is
  // not taken for one.
  const struct {
    std::string_view posix;
    std::optional<std::string> want;
  } cases[] = {
      {"en_US.UTF-8", "en-US"},  {"de_DE@euro", "de-DE"}, {"fr", "fr"},
      {"pt_br.utf8", "pt-BR"},   {"es_419", "es-419"},    {"C", std::nullopt},
      {"C.UTF-8", std::nullopt}, {"POSIX", std::nullopt}, {"", std::nullopt},
      {"english", std::nullopt}, {"e_US", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.posix);
    EXPECT_EQ(bcp47_from_posix_locale(c.posix), c.want);
  }
}

TEST(OsLocale, TakesTheFirstSetOfLcAllLcMessagesAndLang) {
  // Builds a lookup over a fixed map, so the tests neither read nor change the process's real
  // environment. The transparent comparison lets find take a string_view without making a string.
  auto env = [](std::map<std::string, std::string, std::less<>> vars) -> EnvironmentLookup {
    return [vars](std::string_view name) -> std::optional<std::string> {
      auto it = vars.find(name);
      return it == vars.end() ? std::nullopt : std::optional<std::string>(it->second);
    };
  };
  EXPECT_EQ(system_locale(env({{"LANG", "en_US.UTF-8"}, {"LC_MESSAGES", "de_AT.UTF-8"}})), "de-AT");
  // An empty LC_ALL counts as not set, so the search goes on to LANG.
  EXPECT_EQ(system_locale(env({{"LANG", "en_US.UTF-8"}, {"LC_ALL", ""}})), "en-US");
  // C counts as set: the search ends there with no language, and LANG is not consulted.
  EXPECT_EQ(system_locale(env({{"LANG", "en_US.UTF-8"}, {"LC_ALL", "C"}})), std::nullopt);
  EXPECT_EQ(system_locale(env({})), std::nullopt);
}

// ---- single-instance ----

class SingleInstancePluginTest : public PluginTest {
 protected:
  // All contenders in a test are given this one configuration, so they compete for the same place;
  // that is how a single process can play both launches.
  SingleInstancePluginTest() {
    config_.fallback_dir = dir_ / "run";
    config_.user = ::geteuid();
  }
  TempDir dir_;
  SingleInstanceConfig config_;
};

TEST_F(SingleInstancePluginTest, ASecondLaunchHandsOverAndExitsZero) {
  auto first = acquire_single_instance(config_, {{"noru"}, "/"});
  ASSERT_TRUE(first.has_value()) << first.error().message;
  std::vector<LaunchRequest> seen;
  // The first launch gets its own application, whose main thread is run separately from the
  // fixture's.
  testing::Control first_control;
  App first_app = first_control.build().value();
  // Taking the SingleInstance alternative also confirms that this launch came first, since
  // std::get throws on the other one.
  ASSERT_TRUE(std::get<SingleInstance>(*first).start(
      first_app.handle(), [&](const AppHandle&, std::vector<std::string> args, std::string cwd) {
        seen.push_back({std::move(args), std::move(cwd)});
      }));

  // The fixture's application is the second launch. Its callback belongs to a running instance and
  // so must stay unused.
  const Plugin plugin =
      single_instance_plugin(config_, [](const AppHandle&, std::vector<std::string>, std::string) {
        ADD_FAILURE() << "the second launch ran a hand-over";
      });
  ASSERT_TRUE(plugin.ns.empty());
  ASSERT_TRUE(plugin.setup(app.handle()));
  EXPECT_EQ(control.exit_code(), 0);
  // The launch that handed over keeps no instance in its application's state.
  EXPECT_EQ(app.handle().try_state<SingleInstance>(), nullptr);

  // The request waits as one task for the first application's main thread; until this line the
  // callback has not run.
  EXPECT_EQ(first_control.run_main_thread(), 1u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].cwd, fs::current_path().string());
  ASSERT_FALSE(seen[0].args.empty());
  // The arguments are those of the running process, so the expected name is the test program's own
  // and must change with it.
  EXPECT_EQ(fs::path(seen[0].args[0]).filename(), "shell_plugin_tests");
}

TEST_F(SingleInstancePluginTest, TheInstanceRunsLaterLaunchesOnItsMainThread) {
  // The thread is recorded beside the request to show where the callback ran.
  std::vector<std::pair<LaunchRequest, std::thread::id>> seen;
  const Plugin plugin = single_instance_plugin(
      config_, [&](const AppHandle&, std::vector<std::string> args, std::string cwd) {
        seen.push_back({{std::move(args), std::move(cwd)}, std::this_thread::get_id()});
      });
  ASSERT_TRUE(plugin.setup(app.handle()));
  EXPECT_EQ(control.exit_code(), std::nullopt);
  ASSERT_NE(app.handle().try_state<SingleInstance>(), nullptr);

  // Plays the later launch without a second application: acquiring with the same configuration
  // hands over the arguments and folder given here.
  auto second = acquire_single_instance(config_, {{"noru", "--toggle-transcription"}, "/tmp"});
  ASSERT_TRUE(second.has_value()) << second.error().message;
  EXPECT_TRUE(std::holds_alternative<AnotherInstanceRuns>(*second));
  // The hand-over is complete, yet the callback has to wait for the main thread to run.
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(control.run_main_thread(), 1u);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].first, (LaunchRequest{{"noru", "--toggle-transcription"}, "/tmp"}));
  // The test's own thread plays the main thread, so the two ids must be equal.
  EXPECT_EQ(seen[0].second, std::this_thread::get_id());
}

TEST_F(SingleInstancePluginTest, OnlyTheRunningInstanceEmptiesTheDropsOfACrashedRun) {
  const fs::path drops = dir_ / "local" / "drops";
  // Three kinds of leftover: a folder with a file, an empty folder and a link to a folder outside.
  write_file(drops / "0123abcd" / "take.wav", "a crashed run's drop");
  fs::create_directories(drops / "89abcdef");
  write_file(dir_ / "elsewhere" / "keep.txt", "not a drop");
  fs::create_symlink(dir_ / "elsewhere", drops / "link");
  // Counts the top level alone, so the three leftovers count as 3 whatever they contain.
  const auto entries = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(drops)) ++n;
    return n;
  };
  // Makes an application that knows its local data folder and sets the plugin up on it. The
  // application is returned because the instance it manages must stay alive for the checks that
  // follow.
  const auto setup_in_new_app = [&](testing::Control& control) {
    Builder builder;
    ShellPaths paths;
    paths.app_local_data_dir = dir_ / "local";
    builder.paths(std::move(paths));
    App app = control.build(builder).value();
    const Plugin plugin = single_instance_plugin(
        config_, [](const AppHandle&, std::vector<std::string>, std::string) {});
    EXPECT_TRUE(plugin.setup(app.handle()));
    return app;
  };

  // The fixture's application runs first; its folders are unknown.
  const Plugin running = single_instance_plugin(
      config_, [](const AppHandle&, std::vector<std::string>, std::string) {});
  // This application takes the single place without touching the drops, as it has no folder to
  // look in.
  ASSERT_TRUE(running.setup(app.handle()));
  {  // A second launch: the drops are the running instance's.
    testing::Control second;
    App second_app = setup_in_new_app(second);
    EXPECT_EQ(second.exit_code(), 0);
    // The second launch knew the folder but was not the running instance, so all three leftovers
    // remain.
    EXPECT_EQ(entries(), 3u);
  }
  // Gives up the place, so the next application can become the instance.
  app.handle().state<SingleInstance>().release();

  testing::Control instance;
  App instance_app = setup_in_new_app(instance);
  ASSERT_NE(instance_app.handle().try_state<SingleInstance>(), nullptr);
  // The link is gone along with the two folders.
  EXPECT_EQ(entries(), 0u);
  // Removing the link did not follow it: the file it led to is intact.
  EXPECT_EQ(test_support::read_file(dir_ / "elsewhere" / "keep.txt"), "not a drop");

  // A link in the folder's place leads elsewhere: left as it is.
  instance_app.handle().state<SingleInstance>().release();
  // Works because the folder was just emptied; fs::remove fails on one with entries.
  fs::remove(drops);
  fs::create_symlink(dir_ / "elsewhere", drops);
  testing::Control through_link;
  App linked = setup_in_new_app(through_link);
  // Had the cleaning gone through the link, this file would be gone.
  EXPECT_EQ(test_support::read_file(dir_ / "elsewhere" / "keep.txt"), "not a drop");
}

// ---- store, autostart, process, log, constants ----

TEST_F(PluginTest, StoreOperationsOverTheAppDataFolder) {
  TempDir dir;
  control.set_app_data_dir(dir.path());
  const Plugin store = store_plugin();
  const Json at = {{"path", "prefs.json"}};
  // Adds the store's path to an operation's own arguments.
  auto with = [&](Json extra) {
    extra.update(at);
    return extra;
  };
  EXPECT_EQ(ok(call(store, "load", at)), Json());
  // Set before a, so that the sorted order of the keys below differs from the order of setting.
  EXPECT_EQ(ok(call(store, "set", with({{"key", "b"}, {"value", {1, 2}}}))), Json());
  EXPECT_EQ(ok(call(store, "set", with({{"key", "a"}, {"value", "x"}}))), Json());
  EXPECT_EQ(ok(call(store, "get", with({{"key", "b"}}))), Json({1, 2}));
  // An unknown key answers null and is no refusal.
  EXPECT_EQ(ok(call(store, "get", with({{"key", "zz"}}))), Json());
  EXPECT_EQ(ok(call(store, "keys", at)), Json({"a", "b"}));
  EXPECT_EQ(ok(call(store, "entries", at)), Json::parse(R"([["a","x"],["b",[1,2]]])"));
  EXPECT_EQ(ok(call(store, "delete", with({{"key", "a"}}))), Json(true));
  EXPECT_EQ(ok(call(store, "has", with({{"key", "a"}}))), Json(false));
  EXPECT_EQ(ok(call(store, "length", at)), Json(1));
  EXPECT_EQ(ok(call(store, "save", at)), Json());
  // The deleted key a is missing from the file, and the rest is written without spaces.
  EXPECT_EQ(test_support::read_file(dir / "prefs.json"), R"({"b":[1,2]})");

  // Changes the file behind the open store. After the reload the single value is true, so b did
  // not survive beside c.
  write_file(dir / "prefs.json", R"({"c":true})");
  EXPECT_EQ(ok(call(store, "reload", at)), Json());
  EXPECT_EQ(ok(call(store, "values", at)), Json({true}));
  EXPECT_EQ(ok(call(store, "clear", at)), Json());
  EXPECT_EQ(ok(call(store, "length", at)), Json(0));

  // An absolute path is refused even when it points into the application data folder itself.
  for (std::string path : {(dir / "other.json").string(), std::string("../other.json")}) {
    SCOPED_TRACE(path);
    EXPECT_THAT(refusal(call(store, "load", {{"path", path}})),
                HasSubstr("must be relative to the application data folder"));
  }
}

TEST_F(PluginTest, StoreSetRefusesAValueItsFileCouldNotReadBack) {
  TempDir dir;
  control.set_app_data_dir(dir.path());
  const Plugin store = store_plugin();
  // One level is an empty array, and each further level wraps it once: three levels give [[[]]].
  auto nested = [](int levels) {
    Json value = Json::array();
    for (int i = 1; i < levels; ++i) value = Json::array({std::move(value)});
    return value;
  };
  // The two values around the limit, and one far beyond it. With the braces of the store file, 126
  // levels become 127 in the file.
  const struct {
    int levels;
    bool is_kept;
  } cases[] = {{126, true}, {127, false}, {200, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.levels);
    const std::string key = std::to_string(c.levels);
    auto answer =
        call(store, "set", {{"path", "deep.json"}, {"key", key}, {"value", nested(c.levels)}});
    if (c.is_kept) {
      EXPECT_EQ(ok(answer), Json());
    } else {
      EXPECT_EQ(refusal(answer),
                "invalid args `value` for command `store:set`: the value nests more than 126 "
                "levels deep, deeper than a store file can hold");
    }
    // A refused value must leave no key behind either.
    EXPECT_EQ(ok(call(store, "has", {{"path", "deep.json"}, {"key", key}})), Json(c.is_kept));
  }
  EXPECT_EQ(ok(call(store, "save", {{"path", "deep.json"}})), Json());
  // Reads the file back with the same parser, which is the point of the limit: what was accepted
  // can be loaded again.
  auto saved = json::parse(test_support::read_file(dir / "deep.json"));
  ASSERT_TRUE(saved.has_value()) << saved.error().message;
  EXPECT_EQ(*saved, Json({{"126", nested(126)}}));
}

TEST_F(PluginTest, AutostartSetsUpTheServiceItsOperationsUse) {
  TempDir dir;
  const Plugin plugin =
      autostart_plugin(AutostartConfig{.config_home = dir.path(), .executable = "/usr/bin/noru"});
  // The operations use the service that setup puts into the application's state, so before setup
  // there is nothing to act on.
  EXPECT_THAT(refusal(call(plugin, "enable")), HasSubstr("not set up"));
  ASSERT_TRUE(plugin.setup(app.handle()));
  ASSERT_NE(app.handle().try_state<Autostart>(), nullptr);
  EXPECT_EQ(ok(call(plugin, "enable")), Json());
  EXPECT_TRUE(fs::exists(dir / "autostart/Noru.desktop"));
  EXPECT_EQ(ok(call(plugin, "is_enabled")), Json(true));
  EXPECT_EQ(ok(call(plugin, "disable")), Json());
  EXPECT_EQ(ok(call(plugin, "is_enabled")), Json(false));
}

TEST_F(PluginTest, ProcessExitsWithTheCodeAndRestartsThroughTheGivenFunction) {
  int restarts = 0;
  // Captured by reference and successful to begin with; changing it between the calls changes what
  // the next restart returns.
  Status restart_result;
  const Plugin plugin = process_plugin([&] {
    ++restarts;
    return restart_result;
  });
  EXPECT_EQ(ok(call(plugin, "restart")), Json());
  restart_result = fail(ErrorKind::Io, "cannot start");
  EXPECT_EQ(refusal(call(plugin, "restart")), "cannot start");
  // The failed restart counts too: the function was called both times.
  EXPECT_EQ(restarts, 2);

  // A number sent as a string is not converted.
  EXPECT_THAT(refusal(call(plugin, "exit", {{"code", "3"}})),
              StartsWith("invalid args `code` for command `process:exit`"));
  // The refused call must not have asked the application to exit.
  EXPECT_EQ(control.exit_code(), std::nullopt);
  EXPECT_EQ(ok(call(plugin, "exit", {{"code", 3}})), Json());
  EXPECT_EQ(control.exit_code(), 3);
}

TEST_F(PluginTest, LogSetsUpTheSinksAndWritesPageRecords) {
  int installs = 0;
  const Plugin plugin = log_plugin([&]() -> Status {
    ++installs;
    return {};
  });
  ASSERT_TRUE(plugin.setup(app.handle()));
  // Setup calls the given function once, and the page records below do not call it again.
  EXPECT_EQ(installs, 1);

  // Captures from here on, so the list compared below holds just the records of the two calls.
  test_support::LogCapture logs;
  EXPECT_EQ(ok(call(plugin, "log", {{"level", "warn"}, {"message", "from the page"}})), Json());
  EXPECT_THAT(refusal(call(plugin, "log", {{"level", "loud"}, {"message", "x"}})),
              StartsWith("invalid args `level` for command `log:log`: unknown variant `loud`"));
  // The record with the unknown level was not written, not even at another level. A page's records
  // carry a target of their own.
  EXPECT_THAT(logs.lines(), ElementsAre("WARN noru::shell::page from the page"));
}

TEST_F(PluginTest, ConstantPlugins) {
  const Plugin permissions = macos_permissions_plugin();
  EXPECT_EQ(permissions.ns, "macos_permissions");
  // The count guards the loop below, which would pass on an empty table.
  EXPECT_EQ(permissions.operations.size(), 12u);
  for (const auto& [name, operation] : permissions.operations)
    EXPECT_EQ(ok(call(permissions, name)), Json(true)) << name;

  const Plugin info = app_info_plugin({"Noru", "4.1.1", "com.noru.app", "nsis", "2.0.0"});
  EXPECT_EQ(ok(call(info, "version")), Json("4.1.1"));
  EXPECT_EQ(ok(call(info, "installer_kind")), Json("nsis"));

  const Plugin languages = system_languages_plugin("window.x = 1;");
  EXPECT_EQ(languages.identifier, "system-languages");
  // The script is handed on as it was given; with no namespace, the plugin's contribution to a
  // page is this script.
  EXPECT_EQ(languages.page_script, "window.x = 1;");
  EXPECT_TRUE(languages.ns.empty());
}

}  // namespace
}  // namespace noru::shell
