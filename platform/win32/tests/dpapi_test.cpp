/*
 * Checks the simulated CryptProtectData and CryptUnprotectData together with the per-user key file
 * behind them. The helpers turn a string into a blob, make the call and hand the result to one
 * function that copies and frees the output or fetches the error. The fixture points the
 * simulation at a user folder inside a temporary directory, so tests can inspect, damage or
 * replace the key file. A key may also be held in memory, so tests that need the file read again
 * call forget_keys first.
 */
#include "win32/dpapi.h"

#include <sys/stat.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "win32/testing/dpapi.h"
#include "win32/testing/environment.h"

namespace {

namespace fs = std::filesystem;
using noru::test_support::LogCapture;
using noru::test_support::read_file;
using noru::test_support::TempDir;
using noru::test_support::write_file;

// A call's outcome: the bytes on success, else GetLastError.
struct Outcome {
  // Unset means failure. An empty plaintext that comes back is a set but empty string, so test the
  // optional and not its length.
  std::optional<std::string> bytes;
  DWORD error = ERROR_SUCCESS;
};

// The blob borrows the string's buffer, so the string has to outlive the call. The reference is
// non-const because pbData is, which also keeps temporaries out.
DATA_BLOB blob_of(std::string& bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()), reinterpret_cast<BYTE*>(bytes.data())};
}

// Has to follow the API call directly, before anything else can change the last error. On success
// the caller owns the output buffer, so it is copied by length, nulls included, and then released
// with LocalFree.
Outcome take(BOOL ok, DATA_BLOB& out) {
  if (!ok) return {std::nullopt, GetLastError()};
  std::string bytes(reinterpret_cast<const char*>(out.pbData), out.cbData);
  LocalFree(out.pbData);
  return {std::move(bytes)};
}

// Takes the string by value to give blob_of a modifiable buffer that lives until the call is over.
Outcome protect(std::string plain) {
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB out{};
  BOOL ok =
      CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  return take(ok, out);
}

Outcome unprotect(std::string blob) {
  DATA_BLOB in = blob_of(blob);
  DATA_BLOB out{};
  BOOL ok =
      CryptUnprotectData(&in, nullptr, nullptr, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out);
  return take(ok, out);
}

class DataProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    win32sim::reset_data_protection();
    // Names the user's folder directly, so the key path doesn't depend on the environment the
    // tests run in.
    win32sim::switch_user(home_ / "alice");
  }
  void TearDown() override {
    win32sim::reset_data_protection();
    // One test installs its own variables; the process's real ones have to be back for the tests
    // that follow.
    win32sim::use_process_environment();
  }

  TempDir home_;
};

TEST_F(DataProtection, RoundTripsAnyBytes) {
  // The explicit length 6 keeps the leading null byte, at which a plain literal would end.
  const std::string cases[] = {"", "sk-live-0123456789", std::string("\0key\xff\x80", 6),
                               std::string(5000, 'k')};
  for (const auto& plain : cases) {
    SCOPED_TRACE(plain.size());
    Outcome blob = protect(plain);
    ASSERT_TRUE(blob.bytes) << blob.error;
    // A blob is 29 bytes longer than its plaintext: 29 for the empty string, 5029 for the longest
    // case.
    EXPECT_EQ(blob.bytes->size(), plain.size() + 29);
    // An empty string is found in any string, so the check would fail for that case.
    if (!plain.empty()) {
      EXPECT_EQ(blob.bytes->find(plain), std::string::npos);
    }
    EXPECT_NE(protect(plain).bytes, blob.bytes) << "each blob has its own nonce";
    Outcome back = unprotect(*blob.bytes);
    ASSERT_TRUE(back.bytes) << back.error;
    EXPECT_EQ(*back.bytes, plain);
  }
}

TEST_F(DataProtection, MakesTheKeyFileOnFirstUseOwnerOnly) {
  const fs::path key = win32sim::key_file_path();
  EXPECT_EQ(key, home_ / "alice" / "noru" / "data-protection.key");
  // Asking for the path must not create the file; the first protect does.
  EXPECT_FALSE(fs::exists(key));

  Outcome blob = protect("secret");
  ASSERT_TRUE(blob.bytes);
  struct stat st {};
  ASSERT_EQ(::stat(key.c_str(), &st), 0);
  // The mask takes in the setuid, setgid and sticky bits too, so none of them may be set.
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(::stat(key.parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0700u);
  // The temporary file is gone.
  EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);

  // A later process reads the same key from the file.
  win32sim::forget_keys();
  EXPECT_EQ(unprotect(*blob.bytes).bytes, "secret");
  EXPECT_EQ(fs::file_size(key), 32u);
}

TEST_F(DataProtection, ClosesAKeyFileOthersMayRead) {
  const fs::path key = win32sim::key_file_path();
  Outcome blob = protect("secret");
  ASSERT_TRUE(blob.bytes);
  // Bits in 077 give access to group or others. 0644 & 077 is 044, so that mode becomes 0600 with
  // one warning; 0600 and 0400 give 0 and stay as they are, without a log line.
  for (unsigned mode : {0644u, 0640u, 0604u, 0660u, 0600u, 0400u}) {
    SCOPED_TRACE(mode);
    ::chmod(key.c_str(), mode);
    // Otherwise the key in memory could serve the call and the file's mode would go unchecked.
    win32sim::forget_keys();
    LogCapture log;
    EXPECT_EQ(unprotect(*blob.bytes).bytes, "secret");
    struct stat st {};
    ASSERT_EQ(::stat(key.c_str(), &st), 0);
    const bool was_open = (mode & 077) != 0;
    EXPECT_EQ(st.st_mode & 07777, was_open ? 0600u : mode);
    EXPECT_EQ(log.lines().size(), was_open ? 1u : 0u);
    if (was_open) {
      EXPECT_EQ(log.lines()[0], fmt::format("WARN win32::dpapi the key file {} was open to other "
                                            "users (mode {:o}); set it to 0600",
                                            key.string(), mode));
    }
  }
}

TEST_F(DataProtection, AnotherUsersBlobDoesNotUnprotect) {
  Outcome blob = protect("alice's key");
  ASSERT_TRUE(blob.bytes);

  win32sim::switch_user(home_ / "bob");
  Outcome bob = unprotect(*blob.bytes);
  EXPECT_FALSE(bob.bytes);
  // The wrong user gets the same error as a damaged blob, not a key failure.
  EXPECT_EQ(bob.error, ERROR_INVALID_DATA);

  win32sim::switch_user(home_ / "alice");
  EXPECT_EQ(unprotect(*blob.bytes).bytes, "alice's key");
}

TEST_F(DataProtection, RefusesDamagedBlobs) {
  const std::string good = *protect("the key").bytes;
  // XOR with 1 changes the byte whatever its value, and working on a copy leaves the good blob
  // intact for the next case.
  auto flipped = [&](std::size_t at) {
    std::string b = good;
    b[at] = static_cast<char>(b[at] ^ 0x01);
    return b;
  };
  // The 7-byte plaintext makes a 36-byte blob: a 29-byte header with version, nonce and tag, then
  // the ciphertext. 28 bytes are thus one too few for the header, while the cut to 35 leaves it
  // whole and loses a ciphertext byte.
  const struct {
    const char* name;
    std::string blob;
  } cases[] = {
      {"empty", ""},
      {"shorter than its header", good.substr(0, 28)},
      {"unknown version", flipped(0)},
      {"nonce changed", flipped(5)},
      {"tag changed", flipped(20)},
      {"ciphertext changed", flipped(good.size() - 1)},
      {"cut short", good.substr(0, good.size() - 1)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome got = unprotect(c.blob);
    EXPECT_FALSE(got.bytes);
    EXPECT_EQ(got.error, ERROR_INVALID_DATA);
  }
}

TEST_F(DataProtection, FailsWhenTheKeyCannotBeHad) {
  const fs::path key = win32sim::key_file_path();
  // A key file holds exactly 32 bytes, so 31 and 33 test both sides of that. The arrange functions
  // capture nothing, since they are stored as plain function pointers.
  const struct {
    const char* name;
    void (*arrange)(const fs::path& key);
  } cases[] = {
      {"a file where the folder must go",
       [](const fs::path& k) { write_file(k.parent_path(), "not a folder"); }},
      {"a folder where the key must go", [](const fs::path& k) { fs::create_directories(k); }},
      {"a key file one byte short", [](const fs::path& k) { write_file(k, std::string(31, 'k')); }},
      {"a key file one byte long", [](const fs::path& k) { write_file(k, std::string(33, 'k')); }},
      {"an empty key file", [](const fs::path& k) { write_file(k, ""); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears what the previous case put in place, such as a file where this one needs a folder.
    fs::remove_all(home_ / "alice");
    fs::create_directories(home_ / "alice");
    c.arrange(key);
    const std::string before = fs::is_regular_file(key) ? read_file(key) : "";

    Outcome blob = protect("secret");
    EXPECT_FALSE(blob.bytes);
    EXPECT_EQ(blob.error, NTE_BAD_KEY_STATE);
    // 40 bytes are more than the 29-byte header, so the length isn't what fails here. The key
    // error has to come out rather than ERROR_INVALID_DATA.
    Outcome back = unprotect(std::string(40, '\x01'));
    EXPECT_FALSE(back.bytes);
    EXPECT_EQ(back.error, NTE_BAD_KEY_STATE);
    // A bad key file is left as it is, never replaced.
    if (fs::is_regular_file(key)) {
      EXPECT_EQ(read_file(key), before);
    }
  }
}

TEST_F(DataProtection, TakesTheKeyOfAProcessThatLinkedFirst) {
  const fs::path key = win32sim::key_file_path();
  const std::string theirs(32, 'T');
  // Runs just before the new key is put in place, so the other process's file appears after this
  // one has found none. protect must then use the key on disk and not its own.
  win32sim::before_key_link([&] { write_file(key, theirs); });

  Outcome blob = protect("secret");
  ASSERT_TRUE(blob.bytes) << blob.error;
  EXPECT_EQ(read_file(key), theirs);
  // The losing key's temporary file has to be gone as well.
  EXPECT_EQ(std::distance(fs::directory_iterator(key.parent_path()), fs::directory_iterator()), 1);

  // Made with their key: it still unprotects once the key is read back from the file.
  win32sim::before_key_link({});
  win32sim::forget_keys();
  EXPECT_EQ(unprotect(*blob.bytes).bytes, "secret");
}

TEST_F(DataProtection, TheEnvironmentNamesTheDefaultUser) {
  // Undoes the fixture's switch_user; otherwise the variables below would not decide the path.
  win32sim::use_environment_user();
  const struct {
    const char* name;
    std::map<std::string, std::string> env;
    fs::path want;
  } cases[] = {
      {"XDG_CONFIG_HOME",
       {{"XDG_CONFIG_HOME", "/x/cfg"}, {"HOME", "/h"}},
       "/x/cfg/noru/data-protection.key"},
      {"HOME", {{"HOME", "/h"}}, "/h/.config/noru/data-protection.key"},
      {"relative XDG_CONFIG_HOME is ignored",
       {{"XDG_CONFIG_HOME", "cfg"}, {"HOME", "/h"}},
       "/h/.config/noru/data-protection.key"},
      {"neither", {}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::use_environment(c.env);
    EXPECT_EQ(win32sim::key_file_path(), c.want);
  }

  // The last case's empty environment is still in force, so there is no path for a key.
  Outcome blob = protect("secret");
  EXPECT_FALSE(blob.bytes);
  EXPECT_EQ(blob.error, NTE_BAD_KEY_STATE);

  win32sim::use_environment({{"XDG_CONFIG_HOME", (home_ / "env").string()}});
  EXPECT_TRUE(protect("secret").bytes);
  EXPECT_TRUE(fs::exists(home_ / "env" / "noru" / "data-protection.key"));
}

TEST_F(DataProtection, RefusesWhatTheSimulationDoesNotSupport) {
  std::string plain = "secret";
  DATA_BLOB in = blob_of(plain);
  DATA_BLOB entropy = blob_of(plain);
  DATA_BLOB out{};
  EXPECT_FALSE(CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0x4, &out));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  // A missing output is a bad parameter, a different error from the unsupported options around it.
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  LPWSTR description = nullptr;
  // The input is no valid blob, yet the error isn't ERROR_INVALID_DATA: the options are checked
  // before the contents.
  EXPECT_FALSE(CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
}

}  // namespace
