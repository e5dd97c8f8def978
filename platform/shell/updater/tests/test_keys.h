/*
 * Makes minisign keys and signature files at run time, so the tests need no stored key material.
 * TestKey::generate creates an Ed25519 pair through OpenSSL; the public half leaves as a key file
 * or its configuration form, and `sign` turns a message into a four-line signature file with the
 * same key id. Both signatures in that file come from raw_sign. OpenSSL failures are reported with
 * EXPECT_*, since ASSERT_* cannot be used in functions that return a value.
 */
#pragma once
// Minisign key pairs and signature files made with OpenSSL, for the updater's tests.

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/updater/minisign.h"

namespace noru::shell::test {

inline std::string base64(std::span<const std::uint8_t> bytes) {
  // EVP_EncodeBlock writes four characters per started group of three bytes and then a NUL, which
  // its return value leaves out. One byte needs 4 * ((1 + 2) / 3) + 1 = 5 places; the resize then
  // cuts the string to 4.
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()), bytes.data(),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}
inline std::string base64(std::string_view text) {
  return base64(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// An Ed25519 key pair with a minisign key id.
class TestKey {
 public:
  // A fresh pair; `key_id` fixed when given, so a test can make two keys with one id.
  static TestKey generate(std::optional<minisign::KeyId> key_id = std::nullopt) {
    TestKey key;
    key.pkey_.reset(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"));
    EXPECT_TRUE(key.pkey_);
    std::size_t size = key.public_key_.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key.pkey_.get(), key.public_key_.data(), &size), 1);
    if (key_id) {
      key.key_id_ = *key_id;
    } else {
      EXPECT_EQ(RAND_bytes(key.key_id_.data(), static_cast<int>(key.key_id_.size())), 1);
    }
    return key;
  }

  const minisign::KeyId& key_id() const { return key_id_; }

  // The key file's second line.
  std::string public_key_line() const {
    // The key is marked `Ed` whichever algorithm signs later; the signature line is what tells the
    // two apart.
    std::vector<std::uint8_t> bytes = {'E', 'd'};
    bytes.insert(bytes.end(), key_id_.begin(), key_id_.end());
    bytes.insert(bytes.end(), public_key_.begin(), public_key_.end());
    return base64(bytes);
  }
  std::string public_key_file() const {
    return fmt::format("untrusted comment: minisign public key {}\n{}\n",
                       minisign::key_id_text(key_id_), public_key_line());
  }
  // The form the configuration carries.
  std::string config_pubkey() const { return base64(public_key_file()); }

  std::array<std::uint8_t, 64> raw_sign(std::span<const std::uint8_t> message) const {
    std::array<std::uint8_t, 64> sig{};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    std::size_t size = sig.size();
    // Ed25519 does its own hashing, so the digest argument must be null and the message goes in
    // with a single EVP_DigestSign call.
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, pkey_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), sig.data(), &size, message.data(), message.size()), 1);
    return sig;
  }

  // A signature file over `message` as minisign writes it.
  std::string sign(std::string_view message,
                   minisign::Algorithm algorithm = minisign::Algorithm::HashedEd25519,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:package") const {
    std::array<std::uint8_t, 64> sig{};
    if (algorithm == minisign::Algorithm::Ed25519) {
      sig = raw_sign(bytes_of(message));
    } else {
      // The hashed form signs the 64-byte BLAKE2b-512 digest in place of the message.
      std::array<std::uint8_t, 64> hash{};
      unsigned int size = 0;
      EXPECT_EQ(
          EVP_Digest(message.data(), message.size(), hash.data(), &size, EVP_blake2b512(), nullptr),
          1);
      sig = raw_sign(hash);
    }
    std::vector<std::uint8_t> line = {
        'E', algorithm == minisign::Algorithm::Ed25519 ? std::uint8_t('d') : std::uint8_t('D')};
    line.insert(line.end(), key_id_.begin(), key_id_.end());
    line.insert(line.end(), sig.begin(), sig.end());
    // The second signature covers the 64 signature bytes followed by the comment text without its
    // `trusted comment: ` prefix, so a change to either one breaks it.
    std::vector<std::uint8_t> global(sig.begin(), sig.end());
    global.insert(global.end(), trusted_comment.begin(), trusted_comment.end());
    return fmt::format(
        "untrusted comment: signature from a test key\n{}\ntrusted comment: {}\n{}\n", base64(line),
        trusted_comment, base64(raw_sign(global)));
  }

 private:
  struct PkeyFree {
    void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
  };
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey_;
  minisign::KeyId key_id_{};
  std::array<std::uint8_t, 32> public_key_{};
};

}  // namespace noru::shell::test
