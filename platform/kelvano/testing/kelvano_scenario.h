#pragma once
// For tests of the scripted build: a scenario put in force, and the record of calls read back.

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "kelvano_testing.h"

namespace kelvano_scenario {

// Writes `scenario` to `file`, recording every call to `record`, and makes it the one in
// force. Returns what the reload returns: 0 once the scenario is read.
inline int put_in_force(nlohmann::json scenario, const std::filesystem::path& file,
                        const std::filesystem::path& record) {
  scenario["record"] = record.string();
  std::ofstream(file) << scenario.dump();
  ::setenv("KELVANO_TEST_SCENARIO", file.c_str(), 1);
  return kelvano_testing_reload_scenario();
}

// Back to the engine as shipped: nothing scripted, nothing recorded.
inline void withdraw() {
  ::unsetenv("KELVANO_TEST_SCENARIO");
  kelvano_testing_reload_scenario();
}

// The recorded calls named `name`, in the order they were made. A test may read while a
// worker still writes: a last line without its newline is not recorded yet.
inline std::vector<nlohmann::json> recorded_calls(const std::filesystem::path& record,
                                                  const std::string& name) {
  std::vector<nlohmann::json> out;
  std::ifstream in(record, std::ios::binary);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  for (std::size_t at = 0, end; (end = text.find('\n', at)) != std::string::npos; at = end + 1) {
    auto j = nlohmann::json::parse(std::string_view(text).substr(at, end - at));
    if (j["call"] == name) out.push_back(std::move(j));
  }
  return out;
}

}  // namespace kelvano_scenario
