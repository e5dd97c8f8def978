#pragma once
// Drives the scripted engine from a test: a scenario file, and the record of every call.

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "kelvano_scenario.h"
#include "noru_test/temp_dir.h"

namespace kelvano_binding::testing {

using nlohmann::json;

class ScriptedEngine {
 public:
  ~ScriptedEngine() { kelvano_scenario::withdraw(); }

  // Puts `scenario` in force (with the record added) and restarts the record.
  void script(json scenario) {
    std::filesystem::remove(record_path());
    ASSERT_EQ(
        kelvano_scenario::put_in_force(std::move(scenario), dir_ / "scenario.json", record_path()),
        0);
  }

  // Registers the scripted devices (the engine has none before its back ends start).
  void start_backends() {
    kelvano_backend_init_params p;
    kelvano_backend_init_params_init(&p);
    ASSERT_EQ(kelvano_init_backends_ex(&p), KELVANO_OK);
  }

  std::vector<json> calls(const std::string& name) const {
    return kelvano_scenario::recorded_calls(record_path(), name);
  }

  const noru::test_support::TempDir& dir() const { return dir_; }

 private:
  std::filesystem::path record_path() const { return dir_ / "calls.jsonl"; }

  noru::test_support::TempDir dir_;
};

}  // namespace kelvano_binding::testing
