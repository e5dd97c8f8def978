/*
 * Checks the simulated registry through the Win32 calls, and the project's own key helpers on top
 * of it. Tests seed values or plan failures through win32sim, run the calls, and compare status,
 * type and raw bytes. Keys and value names match without regard to case, sizes are in bytes, and a
 * handle can do only what its access mask allows. The registry is shared state: the fixture resets
 * it around each test and expects each opened key to be closed by then.
 */
#include "win32/registry.h"

#include <array>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "win32/registry_key.h"
#include "win32/testing/registry.h"

namespace {

constexpr const char16_t* kRun = u"Software\\Microsoft\\Windows\\CurrentVersion\\Run";

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override { win32sim::reset_registry(); }
  void TearDown() override {
    // Counted before the reset, so that a key a test left open shows up as a failure of that test.
    EXPECT_EQ(win32sim::open_registry_keys(), 0u);
    win32sim::reset_registry();
  }
};

// The size counts the terminating null, so value must come from a literal or a std::u16string,
// where a null follows the last unit; a view into the middle of a string would store whatever
// follows it. For u"x" this stores 4 bytes.
LSTATUS set_string(HKEY key, const char16_t* name, std::u16string_view value) {
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.data()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(char16_t)));
}

TEST_F(RegistryTest, StringRoundTripsThroughCreatedKey) {
  const std::u16string value = u"\"C:\\Programme\\Noru – Diktat\\noru.exe\"";
  HKEY key = nullptr;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kRun, 0, nullptr, REG_OPTION_NON_VOLATILE,
                            KEY_SET_VALUE, nullptr, &key, &disposition),
            ERROR_SUCCESS);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  ASSERT_EQ(set_string(key, u"Noru", value), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // Creating the Run key also created the keys above it, and the lookup finds them in another
  // case.
  EXPECT_TRUE(win32sim::registry_key_exists(HKEY_CURRENT_USER, u"SOFTWARE\\Microsoft"));

  // Names compare without case; the size asked first includes the null.
  DWORD size = 0;
  ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, u"software\\microsoft\\windows\\currentversion\\run",
                         u"NORU", RRF_RT_REG_SZ, nullptr, nullptr, &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, (value.size() + 1) * sizeof(char16_t));
  std::u16string buffer(size / sizeof(char16_t), u'?');
  // Four bytes hold two units, too few for the value. The call fails and writes the size it needs
  // into small, the same number the first query gave.
  DWORD small = 4;
  EXPECT_EQ(
      RegGetValueW(HKEY_CURRENT_USER, kRun, u"Noru", RRF_RT_REG_SZ, nullptr, buffer.data(), &small),
      ERROR_MORE_DATA);
  EXPECT_EQ(small, size);
  DWORD type = 0;
  ASSERT_EQ(
      RegGetValueW(HKEY_CURRENT_USER, kRun, u"Noru", RRF_RT_REG_SZ, &type, buffer.data(), &size),
      ERROR_SUCCESS);
  EXPECT_EQ(type, REG_SZ);
  // The buffer was sized from the byte count, so it ends with the stored null as an ordinary
  // character.
  EXPECT_EQ(buffer, value + u'\0');
  EXPECT_EQ(win32sim::registry_string(HKEY_CURRENT_USER, kRun, u"noru"), value);
  // The same path under another root is a separate key.
  EXPECT_EQ(win32sim::registry_string(HKEY_LOCAL_MACHINE, kRun, u"Noru"), std::nullopt);
}

TEST_F(RegistryTest, MissingKeysAndValuesAreFileNotFound) {
  HKEY key = nullptr;
  // First the key itself is missing. After the seed below the key exists and only the value is
  // missing, yet the status is the same, so callers cannot tell the two apart by it.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  win32sim::seed_registry_string(HKEY_CURRENT_USER, kRun, u"Other", u"x");
  DWORD size = 0;
  EXPECT_EQ(RegGetValueW(HKEY_CURRENT_USER, kRun, u"Noru", RRF_RT_REG_SZ, nullptr, nullptr, &size),
            ERROR_FILE_NOT_FOUND);
  // KEY_SET_VALUE is enough to delete a value; no read right is needed.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, u"Noru"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, u"other"), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
  // A closed handle is no longer known, so a second close reports an error and does nothing else.
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, AccessAndPlannedFailures) {
  win32sim::seed_registry_string(HKEY_CURRENT_USER, kRun, u"Noru", u"x");
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_READ, &key), ERROR_SUCCESS);
  // KEY_READ does not include the right to set values, which both writing and deleting need.
  EXPECT_EQ(set_string(key, u"Noru", u"y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(key, u"Noru"), ERROR_ACCESS_DENIED);
  RegCloseKey(key);

  // The plan is tied to one kind of call, so the open that follows does not use it up. The first
  // write takes the error and leaves "x" in place; the second one goes through and stores "y".
  win32sim::fail_next_registry_call(win32sim::RegistryCall::SetValue, ERROR_ACCESS_DENIED);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun, 0, KEY_WRITE, &key), ERROR_SUCCESS);
  EXPECT_EQ(set_string(key, u"Noru", u"y"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(win32sim::registry_string(HKEY_CURRENT_USER, kRun, u"Noru"), u"x");
  EXPECT_EQ(set_string(key, u"Noru", u"y"), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(win32sim::registry_string(HKEY_CURRENT_USER, kRun, u"Noru"), u"y");
}

// The bytes RegQueryValueExW gives for `name` of `key`, with their type.
struct Queried {
  LSTATUS status = ERROR_SUCCESS;
  DWORD type = 0;
  std::vector<BYTE> bytes;
};

// Asks twice: once without a buffer for the size, then with a buffer of that size. If the first
// call fails, its status is returned with no bytes. A value of size 0 passes both calls and leaves
// bytes empty with its type set.
Queried query(HKEY key, const char16_t* name) {
  Queried q;
  DWORD size = 0;
  q.status = RegQueryValueExW(key, name, nullptr, &q.type, nullptr, &size);
  if (q.status != ERROR_SUCCESS) return q;
  q.bytes.resize(size);
  q.status = RegQueryValueExW(key, name, nullptr, &q.type, q.bytes.data(), &size);
  // The second call writes back how many bytes it gave, so the vector holds those and no more.
  q.bytes.resize(size);
  return q;
}

// Copies the units in the machine's byte order and adds no null; a caller that expects one has to
// include it in the view.
std::vector<BYTE> bytes_of(std::u16string_view units) {
  const auto* first = reinterpret_cast<const BYTE*>(units.data());
  return {first, first + units.size() * sizeof(char16_t)};
}

TEST_F(RegistryTest, QueryValueGivesEveryTypeWithItsBytesAsStored) {
  constexpr const char16_t* kKey = u"Software\\Consent";
  win32sim::seed_registry_string(HKEY_CURRENT_USER, kKey, u"Sz", u"Allow");
  win32sim::seed_registry_expand_string(HKEY_CURRENT_USER, kKey, u"Expand", u"%WINDIR%");
  win32sim::seed_registry_multi_string(HKEY_CURRENT_USER, kKey, u"Multi", {u"a", u"bc"});
  win32sim::seed_registry_dword(HKEY_CURRENT_USER, kKey, u"Dword", 7);
  // The length is given because a view made from the literal alone would end at the first null,
  // after 4 units. With 6 units, both nulls are stored and the value has 12 bytes.
  win32sim::seed_registry_value(HKEY_CURRENT_USER, kKey, u"Raw", REG_SZ,
                                bytes_of(std::u16string_view(u"Deny\0\0", 6)));
  win32sim::seed_registry_value(HKEY_CURRENT_USER, kKey, u"Empty", REG_SZ, {});

  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  // The names differ in case from the seeded ones on purpose. The string seeds add their own
  // nulls: one after "Allow", and for the list one after each string and one more at the end, so
  // {"a", "bc"} becomes 6 units. The raw and empty values come back exactly as given, with no null
  // added.
  const struct {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {u"SZ", REG_SZ, bytes_of(std::u16string_view(u"Allow\0", 6))},
      {u"expand", REG_EXPAND_SZ, bytes_of(std::u16string_view(u"%WINDIR%\0", 9))},
      {u"multi", REG_MULTI_SZ, bytes_of(std::u16string_view(u"a\0bc\0\0", 6))},
      {u"dword", REG_DWORD, {7, 0, 0, 0}},
      {u"raw", REG_SZ, bytes_of(std::u16string_view(u"Deny\0\0", 6))},
      {u"empty", REG_SZ, {}},
  };
  for (const auto& c : cases) {
    const Queried got = query(key, c.name);
    EXPECT_EQ(got.status, ERROR_SUCCESS);
    EXPECT_EQ(got.type, c.type);
    EXPECT_EQ(got.bytes, c.bytes);
  }
  // Too little room gives the size needed; a missing value is not found.
  std::array<BYTE, 4> small{};
  DWORD room = small.size();
  EXPECT_EQ(RegQueryValueExW(key, u"Sz", nullptr, nullptr, small.data(), &room), ERROR_MORE_DATA);
  // "Allow" and its null are 6 units of 2 bytes.
  EXPECT_EQ(room, 12u);
  EXPECT_EQ(query(key, u"Value").status, ERROR_FILE_NOT_FOUND);
  // The error hits the first of the two calls in query(), which returns at once; the next query
  // runs as usual.
  win32sim::fail_next_registry_call(win32sim::RegistryCall::QueryValue, ERROR_INVALID_DATA);
  EXPECT_EQ(query(key, u"Sz").status, ERROR_INVALID_DATA);
  EXPECT_EQ(query(key, u"Sz").status, ERROR_SUCCESS);
  RegCloseKey(key);

  // Reading needs KEY_QUERY_VALUE; RegGetValueW still reads only REG_SZ.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  EXPECT_EQ(query(key, u"Sz").status, ERROR_ACCESS_DENIED);
  RegCloseKey(key);
  DWORD size = 0;
  // RRF_RT_REG_SZ admits only plain strings, so the expandable one is refused even though the
  // value exists.
  EXPECT_EQ(
      RegGetValueW(HKEY_CURRENT_USER, kKey, u"Expand", RRF_RT_REG_SZ, nullptr, nullptr, &size),
      ERROR_UNSUPPORTED_TYPE);
}

TEST_F(RegistryTest, DwordSeedsOfEitherOrderAndOfWrongSizes) {
  constexpr const char16_t* kKey = u"Software\\Microsoft\\Accessibility";
  // 150 fits in one byte, so the order shows in where that byte lies: first for the little-endian
  // value, last for the big-endian one.
  win32sim::seed_registry_dword(HKEY_CURRENT_USER, kKey, u"Little", 150);
  win32sim::seed_registry_dword_big_endian(HKEY_CURRENT_USER, kKey, u"Big", 150);
  // Raw seeds may have a length that does not suit their type; the query returns 3 or 8 bytes
  // without padding or cutting them.
  win32sim::seed_registry_value(HKEY_CURRENT_USER, kKey, u"Short", REG_DWORD, {150, 0, 0});
  win32sim::seed_registry_value(HKEY_CURRENT_USER, kKey, u"Long", REG_DWORD_BIG_ENDIAN,
                                {0, 0, 0, 0, 0, 0, 0, 150});
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  const struct {
    const char16_t* name;
    DWORD type;
    std::vector<BYTE> bytes;
  } cases[] = {
      {u"Little", REG_DWORD, {150, 0, 0, 0}},
      {u"Big", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 150}},
      {u"Short", REG_DWORD, {150, 0, 0}},
      {u"Long", REG_DWORD_BIG_ENDIAN, {0, 0, 0, 0, 0, 0, 0, 150}},
  };
  for (const auto& c : cases) {
    const Queried got = query(key, c.name);
    EXPECT_EQ(got.status, ERROR_SUCCESS);
    EXPECT_EQ(got.type, c.type);
    EXPECT_EQ(got.bytes, c.bytes);
  }
  // A DWORD's room is 4 bytes: the long value does not fit.
  DWORD value = 0;
  DWORD size = sizeof value;
  EXPECT_EQ(
      RegQueryValueExW(key, u"Long", nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size),
      ERROR_MORE_DATA);
  // The size changes from the 4 bytes offered to the 8 bytes the value needs.
  EXPECT_EQ(size, 8u);
  RegCloseKey(key);
}

TEST_F(RegistryTest, KeyThatFailsToOpenAndCloseThatFails) {
  constexpr const char16_t* kKey = u"Software\\Microsoft\\Accessibility";
  win32sim::seed_registry_dword(HKEY_CURRENT_USER, kKey, u"TextScaleFactor", 150);
  // The failing key is named in another case than the one it is opened with, and still matches.
  win32sim::fail_registry_key_open(HKEY_CURRENT_USER, u"SOFTWARE\\microsoft\\accessibility",
                                   ERROR_ACCESS_DENIED);
  // This key does not exist, so without the plan the open would give ERROR_FILE_NOT_FOUND; the
  // planned error comes first.
  win32sim::fail_registry_key_open(HKEY_CURRENT_USER, u"Software\\Missing", ERROR_INVALID_DATA);
  HKEY key = nullptr;
  // Opened twice because this failure belongs to the key and stays, unlike
  // fail_next_registry_call, which is used up by one call.
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software\\Missing", 0, KEY_READ, &key),
            ERROR_INVALID_DATA);
  // The failure covers the named key alone; its parent still opens.
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, u"Software", 0, KEY_READ, &key), ERROR_SUCCESS);
  RegCloseKey(key);
  // A reset forgets the failing keys.
  win32sim::reset_registry();
  win32sim::seed_registry_dword(HKEY_CURRENT_USER, kKey, u"TextScaleFactor", 150);

  // The failed close still lets go of the handle; the next close is the plain one.
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  win32sim::fail_next_registry_call(win32sim::RegistryCall::CloseKey, ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegCloseKey(key), ERROR_INVALID_HANDLE);
  EXPECT_EQ(win32sim::open_registry_keys(), 0u);
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kKey, 0, KEY_READ, &key), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(key), ERROR_SUCCESS);
}

TEST_F(RegistryTest, KeyHelperReadsFourByteValuesOfEitherOrder) {
  constexpr const char16_t* kPath = u"Software\\Noru\\Values";
  // A value counts as a number only if both type and length fit. The two orders give the same
  // 0x12345678 from mirrored bytes; the next two rows have a fitting type but the wrong length,
  // and the last has four bytes of the wrong type.
  const struct {
    const char* name;
    DWORD type;
    std::vector<BYTE> data;
    std::optional<DWORD> want;
  } cases[] = {
      {"little-endian DWORD", REG_DWORD, {0x78, 0x56, 0x34, 0x12}, 0x12345678},
      {"big-endian DWORD", REG_DWORD_BIG_ENDIAN, {0x12, 0x34, 0x56, 0x78}, 0x12345678},
      {"three bytes", REG_DWORD, {1, 0, 0}, std::nullopt},
      {"eight bytes", REG_DWORD, {1, 0, 0, 0, 0, 0, 0, 0}, std::nullopt},
      {"a string of four bytes", REG_SZ, {u'1', 0, 0, 0}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::seed_registry_value(HKEY_CURRENT_USER, kPath, u"Value", c.type, c.data);
    // The key object lives for one round and closes its handle when it goes, which the count in
    // TearDown relies on.
    auto key = noru::win32::open_registry_key(HKEY_CURRENT_USER, kPath, KEY_READ);
    ASSERT_TRUE(key.has_value());
    EXPECT_EQ(noru::win32::read_registry_dword(key->get(), u"Value"), c.want);
    EXPECT_EQ(noru::win32::read_registry_dword(key->get(), u"Missing"), std::nullopt);
  }
  EXPECT_EQ(
      noru::win32::open_registry_key(HKEY_CURRENT_USER, u"Software\\Absent", KEY_READ).error(),
      static_cast<LSTATUS>(ERROR_FILE_NOT_FOUND));
  // This key is still open during the check below and closes when the test body ends, before
  // TearDown counts.
  auto created = noru::win32::create_registry_key(HKEY_CURRENT_USER, u"Software\\New", KEY_WRITE);
  ASSERT_TRUE(created.has_value());
  EXPECT_TRUE(win32sim::registry_key_exists(HKEY_CURRENT_USER, u"Software\\New"));
}

}  // namespace
