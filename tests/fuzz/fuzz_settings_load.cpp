// Any bytes as the content of the settings store: the load gives a record, never a crash, and
// that record survives a write and a second load unchanged.

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "fuzz_support.h"
#include "settings/settings_store.h"
#include "shell/builder.h"
#include "shell/testing/control.h"
#include "win32/testing/dpapi.h"

namespace {

namespace fs = std::filesystem;

using noru::fuzz::require;

// The data-protection user of this process: a key made for a plain key found in the input
// lands in a temporary folder, removed at exit, never in the real home.
const fs::path& user_dir() { return noru::fuzz::temp_dir(); }

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  win32sim::switch_user(noru::fuzz::make_temp_dir("noru-fuzz-settings") / "config");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  noru::shell::testing::Control control;
  noru::shell::Builder builder;
  // Never written: a store opened from bytes only counts its saves.
  builder.app_data_dir(user_dir() / "data");
  builder.manage(std::make_shared<noru::SettingsLock>());
  auto app = control.build(builder);
  require(app.has_value());
  const noru::shell::AppHandle handle = app->handle();
  require(control.open_store_from_bytes(noru::settings_store_path(), bytes).has_value());

  noru::AppSettings first = noru::load_or_create_app_settings(handle);
  noru::write_settings(handle, first);
  noru::AppSettings second = noru::load_or_create_app_settings(handle);
  // A non-finite volume is stored as null, which the next load replaces with its default.
  if (!std::isfinite(first.audio_feedback_volume))
    first.audio_feedback_volume = second.audio_feedback_volume;
  require(first == second);
  return 0;
}
