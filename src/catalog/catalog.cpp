/*
 * Reads the model catalog from JSON into typed records and answers lookups over it. The describe()
 * tables map JSON keys to fields; parse_catalog() runs them over a text and then checks the schema
 * number. The process-wide accessors build on one another: language_detector_entry() and
 * catalog_asr_languages() call catalog(), which parses the embedded bytes on first use or ends the
 * process. Each keeps its value in a function-local static, which C++ initialises once even when
 * several threads arrive together.
 */
#include "catalog/catalog.h"

#include <cstdio>
#include <cstdlib>
#include <utility>

#include "catalog/catalog_data.h"
#include "core/error/error.h"
#include "core/format/format.h"
#include "core/format/record.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "system_languages/language_code.h"

namespace noru {

// The catalog's records, read only: the catalog is never written. Every record is an object;
// the array form the record reader also knows is refused. The tables sit in `noru`, beside the
// record types, so that core/json finds them by argument-dependent lookup.
constexpr auto describe(const CatalogCaps*) {
  using format::field;
  using C = CatalogCaps;
  // The three keys without defaulted() must be present; a missing "timestamps" leaves the field
  // false.
  return format::record("CatalogCaps", field("streaming", &C::streaming),
                        field("translate", &C::translate),
                        field("languageDetection", &C::language_detection),
                        field("timestamps", &C::timestamps).defaulted())
      .as_object_only();
}

constexpr auto describe(const CatalogFile*) {
  using format::field;
  using F = CatalogFile;
  return format::record("CatalogFile", field("filename", &F::filename), field("size", &F::size),
                        field("sha256", &F::sha256))
      .as_object_only();
}

constexpr auto describe(const CatalogModel*) {
  using format::field;
  using M = CatalogModel;
  // The "quant" value is not checked against the keys of "files" here, so default_file() can still
  // return null on a parsed model.
  return format::record("CatalogModel", field("id", &M::id), field("name", &M::name),
                        field("description", &M::description), field("repository", &M::repository),
                        field("revision", &M::revision), field("family", &M::family),
                        field("languages", &M::languages), field("capabilities", &M::capabilities),
                        field("quant", &M::quant), field("role", &M::role),
                        field("minEngine", &M::min_engine).defaulted(), field("files", &M::files))
      .as_object_only();
}

constexpr auto describe(const AccuracyCell*) {
  return format::record("AccuracyCell", format::field("error", &AccuracyCell::error))
      .as_object_only();
}

constexpr auto describe(const Performance*) {
  using format::field;
  // Either speed may be absent or null, and both leave the optional empty. The object itself may
  // be left out of its parent but may not be null.
  return format::record("Performance", field("accelerated", &Performance::accelerated),
                        field("cpu", &Performance::cpu))
      .all_default()
      .as_object_only();
}

constexpr auto describe(const ModelResults*) {
  using format::field;
  return format::record("ModelResults", field("accuracy", &ModelResults::accuracy),
                        field("performance", &ModelResults::performance))
      .all_default()
      .as_object_only();
}

constexpr auto describe(const Catalog*) {
  using format::field;
  // A missing "results" gives an empty map, while null is refused because the field is not an
  // optional. "languageDetector" accepts both.
  return format::record("Catalog", field("schema", &Catalog::schema),
                        field("kelvanoCpp", &Catalog::kelvano_cpp),
                        field("models", &Catalog::models),
                        field("languageDetector", &Catalog::language_detector).defaulted(),
                        field("results", &Catalog::results).defaulted())
      .as_object_only();
}

namespace {

constexpr std::string_view kTarget = "noru_app_lib::catalog";
// Raise this together with the record tables: a document with any other number is refused even
// when all its fields read well.
constexpr std::uint32_t kSchema = 2;

}  // namespace

const CatalogFile* CatalogModel::default_file() const {
  // The pointer leads into this model's own map, so it lasts only as long as the model and that
  // entry do.
  auto it = files.find(quant);
  return it == files.end() ? nullptr : &it->second;
}

Result<Catalog> parse_catalog(std::string_view text) {
  auto parsed = json::read_from_text(text, [](json::Source& in) -> Result<Catalog> {
    Catalog catalog;
    NORU_TRY(json::read_record(in, catalog));
    return catalog;
  });
  if (!parsed) {
    // The reader's text moves into the causes and this fixed sentence becomes the message.
    return tl::unexpected(
        std::move(parsed.error())
            .wrapped("bundled catalog.json is valid JSON matching the catalog schema"));
  }
  // Checked after the whole document has been read, so a document of another schema that lacks a
  // required field reports the field, not the schema.
  if (parsed->schema != kSchema) {
    return tl::unexpected(Error{ErrorKind::InvalidInput,
                                "bundled catalog.json has an unsupported schema",
                                {fmt::format("found {}, expected {}", parsed->schema, kSchema)}});
  }
  return parsed;
}

std::optional<LanguageDetectorEntry> find_language_detector(const Catalog& catalog) {
  if (!catalog.language_detector) return std::nullopt;
  for (const CatalogModel& model : catalog.models) {
    // The role has to match too: a speech model that shares the id is passed over and the search
    // goes on.
    if (model.id != *catalog.language_detector || model.role != "langid") continue;
    const CatalogFile* file = model.default_file();
    // The first match decides. If it has no default file, later models are not tried.
    if (!file) return std::nullopt;
    // Positional initialisation: the languages come before the size, as in the struct.
    return LanguageDetectorEntry{model.repository, model.revision,  file->filename,
                                 file->sha256,     model.languages, file->size};
  }
  return std::nullopt;
}

LanguageSet asr_languages(const Catalog& catalog) {
  LanguageSet codes;
  for (const CatalogModel& model : catalog.models) {
    if (model.role != "asr") continue;
    // Several tags can fall together: "en-US" and "en" both add "en". The set drops the repeats.
    for (const std::string& tag : model.languages) codes.insert(canonical_language_code(tag));
  }
  return codes;
}

std::string_view builtin_catalog_text() {
  // A view over the embedded bytes without a copy. The length comes from kSize, so no terminating
  // zero is needed.
  return {reinterpret_cast<const char*>(catalog_data::kBytes), catalog_data::kSize};
}

namespace detail {
Catalog parse_catalog_or_stop(std::string_view text) {
  auto parsed = parse_catalog(text);
  if (parsed) return std::move(*parsed);
  // The document is part of the executable: only a broken build gets here, and nothing can
  // go on without it.
  std::string message = format::with_causes(parsed.error());
  NORU_ERROR(kTarget, "{}", message);
  // Also printed to standard error, so the reason shows even where the log does not reach the
  // terminal.
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}
}  // namespace detail

const Catalog& catalog() {
  static const Catalog value = detail::parse_catalog_or_stop(builtin_catalog_text());
  return value;
}

const std::optional<LanguageDetectorEntry>& language_detector_entry() {
  // The first call also triggers the parse through catalog(), and with it the possible end of the
  // process. An empty result is kept like any other.
  static const std::optional<LanguageDetectorEntry> value = find_language_detector(catalog());
  return value;
}

const LanguageSet& catalog_asr_languages() {
  static const LanguageSet value = asr_languages(catalog());
  return value;
}

}  // namespace noru
