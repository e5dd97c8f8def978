// Any bytes given to the JSON reader: a value or an error with its position, never a crash,
// never recursion past the depth limit. A document that reads also survives our writer.

#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/json/json.h"
#include "fuzz_support.h"

namespace {

namespace nj = noru::json;

// A record whose members cover the shapes a typed read meets: text, unsigned and optional signed
// integers, a list, a map and a flag.
struct Probe {
  std::string name;
  std::uint32_t count = 0;
  std::optional<std::int64_t> offset;
  std::vector<double> values;
  std::map<std::string, std::string> labels;
  bool flag = false;
};

// `name` is the one field not marked defaulted(), so the description mixes both kinds of field.
constexpr auto describe(const Probe*) {
  using noru::format::field;
  return noru::format::record(
      "Probe", field("name", &Probe::name), field("count", &Probe::count).defaulted(),
      field("offset", &Probe::offset).defaulted(), field("values", &Probe::values).defaulted(),
      field("labels", &Probe::labels).defaulted(), field("flag", &Probe::flag).defaulted());
}

noru::Result<Probe> read_probe(nj::Source& in) {
  Probe probe;
  NORU_TRY(nj::read_record(in, probe));
  return probe;
}

using noru::fuzz::require;

bool has_position(const noru::Error& error) {
  return error.message.find(" at line ") != std::string::npos;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  auto document = nj::parse(text);
  if (document) {
    const std::string written = nj::to_text(*document);
    auto again = nj::parse(written);
    // Comparing the values catches data lost in writing; comparing the texts as well requires the
    // writer to be stable, giving identical output for the re-read document.
    require(again.has_value() && *again == *document && nj::to_text(*again) == written);
    (void)nj::read_from_document(*document, read_probe);
  } else {
    require(has_position(document.error()));
  }

  // Runs whether or not the generic parse succeeded, and its success is not compared with that
  // one: `[1]` is a valid document but not a Probe.
  auto probe = nj::read_from_text(text, read_probe);
  if (!probe) require(has_position(probe.error()));

  nj::Reader skipper(text);
  auto skipped = skipper.skip();
  // Skipping covers one value, and finish then rejects anything left over: in `1 2` the skip
  // passes the 1 and finish fails on the 2. Together they must accept exactly the texts that parse
  // accepts.
  if (skipped) skipped = skipper.finish();
  require(skipped.has_value() == document.has_value());
  return 0;
}
