// Prints the web UI's typed bindings: `gen_bindings [--out FILE]` (standard output without one).

#include <cstdio>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "app/typed_surface.h"
#include "gen_bindings/typescript.h"

// Exits with 2 on bad usage and 1 when the bindings cannot be built or written. Warnings alone
// still exit with 0.
int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    // A trailing `--out` without a value falls through to the usage message. When the option is
    // repeated, the last one wins.
    if (arg == "--out" && i + 1 < argc) {
      out = argv[++i];
    } else {
      fmt::print(stderr, "usage: gen_bindings [--out FILE]\n");
      return 2;
    }
  }

  noru::TypedSurface surface = noru::declare_typed_surface();
  std::vector<noru::gen_bindings::TypedEventBinding> events;
  for (const auto& entry : noru::kTypedEvents)
    events.push_back({entry.name, entry.describe(surface.types).name});
  auto bindings =
      noru::gen_bindings::write_bindings({surface.commands.commands, &surface.types, events});
  if (!bindings) {
    fmt::print(stderr, "gen_bindings: {}\n", bindings.error().message);
    return 1;
  }
  // Standard output may carry the module itself, so warnings go to standard error.
  for (const auto& warning : bindings->warnings) fmt::print(stderr, "gen_bindings: {}\n", warning);

  if (out.empty()) {
    fmt::print("{}", bindings->text);
    return 0;
  }
  // Binary mode keeps each `\n` as one byte on every platform.
  std::ofstream file(out, std::ios::binary | std::ios::trunc);
  file << bindings->text;
  // Closing flushes the buffer, so a late write failure shows in the check below.
  file.close();
  if (!file) {
    fmt::print(stderr, "gen_bindings: cannot write {}\n", out);
    return 1;
  }
  return 0;
}
