/*
 * Runs the headless command line against scripted ports and checks its exit status, what it prints
 * on both streams and which ports it asks, in what order. Most tests set the fixture's fields,
 * build CliArgs and call run_headless; the port lambdas read those fields when called and log to
 * `calls`. Time is a fake clock that the load and transcribe ports advance, so printed timings are
 * exact. State lasts for a whole test, so loops over cases reset what they depend on.
 */
#include "app/headless.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "audio_toolkit/audio/tests/wav_bytes.h"
#include "audio_toolkit/audio/wav_header.h"
#include "core/clock/fake_clock.h"
#include "core/thread/thread.h"
#include "noru_test/temp_dir.h"

namespace noru {
namespace {

using engine_supervisor::protocol::DeviceInfo;
using engine_supervisor::protocol::LoadedInfo;
using test_support::chunk;
using test_support::extensible_body;
using test_support::fmt_body;
using test_support::le;
using test_support::riff;
using ::testing::ElementsAre;
using namespace std::chrono_literals;

// A stream whose text the test reads back.
class Captured {
 public:
  // open_memstream stores through these two addresses. Members are initialised in declaration
  // order, so file_ has to be declared last, or the defaults would overwrite what the stream had
  // set.
  Captured() : file_(::open_memstream(&data_, &size_)) {}
  ~Captured() {
    // Closing may still move the buffer, so data_ is freed only afterwards; open_memstream leaves
    // that to its caller.
    std::fclose(file_);
    std::free(data_);
  }
  Captured(const Captured&) = delete;
  Captured& operator=(const Captured&) = delete;

  std::FILE* file() const { return file_; }
  // The flush brings data_ and size_ up to date. The size, not a terminator, ends the string, so
  // NUL bytes survive.
  std::string text() {
    std::fflush(file_);
    return std::string(data_, size_);
  }

 private:
  char* data_ = nullptr;
  std::size_t size_ = 0;
  std::FILE* file_;
};

std::string pcm16(const std::vector<std::int16_t>& samples) {
  std::string data;
  for (const std::int16_t s : samples) data += le(static_cast<std::uint16_t>(s), 2);
  return data;
}

std::string mono16k(const std::vector<std::int16_t>& samples) {
  return riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("data", pcm16(samples)));
}

// Half a second of audio.
std::string half_second() { return mono16k(std::vector<std::int16_t>(8000, 100)); }

constexpr std::uint64_t kMiB = 1024 * 1024;

// The application's side, scripted: what each port answers, and what the runner asked of it.
class Headless : public ::testing::Test {
 protected:
  // The streams and the clock are bound when this is called, the answers only when a port is used.
  // A test can therefore change `devices` after building the ports, and can replace p.out and
  // p.err to give a case its own streams.
  HeadlessPorts ports() {
    HeadlessPorts p;
    p.list_devices = [this] {
      calls.push_back("devices");
      return devices;
    };
    p.list_models = [this] {
      calls.push_back("models");
      return models;
    };
    p.load_model = [this](const std::string& id, std::optional<std::uint64_t> index) -> Status {
      calls.push_back(fmt::format("load {} {}", id, index ? fmt::to_string(*index) : "-"));
      clock.advance(load_time);
      // Each load uses up one entry, and an empty entry succeeds, as do loads once none are left.
      // {"", "out of memory"} lets the first load through and fails the second.
      if (!load_failures.empty()) {
        const std::string failure = load_failures.front();
        load_failures.erase(load_failures.begin());
        if (!failure.empty()) return fail(ErrorKind::Unavailable, failure);
      }
      loaded = true;
      return {};
    };
    p.loaded_model_info = [this]() -> std::optional<LoadedInfo> {
      // `loaded` shows only here: transcribe answers even when it is false, so a missed reload is
      // caught through `calls`, not through a failed run.
      if (!loaded) return std::nullopt;
      return LoadedInfo{.backend = backend};
    };
    p.transcribe = [this](Clock::time_point start,
                          std::vector<float> samples) -> Result<std::string> {
      // The runner has to take its start time right before the call. One taken before a reload
      // would lag the clock by load_time and fail here.
      EXPECT_EQ(start, clock.now());
      calls.push_back(fmt::format("transcribe {}", samples.size()));
      received = std::move(samples);
      // Counted from 1, so run 1 takes run_times[0] and the default unload_after_run of 0 never
      // matches. Runs past the end of the list take no time.
      const std::size_t run = ++runs;
      if (run <= run_times.size()) clock.advance(run_times[run - 1]);
      if (run == unload_after_run) loaded = false;
      if (!transcribe_failure.empty()) return fail(ErrorKind::Internal, transcribe_failure);
      return text;
    };
    p.selected_model = [this] {
      calls.push_back("settings");
      return selected_model;
    };
    p.out = out.file();
    p.err = err.file();
    p.clock = &clock;
    return p;
  }

  int run(const CliArgs& args) { return run_headless(args, ports()); }

  // Transcribes a file of these bytes with the model "small".
  CliArgs transcribing(const std::string& bytes) {
    // The temporary stream closes at the end of this statement, so the bytes are in the file
    // before the runner opens it.
    std::ofstream(wav_path(), std::ios::binary) << bytes;
    CliArgs args;
    args.transcribe_file = wav_path();
    args.model = "small";
    return args;
  }
  std::filesystem::path wav_path() const { return dir / "in.wav"; }

  // Runs `args` on streams of its own: nothing on the output, one error line, the status and
  // what was asked of the ports.
  void expect_failure(const CliArgs& args, int status, const std::string& error,
                      const std::vector<std::string>& asked) {
    Captured case_out, case_err;
    HeadlessPorts p = ports();
    p.out = case_out.file();
    p.err = case_err.file();
    EXPECT_EQ(run_headless(args, p), status);
    EXPECT_EQ(case_err.text(), "error: " + error + "\n");
    EXPECT_EQ(case_out.text(), "");
    // `calls` is compared whole and not cleared here, so a test clears it between cases that log
    // something.
    EXPECT_EQ(calls, asked);
  }

  test_support::TempDir dir;
  FakeClock clock;
  Captured out;
  Captured err;
  std::vector<std::string> calls;

  std::optional<std::vector<DeviceInfo>> devices = std::vector<DeviceInfo>{};
  std::vector<ModelInfo> models;
  std::vector<std::string> load_failures;  // the answers of the first loads; empty: success
  // The extra 900us show that times are cut to whole milliseconds: 1500.9 ms is reported as 1500,
  // not 1501.
  Clock::duration load_time = 1500ms + 900us;
  bool loaded = false;
  std::string backend = "cpu";
  std::vector<Clock::duration> run_times = {250ms};
  std::size_t unload_after_run = 0;
  std::string transcribe_failure;
  std::string text = "hello world";
  std::string selected_model = "base";

  std::size_t runs = 0;
  std::vector<float> received;
};

TEST_F(Headless, ListsTheComputeDevices) {
  // One byte short of 4 MiB prints as vram=3MB: the size is cut, not rounded. The description is
  // printed as the name, and the name itself only where the description is empty.
  const DeviceInfo gpu{.name = "gpu0",
                       .description = "Radiant 7 (16 GB)",
                       .kind = "gpu",
                       .memory_total = 3 * kMiB + kMiB - 1,
                       .index = 2};
  const DeviceInfo cpu{.name = "cpu", .description = "", .kind = "cpu", .memory_total = 0};
  const struct {
    const char* name;
    std::optional<std::vector<DeviceInfo>> devices;
    int status;
    std::string out;
    std::string err;
  } cases[] = {
      {"two devices", std::vector{gpu, cpu}, 0,
       "kelvano-binding compute devices:\n"
       "  index=2 kind=gpu name=Radiant 7 (16 GB) vram=3MB\n"
       "  index=- kind=cpu name=cpu vram=0MB\n",
       ""},
      {"none registered", std::vector<DeviceInfo>{}, 0,
       "No kelvano-binding compute devices registered.\n", ""},
      {"no worker", std::nullopt, 1, "",
       "error: compute devices could not be listed (see the log for why)\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Captured case_out, case_err;
    devices = c.devices;
    HeadlessPorts p = ports();
    p.out = case_out.file();
    p.err = case_err.file();
    CliArgs args;
    args.list_devices = true;
    args.json = true;  // changes nothing here
    EXPECT_EQ(run_headless(args, p), c.status);
    EXPECT_EQ(case_out.text(), c.out);
    EXPECT_EQ(case_err.text(), c.err);
  }
}

// Padding counts characters, not bytes. "large-v3" has 8, so names start 10 columns after the ids
// do; "tiñy" is 4 characters in 5 bytes and gets 6 spaces, where counting bytes would give 5.
TEST_F(Headless, ListsTheModelsPaddedToTheLongestId) {
  models = {ModelInfo{.id = "small", .name = "Small", .is_downloaded = true},
            ModelInfo{.id = "large-v3", .name = "Large v3", .is_recommended = true},
            ModelInfo{.id = "tiñy", .name = "Tiny", .is_downloaded = true, .is_recommended = true}};
  CliArgs args;
  args.list_models = true;
  EXPECT_EQ(run(args), 0);
  EXPECT_EQ(out.text(),
            "Available models (✓ = installed):\n"
            "  ✓  small     Small\n"
            "     large-v3  Large v3  [recommended]\n"
            "  ✓  tiñy      Tiny  [recommended]\n");
  EXPECT_EQ(err.text(), "");
}

// Escaping comes before the width is measured: the first id turns into the four characters a\nb,
// so "ok" is followed by 4 spaces. Backslashes are doubled, while quotes stay as they are.
TEST_F(Headless, ListsModelsWithControlCharactersEscapedOneALine) {
  // The length of 15 is given because the text holds a NUL, at which the plain constructor would
  // stop. In the second name \xc2\x9b is UTF-8 for the control character U+009B.
  models = {ModelInfo{.id = "a\nb", .name = std::string("Evil\n\x1b[2J\0\\ \"q\"", 15)},
            ModelInfo{.id = "ok", .name = "Ok\xc2\x9b"}};
  CliArgs args;
  args.list_models = true;
  EXPECT_EQ(run(args), 0);
  EXPECT_EQ(out.text(),
            "Available models (✓ = installed):\n"
            R"(     a\nb  Evil\n\u{1b}[2J\0\\ "q")"
            "\n"
            R"(     ok    Ok\u{9b})"
            "\n");
}

TEST_F(Headless, ListsNoModels) {
  for (const bool json : {false, true}) {
    SCOPED_TRACE(json);
    Captured case_out;
    HeadlessPorts p = ports();
    p.out = case_out.file();
    CliArgs args;
    args.list_models = true;
    args.json = json;
    EXPECT_EQ(run_headless(args, p), 0);
    EXPECT_EQ(case_out.text(), json ? "[]\n" : "No models available.\n");
  }
}

// Scores are floats and must print as 0.6, not as the widened 0.6000000238418579, and whole ones
// keep their ".0". Unset fields are written out too, and a model without a URL has the bare string
// "Local" as its source.
TEST_F(Headless, ListsTheModelsAsPrettyJson) {
  models = {ModelInfo{.id = "small",
                      .name = "Small \"fast\"",
                      .source = ModelSource{ModelSource::Url{.url = "https://x/s.bin"}},
                      .size_mb = 465,
                      .is_downloaded = true,
                      .accuracy_score = 0.6f,
                      .speed_score = 1.0f,
                      .supported_languages = {"en", "de"}},
            ModelInfo{.id = "mine", .name = "Mine", .is_custom = true}};
  CliArgs args;
  args.list_models = true;
  args.json = true;
  EXPECT_EQ(run(args), 0);
  EXPECT_EQ(out.text(), R"([
  {
    "id": "small",
    "name": "Small \"fast\"",
    "description": "",
    "filename": "",
    "source": {
      "Url": {
        "url": "https://x/s.bin",
        "sha256": null
      }
    },
    "size_mb": 465,
    "is_downloaded": true,
    "is_downloading": false,
    "partial_size": 0,
    "accuracy_score": 0.6,
    "speed_score": 1.0,
    "supports_translation": false,
    "is_recommended": false,
    "supported_languages": [
      "en",
      "de"
    ],
    "supports_language_selection": false,
    "is_custom": false,
    "supports_streaming": false,
    "supports_language_detection": false
  },
  {
    "id": "mine",
    "name": "Mine",
    "description": "",
    "filename": "",
    "source": "Local",
    "size_mb": 0,
    "is_downloaded": false,
    "is_downloading": false,
    "partial_size": 0,
    "accuracy_score": 0.0,
    "speed_score": 0.0,
    "supports_translation": false,
    "is_recommended": false,
    "supported_languages": [],
    "supports_language_selection": false,
    "is_custom": true,
    "supports_streaming": false,
    "supports_language_detection": false
  }
]
)");
}

// A listing alone ends the run, and devices come first: with both flags the models are not even
// asked for. Once a file is given, both listings are made and the transcription follows.
TEST_F(Headless, ListingsEndTheRunUnlessAFileIsTranscribed) {
  models = {ModelInfo{.id = "small", .name = "Small"}};
  CliArgs both;
  both.list_devices = true;
  both.list_models = true;
  EXPECT_EQ(run(both), 0);
  EXPECT_EQ(out.text(), "No kelvano-binding compute devices registered.\n");
  EXPECT_THAT(calls, ElementsAre("devices"));

  calls.clear();
  CliArgs all = transcribing(half_second());
  all.list_devices = true;
  all.list_models = true;
  EXPECT_EQ(run(all), 0);
  EXPECT_THAT(calls, ElementsAre("devices", "models", "load small -", "transcribe 8000"));

  // A failed listing stops there.
  calls.clear();
  devices.reset();
  EXPECT_EQ(run(all), 1);
  EXPECT_THAT(calls, ElementsAre("devices"));
}

// Each refusal has status 2 and an empty list of calls, so the format is checked before a model is
// loaded. An extensible header is judged by the format it carries: the last case reads as 32-bit
// Float.
TEST_F(Headless, RefusesFilesItCannotTakeBeforeAnyLoad) {
  const std::string path = wav_path().string();
  const struct {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    std::string err;
  } cases[] = {
      {"missing", std::nullopt, "cannot open " + path + ": No such file or directory (os error 2)"},
      {"not a WAV file", "ID3\x03 an mp3 perhaps",
       "cannot open " + path + ": Unrecognized format: not a WAV file"},
      {"44.1 kHz stereo",
       riff(chunk("fmt ", fmt_body(1, 2, 44100, 16)) + chunk("data", pcm16({1, 2}))),
       "expected 16 kHz mono 16-bit PCM WAV, got 44100 Hz / 2 ch / 16-bit Int"},
      {"8-bit", riff(chunk("fmt ", fmt_body(1, 1, 16000, 8)) + chunk("data", "ab")),
       "expected 16 kHz mono 16-bit PCM WAV, got 16000 Hz / 1 ch / 8-bit Int"},
      {"32-bit float", riff(chunk("fmt ", fmt_body(3, 1, 16000, 32)) + chunk("data", "abcd")),
       "expected 16 kHz mono 16-bit PCM WAV, got 16000 Hz / 1 ch / 32-bit Float"},
      {"extensible float",
       riff(chunk("fmt ", extensible_body(3, 1, 16000, 32)) + chunk("data", "abcd")),
       "expected 16 kHz mono 16-bit PCM WAV, got 16000 Hz / 1 ch / 32-bit Float"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(wav_path());
    CliArgs args = transcribing(c.file.value_or(""));
    // transcribing() has written a file in this case too, so it has to go again; left empty, it
    // would exist and could not give the "No such file" error.
    if (!c.file) std::filesystem::remove(wav_path());
    expect_failure(args, 2, c.err, {});
  }
}

// A data chunk that claims up to 4 GiB in a file of a few bytes.
std::string claiming(std::uint32_t data_bytes, const std::string& held) {
  // The data header is appended by hand, so that its size field can differ from the bytes behind
  // it: claiming(400, pcm16({1})) announces 400 and holds 2.
  return riff(chunk("fmt ", fmt_body(1, 1, 16000, 16))) + "data" + le(data_bytes, 4) + held;
}

// A bad model is reported although the data is cut short as well, which proves the order; in the
// last case the load has succeeded before the short read is found. A failed load gives status 1, a
// missing selection or short data status 2.
TEST_F(Headless, ResolvesTheModelBeforeItReadsTheSamples) {
  const std::string path = wav_path().string();
  const struct {
    const char* name;
    std::string file;
    std::optional<std::string> model;
    std::vector<std::string> load_failures;
    int status;
    std::string err;
    std::vector<std::string> calls;
  } cases[] = {
      {"a model that is not there",
       claiming(0xFFFFFFFE, pcm16({1})),
       "nope",
       {"Model not found: nope"},
       1,
       "load_model('nope') failed: Model not found: nope",
       {"load nope -"}},
      {"no model at all",
       claiming(0xFFFFFFFE, pcm16({1})),
       "",
       {},
       2,
       "no model selected (pass --model or pick one in the app)",
       {}},
      {"data cut short",
       claiming(400, pcm16({1})),
       "small",
       {},
       2,
       "failed to read " + path + ": data chunk cut short: 2 of 400 bytes",
       {"load small -"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    load_failures = c.load_failures;
    CliArgs args = transcribing(c.file);
    args.model = c.model;
    expect_failure(args, c.status, c.err, c.calls);
  }
}

// The file at its data chunk, as the runner reads it.
struct AtData {
  WavFile file;
  WavHeader header;
};
AtData open_at_data(const std::filesystem::path& path) {
  Result<WavFile> file = open_wav_file(path);
  EXPECT_TRUE(file) << file.error().message;
  Result<WavHeader> header = read_wav_header(file->get());
  EXPECT_TRUE(header) << header.error().message;
  return {std::move(*file), *header};
}

// The reservation has to follow the smaller of the claimed size and the bytes left after the data
// header. Counting the 64 KiB chunk ahead would fail the first case, counting the chunk behind the
// last one. There the data chunk holds 21 bytes but 20 are reported, as a lone byte makes no
// sample.
TEST_F(Headless, ReservesNoMoreThanTheFileHolds) {
  const std::vector<std::int16_t> ten(10, 7);
  const struct {
    const char* name;
    std::string file;
    std::uint64_t bytes_read;
    std::size_t samples;
  } cases[] = {
      // The chunk before the data is no sample either.
      {"a claim of 1 GiB behind a 64 KiB chunk",
       riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("LIST", std::string(65536, 'x'))) +
           "data" + le(1u << 30, 4) + pcm16(ten),
       20, 10},
      {"the largest claim", claiming(0xFFFFFFFF, pcm16(ten)), 20, 10},
      {"a claim held exactly", mono16k(ten), 20, 10},
      {"a last lone byte, and a chunk after the data",
       riff(chunk("fmt ", fmt_body(1, 1, 16000, 16)) + chunk("data", pcm16(ten) + "x") +
            chunk("LIST", std::string(4096, 'y'))),
       20, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::ofstream(wav_path(), std::ios::binary | std::ios::trunc) << c.file;
    AtData at = open_at_data(wav_path());
    const Pcm16Data data = read_pcm16_data(at.file.get(), at.header.data_bytes);
    EXPECT_EQ(data.bytes_read, c.bytes_read);
    EXPECT_EQ(data.samples.size(), c.samples);
    // Size alone would not show an oversized reservation: a claim of 1 GiB is 536870912 samples,
    // or 2 GiB once they are floats.
    EXPECT_LE(data.samples.capacity(), c.samples);
    EXPECT_FALSE(std::ferror(at.file.get()));
  }
}

// A pipe has no length to ask for, so the reader cannot bound its buffer beforehand and must go on
// until the writer closes.
TEST_F(Headless, ReadsAPipeFedInPiecesToItsEnd) {
  const std::filesystem::path fifo = dir / "pipe.wav";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened for reading first, so that the writer's open neither waits nor finds nobody.
  Result<WavFile> file = open_wav_file(fifo);
  ASSERT_TRUE(file) << file.error().message;
  const int writer = ::open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(writer, 0);
  // More than a pipe holds, in pieces that split samples, behind a claim of 4 GiB.
  std::vector<std::int16_t> values(60000);
  for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::int16_t>(i);
  const std::string bytes = claiming(0xFFFFFFFE, pcm16(values));
  // Writing needs a thread of its own: 120000 bytes of samples exceed the usual 64 KiB of a Linux
  // pipe, so the write would block before anything is read. The close after the loop gives the
  // reader its end of file.
  auto feeding = start_thread(default_thread_factory(), "pipe-feeder", [&](std::stop_token) {
    // 999 is odd, so every second full piece ends in the middle of a two-byte sample.
    for (std::size_t at = 0; at < bytes.size(); at += 999) {
      const std::size_t n = std::min<std::size_t>(999, bytes.size() - at);
      if (::write(writer, bytes.data() + at, n) != static_cast<ssize_t>(n)) break;
    }
    ::close(writer);
  });
  ASSERT_TRUE(feeding) << feeding.error().message;

  // No ASSERT before the join: leaving the test here would skip the draining below while the
  // feeder may be blocked and still uses these locals.
  Result<WavHeader> header = read_wav_header(file->get());
  Pcm16Data data;
  if (header) data = read_pcm16_data(file->get(), header->data_bytes);
  // Whatever is left, so that the feeder never waits on a full pipe.
  char rest[4096];
  while (std::fread(rest, 1, sizeof rest, file->get()) > 0) {
  }
  feeding->join();
  ASSERT_TRUE(header) << header.error().message;
  EXPECT_EQ(data.bytes_read, 2 * values.size());
  ASSERT_EQ(data.samples.size(), values.size());
  std::size_t wrong = 0;
  for (std::size_t i = 0; i < values.size(); ++i)
    wrong += data.samples[i] != static_cast<float>(values[i]) / 32767.0f;
  EXPECT_EQ(wrong, 0u);
}

// Dividing by 32767 maps the largest sample to exactly 1.0 and lets the smallest fall to about
// -1.00003, without clamping. The second case also shows that a lone last byte is dropped and not
// taken for data cut short.
TEST_F(Headless, ScalesSamplesBy32767) {
  const struct {
    const char* name;
    std::string file;
  } cases[] = {
      {"plain", mono16k({-32768, 32767, 0, 16384})},
      {"extensible, other chunks around, a last lone byte",
       riff(chunk("LIST", "abc") + chunk("fmt ", extensible_body(1, 1, 16000, 16)) +
            chunk("data", pcm16({-32768, 32767, 0, 16384}) + "x"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    received.clear();
    ASSERT_EQ(run(transcribing(c.file)), 0) << err.text();
    ASSERT_EQ(received.size(), 4u);
    EXPECT_FLOAT_EQ(received[0], -32768.0f / 32767.0f);
    EXPECT_LT(received[0], -1.0f);
    EXPECT_EQ(received[1], 1.0f);
    EXPECT_EQ(received[2], 0.0f);
    EXPECT_FLOAT_EQ(received[3], 16384.0f / 32767.0f);
  }
}

// 8000 samples at 16 kHz are 0.50s, and rtf is audio time over the best run's time: 0.5 / 0.25 =
// 2.00, so higher is faster.
TEST_F(Headless, ReportsOneRunAsText) {
  EXPECT_EQ(run(transcribing(half_second())), 0);
  EXPECT_EQ(out.text(),
            "model=small device=settings backend=cpu audio=0.50s load=1500ms best=250ms "
            "rtf=2.00x\n"
            "text: hello world\n");
  EXPECT_EQ(err.text(), "");
  EXPECT_THAT(calls, ElementsAre("load small -", "transcribe 8000"));
}

TEST_F(Headless, TakesTheModelFromTheSettingsAndTheDeviceFromTheCommandLine) {
  CliArgs args = transcribing(half_second());
  args.model.reset();
  args.device_index = 1;
  EXPECT_EQ(run(args), 0);
  EXPECT_THAT(out.text(), ::testing::StartsWith("model=base device=index 1 backend=cpu "));
  EXPECT_THAT(calls, ElementsAre("settings", "load base 1", "transcribe 8000"));
}

// Times are cut to whole milliseconds before the rest is derived: 10.999 ms becomes 10, and rtf is
// 0.5 / 0.010 = 50.0, where the uncut time would give about 45.5.
TEST_F(Headless, ReportsEveryRunAsJson) {
  run_times = {30ms + 999us, 10ms + 999us, 20ms};
  CliArgs args = transcribing(half_second());
  args.device_index = 1;
  args.repeat = 3;
  args.json = true;
  EXPECT_EQ(run(args), 0);
  EXPECT_EQ(out.text(),
            R"({"audio_secs":0.5,"best_ms":10,"bound_backend":"cpu","load_ms":1500,)"
            R"("model":"small","requested_device":"index 1","rtf":50.0,"text":"hello world",)"
            R"("transcribe_ms":[30,10,20]})"
            "\n");
  EXPECT_THAT(calls,
              ElementsAre("load small 1", "transcribe 8000", "transcribe 8000", "transcribe 8000"));
}

TEST_F(Headless, RepeatZeroRunsOnce) {
  CliArgs args = transcribing(half_second());
  args.repeat = 0;
  EXPECT_EQ(run(args), 0);
  EXPECT_EQ(runs, 1u);
}

// A zero best time gives rtf 0, since 0.5 / 0 has no finite value to print. An empty backend name
// is shown as ? in the text and as null in JSON.
TEST_F(Headless, AnUnknownBackendAndAZeroBestTime) {
  backend = "";
  run_times = {};
  CliArgs args = transcribing(half_second());
  EXPECT_EQ(run(args), 0);
  EXPECT_EQ(out.text(),
            "model=small device=settings backend=? audio=0.50s load=1500ms best=0ms rtf=0.00x\n"
            "text: hello world\n");

  Captured json_out;
  HeadlessPorts p = ports();
  p.out = json_out.file();
  args.json = true;
  // The second call loads the model again although it is still loaded: load_ms is 1500, and here
  // only the load port moves the clock.
  EXPECT_EQ(run_headless(args, p), 0);
  EXPECT_EQ(json_out.text(),
            R"({"audio_secs":0.5,"best_ms":0,"bound_backend":null,"load_ms":1500,)"
            R"("model":"small","requested_device":"settings","rtf":0.0,"text":"hello world",)"
            R"("transcribe_ms":[0]})"
            "\n");
}

// Having no samples is not an error: the model still gets the empty buffer, and rtf is 0 / 0.25 =
// 0.
TEST_F(Headless, AnEmptyDataChunkIsNoAudio) {
  text = "";
  EXPECT_EQ(run(transcribing(mono16k({}))), 0);
  EXPECT_EQ(out.text(),
            "model=small device=settings backend=cpu audio=0.00s load=1500ms best=250ms "
            "rtf=0.00x\n"
            "text: \n");
  EXPECT_THAT(calls, ElementsAre("load small -", "transcribe 0"));
}

TEST_F(Headless, ReloadsAModelThatWasUnloadedBetweenRuns) {
  // The first run drops the model, so the runner must notice and load it again. Were the reload
  // timed, run 2 would take about 1600 ms and the best would be 250, not 100.
  unload_after_run = 1;
  run_times = {250ms, 100ms};
  CliArgs args = transcribing(half_second());
  args.repeat = 2;
  EXPECT_EQ(run(args), 0);
  EXPECT_THAT(calls,
              ElementsAre("load small -", "transcribe 8000", "load small -", "transcribe 8000"));
  // The reload is not part of any timing.
  EXPECT_THAT(out.text(), ::testing::HasSubstr(" load=1500ms best=100ms "));
}

// An empty --model does not fall back to the settings, as its empty list of calls shows. In the
// reload case the empty first entry lets the first load pass, and the message counts runs from 1.
TEST_F(Headless, FailuresStopTheRunWithTheirStatus) {
  const struct {
    const char* name;
    std::optional<std::string> model;  // none: the settings' (empty)
    std::vector<std::string> load_failures;
    std::string transcribe_failure;
    int status;
    std::string err;
    std::vector<std::string> calls;
  } cases[] = {
      {"an empty --model",
       "",
       {},
       "",
       2,
       "no model selected (pass --model or pick one in the app)",
       {}},
      {"no model in the settings",
       std::nullopt,
       {},
       "",
       2,
       "no model selected (pass --model or pick one in the app)",
       {"settings"}},
      {"the load",
       "small",
       {"no device at index 7"},
       "",
       1,
       "load_model('small') failed: no device at index 7",
       {"load small -"}},
      {"the reload",
       "small",
       {"", "out of memory"},
       "",
       1,
       "reload before run 2 failed: out of memory",
       {"load small -", "transcribe 8000", "load small -"}},
      {"a run",
       "small",
       {},
       "engine stopped",
       1,
       "transcribe failed: engine stopped",
       {"load small -", "transcribe 8000"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    calls.clear();
    loaded = false;
    // Without this, unload_after_run = 1 would match only in the first case that transcribes.
    runs = 0;
    unload_after_run = 1;
    selected_model = "";
    load_failures = c.load_failures;
    transcribe_failure = c.transcribe_failure;
    CliArgs args = transcribing(half_second());
    args.model = c.model;
    args.repeat = 2;
    expect_failure(args, c.status, c.err, c.calls);
  }
}

// Whatever is thrown inside the run becomes status 1 and one error line, and the unload callback
// runs exactly once on each path. An empty message and a thrown non-exception both read "unknown
// panic".
TEST_F(Headless, TheGuardReportsWhatEscapesAndUnloadsAnyway) {
  const struct {
    const char* name;
    std::function<void()> list_devices;
    int status;
    std::string err;
  } cases[] = {
      {"a clean run", [] {}, 0, ""},
      {"an exception", [] { throw std::runtime_error("worker table broken"); }, 1,
       "error: headless transcription panicked: worker table broken\n"},
      {"an exception without text", [] { throw std::runtime_error(""); }, 1,
       "error: headless transcription panicked: unknown panic\n"},
      {"not an exception", [] { throw 42; }, 1,
       "error: headless transcription panicked: unknown panic\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Captured case_out, case_err;
    HeadlessPorts p = ports();
    p.list_devices = [&] {
      c.list_devices();
      return std::optional<std::vector<DeviceInfo>>(std::vector<DeviceInfo>{});
    };
    p.out = case_out.file();
    p.err = case_err.file();
    CliArgs args;
    args.list_devices = true;
    int unloads = 0;
    EXPECT_EQ(run_headless_guarded(args, p, [&] { ++unloads; }), c.status);
    EXPECT_EQ(unloads, 1);
    EXPECT_EQ(case_err.text(), c.err);
  }
}

}  // namespace
}  // namespace noru
