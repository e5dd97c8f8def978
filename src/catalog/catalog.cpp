#include "catalog/catalog.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <utility>

#include "catalog/catalog_data.h"
#include "core/error/error.h"
#include "core/format/format.h"
#include "core/json/json.h"
#include "core/log/log.h"
#include "system_languages/language_code.h"

namespace noru {

// The record readers sit in `noru` itself, beside the record types, so that the generic
// readers of core/json find them by argument-dependent lookup.
static Status read_value(json::Source& in, CatalogCaps& out);
static Status read_value(json::Source& in, CatalogFile& out);
static Status read_value(json::Source& in, CatalogModel& out);
static Status read_value(json::Source& in, AccuracyCell& out);
static Status read_value(json::Source& in, Performance& out);
static Status read_value(json::Source& in, ModelResults& out);

namespace {

constexpr std::string_view kTarget = "noru_app_lib::catalog";
constexpr std::uint32_t kSchema = 2;

template <class M>
struct ClassOf;
template <class C, class V>
struct ClassOf<V C::*> {
  using Type = C;
};

// A field that is only read: the catalog is never written.
template <auto Member>
constexpr auto read_only(std::string_view name,
                         json::Presence presence = json::Presence::Required) {
  using C = typename ClassOf<decltype(Member)>::Type;
  return json::Field<C>{
      name, [](json::Source& in, C& record) -> Status { return read_value(in, record.*Member); },
      nullptr, presence};
}

constexpr auto kDefault = json::Presence::Default;

constexpr std::array kCapsFields = {
    read_only<&CatalogCaps::streaming>("streaming"),
    read_only<&CatalogCaps::translate>("translate"),
    read_only<&CatalogCaps::language_detection>("languageDetection"),
    read_only<&CatalogCaps::timestamps>("timestamps", kDefault),
};

constexpr std::array kFileFields = {
    read_only<&CatalogFile::filename>("filename"),
    read_only<&CatalogFile::size>("size"),
    read_only<&CatalogFile::sha256>("sha256"),
};

constexpr std::array kModelFields = {
    read_only<&CatalogModel::id>("id"),
    read_only<&CatalogModel::name>("name"),
    read_only<&CatalogModel::description>("description"),
    read_only<&CatalogModel::repository>("repository"),
    read_only<&CatalogModel::revision>("revision"),
    read_only<&CatalogModel::family>("family"),
    read_only<&CatalogModel::languages>("languages"),
    read_only<&CatalogModel::capabilities>("capabilities"),
    read_only<&CatalogModel::quant>("quant"),
    read_only<&CatalogModel::role>("role"),
    read_only<&CatalogModel::min_engine>("minEngine", kDefault),
    read_only<&CatalogModel::files>("files"),
};

constexpr std::array kCellFields = {
    read_only<&AccuracyCell::error>("error"),
};

constexpr std::array kPerformanceFields = {
    read_only<&Performance::accelerated>("accelerated", kDefault),
    read_only<&Performance::cpu>("cpu", kDefault),
};

constexpr std::array kResultsFields = {
    read_only<&ModelResults::accuracy>("accuracy", kDefault),
    read_only<&ModelResults::performance>("performance", kDefault),
};

constexpr std::array kCatalogFields = {
    read_only<&Catalog::schema>("schema"),
    read_only<&Catalog::kelvano_cpp>("kelvanoCpp"),
    read_only<&Catalog::models>("models"),
    read_only<&Catalog::language_detector>("languageDetector", kDefault),
    read_only<&Catalog::results>("results", kDefault),
};

// Every record of the catalog is an object; the array form the record reader also knows is
// refused.
template <class T, std::size_t N>
Status read_object(json::Source& in, std::string_view type,
                   const std::array<json::Field<T>, N>& fields, T& record) {
  const json::Kind kind = NORU_TRY(in.peek());
  if (kind != json::Kind::Object) return tl::unexpected(in.invalid_type(type));
  return json::read_record(in, type, std::span<const json::Field<T>>(fields), record);
}

}  // namespace

static Status read_value(json::Source& in, CatalogCaps& out) {
  return read_object(in, "struct CatalogCaps", kCapsFields, out);
}
static Status read_value(json::Source& in, CatalogFile& out) {
  return read_object(in, "struct CatalogFile", kFileFields, out);
}
static Status read_value(json::Source& in, CatalogModel& out) {
  return read_object(in, "struct CatalogModel", kModelFields, out);
}
static Status read_value(json::Source& in, AccuracyCell& out) {
  return read_object(in, "struct AccuracyCell", kCellFields, out);
}
static Status read_value(json::Source& in, Performance& out) {
  return read_object(in, "struct Performance", kPerformanceFields, out);
}
static Status read_value(json::Source& in, ModelResults& out) {
  return read_object(in, "struct ModelResults", kResultsFields, out);
}

const CatalogFile* CatalogModel::default_file() const {
  auto it = files.find(quant);
  return it == files.end() ? nullptr : &it->second;
}

Result<Catalog> parse_catalog(std::string_view text) {
  auto parsed = json::read_from_text(text, [](json::Source& in) -> Result<Catalog> {
    Catalog catalog;
    NORU_TRY(read_object(in, "struct Catalog", kCatalogFields, catalog));
    return catalog;
  });
  if (!parsed) {
    return tl::unexpected(
        std::move(parsed.error())
            .wrapped("bundled catalog.json is valid JSON matching the catalog schema"));
  }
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
    if (model.id != *catalog.language_detector || model.role != "langid") continue;
    const CatalogFile* file = model.default_file();
    if (!file) return std::nullopt;
    return LanguageDetectorEntry{model.repository, model.revision,  file->filename,
                                 file->sha256,     model.languages, file->size};
  }
  return std::nullopt;
}

LanguageSet asr_languages(const Catalog& catalog) {
  LanguageSet codes;
  for (const CatalogModel& model : catalog.models) {
    if (model.role != "asr") continue;
    for (const std::string& tag : model.languages) codes.insert(canonical_language_code(tag));
  }
  return codes;
}

std::string_view builtin_catalog_text() {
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
  std::fprintf(stderr, "%s\n", message.c_str());
  std::abort();
}
}  // namespace detail

const Catalog& catalog() {
  static const Catalog value = detail::parse_catalog_or_stop(builtin_catalog_text());
  return value;
}

const std::optional<LanguageDetectorEntry>& language_detector_entry() {
  static const std::optional<LanguageDetectorEntry> value = find_language_detector(catalog());
  return value;
}

const LanguageSet& catalog_asr_languages() {
  static const LanguageSet value = asr_languages(catalog());
  return value;
}

}  // namespace noru
