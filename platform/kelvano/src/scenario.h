#pragma once
// Test build only: the scenario that scripts the engine, and the record of every call.

#ifdef KELVANO_SCRIPTED

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

namespace kelvano_impl {

using Json = nlohmann::json;

// Reads the file named by KELVANO_TEST_SCENARIO (none: an empty scenario). A file that
// cannot be read or parsed ends the process: a test must not run on a half scenario.
void scenario_load();

// The scenario's member `key`, or nullptr.
const Json* scenario_get(const char* key);

// Appends {"call": name, ...fields} to the record file, then runs the actions scripted
// for this call (log callbacks, printing, sleeping, crashing).
void record_call(const char* name, Json fields);

// The next entry of a scripted list: `counter` counts calls, the last entry repeats.
const Json* scenario_next(const char* key, const char* counter);

std::optional<std::string> scenario_text(const Json& v);  // string, null, or {"hex": "..."}
float scenario_float(const Json& v);                      // number, "nan", "inf", "-inf"

}  // namespace kelvano_impl

#endif
