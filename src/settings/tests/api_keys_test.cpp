/*
 * Tests how API keys are protected for storage and read back, on a simulated Windows data
 * protection with switchable users. Each test starts as user alice with a fresh simulation and a
 * log capture, protects or unprotects keys, and checks both the result and that no key text
 * reaches the log.
 */
#include "settings/api_keys.h"

#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "win32/testing/dpapi.h"

namespace noru {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

class ApiKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset comes first, so that no state from an earlier test is carried into alice's session.
    win32sim::reset_data_protection();
    win32sim::switch_user(home_ / "alice");
  }
  void TearDown() override { win32sim::reset_data_protection(); }

  // No log line shows `key`.
  void expect_not_logged(const std::string& key) {
    for (const auto& line : log_.lines()) EXPECT_THAT(line, Not(HasSubstr(key)));
  }

  test_support::TempDir home_;
  test_support::LogCapture log_;
};

TEST_F(ApiKeys, RoundTripsInProtectedForm) {
  // Lengths that leave each remainder of a base64 group, a non-ASCII key, a long one.
  const std::string cases[] = {"sk-proj-Zq8vX2", "sk-proj-Zq8vX2m", "sk-proj-Zq8vX2mN",
                               "ключ-🔑-секрет", std::string(4000, 'k')};
  for (const auto& key : cases) {
    SCOPED_TRACE(key.substr(0, 16));
    const std::string stored = protect_api_key(key);
    EXPECT_THAT(stored, StartsWith("dpapi:"));
    EXPECT_THAT(stored, Not(HasSubstr(key)));
    // Protecting the same key twice must give different texts, so stored forms cannot be compared
    // to find equal keys.
    EXPECT_NE(protect_api_key(key), stored);
    EXPECT_EQ(unprotect_api_key(stored), key);
  }
  // An empty key stays empty, without the prefix, so "no key" looks the same in both forms.
  EXPECT_EQ(protect_api_key(""), "");
  EXPECT_EQ(unprotect_api_key(""), "");
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// The prefix counts only when it stands complete, in lower case and at the very start. These miss
// the colon, the case or the start, and so pass through unchanged.
TEST_F(ApiKeys, PlainStoredKeysReadAsThemselves) {
  for (const std::string plain : {"sk-plain-key", "dpapi", "DPAPI:abcd", " dpapi:abcd"})
    EXPECT_EQ(unprotect_api_key(plain), plain);
}

TEST_F(ApiKeys, KeysThatCannotBeTurnedBackReadEmpty) {
  const std::string key = "sk-alice-secret";
  const std::string alices = protect_api_key(key);

  // The stored text is intact here; only the user differs, and that alone must make it unreadable.
  win32sim::switch_user(home_ / "bob");
  EXPECT_EQ(unprotect_api_key(alices), "");
  // Among these are an empty payload, characters outside the base64 alphabet, an incomplete group
  // of three, and padding in the middle of a group.
  for (const std::string damaged : {"dpapi:", "dpapi:!!!!", "dpapi:abc", "dpapi:ab=c",
                                    "dpapi:AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})
    EXPECT_EQ(unprotect_api_key(damaged), "") << damaged;
  expect_not_logged(key);
  // Drops the six characters of "dpapi:", so the payload is also found if a message shows it
  // without its prefix.
  expect_not_logged(alices.substr(6));
}

TEST_F(ApiKeys, AKeyThatCannotBeProtectedIsStoredEmptyAndLoggedWithoutIt) {
  // A file where the key's folder must go: the user's key can be neither read nor made.
  test_support::write_file(home_ / "carol" / "noru", "not a folder");
  win32sim::switch_user(home_ / "carol");
  const std::string key = "sk-carol-secret";

  EXPECT_EQ(protect_api_key(key), "");
  // Exactly one line: the failure is reported, and not repeated for the same key.
  ASSERT_EQ(log_.lines().size(), 1u);
  EXPECT_THAT(log_.lines()[0], StartsWith("ERROR noru_app_lib::settings Couldn't protect"));
  expect_not_logged(key);
  // The key without its "sk-" start, to catch a message that shows only part of it.
  expect_not_logged("carol-secret");
}

}  // namespace
}  // namespace noru
