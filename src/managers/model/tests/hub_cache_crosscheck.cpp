// Checks discovery and deletion on a hub cache that an independent client wrote: the loopback
// hub serves a small repository, tests/node/hub_cache_crosscheck.mjs downloads it into a fresh
// cache, then discovery must find the model and deletion must remove exactly its snapshot entry
// and blob, leaving the repository's other file and the refs.
// Usage: hub_cache_crosscheck <node> <script> <work dir>. Exits 77 when the script skips.

#include <cstdio>
#include <filesystem>
#include <set>
#include <string>

#include <fmt/format.h>

#include "core/process/process.h"
#include "gguf_writer/gguf_writer.h"
#include "managers/model/deletion.h"
#include "managers/model/discovery.h"
#include "managers/model/hub_cache.h"
#include "noru_test/http_server.h"

namespace {

namespace fs = std::filesystem;
using noru::test_support::HttpServer;

// The plain repository id; hub_repo_folder_name turns it into the cache folder's name further
// down.
constexpr const char* kRepo = "acme/tiny-asr";
constexpr const char* kCommit = "0123456789abcdef0123456789abcdef01234567";
constexpr const char* kModel = "tiny-asr.gguf";
// The second file is there to be left alone: discovery must not list it and deletion must not
// touch it.
constexpr const char* kConfig = "config.json";

// Every entry under `base` that is not a real folder, relative to it; links are not followed.
void collect(const fs::path& base, const fs::path& dir, std::set<std::string>& out) {
  for (const fs::directory_entry& e : fs::directory_iterator(dir)) {
    if (fs::symlink_status(e.path()).type() == fs::file_type::directory) {
      collect(base, e.path(), out);
    } else {
      out.insert(e.path().lexically_relative(base).string());
    }
  }
}

std::set<std::string> entries_under(const fs::path& base) {
  std::set<std::string> out;
  // The client creates the cache folder, so it may be missing, and directory_iterator would throw
  // on that.
  if (fs::exists(base)) collect(base, base, out);
  return out;
}

// Returns 1 for a failure so that results can be added up and later checks still run. The length
// is passed to printf because a string_view need not end in a null.
int check(bool ok, std::string_view what) {
  std::printf("%s %.*s\n", ok ? "ok" : "FAILED", static_cast<int>(what.size()), what.data());
  return ok ? 0 : 1;
}

}  // namespace

// Exits with 2 for wrong arguments and 1 when a step or check fails.
int main(int argc, char** argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: hub_cache_crosscheck <node> <script> <work dir>\n");
    return 2;
  }
  const fs::path work = argv[3];
  // Wipes whatever the third argument names, so it must be a folder that can be thrown away.
  // Leftovers from an earlier run would otherwise show up in the before and after sets.
  fs::remove_all(work);
  fs::create_directories(work / "models");
  const fs::path cache = work / "hub";

  // The bytes are kept because their SHA-256 later gives the blob name that is expected in the
  // cache.
  const std::string model =
      noru::gguf::gguf_bytes(noru::gguf::speech_model("Tiny ASR", "whisper", {"en", "de"}));
  const std::string config = "{\"kind\":\"fixture\"}";
  HttpServer hub;
  // Both files must be registered before the child starts asking for them.
  hub.serve_hub_file({.repo = kRepo, .commit = kCommit, .file = kModel, .bytes = model});
  hub.serve_hub_file(
      {.repo = kRepo, .commit = kCommit, .file = kConfig, .bytes = config, .is_large = false});

  noru::SpawnOptions spawn;
  spawn.program = argv[1];
  spawn.args = {argv[2], hub.url(), cache.string(), kRepo, kModel, kConfig};
  // Needed for take_stdout below to have a pipe to read.
  spawn.out = noru::Stdio::Pipe;
  auto child = noru::Process::spawn(spawn);
  if (!child) {
    std::fprintf(stderr, "cannot start node: %s\n", child.error().message.c_str());
    return 1;
  }
  // Read to the end before waiting: a child that fills the pipe would block on writing while this
  // process blocked on its exit. A failed read just gives empty text, as the exit status decides
  // the outcome.
  const std::string said = child->take_stdout()->read_to_end().value_or("");
  const auto status = child->wait();
  std::fputs(said.c_str(), stdout);
  // Has to come before the success check, which would report a skip as a failed download.
  if (status && status->code == 77) return 77;
  for (const auto& r : hub.requests()) {
    std::printf("asked: %s %s\n", r.method.c_str(), r.target.c_str());
  }
  if (!status || !status->success()) return check(false, "the client downloaded the files");

  const std::string repo_dir = noru::hub_repo_folder_name(kRepo);
  const std::string model_entry = fmt::format("{}/snapshots/{}/{}", repo_dir, kCommit, kModel);
  const std::string model_blob =
      fmt::format("{}/blobs/{}", repo_dir, noru::test_support::sha256_hex(model));
  // Taken before anything is deleted; the difference from the later set shows what deletion
  // removed.
  const std::set<std::string> before = entries_under(cache);
  for (const std::string& e : before) std::printf("cached: %s\n", e.c_str());
  int failed = check(before.count(model_entry) && before.count(model_blob),
                     "the model's entry and blob are where discovery and deletion look");

  noru::ModelRegistry registry;
  // With no catalog entries, the model has to be recognised from the file's own metadata.
  const std::vector<noru::CatalogEntry> no_catalog;
  noru::discover_hub_cache_models(registry, {cache}, {no_catalog, ""});
  const noru::ModelInfo* found = nullptr;
  // The pointer leads into the registry, so the registry must not change while it is in use.
  for (const auto& [id, info] : registry) {
    if (info.filename == kModel) found = &info;
  }
  const auto* source = found ? found->source.hugging_face() : nullptr;
  // A size of 1 shows that config.json was not taken for a model. The source is tested before it
  // is read, and a non-null source implies that found is set.
  failed += check(registry.size() == 1 && source && source->repo_id == kRepo &&
                      source->revision == kCommit && found->name == "Tiny ASR",
                  "discovery finds the model");
  // Deletion needs the repository and revision from discovery, so there is nothing left to test
  // without them. The failure has already been printed.
  if (!source) return 1;

  // Uses the repository and revision that discovery reported, which checks that the two fit
  // together.
  const noru::HubModelFiles files{
      {cache}, source->repo_id, source->revision, kModel, work / "models"};
  const auto removed = noru::delete_hub_model_files(files, found->id);
  // Succeeding is not enough: a value of false would mean that no file was found.
  failed += check(removed.has_value() && *removed, "deletion succeeds");
  const std::set<std::string> after = entries_under(cache);
  std::set<std::string> gone;
  for (const std::string& e : before) {
    if (!after.count(e)) gone.insert(e);
  }
  for (const std::string& e : gone) std::printf("removed: %s\n", e.c_str());
  failed += check(gone == std::set<std::string>{model_entry, model_blob},
                  "deletion removes exactly the model's entry and blob");
  // The sum is folded to 1 so that the number of failed checks never becomes the exit code.
  return failed ? 1 : 0;
}
