/*
 * Tests the asset table and path resolution against two kinds of table. Small ones from table_of
 * store each key as its own content, so the bytes returned name the entry that answered. The
 * embedded one is compared with the web build's files on disk, whose keys source_keys derives and
 * whose script hashes csp_hash recomputes. Damaged streams, fallback order, log lines and content
 * types are covered as well.
 */
#include "config/assets.h"

#include <brotli/encode.h>
#include <openssl/evp.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"

namespace noru::config {
namespace {

namespace fs = std::filesystem;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Comes from the build; it must be the folder the embedded table was generated from, or the
// comparisons with it fail.
const fs::path kSourceDir = NORU_WEB_ASSETS_DIR;

std::string brotli(std::string_view bytes) {
  // Starts as the worst-case size that out must have room for; the encoder overwrites it with the
  // real length, to which out is then cut.
  std::size_t size = BrotliEncoderMaxCompressedSize(bytes.size());
  std::string out(size, '\0');
  const bool ok = BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, bytes.size(),
                                        reinterpret_cast<const std::uint8_t*>(bytes.data()), &size,
                                        reinterpret_cast<std::uint8_t*>(out.data()));
  EXPECT_TRUE(ok);
  out.resize(size);
  return out;
}

// Builds a script source as a content security policy writes it, quotes included. The 32 digest
// bytes become 44 base64 characters, which fit the 64-byte buffer along with the terminating null
// that EVP_EncodeBlock adds but does not count.
std::string csp_hash(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EXPECT_EQ(EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr), 1);
  unsigned char base64[64];
  const int written = EVP_EncodeBlock(base64, digest, static_cast<int>(length));
  return "'sha256-" + std::string(reinterpret_cast<char*>(base64), written) + "'";
}

// Each file holds its own key, so a test sees which entry answered.
EmbeddedAssetTable table_of(const std::vector<std::string>& keys) {
  std::vector<EmbeddedAssetTable::StoredEntry> entries;
  for (const std::string& key : keys) entries.push_back({key, brotli(key), key.size()});
  return EmbeddedAssetTable::from_entries(std::move(entries));
}

std::vector<std::string> source_keys() {
  std::vector<std::string> keys;
  for (const auto& entry : fs::recursive_directory_iterator(kSourceDir)) {
    if (entry.is_regular_file()) {
      // generic_string uses forward slashes on every platform, as the table's keys do.
      keys.emplace_back("/").append(entry.path().lexically_relative(kSourceDir).generic_string());
    }
  }
  // Directory iteration has no fixed order, while the table's keys are expected sorted.
  std::sort(keys.begin(), keys.end());
  return keys;
}

TEST(EmbeddedAssetTable, HoldsEveryFileOfTheWebBuildByteForByte) {
  const EmbeddedAssetTable table = EmbeddedAssetTable::embedded();
  const std::vector<std::string> keys = source_keys();
  // Guards against a wrong or empty source folder, which could otherwise leave nothing to compare.
  ASSERT_THAT(keys, ::testing::Contains("/index.html"));
  const std::vector<std::string_view> table_keys = table.keys();
  EXPECT_EQ(std::vector<std::string>(table_keys.begin(), table_keys.end()), keys);
  for (const std::string& key : keys) {
    SCOPED_TRACE(key);
    // The leading slash must go: joining a path that starts at the root would discard kSourceDir.
    EXPECT_EQ(table.get(key), test_support::read_file(kSourceDir / key.substr(1)));
  }
}

TEST(EmbeddedAssetTable, CarriesTheScriptHashesInKeyOrder) {
  const EmbeddedAssetTable table = EmbeddedAssetTable::embedded();
  std::vector<std::string> want;
  for (const std::string& key : source_keys()) {
    if (key.ends_with(".js")) {
      want.push_back(csp_hash(test_support::read_file(kSourceDir / key.substr(1))));
    }
  }
  // With no scripts found, an empty hash list would pass the comparison below unnoticed.
  ASSERT_FALSE(want.empty());
  const auto hashes = table.script_hashes();
  EXPECT_EQ(std::vector<std::string>(hashes.begin(), hashes.end()), want);
  // Eight characters of "'sha256-", 44 of base64 and the closing quote make 53.
  for (const std::string& hash : want) EXPECT_EQ(hash.size(), 53u);
  EXPECT_THAT(table.inline_script_hashes("/index.html"), IsEmpty());
}

TEST(EmbeddedAssetTable, FindsOnlyExactKeys) {
  const EmbeddedAssetTable table = table_of({"/index.html", "/assets/a.js"});
  EXPECT_EQ(table.get("/assets/a.js"), "/assets/a.js");
  // Near misses: no leading slash, other case, an extra slash, a cut-off name and the empty key.
  // Each still hashes to some slot, so this relies on find comparing the key.
  for (std::string_view key : {"index.html", "/INDEX.HTML", "/index.html/", "/assets/a.j", ""}) {
    SCOPED_TRACE(key);
    EXPECT_EQ(table.get(key), std::nullopt);
  }
  // A default table has no slots at all, which find must handle before it takes a modulo.
  EXPECT_EQ(EmbeddedAssetTable().get("/index.html"), std::nullopt);
}

TEST(EmbeddedAssetTable, TreatsAStreamThatDoesNotDecompressAsMissing) {
  const std::string script = "export const answer = 42;\n";
  const std::string stream = brotli(script);
  // The last two cases keep a valid stream and falsify the recorded size. One byte too few leaves
  // the decoder without room; one too many lets it succeed with a count that does not match.
  const struct {
    std::string_view name;
    std::string stored;
    std::size_t size;
  } cases[] = {
      {"not brotli", "\xff\xfe garbage", script.size()},
      {"truncated", stream.substr(0, stream.size() / 2), script.size()},
      {"longer than recorded", stream, script.size() - 1},
      {"shorter than recorded", stream, script.size() + 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto table = EmbeddedAssetTable::from_entries(
        {{"/index.html", brotli("<p>settings</p>"), 15}, {"/app.js", c.stored, c.size}});
    EXPECT_EQ(table.get("/app.js"), std::nullopt);
    // The damaged entry counts as missing, so the request runs through "/app.js.html" and
    // "/app.js/index.html" and ends at the settings page, with that page's content type.
    const auto asset = resolve_asset(table, "/app.js");
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->bytes, "<p>settings</p>");
    EXPECT_EQ(asset->content_type, "text/html");
  }
}

TEST(ResolveAsset, FallsBackToPagesAndTheSettingsPage) {
  const EmbeddedAssetTable table =
      table_of({"/index.html", "/src/overlay/index.html", "/assets/main-Bq3k.js", "/about.html",
                "/notes/caf\xc3\xa9.txt", "/notes/\xef\xbf\xbd.txt"});
  // "%FF" is not valid UTF-8 and decodes to U+FFFD, the bytes EF BF BD in the key. "%zz" stays
  // literal and matches nothing. "/assets//" loses one slash, and "/assets/" is no key, so it ends
  // at "/index.html".
  const struct {
    std::string_view path;
    std::string_view key;
  } cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/index.html/", "/index.html"},
      {"/?token=0f3a", "/index.html"},
      {"/assets/main-Bq3k.js/", "/assets/main-Bq3k.js"},
      {"/assets/main%2DBq3k.js", "/assets/main-Bq3k.js"},
      {"/assets/main-Bq3k.js?token=0f3a#top", "/assets/main-Bq3k.js"},
      {"/src/overlay/", "/src/overlay/index.html"},
      {"/src/overlay", "/src/overlay/index.html"},
      {"src/overlay/index.html", "/src/overlay/index.html"},
      {"/about", "/about.html"},
      {"/notes/caf%C3%A9.txt", "/notes/caf\xc3\xa9.txt"},
      {"/notes/%FF.txt", "/notes/\xef\xbf\xbd.txt"},
      {"/notes/%zz.txt", "/index.html"},
      {"/missing/page", "/index.html"},
      {"/assets//", "/index.html"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    const auto asset = resolve_asset(table, c.path);
    ASSERT_TRUE(asset.has_value());
    EXPECT_EQ(asset->bytes, c.key);
  }
}

TEST(ResolveAsset, LogsEachFallback) {
  const EmbeddedAssetTable table = table_of({"/index.html", "/src/overlay/index.html"});
  test_support::LogCapture log;
  ASSERT_TRUE(resolve_asset(table, "/src/overlay").has_value());
  ASSERT_TRUE(resolve_asset(table, "/missing").has_value());
  // A line is written before each further attempt. The overlay is found on the third key after two
  // lines; the missing page needs all four keys and so logs three, with none for the final hit.
  EXPECT_THAT(
      log.lines(),
      ElementsAre(
          "DEBUG noru::config::assets Asset `src/overlay` not found; fallback to src/overlay.html",
          "DEBUG noru::config::assets Asset `src/overlay` not found; fallback to "
          "src/overlay/index.html",
          "DEBUG noru::config::assets Asset `missing` not found; fallback to missing.html",
          "DEBUG noru::config::assets Asset `missing` not found; fallback to missing/index.html",
          "DEBUG noru::config::assets Asset `missing` not found; fallback to index.html"));
}

TEST(ResolveAsset, FailsOnlyWithoutTheSettingsPage) {
  test_support::LogCapture log;
  EXPECT_EQ(resolve_asset(table_of({"/about.html"}), "/missing"), std::nullopt);
  // Checks the last line because the debug lines of the failed attempts come before the error.
  EXPECT_THAT(log.lines().back(), ::testing::StartsWith("ERROR noru::config::assets"));
}

TEST(ResolveAsset, ServesTheEmbeddedPagesByTheWindowsPaths) {
  // One path is the bare root and the other has no leading slash; both must reach real pages of
  // the embedded build.
  const EmbeddedAssetTable table = EmbeddedAssetTable::embedded();
  EXPECT_EQ(resolve_asset(table, "/")->bytes, test_support::read_file(kSourceDir / "index.html"));
  EXPECT_EQ(resolve_asset(table, "src/overlay/index.html")->bytes,
            test_support::read_file(kSourceDir / "src/overlay/index.html"));
}

TEST(AssetContentType, FollowsTheExtension) {
  const struct {
    std::string_view key;
    std::string_view type;
  } cases[] = {
      {"/index.html", "text/html"},
      {"/assets/main-bh-cMerc.js", "text/javascript"},
      {"/assets/main.CSS", "text/css"},
      {"/assets/cjk.woff2", "font/woff2"},
      {"/logo.png", "image/png"},
      {"/logo.svg", "image/svg+xml"},
      {"/data.json", "application/json"},
      {"/favicon.ico", "image/vnd.microsoft.icon"},
      {"/photo.webp", "image/webp"},
      {"/engine.wasm", "application/wasm"},
      {"/notes.txt", "application/octet-stream"},
      {"/v1.2/LICENSE", "application/octet-stream"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(asset_content_type(c.key), c.type);
  }
}

}  // namespace
}  // namespace noru::config
