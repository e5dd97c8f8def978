/*
 * Plays cues against a simulated audio machine: a test changes the stored settings, calls the cue
 * player, then reads back which endpoint got a stream, how many frames it took and which sample
 * values. The simulation is process-wide while the application, its folders and its thread factory
 * belong to the fixture, so tests that loop over cases call SetUp again to start each one with no
 * recorded streams. Cues hold one constant level, which lets a single sample show both the file
 * that played and the gain applied. Cues started on their own thread are awaited before their
 * results are read.
 */
#include "audio_feedback/audio_feedback.h"
#include "audio_feedback/wav_reader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <thread>

#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "noru_test/temp_dir.h"
#include "settings/settings_store.h"
#include "shell/testing/control.h"
#include "speech_signal/speech_signal.h"
#include "win32/testing/core_audio.h"
#include "win32/testing/dpapi.h"

namespace noru::audio_feedback {
namespace {

namespace fs = std::filesystem;
using test_support::LogCapture;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

constexpr std::size_t kCueFrames = 4410;  // 0.1 s at 44.1 kHz, mono

// Every frame has the same value, so a sample from the middle of the output can be checked without
// knowing how the resampler shapes the edges. The folder is made first because an ofstream does
// not create one.
void write_cue(const fs::path& path, float level) {
  fs::create_directories(path.parent_path());
  // The stream is a temporary, closed at the end of this statement, so the file is complete before
  // a player opens it.
  std::ofstream(path, std::ios::binary)
      << speech_signal::wav_bytes(std::vector<float>(kCueFrames, level), 44100);
}

// The tests address an endpoint by its id, while the player matches the friendly name; that is how
// two endpoints can share a name and still be told apart here.
win32sim::EndpointConfig speaker(std::u16string id, std::u16string name) {
  win32sim::EndpointConfig config;
  config.id = std::move(id);
  config.flow = eRender;
  config.friendly_name = std::move(name);
  return config;
}

using noru::test_support::eventually;

// An application with a data folder and a bundled resource folder of its own, and a machine
// with built-in speakers (the default) and two headphones of the same name.
class FeedbackTest : public ::testing::Test {
 protected:
  // Also called directly by tests that loop over cases. It resets the endpoints and builds a new
  // application, but deletes no files, so whatever a test wrote under dir_ is still there
  // afterwards.
  void SetUp() override {
    win32sim::reset_core_audio();
    win32sim::switch_user(dir_ / "config");
    win32sim::add_endpoint(speaker(u"{spk}", u"Speakers"));
    win32sim::add_endpoint(speaker(u"{hp-1}", u"Headphones"));
    win32sim::add_endpoint(speaker(u"{hp-2}", u"Headphones"));
    win32sim::set_default_endpoint(eRender, u"{spk}");
    // The two levels differ so that a sample of 0.5 or 0.25 tells the start cue from the stop cue.
    write_cue(dir_ / "bundle/resources/marimba_start.wav", 0.5f);
    write_cue(dir_ / "bundle/resources/marimba_stop.wav", 0.25f);
    build(dir_ / "data", dir_ / "bundle");
  }
  // The simulated devices and data protection outlive the fixture, so they are put back for the
  // next test.
  void TearDown() override {
    win32sim::reset_core_audio();
    win32sim::reset_data_protection();
  }

  // Replaces the application with one using the given folders. Each folder is a Result so that a
  // test can pass a failure and see what happens when the shell cannot resolve it.
  void build(Result<fs::path> data, Result<fs::path> resources) {
    // The handle was taken from the application, so it is dropped before it.
    handle_.reset();
    app_.reset();
    shell::Builder builder;
    shell::ShellPaths paths;
    paths.app_data_dir = std::move(data);
    paths.resource_dir = std::move(resources);
    builder.paths(std::move(paths));
    builder.manage(std::make_shared<SettingsLock>());
    app_.emplace(control_.build(builder).value());
    handle_.emplace(app_->handle());
  }

  // Loads, changes and writes back the whole settings, so the fields a test does not touch keep
  // their values. The player reads them at each cue, so the next one sees the change without a
  // rebuild.
  void set(const std::function<void(AppSettings&)>& change) {
    AppSettings s = load_or_create_app_settings(*handle_);
    change(s);
    write_settings(*handle_, s);
  }

  // Frames written per render stream of the endpoint, oldest first.
  static std::vector<std::uint64_t> played(const std::u16string& endpoint) {
    std::vector<std::uint64_t> frames;
    for (const auto& s : win32sim::rendered_streams(endpoint)) frames.push_back(s.frames);
    return frames;
  }
  // The samples are interleaved: with two channels, frame 1000 is at indexes 2000 and 2001. A
  // stream that was never opened makes at() throw instead of reading out of range.
  static std::vector<float> floats(const std::u16string& endpoint, std::size_t stream = 0) {
    const auto bytes = win32sim::rendered_streams(endpoint).at(stream).bytes;
    std::vector<float> out(bytes.size() / 4);
    std::memcpy(out.data(), bytes.data(), out.size() * 4);
    return out;
  }

  fs::path cue(std::string_view name) const { return dir_ / "bundle/resources" / name; }

  // 4410 frames at 44.1 kHz become 4800 at the endpoints' 48 kHz.
  static constexpr std::uint64_t kPlayedFrames = 4800;

  test_support::TempDir dir_;  // first: the application saves into it until it is gone
  // Declared before the application, so it is destroyed after it.
  shell::testing::Control control_;
  std::optional<shell::App> app_;
  std::optional<shell::AppHandle> handle_;
};

TEST_F(FeedbackTest, OutputDevicesAreListedInOrderByName) {
  win32sim::add_endpoint(speaker(u"{locked}", u"Locked"));
  // The fault stays in force and is bound to one endpoint: its name becomes nullopt in its own
  // place in the list, and the other three still read.
  win32sim::plan_fault(
      {.call = win32sim::CoreAudioCall::OpenPropertyStore, .once = false, .endpoint = u"{locked}"});
  EXPECT_THAT(list_output_devices().value(),
              ElementsAre("Speakers", "Headphones", "Headphones", std::nullopt));
  // Failing to enumerate at all gives an error for the whole call, unlike one unreadable name.
  win32sim::fail_once(win32sim::CoreAudioCall::EnumAudioEndpoints, E_OUTOFMEMORY);
  auto failed = list_output_devices();
  ASSERT_FALSE(failed.has_value());
  EXPECT_THAT(failed.error().message, ::testing::StartsWith("Failed to enumerate audio endpoints"));
}

TEST_F(FeedbackTest, CuePathsComeFromTheResourcesOrTheDataFolder) {
  // Refers into handle_, which build empties and fills again; the checks after the rebuild
  // therefore name handle_ afresh.
  const auto& app = *handle_;
  EXPECT_EQ(resolve_feedback_sound_path(app, SoundTheme::Marimba, SoundType::Start),
            cue("marimba_start.wav"));
  EXPECT_EQ(resolve_feedback_sound_path(app, SoundTheme::Pop, SoundType::Stop),
            cue("pop_stop.wav"));  // not checked for existence
  EXPECT_EQ(resolve_feedback_sound_path(app, SoundTheme::Custom, SoundType::Start),
            dir_ / "data/custom_start.wav");
  EXPECT_EQ(resolve_feedback_sound_path(app, SoundTheme::Custom, SoundType::Stop),
            dir_ / "data/custom_stop.wav");

  // Capturing starts before the rebuild, so the later check covers that as well as the two failed
  // lookups: an unresolved folder gives nullopt without a log line.
  LogCapture logs;
  build(fail(ErrorKind::NotFound, "unknown path"), fail(ErrorKind::NotFound, "unknown path"));
  EXPECT_EQ(resolve_feedback_sound_path(*handle_, SoundTheme::Custom, SoundType::Start),
            std::nullopt);
  EXPECT_EQ(resolve_feedback_sound_path(*handle_, SoundTheme::Pop, SoundType::Start), std::nullopt);
  EXPECT_THAT(logs.lines(), IsEmpty());
}

TEST_F(FeedbackTest, EveryShippedCuePlays) {
  // Swaps the fixture's generated cues for the real bundle. The custom theme is left out below
  // because its files come from the data folder.
  build(dir_ / "data", fs::path(NORU_BUNDLE_DIR));
  std::vector<std::uint64_t> expected;
  for (SoundTheme theme : {SoundTheme::Marimba, SoundTheme::Pop}) {
    for (SoundType type : {SoundType::Start, SoundType::Stop}) {
      auto path = resolve_feedback_sound_path(*handle_, theme, type);
      ASSERT_TRUE(path.has_value());
      SCOPED_TRACE(path->string());
      auto result = play_sound_at_path(*handle_, *path);
      EXPECT_TRUE(result.has_value()) << result.error().message;
      const auto sound = read_wav_file(*path).value();
      // Samples over channels gives frames, scaled to the endpoint's 48 kHz. Multiplying before
      // dividing keeps the integer arithmetic exact for as long as possible: 4410 frames at 44100
      // Hz give 4800, where 48000 / 44100 on its own would give 1.
      expected.push_back(sound.samples.size() / sound.channels * 48000 / sound.sample_rate);
    }
  }
  // One stream for each cue, in the order the loops played them.
  EXPECT_THAT(played(u"{spk}"), ElementsAreArray(expected));
}

TEST_F(FeedbackTest, TheSelectedDeviceIsFoundByItsExactName) {
  const struct {
    const char* name;
    std::optional<std::string> selected;
    std::u16string endpoint;
    std::optional<std::string> log;
  } cases[] = {
      {"absent", std::nullopt, u"{spk}", "DEBUG noru_app_lib::audio_feedback Using default device"},
      {"reserved", "Default", u"{spk}", "DEBUG noru_app_lib::audio_feedback Using default device"},
      {"lower case is a name", "default", u"{spk}",
       "WARN noru_app_lib::audio_feedback Device 'default' not found, using default device"},
      {"empty is a name", "", u"{spk}",
       "WARN noru_app_lib::audio_feedback Device '' not found, using default device"},
      {"unplugged", "USB Speakers", u"{spk}",
       "WARN noru_app_lib::audio_feedback Device 'USB Speakers' not found, using default device"},
      {"duplicate names: the first", "Headphones", u"{hp-1}", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the streams of the previous case, so exactly one is expected below.
    SetUp();
    set([&](AppSettings& s) { s.selected_output_device = c.selected; });
    // Created after the settings are written, so that only the lines of the play itself are
    // compared.
    LogCapture logs;
    ASSERT_TRUE(play_sound_at_path(*handle_, cue("marimba_start.wav")).has_value());
    EXPECT_THAT(played(c.endpoint), ElementsAre(kPlayedFrames));
    for (const auto* other : {u"{spk}", u"{hp-1}", u"{hp-2}"}) {
      // The right side is a u16string, so this compares the text and not the pointers.
      if (other != c.endpoint) {
        EXPECT_THAT(played(other), IsEmpty());
      }
    }
    // A device found by name is used without a log line, so a case without one demands an empty
    // log.
    if (c.log) {
      EXPECT_THAT(logs.lines(), Contains(*c.log));
    } else {
      EXPECT_THAT(logs.lines(), IsEmpty());
    }
  }
}

// A volume of 1.5 must turn the cue's 0.5 into 0.75, which shows that the setting is not capped at
// 1. The product stays below full scale, so clipping cannot hide the result.
TEST_F(FeedbackTest, TheVolumeIsALinearGainUsedAsStored) {
  for (float volume : {0.5f, 0.0f, 1.5f}) {
    SCOPED_TRACE(volume);
    SetUp();
    set([&](AppSettings& s) { s.audio_feedback_volume = volume; });
    ASSERT_TRUE(play_sound_at_path(*handle_, cue("marimba_start.wav")).has_value());
    // Silent or not, the whole cue is played out.
    EXPECT_THAT(played(u"{spk}"), ElementsAre(kPlayedFrames));
    const auto samples = floats(u"{spk}");
    // Frame 1000 of 4800, far from both ends of the cue. The tolerance leaves room for 16-bit
    // rounding and resampling.
    EXPECT_NEAR(samples[2000], 0.5f * volume, 1e-3f);  // a 16-bit 0.5, both channels
    EXPECT_NEAR(samples[2001], 0.5f * volume, 1e-3f);
  }
}

TEST_F(FeedbackTest, FailuresAreReturnedAndTheBlockingCallLogsThem) {
  const fs::path start = cue("marimba_start.wav");
  // Written once ahead of the loop; it lasts through the repeated SetUp calls.
  const fs::path not_wav = dir_ / "data/custom_start.wav";
  fs::create_directories(not_wav.parent_path());
  std::ofstream(not_wav) << "not audio";
  const struct {
    const char* name;
    std::function<void()> arrange;
    fs::path path;
    std::string message;
  } cases[] = {
      {"no default device", [] { win32sim::set_default_endpoint(eRender, std::nullopt); }, start,
       "no output device available"},
      {"listing fails",
       [this] {
         set([](AppSettings& s) { s.selected_output_device = "Headphones"; });
         win32sim::fail_once(win32sim::CoreAudioCall::EnumAudioEndpoints, E_OUTOFMEMORY);
       },
       start, "Failed to enumerate audio endpoints"},
      {"stream does not open",
       [] { win32sim::fail_once(win32sim::CoreAudioCall::Initialize, AUDCLNT_E_DEVICE_IN_USE); },
       start, "Failed to initialize audio client"},
      {"file missing", [] {}, dir_ / "data/custom_stop.wav", "No such file or directory"},
      {"not a WAV file", [] {}, not_wav, "Unrecognized format"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    c.arrange();
    auto result = play_sound_at_path(*handle_, c.path);
    ASSERT_FALSE(result.has_value());
    EXPECT_THAT(result.error().message, HasSubstr(c.message));

    // The faults planned with fail_once were used up by the first play, so the case is arranged
    // again for the blocking call.
    c.arrange();
    LogCapture logs;
    play_feedback_sound_blocking(*handle_, c.path);
    // The logged text is built from the error of the first call, so both calls must fail in the
    // same words. Other lines, such as the choice of device, may stand beside it.
    EXPECT_THAT(logs.lines(),
                Contains(fmt::format("ERROR noru_app_lib::audio_feedback Failed to play sound "
                                     "'{}': {}",
                                     c.path.string(), result.error().message)));
  }
}

TEST_F(FeedbackTest, DictationCuesPlayOnTheirOwnThreadOnlyWhenSwitchedOn) {
  // No thread request means that the setting is looked at on the caller's thread, before a thread
  // is asked for.
  play_feedback_sound(*handle_, SoundType::Start, control_.threads());
  EXPECT_THAT(control_.threads().requests(), IsEmpty());  // audio_feedback is off by default

  set([](AppSettings& s) { s.audio_feedback = true; });
  play_feedback_sound(*handle_, SoundType::Stop, control_.threads());
  // The call returns before the cue has played; a stopped stream means that its frame count is
  // final.
  ASSERT_TRUE(eventually([] { return win32sim::endpoint_calls(u"{spk}").stops == 1; }));
  EXPECT_THAT(played(u"{spk}"), ElementsAre(kPlayedFrames));
  EXPECT_NEAR(floats(u"{spk}")[100], 0.25f, 1e-3f);  // the stop cue
  // Still a single request after two calls, as the first was made with the setting off.
  EXPECT_THAT(control_.threads().requests(), ElementsAre(noru::testing::ThreadRequest{"", {}}));

  // The custom theme with only its start file: the stop cue fails, with no fallback.
  set([](AppSettings& s) { s.sound_theme = SoundTheme::Custom; });
  write_cue(dir_ / "data/custom_start.wav", 0.5f);
  LogCapture logs;
  play_feedback_sound(*handle_, SoundType::Stop, control_.threads());
  const std::string failed = fmt::format(
      "ERROR noru_app_lib::audio_feedback Failed to play sound '{}': No such file or directory "
      "(os error 2)",
      (dir_ / "data/custom_stop.wav").string());
  // The lines come from the cue's thread, so they are awaited before the exact comparison. Their
  // order shows that the device is chosen before the missing file is noticed.
  EXPECT_TRUE(eventually([&] { return logs.lines().size() == 2; }));
  EXPECT_THAT(logs.lines(),
              ElementsAre("DEBUG noru_app_lib::audio_feedback Using default device", failed));

  // When the thread itself cannot be started, the failure is logged by the calling thread, so the
  // line is there without waiting.
  control_.threads().fail_next();
  LogCapture more;
  play_feedback_sound(*handle_, SoundType::Start, control_.threads());
  EXPECT_THAT(more.lines(), ElementsAre(HasSubstr("Failed to play sound")));
}

TEST_F(FeedbackTest, TwoCuesCanPlayAtOnceEachOnItsOwnStream) {
  set([](AppSettings& s) { s.audio_feedback = true; });
  // Held before either cue starts, or the first could finish before the second opens its stream.
  win32sim::hold_playback(u"{spk}", true);
  play_feedback_sound(*handle_, SoundType::Start, control_.threads());
  play_feedback_sound(*handle_, SoundType::Stop, control_.threads());
  // Both have filled their buffers and wait for the device.
  control_.clock().wait_for_waiters(2);
  EXPECT_EQ(win32sim::rendered_streams(u"{spk}").size(), 2u);
  EXPECT_EQ(win32sim::endpoint_calls(u"{spk}").stops, 0);
  // Releasing the device is not enough: the players wait on the test's clock, so each poll moves
  // it on by 10 ms until both streams have stopped.
  win32sim::hold_playback(u"{spk}", false);
  ASSERT_TRUE(eventually([&] {
    control_.clock().advance(std::chrono::milliseconds(10));
    return win32sim::endpoint_calls(u"{spk}").stops == 2;
  }));
  // Two full-length streams: the cues were neither joined into one nor cut short by each other.
  EXPECT_THAT(played(u"{spk}"), ElementsAre(kPlayedFrames, kPlayedFrames));
}

}  // namespace
}  // namespace noru::audio_feedback
