/*
 * Tests the reading of minisign keys and signatures and the verification of data against them. The
 * first group makes its own keys with TestKey, signs a small package and then damages one part at
 * a time, expecting an exact error message so that each case proves which check refused it. The
 * MinisignTool group compares the code with the installed command-line tool in both directions and
 * is skipped where the tool is absent. The helpers parsed and key_of let the verification tests
 * begin from values already read.
 */
#include "shell/updater/minisign.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "noru_test/temp_dir.h"
#include "test_keys.h"

// POSIX leaves this declaration to the program; run passes it on so that the tool gets the same
// environment as the test.
extern char** environ;

namespace noru::shell::minisign {
namespace {

namespace fs = std::filesystem;
using test::base64;
using test::bytes_of;
using test::TestKey;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ::testing::HasSubstr;

constexpr std::string_view kPackage = "the package's bytes\n\x00\xff and more";

// A failure is recorded but does not end the test: the caller gets an empty Signature and its own
// expectations then fail as well.
Signature parsed(std::string_view text) {
  auto sig = parse_signature_file(text);
  EXPECT_TRUE(sig.has_value()) << (sig ? "" : sig.error().message);
  return sig.value_or(Signature{});
}
PublicKey key_of(const TestKey& k) {
  auto key = decode_public_key_file(k.config_pubkey());
  EXPECT_TRUE(key.has_value()) << (key ? "" : key.error().message);
  return key.value_or(PublicKey{});
}

// Replaces line `index` (from 0) of a file's text.
std::string with_line(std::string_view text, std::size_t index, std::string_view line) {
  // The text must end in a newline, as each search takes the next one for the end of a line. The
  // lines are stored without it and get it back when joined.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t nl = text.find('\n', start);
    lines.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  // at() throws on an index past the last line, so a wrong index in a test cannot pass unnoticed.
  lines.at(index) = line;
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}
std::string line_of(std::string_view text, std::size_t index) {
  // Each round drops one line together with its newline, so index 0 leaves the text untouched.
  for (std::size_t i = 0; i < index; ++i) text.remove_prefix(text.find('\n') + 1);
  return std::string(text.substr(0, text.find('\n')));
}

TEST(Minisign, VerifiesBothFormsInMemoryAndFromAFile) {
  TempDir dir;
  const TestKey k = TestKey::generate();
  write_file(dir / "package", kPackage);
  // Both algorithms run through the same steps; verify reads the bytes from memory and verify_file
  // reads the same bytes from disk, so the two must agree.
  for (Algorithm algorithm : {Algorithm::Ed25519, Algorithm::HashedEd25519}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const Signature sig = parsed(k.sign(kPackage, algorithm, "timestamp:1\tfile:package"));
    EXPECT_EQ(sig.algorithm, algorithm);
    EXPECT_EQ(sig.key_id, k.key_id());
    EXPECT_EQ(sig.trusted_comment, "timestamp:1\tfile:package");
    EXPECT_TRUE(verify(key_of(k), sig, bytes_of(kPackage)).has_value());
    EXPECT_TRUE(verify_file(key_of(k), sig, dir / "package").has_value());
  }
}

TEST(Minisign, KeyReadsFromEachFormAndShowsItsIdAsMinisignDoes) {
  const TestKey k = TestKey::generate(KeyId{0xEF, 0xCD, 0xAB, 0x89, 0x67, 0x45, 0x23, 0x01});
  // The id is shown as a little-endian number, last byte first: the bytes EF CD ... 01 print as
  // 0123...EF.
  EXPECT_EQ(key_id_text(k.key_id()), "0123456789ABCDEF");
  // A key is 42 bytes: 2 for the algorithm, 8 for the id and 32 for the key itself. Base64 turns
  // each 3 bytes into 4 characters, which gives 56.
  EXPECT_EQ(k.public_key_line().size(), 56u);
  EXPECT_EQ(k.config_pubkey().size(), 152u);
  const PublicKey from_line = parse_public_key(k.public_key_line()).value();
  const PublicKey from_file = parse_public_key_file(k.public_key_file()).value();
  std::string crlf = k.public_key_file();
  // Only the newline after the comment line becomes CRLF, which the key file reader has to accept.
  crlf.replace(crlf.find('\n'), 1, "\r\n");
  const PublicKey from_crlf = parse_public_key_file(crlf).value();
  // Comparing ids alone would miss a damaged key, so each form also has to verify a real
  // signature.
  for (const PublicKey& key : {from_line, from_file, from_crlf, key_of(k)}) {
    EXPECT_EQ(key.key_id, k.key_id());
    EXPECT_TRUE(verify(key, parsed(k.sign(kPackage)), bytes_of(kPackage)).has_value());
  }
}

TEST(Minisign, RefusesWhatWasNotSignedByTheKey) {
  const TestKey k = TestKey::generate();
  // Shares the id but not the key pair, so the id comparison passes and the signature check itself
  // has to refuse. `other` differs in its id too and is refused with the message that names both
  // ids.
  const TestKey same_id = TestKey::generate(k.key_id());
  const TestKey other = TestKey::generate();
  const std::string good = k.sign(kPackage);
  std::string tampered(kPackage);
  // Flips one bit and keeps the length: the space after "the" becomes an exclamation mark.
  tampered[3] ^= 0x01;
  std::string legacy_as_hashed = k.sign(kPackage, Algorithm::Ed25519);
  {
    // The algorithm bytes are outside the signature, so relabelling must fail the check.
    auto line = line_of(legacy_as_hashed, 1);
    // One character is enough. Both labels begin with E, and the codes of d (0x64) and D (0x44)
    // differ in a single bit, which falls into the second base64 character: value 22 (W) becomes
    // 20 (U).
    line[1] = 'U';  // "RW..." encodes "Ed", "RU..." "ED"
    legacy_as_hashed = with_line(legacy_as_hashed, 1, line);
  }
  // The two trusted comment cases leave the file's own signature intact, so only the global
  // signature over the comment can refuse them. One changes the comment; the other takes the
  // fourth line from a signature of different bytes.
  const struct {
    std::string_view name;
    std::string signature;
    const TestKey* key;
    std::string message;
    std::string want;
  } cases[] = {
      {"tampered byte", good, &k, tampered, "the signature does not match the file"},
      {"tampered byte, plain form", k.sign(kPackage, Algorithm::Ed25519), &k, tampered,
       "the signature does not match the file"},
      {"another key with the same id", good, &same_id, std::string(kPackage),
       "the signature does not match the file"},
      {"another key", good, &other, std::string(kPackage),
       fmt::format("the signature was made with key {}, not with key {}", key_id_text(k.key_id()),
                   key_id_text(other.key_id()))},
      {"changed trusted comment", with_line(good, 2, "trusted comment: timestamp:1\tfile:other"),
       &k, std::string(kPackage), "the signature's trusted comment does not verify"},
      {"trusted comment of another signature",
       with_line(good, 3, line_of(k.sign("other bytes"), 3)), &k, std::string(kPackage),
       "the signature's trusted comment does not verify"},
      {"plain signature relabelled as hashed", legacy_as_hashed, &k, std::string(kPackage),
       "the signature does not match the file"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // All these signatures are well-formed and have to parse, so the refusal comes from verify and
    // not from the reader.
    auto st = verify(key_of(*c.key), parsed(c.signature), bytes_of(c.message));
    // Must stop the test on failure, because error() may not be read from a result that holds a
    // value.
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(st.error().message, c.want);
  }
}

TEST(Minisign, SignatureFilesAreReadStrictly) {
  const TestKey k = TestKey::generate();
  const std::string good = k.sign(kPackage);
  // The line encodes 74 bytes: 2 for the algorithm, 8 for the key id and 64 for the signature.
  // That makes 100 characters, the last of them padding.
  const std::string sig_line = line_of(good, 1);
  // The cuts are chosen to reach different checks. 96 characters are 24 whole groups, so they
  // decode to 72 bytes and fail on length, while 98 end inside a group and fail as base64. To drop
  // the global signature, the search starts before the final newline and so finds the end of the
  // third line. The 63 bytes encode without padding, so only their count is wrong.
  const struct {
    std::string_view name;
    std::string text;
    std::string_view why;
  } cases[] = {
      {"empty", "", "a signature file has four lines"},
      {"truncated inside the signature line", good.substr(0, good.find('\n') + 40),
       "a signature file has four lines"},
      {"truncated signature line", with_line(good, 1, sig_line.substr(0, 96)),
       "the signature holds 72 bytes, not 74"},
      {"line cut in the middle of a group", with_line(good, 1, sig_line.substr(0, 98)),
       "the signature line is not base64"},
      {"no global signature", good.substr(0, good.rfind('\n', good.size() - 2) + 1),
       "a signature file has four lines"},
      {"a fifth line", good + "more\n", "a signature file has four lines"},
      {"an empty last line", good + "\n", "a signature file has four lines"},
      {"no untrusted comment", with_line(good, 0, "comment: x"),
       "the first line is not an untrusted comment"},
      {"no trusted comment", with_line(good, 2, "trusted: x"),
       "the third line is not a trusted comment"},
      {"blank in base64", with_line(good, 1, " " + sig_line.substr(1)),
       "the signature line is not base64"},
      {"stray carriage return", with_line(good, 2, "trusted comment: a\rb"),
       "a line holds a carriage return"},
      {"short global signature", with_line(good, 3, base64(std::string(63, 'x'))),
       "the global signature holds 63 bytes, not 64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto sig = parse_signature_file(c.text);
    ASSERT_FALSE(sig.has_value());
    EXPECT_EQ(sig.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(sig.error().message, fmt::format("invalid minisign signature: {}", c.why));
  }
  std::vector<std::uint8_t> other_algorithm = {'E', 'x'};
  // Padded to the correct length, so that the unknown algorithm is the reason for the refusal and
  // not the size.
  other_algorithm.resize(74);
  auto sig = parse_signature_file(with_line(good, 1, base64(other_algorithm)));
  ASSERT_FALSE(sig.has_value());
  EXPECT_EQ(sig.error().message, "invalid minisign signature: unsupported algorithm \"Ex\"");
  EXPECT_FALSE(decode_signature_file(good).has_value());  // the text itself is not base64
  EXPECT_TRUE(decode_signature_file(base64(good)).has_value());
}

TEST(Minisign, PublicKeysAreReadStrictly) {
  const TestKey k = TestKey::generate();
  std::vector<std::uint8_t> hashed_key = {'E', 'D'};
  // The length of a real key, so only its label is wrong: ED marks a hashed signature and is not
  // accepted for a key.
  hashed_key.resize(42);
  // The file's base64 ends in one '=': the character before it carries two unused bits.
  constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string non_canonical = k.config_pubkey();
  ASSERT_EQ(non_canonical.back(), '=');
  char& last = non_canonical[non_canonical.size() - 2];
  // 152 characters with one '=' hold 113 bytes, and the last two of those fill 16 of the 18 bits
  // in three characters. The unused bits are zero in canonical form, so the value is a multiple of
  // 4 and the next character sets one of them: c (28) becomes d (29). A lenient decoder would give
  // the same bytes for both. The value is at most 60, so adding one stays inside the alphabet.
  last = kAlphabet[kAlphabet.find(last) + 1];
  // The parsers run while the table is built, and the loop only inspects their results. Cutting
  // the key line to 52 characters leaves 13 whole groups, hence 39 bytes, whereas the 56 asterisks
  // have the right length and fail on their characters.
  const struct {
    std::string_view name;
    Result<PublicKey> got;
    std::string_view why;
  } cases[] = {
      {"line of the wrong length", parse_public_key(k.public_key_line().substr(0, 52)),
       "the key holds 39 bytes, not 42"},
      {"not base64", parse_public_key(std::string(56, '*')), "the key line is not base64"},
      {"non-canonical base64", decode_public_key_file(non_canonical), "the key file is not base64"},
      {"another algorithm", parse_public_key(base64(hashed_key)), "unsupported algorithm \"ED\""},
      {"file of one line", parse_public_key_file(k.public_key_line()), "a key file has two lines"},
      {"file without its comment", parse_public_key_file("x\n" + k.public_key_line()),
       "the first line is not an untrusted comment"},
      {"configuration form not base64", decode_public_key_file(k.public_key_file()),
       "the key file is not base64"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.got.has_value());
    EXPECT_EQ(c.got.error().kind, ErrorKind::InvalidInput);
    EXPECT_EQ(c.got.error().message, fmt::format("invalid minisign public key: {}", c.why));
  }
}

TEST(Minisign, UnreadableFileIsAnIoError) {
  TempDir dir;
  const TestKey k = TestKey::generate();
  fs::create_directories(dir / "a folder");
  // On Linux a folder can be opened for reading although reading from it fails, so the two paths
  // may fail at different steps. Both must give an Io error that names the path.
  for (const fs::path& path : {dir / "missing", dir / "a folder"}) {
    auto st = verify_file(key_of(k), parsed(k.sign(kPackage)), path);
    ASSERT_FALSE(st.has_value());
    EXPECT_EQ(st.error().kind, ErrorKind::Io);
    EXPECT_THAT(st.error().message, HasSubstr(path.string()));
  }
}

// ---- The minisign tool, where it is installed ----

std::optional<fs::path> find_minisign() {
  // getenv answers null when PATH is unset; the empty text then skips the loop and the tool counts
  // as not installed.
  const char* path = std::getenv("PATH");
  std::string_view dirs = path ? path : "";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const fs::path candidate = fs::path(dirs.substr(0, colon)) / "minisign";
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    // The last folder has no colon after it. Without this case npos + 1 would wrap to 0 and the
    // loop would never end.
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return std::nullopt;
}

// Runs the tool with its output dropped; answers its exit status.
int run(const fs::path& program, std::vector<std::string> args) {
  // posix_spawn wants mutable C strings, so these pointers lead into `name` and the by-value
  // `args`. Neither may change before the spawn, and the list has to end in a null pointer.
  std::vector<char*> argv;
  std::string name = program.string();
  argv.push_back(name.data());
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // With empty input, a tool that asks a question on standard input reads end of file and does not
  // hang the test.
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  // Reports failure through its return value, not through errno.
  const int rc = posix_spawn(&pid, name.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return -1;
  int status = 0;
  // A signal can interrupt the wait, which is then repeated so that the child is still reaped.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  // A tool ended by a signal has no exit status and counts as -1, like one that could not start;
  // real statuses run from 0 to 255.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

class MinisignTool : public ::testing::Test {
 protected:
  void SetUp() override {
    tool_ = find_minisign();
    // Skipping in SetUp keeps the test body from running, which is why the tests may use *tool_
    // without a check.
    if (!tool_) GTEST_SKIP() << "the minisign tool is not installed";
    write_file(dir_ / "package", kPackage);
    std::string tampered(kPackage);
    // Keeps the length and changes only the last byte, so the size alone cannot give the change
    // away.
    tampered.back() ^= 0x20;
    write_file(dir_ / "tampered", tampered);
  }
  int tool_verifies(const fs::path& pub, const fs::path& file, const fs::path& sig) {
    // -V verifies, -q keeps the tool quiet, and -p, -m and -x name the public key, the signed file
    // and its signature. Exit status 0 means that it accepted.
    return run(*tool_, {"-V", "-q", "-p", pub.string(), "-m", file.string(), "-x", sig.string()});
  }

  TempDir dir_;
  std::optional<fs::path> tool_;
};

TEST_F(MinisignTool, AcceptsWhatTheCodeAccepts) {
  const TestKey k = TestKey::generate();
  write_file(dir_ / "test.pub", k.public_key_file());
  for (Algorithm algorithm : {Algorithm::Ed25519, Algorithm::HashedEd25519}) {
    SCOPED_TRACE(static_cast<int>(algorithm));
    const std::string sig = k.sign(kPackage, algorithm);
    write_file(dir_ / "package.minisig", sig);
    // Code and tool get the same key, signature and package, so a difference in the file format or
    // in the signed bytes shows as a disagreement between them.
    ASSERT_TRUE(verify_file(key_of(k), parsed(sig), dir_ / "package").has_value());
    EXPECT_EQ(tool_verifies(dir_ / "test.pub", dir_ / "package", dir_ / "package.minisig"), 0);
    // Both refuse the same change.
    EXPECT_FALSE(verify_file(key_of(k), parsed(sig), dir_ / "tampered").has_value());
    EXPECT_NE(tool_verifies(dir_ / "test.pub", dir_ / "tampered", dir_ / "package.minisig"), 0);
  }
}

TEST_F(MinisignTool, CodeAcceptsWhatTheToolSigns) {
  const fs::path pub = dir_ / "tool.pub";
  const fs::path key = dir_ / "tool.key";
  // -G makes a key pair and -W leaves the secret key without a password, so neither this call nor
  // the signing below has to prompt for one.
  ASSERT_EQ(run(*tool_, {"-G", "-W", "-p", pub.string(), "-s", key.string()}), 0);
  // The decode functions expect the whole file wrapped in base64 once more, which the tool does
  // not do.
  auto public_key = decode_public_key_file(base64(read_file(pub)));
  ASSERT_TRUE(public_key.has_value()) << public_key.error().message;

  const struct {
    std::string_view name;
    std::vector<std::string> extra;
    // The tool signs in the hashed form unless -l asks for the legacy one; the parsed signature
    // must show the same choice.
    Algorithm algorithm;
  } forms[] = {{"default", {}, Algorithm::HashedEd25519}, {"legacy", {"-l"}, Algorithm::Ed25519}};
  for (const auto& form : forms) {
    SCOPED_TRACE(form.name);
    const fs::path sig_path = dir_ / fmt::format("{}.minisig", form.name);
    std::vector<std::string> args = {"-S",
                                     "-s",
                                     key.string(),
                                     "-m",
                                     (dir_ / "package").string(),
                                     "-x",
                                     sig_path.string(),
                                     "-t",
                                     "release 4.2.0"};
    // -l is a separate flag, so it can follow the last option and its value.
    args.insert(args.end(), form.extra.begin(), form.extra.end());
    ASSERT_EQ(run(*tool_, args), 0);
    auto sig = decode_signature_file(base64(read_file(sig_path)));
    ASSERT_TRUE(sig.has_value()) << sig.error().message;
    EXPECT_EQ(sig->algorithm, form.algorithm);
    EXPECT_EQ(sig->trusted_comment, "release 4.2.0");
    EXPECT_TRUE(verify_file(*public_key, *sig, dir_ / "package").has_value());
    // Shows that acceptance depends on the content: the same key and signature must fail on the
    // changed copy.
    auto refused = verify_file(*public_key, *sig, dir_ / "tampered");
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().message, "the signature does not match the file");
  }
}

}  // namespace
}  // namespace noru::shell::minisign
