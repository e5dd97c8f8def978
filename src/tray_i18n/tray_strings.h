#pragma once
// The tray menu's and the tray notice's texts in each interface language.

#include <optional>
#include <string>
#include <string_view>

namespace noru {

// One interface language's tray texts: the menu items, the submenu titles and one notice title
// per notice code. A plain value; each lookup hands its caller an own copy.
struct TrayStrings {
  std::string auto_language;
  std::string cancel;
  std::string check_updates;
  std::string copy_last_transcript;
  std::string file_post_process_failed_title;
  std::string file_transcription_failed_title;
  std::string language;
  std::string mic_permission_denied_title;
  std::string microphone_silent_title;
  std::string model;
  std::string model_load_failed_title;
  std::string no_input_device_title;
  std::string no_model_selected_title;
  std::string other_languages;
  std::string paste_blocked_elevated_title;
  std::string paste_failed_title;
  std::string post_process_failed_title;
  std::string quit;
  std::string recording_failed_title;
  std::string secure_input_warning;
  std::string settings;
  std::string transcription_failed_title;
  std::string unload_model;

  bool operator==(const TrayStrings&) const = default;
};

// The record for an interface locale (absent: "en"). The tag is lower-cased with "_" as "-";
// a key equal to it in ASCII case wins, then the key its Chinese script names ("zh" or "zh-TW"),
// then its base language, then English. Never fails; safe from any thread.
TrayStrings tray_strings_for_locale(std::optional<std::string_view> locale);

}  // namespace noru
