// A loopback model hub holding one catalog model, for tests that drive the whole program from
// outside (the web UI's onboarding): every file of the entry, and the language detector's
// file, as small GGUF files with the entry's name, languages and flags, under the catalog's
// repository and revision. Prints its address ("http://127.0.0.1:<port>") on the first line
// of standard output, then serves until it is killed or gets SIGTERM or SIGINT. The caller
// starts the program under test with HF_ENDPOINT set to that address.
// Usage: fixture_hub [--pad <bytes>] [--rate <bytes per second>] [<catalog model id>]; without
// an id, the first featured entry. `--pad` adds that many zeros after each model file's GGUF
// content (its readers stop at the content), and `--rate` paces every connection, so that a
// download lasts long enough to report progress.

#include <charconv>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

#include "catalog/catalog.h"
#include "gguf_writer/gguf_writer.h"
#include "managers/model/catalog_info.h"
#include "managers/model/gguf.h"
#include "noru_test/http_server.h"
#include "stop_signals.h"

namespace {

using noru::test_support::HttpServer;

const noru::CatalogModel* find_model(std::string_view id) {
  for (const noru::CatalogModel& model : noru::catalog().models) {
    if (model.id == id) return &model;
  }
  return nullptr;
}

// The entry asked for, else the one the onboarding page offers first.
const noru::CatalogEntry* pick_entry(std::string_view id) {
  const auto& entries = noru::catalog_asr_entries();
  const noru::CatalogEntry* best = nullptr;
  const noru::CatalogModel* model = id.empty() ? nullptr : find_model(id);
  const noru::CatalogFile* file = model != nullptr ? model->default_file() : nullptr;
  for (const noru::CatalogEntry& entry : entries) {
    if (!id.empty()) {
      if (file != nullptr && entry.key == model->repository + "/" + file->filename) return &entry;
      continue;
    }
    if (entry.featured_rank &&
        (best == nullptr || !best->featured_rank || *entry.featured_rank < *best->featured_rank))
      best = &entry;
  }
  if (id.empty() && best == nullptr && !entries.empty()) best = &entries.front();
  return best;
}

std::string architecture_of(const noru::CatalogEntry& entry) {
  const auto* hub = entry.source.hugging_face();
  for (const noru::CatalogModel& model : noru::catalog().models) {
    if (hub != nullptr && model.repository == hub->repo_id &&
        noru::is_speech_architecture(model.family))
      return model.family;
  }
  return "whisper";
}

struct Options {
  std::string id;
  std::uint64_t pad = 0;
  std::optional<std::uint64_t> rate;
};

std::optional<std::uint64_t> parse_count(std::string_view text) {
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Null on a usage error. The pad is bounded so that a slip of the finger cannot eat the memory.
std::optional<Options> parse_options(int argc, char** argv) {
  Options options;
  bool has_id = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--pad" || arg == "--rate") {
      if (i + 1 == argc) return std::nullopt;
      const auto value = parse_count(argv[++i]);
      if (!value) return std::nullopt;
      if (arg == "--pad") {
        if (*value > (std::uint64_t{1} << 30)) return std::nullopt;
        options.pad = *value;
      } else {
        if (*value == 0) return std::nullopt;
        options.rate = *value;
      }
    } else if (!has_id && !arg.starts_with("--")) {
      options.id = std::string(arg);
      has_id = true;
    } else {
      return std::nullopt;
    }
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse_options(argc, argv);
  if (!options) {
    std::fprintf(stderr,
                 "usage: fixture_hub [--pad <bytes>] [--rate <bytes per second>] "
                 "[<catalog model id>]\n");
    return 2;
  }
  const noru::CatalogEntry* entry = pick_entry(options->id);
  const auto* hub = entry != nullptr ? entry->source.hugging_face() : nullptr;
  if (hub == nullptr) {
    std::fprintf(stderr, "no catalog model %s\n",
                 options->id.empty() ? "to serve" : options->id.c_str());
    return 2;
  }

  // Before the server's threads start, so only the wait below takes them.
  const noru::test_support::StopSignals stop;

  HttpServer server;
  std::string model = noru::gguf::gguf_bytes(
      noru::gguf::speech_model(entry->name, architecture_of(*entry), entry->languages,
                               entry->streaming, entry->translate, entry->language_detection));
  model.append(options->pad, '\0');
  for (const noru::CatalogEntryFile& file : entry->files) {
    server.serve_hub_file({.repo = hub->repo_id,
                           .revision = hub->revision,
                           .commit = hub->revision,
                           .file = file.filename,
                           .bytes = model,
                           .bytes_per_second = options->rate});
  }
  if (const auto& detector = noru::language_detector_entry()) {
    server.serve_hub_file({.repo = detector->repository,
                           .revision = detector->revision,
                           .commit = detector->revision,
                           .file = detector->filename,
                           .bytes = noru::gguf::gguf_bytes(noru::gguf::speech_model(
                               "Language detector", "whisper", detector->languages))});
  }

  std::printf("%s\n", server.url().c_str());
  std::fflush(stdout);
  stop.wait();
  return 0;
}
