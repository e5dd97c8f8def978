// The fixture hub program: it prints its address, serves the catalog model's files and the
// language detector's as a hub does, and refuses a model the catalog lacks.

#include <string>

#include <gtest/gtest.h>

#include "catalog/catalog.h"
#include "core/http/http.h"
#include "fixture_server.h"
#include "managers/model/catalog_info.h"
#include "managers/model/gguf.h"

namespace noru {
namespace {

using Started = test_support::StartedFixture;

Started start(std::vector<std::string> args) {
  return test_support::start_fixture(NORU_FIXTURE_HUB, std::move(args));
}

// What one request brought back. The status stays 0 when no response head arrives, and a header
// that is absent leaves its string empty.
struct Got {
  int status = 0;
  std::string etag;
  std::string commit;
  std::string body;
};

// The entry the hub serves when it is given no model id.
const CatalogEntry* first_featured() {
  // The lowest rank wins, and the strict comparison keeps the earlier entry on a tie: ranks 3, 1,
  // 1 give the second entry. Entries without a rank are passed over, and null is returned when
  // none has one, so callers check before use.
  const CatalogEntry* featured = nullptr;
  for (const CatalogEntry& entry : catalog_asr_entries()) {
    if (entry.featured_rank &&
        (featured == nullptr || *entry.featured_rank < *featured->featured_rank))
      featured = &entry;
  }
  return featured;
}

// Fetches a URL into one record. The handlers write to the local `got` by reference, which works
// because the result of fetch is in hand before `got` is returned. An HTTP error status still
// counts as a completed fetch: the 404 case below passes through here, and its status is left to
// the caller to check.
Got get(const std::string& url) {
  using namespace http;
  Got got;
  Request request{.url = url};
  Handlers handlers{.on_head =
                        [&](const http::ResponseHead& head) {
                          got.status = head.status;
                          got.etag = std::string(head.header("etag").value_or(""));
                          got.commit = std::string(head.header("x-repo-commit").value_or(""));
                          return Status{};
                        },
                    .on_body =
                        [&](std::string_view bytes) {
                          // The body can arrive in several pieces, so each is appended; assigning
                          // would keep only the last.
                          got.body += bytes;
                          return Status{};
                        }};
  EXPECT_TRUE(fetch(shared_client(), request, handlers).has_value()) << url;
  return got;
}

TEST(FixtureHub, ServesTheFeaturedModelAndTheDetectorUntilKilled) {
  Started hub = start({});
  ASSERT_TRUE(hub.url.starts_with("http://127.0.0.1:")) << hub.url;

  const CatalogEntry* featured = first_featured();
  ASSERT_NE(featured, nullptr);
  const auto* source = featured->source.hugging_face();
  // Every file of the entry is requested at the pinned revision, and the commit header must repeat
  // that revision. Reading the body as GGUF then ties the bytes to the entry through the model
  // name.
  for (const CatalogEntryFile& file : featured->files) {
    const Got got =
        get(hub.url + "/" + source->repo_id + "/resolve/" + source->revision + "/" + file.filename);
    EXPECT_EQ(got.status, 200) << file.filename;
    EXPECT_EQ(got.commit, source->revision);
    EXPECT_FALSE(got.etag.empty());
    const GgufMetadata meta = gguf_metadata_from_bytes(got.body);
    EXPECT_EQ(meta.name, featured->name);
    EXPECT_EQ(meta.unknown_architecture, false);
  }
  const auto& detector = language_detector_entry();
  ASSERT_TRUE(detector.has_value());
  EXPECT_EQ(get(hub.url + "/" + detector->repository + "/resolve/" + detector->revision + "/" +
                detector->filename)
                .status,
            200);
  // The repository is one the hub serves, so this 404 concerns the file and revision asked for,
  // not an unknown repository.
  EXPECT_EQ(get(hub.url + "/" + source->repo_id + "/resolve/main/none.gguf").status, 404);

  ASSERT_TRUE(hub.process.kill().has_value());
  EXPECT_TRUE(hub.process.wait().has_value());
}

TEST(FixtureHub, ServesANamedModelAndRefusesAnUnknownOne) {
  struct Case {
    std::vector<std::string> args;
    bool serves;
  };
  // Finds the model behind the last speech entry, since the program takes a model id and the entry
  // has only a key. The key is rebuilt as repository, slash, default file name: "org/model" and
  // "a.gguf" give "org/model/a.gguf". Models without a default file cannot match.
  const CatalogModel* named = nullptr;
  const CatalogEntry& last = catalog_asr_entries().back();
  for (const CatalogModel& model : catalog().models) {
    const CatalogFile* file = model.default_file();
    if (file != nullptr && last.key == model.repository + "/" + file->filename) named = &model;
  }
  ASSERT_NE(named, nullptr);
  // One good id, then the refusals: an unknown id, two ids, --pad with its value missing or not a
  // number, a rate of zero, a pad of 2,000,000,000 and an unknown option.
  for (const Case& c :
       {Case{{named->id}, true}, Case{{"no-such-model"}, false}, Case{{"a", "b"}, false},
        Case{{"--pad"}, false}, Case{{"--pad", "x"}, false}, Case{{"--rate", "0"}, false},
        Case{{"--pad", "2000000000"}, false}, Case{{"--speed", "1"}, false}}) {
    Started hub = start(c.args);
    // A refused start prints no address and the process exits on its own with status 2, so it is
    // waited for without a kill.
    if (!c.serves) {
      EXPECT_TRUE(hub.url.empty()) << hub.url;
      auto status = hub.process.wait();
      ASSERT_TRUE(status.has_value());
      EXPECT_EQ(status->code, 2);
      continue;
    }
    const CatalogFile* file = named->default_file();
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(get(hub.url + "/" + named->repository + "/resolve/" + named->revision + "/" +
                  file->filename)
                  .status,
              200);
    ASSERT_TRUE(hub.process.kill().has_value());
  }
}

TEST(FixtureHub, PadsTheModelFileWithZerosItsReaderSkipsAndPacesIt) {
  Started plain = start({});
  // Both hubs run side by side with the same default model, so the plain one supplies the
  // reference bytes for the padded one.
  Started padded = start({"--pad", "65536", "--rate", "1000000"});
  ASSERT_FALSE(plain.url.empty());
  ASSERT_FALSE(padded.url.empty());
  const CatalogEntry* featured = first_featured();
  ASSERT_NE(featured, nullptr);
  const auto* source = featured->source.hugging_face();
  const std::string path = "/" + source->repo_id + "/resolve/" + source->revision + "/" +
                           featured->files.front().filename;
  const Got original = get(plain.url + path);
  const Got got = get(padded.url + path);
  ASSERT_EQ(got.status, 200);
  // The size has to be asserted before the zeros are looked for: find_first_not_of also returns
  // npos when it starts at the end of the string, so a body without padding would pass that check.
  // For an original of 1,000 bytes the body must be 66,536 long, with bytes 1,000 to 66,535 all
  // zero.
  ASSERT_EQ(got.body.size(), original.body.size() + 65536);
  EXPECT_EQ(got.body.substr(0, original.body.size()), original.body);
  EXPECT_EQ(got.body.find_first_not_of('\0', original.body.size()), std::string::npos);
  // The name must still be readable with the zeros in place, so padding can enlarge the download
  // without changing what the model is.
  EXPECT_EQ(gguf_metadata_from_bytes(got.body).name, featured->name);
  for (Started* hub : {&plain, &padded}) ASSERT_TRUE(hub->process.kill().has_value());
}

}  // namespace
}  // namespace noru
