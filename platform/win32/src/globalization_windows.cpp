// GlobalizationPreferences.Languages through C++/WinRT, with its exception turned into a value.

#include <winrt/Windows.Foundation.Collections.h>
#include <winrt/Windows.System.UserProfile.h>

#include "win32/languages.h"

namespace noru::win32 {

// Copies the user's preferred languages into UTF-8 strings in the order Windows lists them, and
// turns a WinRT exception into an HResultError with its code and message; other exceptions, such
// as std::bad_alloc, pass through to the caller.
tl::expected<std::vector<std::string>, HResultError> globalization_preferences_languages() {
  using winrt::Windows::System::UserProfile::GlobalizationPreferences;
  try {
    std::vector<std::string> tags;
    for (const winrt::hstring& tag : GlobalizationPreferences::Languages())
      tags.push_back(winrt::to_string(tag));
    return tags;
  } catch (const winrt::hresult_error& e) {
    return tl::unexpected(HResultError{e.code(), winrt::to_string(e.message())});
  }
}

}  // namespace noru::win32
