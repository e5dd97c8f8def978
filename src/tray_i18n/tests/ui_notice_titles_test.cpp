// The tray and the web UI title the same notices: each locale file of the UI must hold the tray's
// titles word for word, or one notice would read two ways.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "tray_i18n/tray_strings.h"

namespace noru {
namespace {

// Each code serves both as the locale's folder name and as the lookup key, so its spelling,
// including the capitals in "zh-TW", must match the folder.
constexpr std::string_view kLocales[] = {"ar", "bg", "ca", "cs", "da", "de", "en", "es",   "fr",
                                         "he", "hi", "id", "it", "ja", "ko", "ne", "nl",   "pl",
                                         "pt", "ru", "sv", "tr", "uk", "vi", "zh", "zh-TW"};

struct Title {
  std::string_view key;  // under "errors" in the locale file
  // A pointer to member, so one loop can read a different field for each row.
  std::string TrayStrings::*field;
};

// Kept by hand: a notice title added to TrayStrings is not compared until it has a row here.
constexpr Title kTitles[] = {
    {"transcriptionFailedTitle", &TrayStrings::transcription_failed_title},
    {"pasteFailedTitle", &TrayStrings::paste_failed_title},
    {"pasteBlockedElevatedTitle", &TrayStrings::paste_blocked_elevated_title},
    {"noInputDeviceTitle", &TrayStrings::no_input_device_title},
    {"microphoneSilentTitle", &TrayStrings::microphone_silent_title},
    {"micPermissionDeniedTitle", &TrayStrings::mic_permission_denied_title},
    {"recordingFailedTitle", &TrayStrings::recording_failed_title},
    {"modelLoadFailedTitle", &TrayStrings::model_load_failed_title},
    {"noModelSelectedTitle", &TrayStrings::no_model_selected_title},
    {"postProcessFailedTitle", &TrayStrings::post_process_failed_title},
    {"fileTranscriptionFailedTitle", &TrayStrings::file_transcription_failed_title},
    {"filePostProcessFailedTitle", &TrayStrings::file_post_process_failed_title},
};

nlohmann::json read_locale(std::string_view code) {
  const auto path = std::filesystem::path(NORU_SOURCE_DIR) / "ui" / "src" / "locales" /
                    std::string(code) / "translation.json";
  std::ifstream in(path);
  // EXPECT and not ASSERT, because ASSERT returns without a value and this function must return
  // one.
  EXPECT_TRUE(in) << "cannot open " << path;
  // With exceptions off, bad or empty input gives a discarded value, which is no object and so
  // stops the test at the caller's is_object check.
  return nlohmann::json::parse(in, nullptr, /*allow_exceptions=*/false);
}

TEST(UiNoticeTitles, EveryLocaleFileHoldsTheTraysTitles) {
  for (std::string_view code : kLocales) {
    SCOPED_TRACE(code);
    const nlohmann::json locale = read_locale(code);
    ASSERT_TRUE(locale.is_object()) << "not a JSON object";
    const TrayStrings tray = tray_strings_for_locale(code);
    for (const Title& title : kTitles) {
      // The const operator[] of the JSON library must not be given a missing key, so contains
      // comes first, here and for the title below.
      const auto* errors = locale.contains("errors") ? &locale["errors"] : nullptr;
      const bool present = errors != nullptr && errors->is_object() &&
                           errors->contains(title.key) && (*errors)[title.key].is_string();
      // A missing title ends the whole test, while a differing text below is reported and the loop
      // goes on.
      ASSERT_TRUE(present) << "errors." << title.key << " missing";
      EXPECT_EQ((*errors)[title.key].get<std::string>(), tray.*title.field)
          << "errors." << title.key;
    }
  }
}

}  // namespace
}  // namespace noru
