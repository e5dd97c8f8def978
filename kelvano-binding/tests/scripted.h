#pragma once
// Drives the scripted engine from a test: a scenario file, and the record of every call.

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelvano_testing.h"
#include "noru_test/temp_dir.h"

namespace kelvano_binding::testing {

using nlohmann::json;

class ScriptedEngine {
 public:
  ~ScriptedEngine() {
    ::unsetenv("KELVANO_TEST_SCENARIO");
    kelvano_testing_reload_scenario();
  }

  // Puts `scenario` in force (with the record added) and restarts the record.
  void script(json scenario) {
    std::filesystem::remove(record_path());
    scenario["record"] = record_path().string();
    const auto path = dir_ / "scenario.json";
    std::ofstream(path) << scenario.dump();
    ::setenv("KELVANO_TEST_SCENARIO", path.c_str(), 1);
    ASSERT_EQ(kelvano_testing_reload_scenario(), 0);
  }

  // Registers the scripted devices (the engine has none before its back ends start).
  void start_backends() {
    kelvano_backend_init_params p;
    kelvano_backend_init_params_init(&p);
    ASSERT_EQ(kelvano_init_backends_ex(&p), KELVANO_OK);
  }

  std::vector<json> calls(const std::string& name) const {
    std::vector<json> out;
    std::ifstream in(record_path());
    for (std::string line; std::getline(in, line);) {
      auto j = json::parse(line);
      if (j["call"] == name) out.push_back(j);
    }
    return out;
  }

  const noru::test_support::TempDir& dir() const { return dir_; }

 private:
  std::filesystem::path record_path() const { return dir_ / "calls.jsonl"; }

  noru::test_support::TempDir dir_;
};

}  // namespace kelvano_binding::testing
