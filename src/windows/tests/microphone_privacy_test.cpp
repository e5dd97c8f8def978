/*
 * Checks the consent switches, the verdict drawn from them and the opening of the privacy page,
 * against a simulated registry and process launcher. The tests seed registry values or a failure,
 * call the code and compare results, and they also count open keys and handles to catch leaks. The
 * verdict is tested on plain values, since it touches neither the registry nor a process.
 */
#include "windows/microphone_privacy.h"

#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win32/testing/core_audio.h"
#include "win32/testing/process.h"
#include "win32/testing/registry.h"

namespace noru {
namespace {

using enum PermissionAccess;

// Clears the simulated registry and process records on both sides of each test, because they are
// shared by the whole test program.
class MicrophonePrivacy : public ::testing::Test {
 protected:
  void SetUp() override {
    win32sim::reset_registry();
    win32sim::reset_processes();
  }
  void TearDown() override {
    // Checked before the registry is reset, so it counts the keys the test itself left open.
    EXPECT_EQ(win32sim::open_registry_keys(), 0u);
    win32sim::reset_registry();
    win32sim::reset_processes();
  }
};

// The bytes of exactly the units given, with no terminating null added. This lets a case store a
// string value whose termination differs from the usual one.
std::vector<BYTE> utf16_bytes(std::u16string_view units) {
  const auto* first = reinterpret_cast<const BYTE*>(units.data());
  return {first, first + units.size() * sizeof(char16_t)};
}

// Each row stores one value, or arranges one failure, and names the access it must give. The rows
// that spell a known word in a wrong form matter most: they keep the match exact apart from ASCII
// case and trailing nulls.
TEST_F(MicrophonePrivacy, ReadsTheThreeStringTypesInAnyCaseAndEverythingElseAsUnknown) {
  const std::u16string_view key = kMicrophoneConsentKey;
  const struct {
    const char* name;
    std::function<void()> seed;
    PermissionAccess want;
  } cases[] = {
      {"missing key", [] {}, Unknown},
      {"missing value",
       [&] { win32sim::seed_registry_string(HKEY_CURRENT_USER, key, u"Other", u"Allow"); },
       Unknown},
      {"Allow", [&] { win32sim::seed_registry_string(HKEY_CURRENT_USER, key, u"Value", u"Allow"); },
       Allowed},
      {"ALLOW", [&] { win32sim::seed_registry_string(HKEY_CURRENT_USER, key, u"value", u"ALLOW"); },
       Allowed},
      {"deny", [&] { win32sim::seed_registry_string(HKEY_CURRENT_USER, key, u"Value", u"deny"); },
       Denied},
      {"expandable DENY",
       [&] { win32sim::seed_registry_expand_string(HKEY_CURRENT_USER, key, u"Value", u"DENY"); },
       Denied},
      {"one multi-string",
       [&] { win32sim::seed_registry_multi_string(HKEY_CURRENT_USER, key, u"Value", {u"Allow"}); },
       Allowed},
      {"two multi-strings",
       [&] {
         // The null between the strings becomes a line feed, so the text compared is "allow", a
         // line feed and "deny", which matches neither word. The single multi-string above has
         // only trailing nulls and still matches.
         win32sim::seed_registry_multi_string(HKEY_CURRENT_USER, key, u"Value",
                                              {u"Allow", u"Deny"});
       },
       Unknown},
      {"trailing nulls",
       [&] {
         // The explicit length of 7 keeps the four letters and three nulls; without it the view
         // would end at the first null. All three are dropped before the comparison.
         win32sim::seed_registry_value(HKEY_CURRENT_USER, key, u"Value", REG_SZ,
                                       utf16_bytes(std::u16string_view(u"Deny\0\0\0", 7)));
       },
       Denied},
      {"no null at all",
       [&] {
         // The literal becomes a view without its terminator, so ten bytes are stored. The reader
         // must take its length from the stored size and not look for a null.
         win32sim::seed_registry_value(HKEY_CURRENT_USER, key, u"Value", REG_SZ,
                                       utf16_bytes(u"allow"));
       },
       Allowed},
      {"a null inside",
       [&] {
         // Only nulls at the end are dropped. The one before the x stays in the text, so it must
         // not be cut down to "Allow".
         win32sim::seed_registry_value(HKEY_CURRENT_USER, key, u"Value", REG_SZ,
                                       utf16_bytes(std::u16string_view(u"Allow\0x", 7)));
       },
       Unknown},
      {"leading blank",
       [&] { win32sim::seed_registry_string(HKEY_CURRENT_USER, key, u"Value", u" Allow"); },
       Unknown},
      {"empty", [&] { win32sim::seed_registry_string(HKEY_CURRENT_USER, key, u"Value", u""); },
       Unknown},
      {"lone surrogate",
       [&] { win32sim::seed_registry_string(HKEY_CURRENT_USER, key, u"Value", u"Allow\xD800"); },
       Unknown},
      {"DWORD", [&] { win32sim::seed_registry_dword(HKEY_CURRENT_USER, key, u"Value", 1); },
       Unknown},
      {"binary that spells Allow",
       [&] {
         // The type is checked before the bytes are decoded, so the right letters under a type
         // that is not a string do not count.
         win32sim::seed_registry_value(HKEY_CURRENT_USER, key, u"Value", 3, utf16_bytes(u"Allow"));
       },
       Unknown},
      {"unreadable value",
       [&] {
         win32sim::seed_registry_string(HKEY_CURRENT_USER, key, u"Value", u"Allow");
         // The value itself would give Allowed, so Unknown can only come from the failed query.
         // The next case does the same with the opening of the key.
         win32sim::fail_next_registry_call(win32sim::RegistryCall::QueryValue, ERROR_ACCESS_DENIED);
       },
       Unknown},
      {"key that cannot be opened",
       [&] {
         win32sim::seed_registry_string(HKEY_CURRENT_USER, key, u"Value", u"Allow");
         win32sim::fail_next_registry_call(win32sim::RegistryCall::OpenKey, ERROR_ACCESS_DENIED);
       },
       Unknown},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts each row from an empty registry; otherwise the "Allow" of one row could answer for a
    // later one.
    win32sim::reset_registry();
    c.seed();
    EXPECT_EQ(read_microphone_consent(HKEY_CURRENT_USER, key), c.want);
    // Repeated per row, so that a leaked key is reported under the name of its case.
    EXPECT_EQ(win32sim::open_registry_keys(), 0u);
  }
}

// The machine and the user hold opposite values under the same path, so mixing up the two roots
// would swap the first two results.
TEST_F(MicrophonePrivacy, ReadsEachSwitchFromItsOwnKey) {
  win32sim::seed_registry_string(HKEY_LOCAL_MACHINE, kMicrophoneConsentKey, u"Value", u"Deny");
  win32sim::seed_registry_string(HKEY_CURRENT_USER, kMicrophoneConsentKey, u"Value", u"Allow");
  const MicrophoneConsent got = read_microphone_consents();
  EXPECT_EQ(got.device_access, Denied);
  EXPECT_EQ(got.app_access, Allowed);
  // The desktop key is not seeded yet, and the "Allow" of its parent key must not stand in for it.
  EXPECT_EQ(got.desktop_app_access, Unknown);
  win32sim::seed_registry_string(HKEY_CURRENT_USER, kDesktopAppMicrophoneConsentKey, u"Value",
                                 u"Deny");
  // Seeding between two reads also shows that the switches are read afresh each time.
  EXPECT_EQ(read_microphone_consents().desktop_app_access, Denied);
}

// Rules are tried in order: a machine denial, a desktop switch that says something, a user denial,
// then Unknown if the machine or the user is unknown. For example, {Unknown, Denied, Unknown}
// passes the first two and stops at the user's denial.
TEST(MicrophoneConsentVerdict, TakesTheFirstRuleThatApplies) {
  const struct {
    MicrophoneConsent consent;
    PermissionAccess want;
  } cases[] = {
      // {machine, user, desktop programs}
      {{Denied, Allowed, Allowed}, Denied},   {{Allowed, Allowed, Denied}, Denied},
      {{Allowed, Denied, Allowed}, Allowed},  // the desktop switch comes before the user's
      {{Unknown, Unknown, Allowed}, Allowed}, {{Allowed, Allowed, Unknown}, Allowed},
      {{Allowed, Denied, Unknown}, Denied},   {{Unknown, Denied, Unknown}, Denied},
      {{Unknown, Allowed, Unknown}, Unknown}, {{Allowed, Unknown, Unknown}, Unknown},
      {{Unknown, Unknown, Unknown}, Unknown},
  };
  for (const auto& c : cases) {
    // The rows have no names, so a failure is labelled with its three inputs, such as "denied
    // allowed allowed".
    SCOPED_TRACE(::testing::Message()
                 << to_text(c.consent.device_access) << " " << to_text(c.consent.app_access) << " "
                 << to_text(c.consent.desktop_app_access));
    EXPECT_EQ(overall_access(c.consent), c.want);
  }
}

// Pins down the exact launch: one process, the fixed command line, and no flags, inherited
// handles, environment or directory of its own.
TEST_F(MicrophonePrivacy, ThePrivacyPageIsOpenedByTheCommandInterpreterWithoutWaiting) {
  const std::size_t handles_before = win32sim::open_handles();
  ASSERT_TRUE(open_microphone_privacy_page());
  const auto starts = win32sim::process_starts();
  ASSERT_EQ(starts.size(), 1u);
  EXPECT_EQ(starts[0].program, u"cmd");
  // No application name is passed, so the program is taken from the quoted first word of the
  // command line.
  EXPECT_EQ(starts[0].application, std::nullopt);
  EXPECT_EQ(starts[0].command_line, u"\"cmd\" /C start \"\" ms-settings:privacy-microphone");
  EXPECT_EQ(starts[0].creation_flags, 0u);
  EXPECT_EQ(starts[0].startup_flags, 0u);
  EXPECT_FALSE(starts[0].inherit_handles);
  EXPECT_FALSE(starts[0].has_environment);
  EXPECT_EQ(starts[0].current_directory, std::nullopt);
  // Both handles are released at once.
  EXPECT_EQ(win32sim::open_handles(), handles_before);

  // The next launch fails with error 2, and the message must be the system's text for that code.
  win32sim::fail_next_process_start(ERROR_FILE_NOT_FOUND);
  auto failed = open_microphone_privacy_page();
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message, "The system cannot find the file specified. (os error 2)");
}

}  // namespace
}  // namespace noru
