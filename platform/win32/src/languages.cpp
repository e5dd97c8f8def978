// The simulated language preferences: a test's lists, else the POSIX locale variables.

#include "win32/languages.h"

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/sync/guarded.h"
#include "core/utf/utf.h"
#include "sim.h"
#include "win32/testing/languages.h"

namespace win32sim {
namespace {

using Preferred = tl::expected<std::vector<std::string>, noru::win32::HResultError>;
using UiLanguages = tl::expected<std::vector<std::u16string>, DWORD>;

// Answers two language queries, globalization_preferences_languages and
// GetUserPreferredUILanguages, each from a list or error that a test has set, else from the
// environment at the time of the call. The preferred list comes from LANGUAGE, the UI list from
// LC_ALL, LC_MESSAGES and LANG. After require_mta the first query fails until CoIncrementMTAUsage
// has been called.
struct State {
  std::optional<Preferred> preferred;  // unset: from the environment
  std::optional<UiLanguages> ui;       // unset: from the environment
  bool requires_mta = false;
  // Only goes up, until reset_languages sets it back to 0.
  int mta_usage = 0;
};

template <class F>
decltype(auto) with_state(F&& f) {
  return detail::with_sim_state<State>(std::forward<F>(f));
}

// "de_DE.UTF-8@euro" -> "de-DE"; "C", "POSIX" and empty values give nothing.
std::optional<std::string> locale_tag(std::string_view value) {
  // Where the separator is absent, find gives npos and substr keeps the whole value.
  value = value.substr(0, value.find('@'));
  value = value.substr(0, value.find('.'));
  if (value.empty() || value == "C" || value == "POSIX") return std::nullopt;
  std::string tag(value);
  for (char& c : tag)
    if (c == '_') c = '-';
  return tag;
}

// Reads LANGUAGE alone: when it is unset the list is empty, with no fall back to LANG.
std::vector<std::string> environment_preferred() {
  std::vector<std::string> tags;
  auto language = detail::get_env("LANGUAGE");
  if (!language) return tags;
  std::string_view rest = *language;
  for (;;) {
    auto colon = rest.find(':');
    // "de_DE:C:en" gives "de-DE" and "en". On the last part colon is npos, so substr takes all
    // that is left.
    if (auto tag = locale_tag(rest.substr(0, colon))) tags.push_back(std::move(*tag));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return tags;
}

// Gives one name at most, from the first variable that yields a tag. With LC_ALL=C and LANG=de_DE
// the result is "de-DE", because "C" yields none and the search goes on.
std::vector<std::u16string> environment_ui() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = detail::get_env(name);
    if (!value) continue;
    if (auto tag = locale_tag(*value)) return {noru::utf::to_utf16(*tag)};
  }
  return {};
}

}  // namespace

// An empty list still counts as set: the query then returns no languages instead of asking the
// environment.
void set_preferred_languages(std::vector<std::string> tags) {
  with_state([&](State& s) { s.preferred = Preferred(std::move(tags)); });
}

void fail_preferred_languages(std::string message, HRESULT code) {
  with_state([&](State& s) {
    s.preferred = Preferred(tl::unexpect, noru::win32::HResultError{code, std::move(message)});
  });
}

void require_mta() {
  with_state([](State& s) { s.requires_mta = true; });
}

int mta_usage_count() {
  return with_state([](const State& s) { return s.mta_usage; });
}

void set_ui_languages(std::vector<std::u16string> names) {
  with_state([&](State& s) { s.ui = UiLanguages(std::move(names)); });
}

void fail_ui_languages(DWORD error) {
  with_state([&](State& s) { s.ui = UiLanguages(tl::unexpect, error); });
}

void reset_languages() {
  with_state([](State& s) { s = State{}; });
}

}  // namespace win32sim

namespace noru::win32 {

tl::expected<std::vector<std::string>, HResultError> globalization_preferences_languages() {
  using namespace win32sim;
  auto set = with_state([](const State& s) -> std::optional<Preferred> {
    // Tested before the stored value, so a missing MTA hides even a list set by a test.
    if (s.requires_mta && s.mta_usage == 0)
      return Preferred(tl::unexpect,
                       HResultError{CO_E_NOTINITIALIZED, "CoInitialize has not been called."});
    return s.preferred;
  });
  if (set) return *set;
  return environment_preferred();
}

}  // namespace noru::win32

extern "C" {

HRESULT CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* pCookie) {
  using namespace win32sim;
  constexpr HRESULT kInvalidArg = static_cast<HRESULT>(0x80070057u);  // E_INVALIDARG
  if (pCookie == nullptr) return kInvalidArg;
  // The new count doubles as the cookie; as it starts at 1, the first cookie is not null.
  int count = with_state([](State& s) { return ++s.mta_usage; });
  *pCookie = reinterpret_cast<CO_MTA_USAGE_COOKIE>(static_cast<std::uintptr_t>(count));
  return S_OK;
}

BOOL GetUserPreferredUILanguages(DWORD dwFlags, PULONG pulNumLanguages, PZZWSTR pwszLanguagesBuffer,
                                 PULONG pcchLanguagesBuffer) {
  using namespace win32sim;
  // A null buffer is allowed only with a length of 0, which is how a caller asks for the size it
  // needs.
  if (dwFlags != MUI_LANGUAGE_NAME || pulNumLanguages == nullptr ||
      pcchLanguagesBuffer == nullptr ||
      (pwszLanguagesBuffer == nullptr && *pcchLanguagesBuffer != 0)) {
    detail::set_last_error(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  auto set = with_state([](const State& s) { return s.ui; });
  UiLanguages names = set ? std::move(*set) : UiLanguages(environment_ui());
  if (!names) {
    detail::set_last_error(names.error());
    return FALSE;
  }

  // Each name with its null, then the null that ends the list (two for an empty list).
  std::u16string multi;
  for (const std::u16string& name : *names) {
    multi += name;
    multi += u'\0';
  }
  // "de-DE" alone takes 5 + 1 + 1 = 7 units and an empty list 2.
  if (multi.empty()) multi += u'\0';
  multi += u'\0';

  const auto needed = static_cast<ULONG>(multi.size());
  if (pwszLanguagesBuffer != nullptr) {
    // On this failure neither count is written, so the needed size has to come from a call with a
    // null buffer.
    if (*pcchLanguagesBuffer < needed) {
      detail::set_last_error(ERROR_INSUFFICIENT_BUFFER);
      return FALSE;
    }
    std::memcpy(pwszLanguagesBuffer, multi.data(), multi.size() * sizeof(WCHAR));
  }
  *pulNumLanguages = static_cast<ULONG>(names->size());
  *pcchLanguagesBuffer = needed;
  return TRUE;
}

}  // extern "C"
