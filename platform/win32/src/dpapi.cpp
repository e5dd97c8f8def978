// The simulated data protection: AES-256-GCM under a per-user key file.
//
// Blob: version (1 byte) | nonce (12) | tag (16) | ciphertext. The version byte is also the
// cipher's additional data, so a blob of another version cannot pass as this one.

#include "win32/dpapi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>
#include <tl/expected.hpp>

#include "core/files/files.h"
#include "core/files/unique_fd.h"
#include "core/log/log.h"
#include "core/sync/guarded.h"
#include "core/utf/hex.h"
#include "sim.h"
#include "win32/testing/dpapi.h"

namespace fs = std::filesystem;

namespace win32sim {
namespace {

// Encrypts and decrypts blobs under a key that belongs to the current user and is made on first
// use. CryptProtectData and CryptUnprotectData check their arguments, get the key from user_key
// and run OpenSSL's GCM cipher into a newly allocated buffer. user_key tries the cache in State,
// then the key file, then create_key_file. The key path is worked out anew on each call, so
// switching users switches keys without emptying the cache. On failure the caller gets a last
// error and pDataOut is left as it was.
constexpr BYTE kBlobVersion = 1;
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// 1 + 12 + 16 = 29 bytes, which is also the size of a blob made from empty input; 5 bytes of input
// give 34.
constexpr std::size_t kHeaderSize = 1 + kNonceSize + kTagSize;
constexpr const char* kKeyFileName = "data-protection.key";
constexpr std::string_view kTarget = "win32::dpapi";

using Key = std::array<unsigned char, kKeySize>;

struct State {
  std::optional<fs::path> config_home;  // set by switch_user
  std::map<fs::path, Key> keys;         // keys read so far, by key file
  // Run by create_key_file once the temporary file is complete but not yet linked, the moment at
  // which another process could win.
  std::function<void()> before_link;
};

template <class F>
decltype(auto) with_state(F&& f) {
  return detail::with_sim_state<State>(std::forward<F>(f));
}

// Values are read on each call, so a changed environment takes effect at once. Empty variables
// count as unset.
std::optional<fs::path> environment_config_home() {
  // The XDG rule: a relative $XDG_CONFIG_HOME is ignored.
  if (auto xdg = detail::get_env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/')
    return fs::path(*xdg);
  if (auto home = detail::get_env("HOME"); home && !home->empty())
    return fs::path(*home) / ".config";
  return std::nullopt;
}

// A home set by switch_user outranks the environment. With neither, there is no path and user_key
// fails.
std::optional<fs::path> current_key_path() {
  auto home = with_state([](const State& s) { return s.config_home; });
  if (!home) home = environment_config_home();
  if (!home) return std::nullopt;
  return *home / "noru" / kKeyFileName;
}

// Missing and Unusable are kept apart because only a missing file may be created; putting a new
// key in place of an unusable file would cut off the blobs made with the old one.
enum class KeyFile { Read, Missing, Unusable };

// A key file is usable only as a regular file of exactly kKeySize bytes.
KeyFile read_key_file(const fs::path& path, Key& key) {
  noru::UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return errno == ENOENT ? KeyFile::Missing : KeyFile::Unusable;
  struct stat st {};
  // Asks the open descriptor, not the path, so the file checked is the file read even if the name
  // changes hands in between.
  if (::fstat(file.get(), &st) != 0 || !S_ISREG(st.st_mode)) return KeyFile::Unusable;
  // Whoever can read the key can read every protected value: still usable, but closed now.
  if ((st.st_mode & 077) != 0) {
    // A failure to narrow the mode is only logged; the key is still read and used.
    if (auto mode = noru::make_private_file(file.get()); !mode)
      NORU_WARN(kTarget, "the key file {} is open to other users (mode {:o}): {}", path.string(),
                st.st_mode & 07777, mode.error().message);
    else
      NORU_WARN(kTarget, "the key file {} was open to other users (mode {:o}); set it to 0600",
                path.string(), st.st_mode & 07777);
  }
  // One byte more than a key, so a longer file shows itself: 33 bytes read means too long, without
  // reading the rest.
  std::array<unsigned char, kKeySize + 1> buffer{};
  std::size_t got = 0;
  while (got < buffer.size()) {
    ssize_t n = ::read(file.get(), buffer.data() + got, buffer.size() - got);
    // A signal before any data arrived is no failure; the read is tried again.
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return KeyFile::Unusable;
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  bool ok = got == kKeySize;
  if (ok) std::memcpy(key.data(), buffer.data(), kKeySize);
  // A plain memset on a buffer that is not used again may be optimised away; this one is not.
  OPENSSL_cleanse(buffer.data(), buffer.size());
  return ok ? KeyFile::Read : KeyFile::Unusable;
}

// One write may take only part of the data, so the loop goes on from where it stopped. A result of
// 0 counts as failure, or the loop might never end.
bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    ssize_t n = ::write(fd, data, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes the key file without ever showing a partial key under its name: the key goes to a
// temporary file that is linked to the name only when complete. When another process linked
// first, its key is the one.
bool create_key_file(const fs::path& path, Key& key) {
  const fs::path dir = path.parent_path();
  const noru::PrivateDir key_folder = noru::make_private_dir(dir);
  if (!key_folder.made) return false;
  // Only a folder that could not be made stops the work; a mode that could not be set is logged.
  if (!key_folder.mode) NORU_WARN(kTarget, "{}", key_folder.mode.error().message);

  std::array<unsigned char, 8> salt{};
  if (RAND_bytes(key.data(), kKeySize) != 1 || RAND_bytes(salt.data(), salt.size()) != 1)
    return false;
  // The process id and random salt keep concurrent makers, threads included, off each other's
  // temporary file. It sits in the same folder because a hard link cannot cross file systems.
  const fs::path temp =
      dir / fmt::format(".{}.{}.{}.tmp", kKeyFileName, ::getpid(), noru::utf::to_hex(salt));

  {
    // O_EXCL refuses a name that already exists, so the key never goes into a file someone else
    // opened.
    noru::UniqueFd file(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!file) return false;
    // The umask may only have narrowed 0600; make it exact.
    bool written = ::fchmod(file.get(), 0600) == 0 && write_all(file.get(), key.data(), kKeySize) &&
                   ::fsync(file.get()) == 0;
    // Closing can report a write error that came late, so it counts as part of the write.
    if (!file.close()) written = false;
    if (!written) {
      ::unlink(temp.c_str());
      return false;
    }
  }

  if (auto hook = with_state([](const State& s) { return s.before_link; })) hook();

  // Unlike a rename, link does not replace an existing name: it fails with EEXIST, and the key
  // that came first survives.
  int linked = ::link(temp.c_str(), path.c_str());
  // Saved at once, because the unlink below may change errno.
  int link_errno = errno;
  ::unlink(temp.c_str());
  if (linked != 0) {
    if (link_errno != EEXIST) return false;
    // The file's key overwrites the one generated here, so both processes end up with the same
    // key.
    return read_key_file(path, key) == KeyFile::Read;
  }
  // The name must outlive a crash, or every blob made with this key is lost.
  const noru::UniqueFd folder(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (folder) ::fsync(folder.get());
  return true;
}

// Each failure comes back as NTE_BAD_KEY_STATE. The file work happens outside with_state, so
// several threads may get that far together.
tl::expected<Key, DWORD> user_key() {
  auto path = current_key_path();
  if (!path) return tl::unexpected(NTE_BAD_KEY_STATE);
  auto cached = with_state([&](const State& s) -> std::optional<Key> {
    auto it = s.keys.find(*path);
    if (it == s.keys.end()) return std::nullopt;
    return it->second;
  });
  if (cached) return *cached;

  Key key{};
  KeyFile found = read_key_file(*path, key);
  if (found == KeyFile::Unusable) return tl::unexpected(NTE_BAD_KEY_STATE);
  if (found == KeyFile::Missing && !create_key_file(*path, key))
    return tl::unexpected(NTE_BAD_KEY_STATE);
  // Two threads that made the key at once linked the same file, so either copy will do.
  return with_state([&](State& s) { return s.keys.emplace(*path, key).first->second; });
}

struct CipherFree {
  void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Cipher = std::unique_ptr<EVP_CIPHER_CTX, CipherFree>;

// The options left out here are refused, not ignored, so a caller cannot believe that its entropy
// or description was used. CRYPTPROTECT_UI_FORBIDDEN passes because nothing here shows a prompt.
bool is_supported(LPCWSTR description, const DATA_BLOB* entropy, PVOID reserved,
                  const CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags) {
  return description == nullptr && entropy == nullptr && reserved == nullptr && prompt == nullptr &&
         (flags & ~CRYPTPROTECT_UI_FORBIDDEN) == 0;
}

// A null pbData is fine as long as cbData is 0.
bool is_readable(const DATA_BLOB* blob) {
  return blob != nullptr && (blob->cbData == 0 || blob->pbData != nullptr);
}

// Sets the last error and returns FALSE, for the failure paths.
BOOL failed(DWORD error) {
  detail::set_last_error(error);
  return FALSE;
}

}  // namespace

void switch_user(fs::path config_home) {
  with_state([&](State& s) { s.config_home = std::move(config_home); });
}

void use_environment_user() {
  with_state([](State& s) { s.config_home.reset(); });
}

fs::path key_file_path() { return current_key_path().value_or(fs::path()); }

// Wipes the cached keys before dropping them. The files stay, so the next user_key reads the same
// key back from disk.
void forget_keys() {
  with_state([](State& s) {
    for (auto& [path, key] : s.keys) OPENSSL_cleanse(key.data(), key.size());
    s.keys.clear();
  });
}

void before_key_link(std::function<void()> hook) {
  with_state([&](State& s) { s.before_link = std::move(hook); });
}

void reset_data_protection() {
  forget_keys();
  with_state([](State& s) {
    s.config_home.reset();
    s.before_link = nullptr;
  });
}

}  // namespace win32sim

extern "C" {

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                      PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                      DATA_BLOB* pDataOut) {
  using namespace win32sim;
  if (!is_readable(pDataIn) || pDataOut == nullptr) return failed(ERROR_INVALID_PARAMETER);
  if (!is_supported(szDataDescr, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags))
    return failed(ERROR_NOT_SUPPORTED);
  // The cipher takes its lengths as int, and the finished blob must fit as well: the limit is
  // 2147483647 - 29 = 2147483618 bytes.
  if (pDataIn->cbData > INT_MAX - kHeaderSize) return failed(ERROR_INVALID_PARAMETER);
  auto key = user_key();
  if (!key) return failed(key.error());

  const std::size_t size = kHeaderSize + pDataIn->cbData;
  // Owned here until release() hands it to the caller, so each early return frees it.
  std::unique_ptr<BYTE, decltype(&std::free)> out(detail::local_alloc(size), &std::free);
  if (!out) return failed(ERROR_NOT_ENOUGH_MEMORY);
  BYTE* nonce = out.get() + 1;
  BYTE* tag = nonce + kNonceSize;
  BYTE* body = tag + kTagSize;
  out.get()[0] = kBlobVersion;
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // Gives the cipher a real address to read from when the input is empty and pbData may be null.
  static const BYTE kEmpty = 0;
  const BYTE* in = pDataIn->cbData == 0 ? &kEmpty : pDataIn->pbData;
  // The order is fixed: the nonce must exist before the init, the version byte goes in as
  // additional data (null output) before the body, and the tag can be fetched only after the final
  // step. A fresh random nonce for each blob matters, since GCM breaks down when one repeats under
  // the same key.
  bool ok = ctx && RAND_bytes(nonce, kNonceSize) == 1 &&
            EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
            EVP_EncryptUpdate(ctx.get(), nullptr, &len, out.get(), 1) == 1 &&
            EVP_EncryptUpdate(ctx.get(), body, &len, in, static_cast<int>(pDataIn->cbData)) == 1 &&
            EVP_EncryptFinal_ex(ctx.get(), body + len, &len) == 1 &&
            EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, tag) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) return failed(NTE_BAD_KEY_STATE);
  pDataOut->cbData = static_cast<DWORD>(size);
  pDataOut->pbData = out.release();
  return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                        PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                        DATA_BLOB* pDataOut) {
  using namespace win32sim;
  if (!is_readable(pDataIn) || pDataOut == nullptr) return failed(ERROR_INVALID_PARAMETER);
  if (ppszDataDescr != nullptr ||
      !is_supported(nullptr, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags))
    return failed(ERROR_NOT_SUPPORTED);
  // The length is tested first, so the version byte and the whole header are there to read.
  // Exactly 29 bytes is a valid length and means an empty value.
  if (pDataIn->cbData < kHeaderSize || pDataIn->pbData[0] != kBlobVersion)
    return failed(ERROR_INVALID_DATA);
  auto key = user_key();
  if (!key) return failed(key.error());

  const BYTE* nonce = pDataIn->pbData + 1;
  const BYTE* tag = nonce + kNonceSize;
  const BYTE* body = tag + kTagSize;
  const std::size_t size = pDataIn->cbData - kHeaderSize;
  std::unique_ptr<BYTE, decltype(&std::free)> out(detail::local_alloc(size), &std::free);
  if (!out) return failed(ERROR_NOT_ENOUGH_MEMORY);
  Cipher ctx(EVP_CIPHER_CTX_new());
  int len = 0;
  // EVP_CTRL_GCM_SET_TAG takes a non-const pointer but only reads it.
  std::array<BYTE, kTagSize> expected_tag{};
  std::memcpy(expected_tag.data(), tag, kTagSize);
  // The final step is the one that compares tags, so the expected tag must be set before it. Until
  // it succeeds, the plaintext already in `out` is unverified.
  bool ok =
      ctx && EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, key->data(), nonce) == 1 &&
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, pDataIn->pbData, 1) == 1 &&
      EVP_DecryptUpdate(ctx.get(), out.get(), &len, body, static_cast<int>(size)) == 1 &&
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, expected_tag.data()) == 1 &&
      EVP_DecryptFinal_ex(ctx.get(), out.get() + len, &len) == 1;
  OPENSSL_cleanse(key->data(), key->size());
  if (!ok) {
    // Unverified plaintext is wiped before the buffer is freed. A wrong key and a damaged blob end
    // here alike, with the same error.
    OPENSSL_cleanse(out.get(), size);
    return failed(ERROR_INVALID_DATA);
  }
  pDataOut->cbData = static_cast<DWORD>(size);
  pDataOut->pbData = out.release();
  return TRUE;
}

}  // extern "C"
