/*
 * Checks how three stored registry strings become one answer about the microphone, and how a
 * single stored value is read as text. The fixture's tests seed a simulated registry, call
 * microphone_permission or read_consent_value, and compare the result. That registry is shared by
 * the tests, so the fixture empties it around each one. The last test needs no registry: it checks
 * the text that is put before an error's detail.
 */
#include "backend/permission/permission.h"

#include <gtest/gtest.h>

#include "win32/testing/registry.h"

namespace zalto::recorder {
namespace {

const std::u16string kKey = kConsentStoreKey;
const std::u16string kNonPackaged = kKey + u"\\NonPackaged";

class MicrophonePermissionTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_registry(); }
  void TearDown() override {
    // Key handles left open by the code under test show up here, also after a refused or failed
    // read. The count is taken before the reset, while the state the test left is still in place.
    EXPECT_EQ(win32sim::open_registry_keys(), 0u);
    win32sim::reset_registry();
  }
  static void seed(HKEY root, const std::u16string& path, std::u16string_view value) {
    win32sim::seed_registry_string(root, path, u"Value", value);
  }
};

TEST_F(MicrophonePermissionTest, AnswerFromTheThreeSwitches) {
  using P = MicrophonePermission;
  // One exact Deny decides, whatever the other two switches hold. Allowed needs all three to read
  // exactly Allow, so a different letter case or a trailing blank gives Undetermined. The overlong
  // values have 16 characters, one more than can be read, and count as missing.
  const struct {
    std::string_view name;
    // An empty optional leaves the switch unseeded.
    std::optional<std::u16string_view> machine, user, desktop;
    P want;
  } cases[] = {
      {"desktop apps denied", u"Allow", u"Allow", u"Deny", P::Denied},
      {"device access denied, rest missing", u"Deny", {}, {}, P::Denied},
      {"app access denied", u"Allow", u"Deny", u"Allow", P::Denied},
      {"all allowed", u"Allow", u"Allow", u"Allow", P::Allowed},
      {"desktop switch missing", u"Allow", u"Allow", {}, P::Undetermined},
      {"nothing stored", {}, {}, {}, P::Undetermined},
      {"another letter case", u"allow", u"Allow", u"Allow", P::Undetermined},
      {"a trailing blank", u"Allow ", u"Allow", u"Allow", P::Undetermined},
      {"deny in another case", u"DENY", u"Allow", u"Allow", P::Undetermined},
      {"too long reads as missing", u"AllowAllowAllow!", u"Allow", u"Allow", P::Undetermined},
      {"too long does not hide a deny", u"DenyDenyDenyDeny", u"Allow", u"Deny", P::Denied},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // SetUp runs once for the whole table, so without this a row with a missing switch would see
    // the value of the row before it.
    win32sim::reset_registry();
    if (c.machine) seed(HKEY_LOCAL_MACHINE, kKey, *c.machine);
    if (c.user) seed(HKEY_CURRENT_USER, kKey, *c.user);
    if (c.desktop) seed(HKEY_CURRENT_USER, kNonPackaged, *c.desktop);
    EXPECT_EQ(microphone_permission(), c.want);
  }
}

TEST_F(MicrophonePermissionTest, ReadsEveryCallAfresh) {
  seed(HKEY_LOCAL_MACHINE, kKey, u"Allow");
  seed(HKEY_CURRENT_USER, kKey, u"Allow");
  seed(HKEY_CURRENT_USER, kNonPackaged, u"Allow");
  EXPECT_EQ(microphone_permission(), MicrophonePermission::Allowed);
  // Overwrites the switch within the same process: an answer cached by the first call would still
  // be Allowed below.
  seed(HKEY_CURRENT_USER, kNonPackaged, u"Deny");
  EXPECT_EQ(microphone_permission(), MicrophonePermission::Denied);
}

TEST_F(MicrophonePermissionTest, ConsentValueText) {
  const struct {
    std::string_view name;
    // Owns its text because two rows build it at run time; a view would dangle.
    std::u16string stored;
    // An empty stored string is a value and reads as "", while an unreadable one gives nullopt. A
    // lone surrogate becomes U+FFFD, the bytes EF BF BD. The literal after those bytes is split
    // because the B would otherwise be taken as a further hex digit.
    std::optional<std::string> want;
  } cases[] = {
      {"fifteen characters fit", u"Allow0123456789", "Allow0123456789"},
      {"sixteen do not", u"Allow0123456789!", std::nullopt},
      {"empty", u"", ""},
      {"a lone surrogate", std::u16string(u"A") + char16_t(0xD800) + u"B",
       "A\xEF\xBF\xBD"
       "B"},
      {"a lone low surrogate at the end", std::u16string(u"A") + char16_t(0xDC00), "A\xEF\xBF\xBD"},
      {"a surrogate pair", u"\U0001F3A4 on", "\xF0\x9F\x8E\xA4 on"},
      {"non-ASCII", u"Zul\u00E4ssig", "Zul\xC3\xA4ssig"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::reset_registry();
    seed(HKEY_CURRENT_USER, kKey, c.stored);
    EXPECT_EQ(read_consent_value(HKEY_CURRENT_USER, kKey), c.want);
  }
}

TEST_F(MicrophonePermissionTest, UnreadableValuesGiveNothing) {
  EXPECT_EQ(read_consent_value(HKEY_LOCAL_MACHINE, kKey), std::nullopt) << "missing key";
  // Creates the key with a differently named value, so the key now opens and the lookup of the
  // value is what fails.
  win32sim::seed_registry_string(HKEY_LOCAL_MACHINE, kKey, u"Other", u"Allow");
  EXPECT_EQ(read_consent_value(HKEY_LOCAL_MACHINE, kKey), std::nullopt) << "missing value";
  win32sim::seed_registry_dword(HKEY_LOCAL_MACHINE, kKey, u"Value", 1);
  EXPECT_EQ(read_consent_value(HKEY_LOCAL_MACHINE, kKey), std::nullopt) << "not a string";
  seed(HKEY_LOCAL_MACHINE, kKey, u"Allow");
  // The refusal applies to one call, so the second read below succeeds and shows that the failure
  // is not remembered.
  win32sim::fail_next_registry_call(win32sim::RegistryCall::GetValue, ERROR_ACCESS_DENIED);
  EXPECT_EQ(read_consent_value(HKEY_LOCAL_MACHINE, kKey), std::nullopt) << "refused";
  EXPECT_EQ(read_consent_value(HKEY_LOCAL_MACHINE, kKey), "Allow");
}

TEST_F(MicrophonePermissionTest, ASwitchStoredAsANumberIsNotAnAnswer) {
  seed(HKEY_LOCAL_MACHINE, kKey, u"Allow");
  seed(HKEY_CURRENT_USER, kKey, u"Allow");
  // A number is neither Allow nor Deny, so even 0 must not be taken as a denial.
  win32sim::seed_registry_dword(HKEY_CURRENT_USER, kNonPackaged, u"Value", 0);
  EXPECT_EQ(microphone_permission(), MicrophonePermission::Undetermined);
}

TEST(DesktopPrivacyHint, IsPutBeforeTheDetail) {
  EXPECT_EQ(kDesktopPrivacyHint.size(), 207u);
  // Without a detail the hint stands alone; the ": " separator appears when there is text to
  // follow it.
  RecorderError bare{RecorderErrorKind::PermissionDenied, {}, {}, {}};
  EXPECT_EQ(with_desktop_privacy_hint(bare).detail, std::string(kDesktopPrivacyHint));
  RecorderError with_detail{
      RecorderErrorKind::PermissionDenied, {}, "Failed to build input stream: no", {}};
  EXPECT_EQ(with_desktop_privacy_hint(with_detail).detail,
            std::string(kDesktopPrivacyHint) + ": Failed to build input stream: no");
}

}  // namespace
}  // namespace zalto::recorder
