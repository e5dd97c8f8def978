/*
 * Checks the two simulated language queries: the preferred languages, returned as a vector or an
 * HRESULT error, and the Win32 display languages, returned in a null-separated buffer. Both take
 * their answer from environment variables unless a test sets a list or a failure through win32sim.
 * The fixture resets the simulation around each test and restores the process's environment
 * afterwards.
 */
#include "win32/languages.h"

#include <map>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "win32/testing/environment.h"
#include "win32/testing/languages.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// An empty list with ERROR_SUCCESS means that no language is set, so look at error to tell that
// from a failed query.
struct UiOutcome {
  std::vector<std::u16string> names;  // split at the nulls, as a caller does
  DWORD error = ERROR_SUCCESS;
};

// The two-call protocol: ask for the size, then fill a buffer that large.
UiOutcome read_ui_languages() {
  ULONG count = 0;
  ULONG size = 0;
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size))
    return {{}, GetLastError()};
  // The size counts characters, including the null after each name and the one that ends the list.
  std::vector<WCHAR> buffer(size);
  if (!GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size))
    return {{}, GetLastError()};
  UiOutcome out;
  // An empty name marks the end. For "de-DE\0en\0\0" the pointer moves by 6 and then by 3, and
  // stops at the null at index 9.
  for (const WCHAR* p = buffer.data(); *p != 0;) {
    std::u16string name(p);
    p += name.size() + 1;
    out.names.push_back(std::move(name));
  }
  EXPECT_EQ(out.names.size(), count);
  return out;
}

class LanguagePreferences : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_languages(); }
  void TearDown() override {
    win32sim::reset_languages();
    win32sim::use_process_environment();
  }
};

TEST_F(LanguagePreferences, PreferredLanguagesComeFromLanguageVariable) {
  // Encoding and modifier are cut off and the underscore becomes a hyphen, so sr_RS.UTF-8@latin
  // gives sr-RS. C, POSIX and empty entries are dropped, and the order is kept. LANG isn't
  // consulted, so without LANGUAGE the result is an empty list and not an error.
  const struct {
    std::map<std::string, std::string> env;
    std::vector<std::string> want;
  } cases[] = {
      {{{"LANGUAGE", "de_DE.UTF-8:fr@euro:C:POSIX::sr_RS.UTF-8@latin:en_US"}},
       {"de-DE", "fr", "sr-RS", "en-US"}},
      {{{"LANGUAGE", "pt_BR"}, {"LANG", "de_DE.UTF-8"}}, {"pt-BR"}},
      {{{"LANGUAGE", ""}, {"LANG", "de_DE.UTF-8"}}, {}},
      {{{"LANG", "de_DE.UTF-8"}}, {}},
  };
  for (const auto& c : cases) {
    win32sim::use_environment(c.env);
    auto got = noru::win32::globalization_preferences_languages();
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST_F(LanguagePreferences, DisplayLanguageIsTheFirstUsableLocaleVariable) {
  // LC_ALL comes before LC_MESSAGES and LANG, and at most one name results. Empty, C and POSIX
  // values count as unusable even with an encoding: C.UTF-8 and an empty LC_MESSAGES are passed
  // over until LANG gives pt-BR. LANGUAGE plays no part here.
  const struct {
    std::map<std::string, std::string> env;
    std::vector<std::u16string> want;
  } cases[] = {
      {{{"LC_ALL", "fr_CA.UTF-8"}, {"LC_MESSAGES", "de_DE"}, {"LANG", "it_IT"}}, {u"fr-CA"}},
      {{{"LC_MESSAGES", "de_DE@euro"}, {"LANG", "it_IT"}}, {u"de-DE"}},
      {{{"LC_ALL", "C.UTF-8"}, {"LC_MESSAGES", ""}, {"LANG", "pt_BR.UTF-8"}}, {u"pt-BR"}},
      {{{"LC_ALL", "POSIX"}, {"LANG", "C"}}, {}},
      {{{"LANGUAGE", "de"}}, {}},
  };
  for (const auto& c : cases) {
    win32sim::use_environment(c.env);
    UiOutcome got = read_ui_languages();
    EXPECT_EQ(got.error, ERROR_SUCCESS);
    EXPECT_EQ(got.names, c.want);
  }
}

TEST_F(LanguagePreferences, TestSetListsWinOverTheEnvironment) {
  win32sim::use_environment({{"LANGUAGE", "de"}, {"LANG", "de_DE"}});
  win32sim::set_preferred_languages({"ja-JP", "zh-Hant-TW"});
  // 0xD800 alone is half a surrogate pair and so not valid UTF-16.
  win32sim::set_ui_languages({u"fr-FR", std::u16string(1, char16_t(0xD800)), u"en-US"});

  EXPECT_THAT(noru::win32::globalization_preferences_languages().value(),
              ElementsAre("ja-JP", "zh-Hant-TW"));
  // An invalid entry reaches the caller as it is; skipping it is the caller's job.
  EXPECT_THAT(read_ui_languages().names,
              ElementsAre(u"fr-FR", std::u16string(1, char16_t(0xD800)), u"en-US"));

  // A list set to empty is still a set list: the result is empty and doesn't fall back to
  // LANGUAGE=de.
  win32sim::set_preferred_languages({});
  EXPECT_THAT(noru::win32::globalization_preferences_languages().value(), IsEmpty());
}

TEST_F(LanguagePreferences, QueryFailuresCarryMessageAndCode) {
  const HRESULT kAccessDenied = static_cast<HRESULT>(0x80070005u);
  win32sim::fail_preferred_languages("Access is denied.", kAccessDenied);
  auto got = noru::win32::globalization_preferences_languages();
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error(), (noru::win32::HResultError{kAccessDenied, "Access is denied."}));

  // This query reports a Win32 code through GetLastError, where the other one returns an HRESULT
  // with its message.
  win32sim::fail_ui_languages(ERROR_NOT_SUPPORTED);
  EXPECT_EQ(read_ui_languages().error, ERROR_NOT_SUPPORTED);
}

TEST_F(LanguagePreferences, WithoutComTheQueryWaitsForTheMtaUsage) {
  win32sim::require_mta();
  win32sim::set_preferred_languages({"de-DE"});

  auto first = noru::win32::globalization_preferences_languages();
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().code, CO_E_NOTINITIALIZED);
  EXPECT_TRUE(FAILED(first.error().code));
  // The second try fails like the first: a failed query doesn't set up COM by itself, as the count
  // of 0 confirms.
  EXPECT_FALSE(noru::win32::globalization_preferences_languages().has_value());
  EXPECT_EQ(win32sim::mta_usage_count(), 0);

  CO_MTA_USAGE_COOKIE cookie = nullptr;
  EXPECT_EQ(CoIncrementMTAUsage(&cookie), S_OK);
  EXPECT_NE(cookie, nullptr);
  EXPECT_EQ(win32sim::mta_usage_count(), 1);
  // The list set before the failures now comes through, so the MTA usage was all that was lacking.
  EXPECT_THAT(noru::win32::globalization_preferences_languages().value(), ElementsAre("de-DE"));
}

TEST_F(LanguagePreferences, UiLanguagesFollowTheSizeProtocol) {
  win32sim::set_ui_languages({u"de-DE", u"en"});
  ULONG count = 0;
  ULONG size = 0;
  ASSERT_TRUE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size));
  EXPECT_EQ(count, 2u);
  // Five characters and a null, two and a null, then the closing null: 6 + 3 + 1 = 10.
  EXPECT_EQ(size, 10u);  // "de-DE\0en\0\0"

  // Filled with x so that a character the call leaves unwritten would show in the comparison.
  std::vector<WCHAR> buffer(size, u'x');
  // One short of the 10 needed. A separate variable keeps size at 10 for the call that should
  // succeed.
  ULONG small = size - 1;
  EXPECT_FALSE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &small));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  ASSERT_TRUE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, buffer.data(), &size));
  // The literal holds nulls, so both strings are built with an explicit length.
  EXPECT_EQ(std::u16string(buffer.data(), buffer.size()), std::u16string(u"de-DE\0en\0\0", 10));

  win32sim::set_ui_languages({});
  // A size query needs 0 here: a null buffer with a nonzero size is refused, as the last call in
  // this test shows.
  size = 0;
  ASSERT_TRUE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size));
  EXPECT_EQ(count, 0u);
  // Even an empty list takes two nulls.
  EXPECT_EQ(size, 2u);

  const ULONG kMuiLanguageId = 0x4;
  size = 0;
  EXPECT_FALSE(GetUserPreferredUILanguages(kMuiLanguageId, &count, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  size = 5;
  EXPECT_FALSE(GetUserPreferredUILanguages(MUI_LANGUAGE_NAME, &count, nullptr, &size));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
