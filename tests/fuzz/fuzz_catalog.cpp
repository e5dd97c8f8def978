// Any bytes as a catalog document: the reader gives a catalog or an error, never a crash; a
// catalog it gives has schema 2, and the language detector and the dictation languages are
// worked out from it without a fault.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "catalog/catalog.h"
#include "fuzz_support.h"

using noru::fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const noru::Result<noru::Catalog> catalog = noru::parse_catalog(text);
  if (!catalog) {
    require(catalog.error().kind == noru::ErrorKind::InvalidInput);
    require(!catalog.error().message.empty());
    return 0;
  }
  require(catalog->schema == 2);
  for (const noru::CatalogModel& model : catalog->models) {
    const noru::CatalogFile* file = model.default_file();
    const auto found = model.files.find(model.quant);
    require(file == (found == model.files.end() ? nullptr : &found->second));
  }
  const auto detector = noru::find_language_detector(*catalog);
  require(!detector || catalog->language_detector.has_value());
  (void)noru::asr_languages(*catalog);
  return 0;
}
