// The built executable, run as a child process: exit statuses, streams, and the
// once-per-process portable decision.

#include <sys/wait.h>

#include <algorithm>
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "gguf_writer/gguf_writer.h"
#include "noru_test/temp_dir.h"
#include "speech_signal/speech_signal.h"

namespace noru {
namespace {

namespace fs = std::filesystem;
using test_support::read_file;
using test_support::TempDir;
using test_support::write_file;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

// What one run left behind. The streams are copies, since the next run in the same directory
// overwrites both files.
struct Outcome {
  int status;
  std::string out;
  std::string err;
};

// Runs `exe` with `args` in a clean environment holding only `env`, from `dir`.
Outcome run_noru(const fs::path& exe, const std::string& args, const TempDir& dir,
                 const std::string& env = "") {
  const fs::path out = dir / "stdout.txt";
  const fs::path err = dir / "stderr.txt";
  // args and env go in unquoted, so the shell splits them into words and each NAME=value reaches
  // the child; the paths are quoted and must hold no single quote. Running from dir lets tests
  // name files relatively, and /dev/null as input gives the child end of file at its first read.
  const std::string command = fmt::format(
      "cd '{}' && env -i PATH=/usr/bin:/bin HOME='{}' {} '{}' {} >'{}' 2>'{}' </dev/null",
      dir.path().string(), (dir / "home").string(), env, exe.string(), args, out.string(),
      err.string());
  const int raw = std::system(command.c_str());
  // -1 when the shell did not exit normally, a value no test expects, so it cannot pass for a real
  // status.
  return {WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, read_file(out), read_file(err)};
}

const fs::path kNoru = NORU_EXE;

TEST(Executable, HelpAndUsageErrorsEndBeforeAnythingRuns) {
  TempDir dir;
  auto help = run_noru(kNoru, "--debug --help", dir);
  EXPECT_EQ(help.status, 0);
  EXPECT_THAT(help.out, StartsWith("Noru - Speech to Text\n"));
  EXPECT_THAT(help.err, IsEmpty());

  auto usage = run_noru(kNoru, "--debug --debug", dir);
  EXPECT_EQ(usage.status, 2);
  EXPECT_THAT(usage.out, IsEmpty());
  EXPECT_THAT(usage.err, HasSubstr("error: the argument '--debug' cannot be used multiple times"));

  // Not the exact worker switch: an ordinary command line, and a usage error.
  EXPECT_EQ(run_noru(kNoru, "--cpu-only --transcribe-worker", dir).status, 2);
  EXPECT_FALSE(fs::exists(dir / "home"));  // nothing was created on the way
}

// The same two arguments the other way round are a usage error in the test above, so their order
// decides between worker and parser.
TEST(Executable, WorkerSwitchIsTakenBeforeTheParser) {
  TempDir dir;
  auto worker = run_noru(kNoru, "--transcribe-worker --cpu-only", dir);
  // The worker: its input ends before any frame, a clean end with nothing on its output.
  EXPECT_EQ(worker.status, 0);
  EXPECT_THAT(worker.out, IsEmpty());
}

TEST(Executable, PortableMarkerMovesDataAndLogsBesideTheExecutable) {
  TempDir dir;
  // A copy in its own folder, since the marker and Data take effect beside the executable; marking
  // the built one would affect the other tests.
  const fs::path exe = dir / "app" / "noru";
  fs::create_directories(exe.parent_path());
  fs::copy_file(kNoru, exe);
  write_file(dir / "app" / "portable", "");
  fs::create_directories(dir / "app" / "Data");

  // HF_HOME points elsewhere on purpose: the expected output names huggingface under Data, so
  // portable mode wins over the inherited value.
  auto got = run_noru(exe, "--list-models", dir, "HF_HOME=/user/hub");
  EXPECT_EQ(got.status, 0);
  // Resolved, because the temporary directory may lie behind a symbolic link while the expected
  // output holds the real path. canonical needs an existing folder, which is why Data is created
  // first.
  const fs::path data = fs::canonical(dir / "app" / "Data");
  EXPECT_THAT(got.err, StartsWith("[portable] upgrading legacy empty marker to magic string\n"
                                  "[portable] data dir: " +
                                  data.string() +
                                  "\n"
                                  "[portable] Hugging Face home: " +
                                  (data / "huggingface").string() + "\n"));
  EXPECT_EQ(read_file(dir / "app" / "portable"), "Noru Portable Mode");
  EXPECT_TRUE(fs::exists(data / "logs" / "noru.log"));
  EXPECT_FALSE(fs::exists(dir / "home" / ".local" / "state" / "com.noru.app"));
  // A headless run keeps standard output for its results.
  EXPECT_THAT(got.out, StartsWith("Available models (\u2713 = installed):\n"));
}

TEST(Executable, NormalModeLogsIntoTheLocalAppDataFolder) {
  TempDir dir;
  // The filter is refused for its level "loud", yet the run still ends with 0 and warns both on
  // standard error and in the log file.
  auto got = run_noru(kNoru, "--list-devices", dir, "NORU_LOG=noru_app_lib=loud");
  EXPECT_EQ(got.status, 0);
  EXPECT_THAT(got.out, StartsWith("kelvano-binding compute devices:\n  index=0 kind="));
  EXPECT_THAT(got.err, HasSubstr("Invalid NORU_LOG value 'noru_app_lib=loud'"));
  const std::string log =
      read_file(dir / "home" / ".local" / "state" / "com.noru.app" / "logs" / "noru.log");
  EXPECT_THAT(log, HasSubstr("][noru_app_lib][WARN] Invalid NORU_LOG value 'noru_app_lib=loud': "));
  EXPECT_THAT(log, HasSubstr(". Falling back to info-level console logging\n"));
  const std::string warning = "Invalid NORU_LOG value";
  // First and last match at the same position mean one occurrence; the check for the warning above
  // rules out that both are npos.
  EXPECT_EQ(log.find(warning), log.rfind(warning));  // exactly once
}

// ---- The one-shot commands ----

// A home whose models folder holds `model`, and a WAV file of tone speech in `dir`.
class Headless : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(models());
    // The file stem, tone, is the id that --model takes; Tone is the name stored inside the file.
    write_model(gguf::speech_model("Tone", "canary", {"en"}));
  }
  fs::path models() const { return dir / "home" / ".local" / "share" / "com.noru.app" / "models"; }
  void write_model(const gguf::GgufFile& file) {
    ASSERT_TRUE(gguf::write_gguf(models() / "tone.gguf", file));
  }
  void write_wav(std::string_view name, const std::vector<float>& samples,
                 std::uint32_t rate = 16000) {
    write_file(dir / name, speech_signal::wav_bytes(samples, rate));
  }

  TempDir dir;
};

TEST_F(Headless, TranscribesAWavFileThroughAWorker) {
  write_wav("speech.wav", speech_signal::encode_speech("hello world", "", 16000));

  auto json = run_noru(kNoru, "--transcribe-file speech.wav --model tone --json --repeat 2", dir);
  ASSERT_EQ(json.status, 0) << json.err;
  ASSERT_THAT(json.out, testing::EndsWith("}\n"));
  // One newline, and that at the very end, proves the report is a single line.
  EXPECT_EQ(std::count(json.out.begin(), json.out.end(), '\n'), 1);
  const auto report = nlohmann::json::parse(json.out);
  EXPECT_EQ(report["text"], "hello world");
  EXPECT_EQ(report["model"], "tone");
  EXPECT_EQ(report["requested_device"], "settings");
  EXPECT_EQ(report["transcribe_ms"].size(), 2u);
  EXPECT_TRUE(report["bound_backend"].is_string());

  auto text = run_noru(kNoru, "-f speech.wav --model tone --device-index 0", dir);
  ASSERT_EQ(text.status, 0) << text.err;
  // MatchesRegex covers the whole output, so a stray line on standard output fails the test; the
  // timings vary between runs and are matched by form only.
  EXPECT_THAT(text.out, testing::MatchesRegex("model=tone device=index 0 backend=[^ ]+ "
                                              "audio=[0-9]+\\.[0-9][0-9]s load=[0-9]+ms "
                                              "best=[0-9]+ms rtf=[0-9]+\\.[0-9][0-9]x\ntext: "
                                              "hello world\n"));
}

TEST_F(Headless, ALongTakeIsChunkedAtItsPausesAndLosesNoWord) {
  // Three minutes of sentences parted by pauses of two to five seconds.
  const speech_signal::SpeechTake take = speech_signal::take_with_pauses(180 * 16000);
  const std::string& expected = take.text;
  write_wav("take.wav", take.samples);

  auto got = run_noru(kNoru, "--transcribe-file take.wav --model tone --json", dir);
  ASSERT_EQ(got.status, 0) << got.err;
  // Equality catches a word decoded twice in neighbouring chunks as well as one lost at a cut.
  EXPECT_EQ(nlohmann::json::parse(got.out)["text"], expected);
  const std::string log =
      read_file(dir / "home" / ".local" / "state" / "com.noru.app" / "logs" / "noru.log");
  // Shows that the take really was split; the trailing space keeps chunk 40 or 41 from matching.
  EXPECT_THAT(log, HasSubstr("Decoded long-form chunk 4 "));
}

TEST_F(Headless, EachFailureHasItsLineAndStatus) {
  // 4410 samples at 44100 Hz in one channel, a tenth of a second: the rate is what gets refused.
  write_wav("stereo.wav", std::vector<float>(4410, 0.1f), 44100);
  write_wav("speech.wav", speech_signal::encode_speech("hi", "", 16000));
  // A sparse 64 MiB whose data chunk claims nearly 4 GiB: a wrong model is told before any of
  // it is read.
  std::string huge = speech_signal::wav_bytes({}, 16000);
  // With no samples the file ends at the data chunk's size field, so these four little-endian
  // bytes make the size 0xfffffffe, or 4294967294 bytes.
  huge.replace(huge.size() - 4, 4, "\xfe\xff\xff\xff");
  write_file(dir / "huge.wav", huge);
  fs::resize_file(dir / "huge.wav", 64 << 20);
  // Status 2 goes with an unusable input file or no model chosen, 1 with a model that could not be
  // loaded.
  const struct {
    std::string args;
    int status;
    std::string err;
  } cases[] = {
      {"-f missing.wav --model tone", 2, "error: cannot open missing.wav: "},
      {"-f stereo.wav --model tone", 2,
       "error: expected 16 kHz mono 16-bit PCM WAV, got 44100 Hz / 1 ch / 16-bit Int\n"},
      {"-f speech.wav", 2, "error: no model selected (pass --model or pick one in the app)\n"},
      {"-f speech.wav --model nope", 1,
       "error: load_model('nope') failed: Model not found: nope\n"},
      {"-f huge.wav --model nope", 1, "error: load_model('nope') failed: Model not found: nope\n"},
      {"-f speech.wav --model tone --device-index 7", 1, "error: load_model('tone') failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    auto got = run_noru(kNoru, c.args, dir);
    EXPECT_EQ(got.status, c.status);
    EXPECT_THAT(got.err, HasSubstr(c.err));
    EXPECT_THAT(got.out, IsEmpty());
  }
}

TEST_F(Headless, ListsTheModelsAsJson) {
  auto got = run_noru(kNoru, "--list-models --json", dir);
  ASSERT_EQ(got.status, 0) << got.err;
  const auto models = nlohmann::json::parse(got.out);
  ASSERT_TRUE(models.is_array());
  const auto tone =
      std::find_if(models.begin(), models.end(), [](const auto& m) { return m["id"] == "tone"; });
  ASSERT_NE(tone, models.end());
  EXPECT_EQ((*tone)["is_downloaded"], true);
  EXPECT_THAT(got.out, HasSubstr("\n  {\n    \"id\": "));
}

TEST_F(Headless, ListsAModelNamedWithControlCharactersOnOneEscapedLine) {
  const char raw[] = "Tone\n\x1b]0;owned\x07\0end";
  // The length is passed because the text has a NUL inside, where a plain C string would end;
  // minus one drops only the terminator.
  const std::string name(raw, sizeof raw - 1);
  // Replaces the model that SetUp wrote: the file is the same, so the id stays tone while the name
  // changes.
  write_model(gguf::speech_model(name, "canary", {"en"}));

  auto text = run_noru(kNoru, "--list-models", dir);
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_THAT(text.out, HasSubstr("  Tone\\n\\u{1b}]0;owned\\u{7}\\0end\n"));
  EXPECT_EQ(text.out.find('\x1b'), std::string::npos);
  EXPECT_EQ(text.out.find('\0'), std::string::npos);

  // The registry keeps the name as read.
  auto json = run_noru(kNoru, "--list-models --json", dir);
  ASSERT_EQ(json.status, 0) << json.err;
  const auto models = nlohmann::json::parse(json.out);
  const auto tone =
      std::find_if(models.begin(), models.end(), [](const auto& m) { return m["id"] == "tone"; });
  ASSERT_NE(tone, models.end());
  // JSON escapes the control characters and the parser restores them, so the comparison is with
  // the full name, NUL included.
  EXPECT_EQ((*tone)["name"], name);
}

}  // namespace
}  // namespace noru
