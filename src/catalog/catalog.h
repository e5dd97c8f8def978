#pragma once
// The model catalog compiled into Noru: every model the program can offer, with the hub
// repository and revision of its files, one file per quantisation, its languages, its
// capability flags and, apart, its benchmark results.
//
// The built-in document is parsed once per process, on first use, into one read-only
// `Catalog`; `catalog()`, `language_detector_entry()` and `catalog_asr_languages()` are safe
// from any thread and return values that never change. `parse_catalog` reads any document of
// the same format, for tests.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/error/error.h"

namespace noru {

struct CatalogCaps {
  bool streaming = false;
  bool translate = false;
  bool language_detection = false;  // the model identifies the spoken language itself
  bool timestamps = false;

  friend bool operator==(const CatalogCaps&, const CatalogCaps&) = default;
};

// One quantisation of a model: a file at the top of the model's repository.
struct CatalogFile {
  std::string filename;
  std::uint64_t size = 0;  // bytes
  std::string sha256;      // expected digest, 64 lower-case hex digits

  friend bool operator==(const CatalogFile&, const CatalogFile&) = default;
};

struct CatalogModel {
  std::string id;  // case matters: "Qwen3-ASR-0.6B"
  std::string name;
  std::string description;  // may be empty
  std::string repository;   // "<organisation>/<name>"
  std::string revision;     // a commit id, 40 lower-case hex digits
  std::string family;
  std::vector<std::string> languages;  // tags as listed: "en", "en-US", legacy "iw"
  CatalogCaps capabilities;
  std::string quant;  // the key in `files` of the default file
  std::string role;   // "asr", "diarize", "langid", "vad" or any other text
  std::optional<std::string> min_engine;
  std::map<std::string, CatalogFile> files;  // by quantisation: "F16", "Q8_0", ...

  // The file under `quant` (exact match), or null when there is none.
  const CatalogFile* default_file() const;
};

// Error rate in percent for one language; above 100 occurs.
struct AccuracyCell {
  double error = 0;
};

// Seconds of audio transcribed per second of work.
struct Performance {
  std::optional<double> accelerated;
  std::optional<double> cpu;
};

struct ModelResults {
  std::map<std::string, AccuracyCell> accuracy;  // by canonical language code
  Performance performance;
};

struct Catalog {
  std::uint32_t schema = 0;          // always 2 once parsed
  std::string kelvano_cpp;           // engine version the catalog was made for; kept, not consulted
  std::vector<CatalogModel> models;  // document order
  std::optional<std::string> language_detector;  // id of the shared language detector
  std::map<std::string, ModelResults> results;   // by model id
};

// What the program keeps about the shared spoken-language detector: copies, not references.
struct LanguageDetectorEntry {
  std::string repository;
  std::string revision;
  std::string filename;  // of the detector's default file
  std::string sha256;
  std::vector<std::string> languages;  // the languages it tells apart
  std::uint64_t size = 0;

  friend bool operator==(const LanguageDetectorEntry&, const LanguageDetectorEntry&) = default;
};

// A set of texts that also looks up a std::string_view without copying it.
struct TextHash {
  using is_transparent = void;
  std::size_t operator()(std::string_view text) const {
    return std::hash<std::string_view>{}(text);
  }
};
using LanguageSet = std::unordered_set<std::string, TextHash, std::equal_to<>>;

// Reads a catalog document. Keys the reader does not use are skipped at every level; a used
// key twice in one record is an error, a key twice in `files`, `results` or `accuracy` keeps
// the last value. Errors (kind InvalidInput) carry the message of a bad built-in document:
// "bundled catalog.json is valid JSON matching the catalog schema" with the reader's text as
// the cause, or "bundled catalog.json has an unsupported schema" with "found N, expected 2".
Result<Catalog> parse_catalog(std::string_view text);

// The first model named `language_detector` whose role is "langid", with its default file;
// none when any of them is missing.
std::optional<LanguageDetectorEntry> find_language_detector(const Catalog& catalog);
// The canonical codes of every language of every model whose role is "asr".
LanguageSet asr_languages(const Catalog& catalog);

// The built-in document as compiled in.
std::string_view builtin_catalog_text();

// The process-wide catalog, parsed from the built-in document on the first call. A document
// that does not parse ends the process with the error logged and printed.
const Catalog& catalog();
// The built-in catalog's language detector, worked out on the first call.
const std::optional<LanguageDetectorEntry>& language_detector_entry();
// The built-in catalog's dictation languages, worked out on the first call. This is also the
// set of languages the application supports.
const LanguageSet& catalog_asr_languages();

namespace detail {
// Parses `text` or ends the process as `catalog()` does with a bad built-in document.
Catalog parse_catalog_or_stop(std::string_view text);
}  // namespace detail

}  // namespace noru
