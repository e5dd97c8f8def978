#pragma once
// The user's language preferences: the Windows Runtime's
// Windows.System.UserProfile.GlobalizationPreferences.Languages (through a small function of
// ours, since Noru reads only that one property), the display languages of
// GetUserPreferredUILanguages, and CoIncrementMTAUsage for a thread without COM. Safe from any
// thread.
//
// The simulation, unless a test has set them (win32/testing/languages.h): LANGUAGE split at
// ":" gives the preferred languages; the first usable of LC_ALL, LC_MESSAGES and LANG gives
// the display language. Each value loses its ".codeset" and "@modifier", "_" becomes "-", and
// "C", "POSIX" and empty values are skipped.

#include <string>
#include <vector>

#include <tl/expected.hpp>

#include "win32/windows.h"

#ifdef _WIN32

#include <combaseapi.h>
#include <winnls.h>

#else

struct CO_MTA_USAGE_COOKIE__;
using CO_MTA_USAGE_COOKIE = CO_MTA_USAGE_COOKIE__*;

inline constexpr DWORD MUI_LANGUAGE_NAME = 0x8;

// "CoInitialize has not been called."
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);

extern "C" {

// Keeps the multithreaded apartment alive, so that threads without COM can activate classes.
HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* pCookie);

// Only MUI_LANGUAGE_NAME is supported. Call it with a null buffer and *pcchLanguagesBuffer 0
// for the size (in WCHARs, both nulls included), then with a buffer that large; a smaller
// buffer fails with ERROR_INSUFFICIENT_BUFFER. Entries are UTF-16 as Windows keeps them, so
// one may be invalid.
BOOL GetUserPreferredUILanguages(DWORD dwFlags, PULONG pulNumLanguages, PZZWSTR pwszLanguagesBuffer,
                                 PULONG pcchLanguagesBuffer);

}  // extern "C"

#endif

namespace noru::win32 {

// A failed Windows Runtime call: the HRESULT and message of the winrt::hresult_error.
struct HResultError {
  HRESULT code = 0;
  std::string message;  // UTF-8
  friend bool operator==(const HResultError&, const HResultError&) = default;
};

// GlobalizationPreferences.Languages: the user's preferred language tags (UTF-8), in order;
// may be empty. On a thread without COM it fails with CO_E_NOTINITIALIZED until the process
// declares use of the multithreaded apartment (CoIncrementMTAUsage).
tl::expected<std::vector<std::string>, HResultError> globalization_preferences_languages();

}  // namespace noru::win32
