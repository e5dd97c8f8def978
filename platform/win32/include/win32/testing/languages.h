#pragma once
// Control of the simulated language preferences, for tests only. Product code never includes
// this. Until a test sets a list, the simulation derives it from the environment.

#include <string>
#include <vector>

#include "win32/languages.h"

namespace win32sim {

// GlobalizationPreferences.Languages returns `tags` (an empty list is allowed).
void set_preferred_languages(std::vector<std::string> tags);
// GlobalizationPreferences.Languages fails with `message` and `code`.
void fail_preferred_languages(std::string message, HRESULT code);
// The calling threads have no COM: the query fails with CO_E_NOTINITIALIZED until
// CoIncrementMTAUsage has been called, and then answers as set.
void require_mta();
// How many times CoIncrementMTAUsage was called.
int mta_usage_count();

// GetUserPreferredUILanguages returns `names`, which may hold invalid UTF-16 (a lone
// surrogate) to test the callers.
void set_ui_languages(std::vector<std::u16string> names);
// GetUserPreferredUILanguages fails; GetLastError then gives `error`.
void fail_ui_languages(DWORD error);

// All of the above back to the environment's lists.
void reset_languages();

}  // namespace win32sim
