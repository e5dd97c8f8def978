// The microphone stream: device resolution, open and reopen, the mute, the idle close, the
// detector slot, and the device, channel, AirPods and mode changes.

#include <chrono>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managers/audio/tests/manager_rig.h"
#include "noru_test/log_capture.h"
#include "notices/notice_store.h"
#include "typed_events.h"

namespace noru::audio {
namespace {

using namespace std::chrono_literals;
using testing::capture_error;
using ::testing::Contains;
using testing::device;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ManagerRig;
using Kind = zr::RecorderErrorKind;

// Each test drives a recording manager through scripted fakes and judges it by what they logged,
// such as opens, listings, closes and mute calls. Settings go in when the rig is constructed and
// failures mostly before make(), since an always-on manager opens its stream while it is being
// built. The open log also holds failed attempts, so the expected sizes include them. Tests of the
// idle close wait for sleepers on a scripted clock before advancing it, and destroy the manager
// before counting closes.
std::optional<std::string> opened_device(ManagerRig& rig) {
  return rig.capture->opens().back().config.device_id;
}

// Thousands of devices, the sought one last.
std::vector<zr::InputDevice> many_devices(std::size_t n, zr::InputDevice last) {
  std::vector<zr::InputDevice> out;
  // The size n includes the sought device: 5000 gives id0 to id4998 and then last. Writing the
  // bound as i + 1 < n keeps n = 0 from wrapping around, though last is added even then.
  for (std::size_t i = 0; i + 1 < n; ++i)
    out.push_back(device(fmt::format("id{}", i), fmt::format("Mic {}", i)));
  out.push_back(std::move(last));
  return out;
}

TEST(CaptureFailure, CarriesTheCaptureKindThroughAContext) {
  // Walks the enumerators by value from 0 up to CloseTimedOut, so the round trip covers a new kind
  // only if it is declared before that last one.
  for (std::uint8_t value = 0; value <= static_cast<std::uint8_t>(Kind::CloseTimedOut); ++value) {
    const auto kind = static_cast<Kind>(value);
    SCOPED_TRACE(zr::kind_name(kind));
    const Error error = with_context(capture_failure(capture_error(kind)), "Failed to start");
    EXPECT_EQ(capture_kind(error), kind);
    EXPECT_EQ(error.message, "Failed to start: " + zr::to_string(capture_error(kind)));
  }
  // The kind is recognised from the first cause alone and by its full name, so DeviceBusy in
  // second place and the near miss Busy both give no kind.
  const struct {
    std::string_view name;
    Error error;
  } others[] = {
      {"no cause", Error{ErrorKind::Unavailable, "Already recording"}},
      {"a cause that names no kind", Error{ErrorKind::Io, "read", {"Busy"}}},
      {"a kind's name after the first cause", Error{ErrorKind::Io, "read", {"x", "DeviceBusy"}}},
  };
  for (const auto& c : others) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(capture_kind(c.error), std::nullopt);
  }
}

TEST(ResolveInputDevice, PicksTheFirstNamedDeviceWithAnIdentifier) {
  // The want column lists device_id, stale_selection and from_cache in that order. A name counts
  // as stale only after a listing that succeeded without a match; a failed listing proves nothing
  // about the device, so that row expects no stale name.
  const struct {
    std::string name;
    std::optional<std::string> configured;
    std::vector<zr::InputDevice> devices;
    bool listing_fails;
    DeviceResolution want;
    std::size_t listings;
  } cases[] = {
      {"no microphone configured", std::nullopt, {device("a", "Mic")}, false, {}, 0},
      {"duplicate names: the first",
       "Mic",
       {device("a", "Mic"), device("b", "Mic")},
       false,
       {"a", std::nullopt, false},
       1},
      {"a match without identifier is skipped",
       "Mic",
       {device("", "Mic"), device("b", "Mic")},
       false,
       {"b", std::nullopt, false},
       1},
      {"names match byte for byte",
       "mic",
       {device("a", "Mic")},
       false,
       {std::nullopt, "mic", false},
       1},
      {"a failed listing: the default, not stale", "Mic", {}, true, {}, 1},
      {"5000 devices, the match last",
       "Wanted",
       many_devices(5000, device("last", "Wanted")),
       false,
       {"last", std::nullopt, false},
       1},
      {"5000 devices, no match",
       "Wanted",
       many_devices(5000, device("x", "Other")),
       false,
       {std::nullopt, "Wanted", false},
       1},
      {"one id under two names: each name finds it",
       "Headset",
       {device("same", "Mic"), device("same", "Headset")},
       false,
       {"same", std::nullopt, false},
       1},
      {"an unnamed device is not the selection",
       "Mic",
       {device("a", ""), device("b", "Mic")},
       false,
       {"b", std::nullopt, false},
       1},
      {"an empty selection finds the unnamed device",
       "",
       {device("a", "Mic"), device("b", "")},
       false,
       {"b", std::nullopt, false},
       1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    rig.capture->set_devices(c.devices);
    if (c.listing_fails) rig.capture->fail_listing(capture_error(Kind::Backend, "no host"));
    AppSettings settings;
    settings.selected_microphone = c.configured;
    settings.clamshell_microphone = "Lid Mic";  // never in clamshell mode here
    auto& manager = rig.make();
    const DeviceResolution got = manager.resolve_input_device(settings);
    EXPECT_EQ(got.device_id, c.want.device_id);
    EXPECT_EQ(got.stale_selection, c.want.stale_selection);
    EXPECT_FALSE(got.from_cache);
    EXPECT_EQ(rig.capture->listings(), c.listings);
    // The cache is checked only where a lookup found an identifier. The listing count must stay as
    // it was, which shows that the second answer needed no new enumeration.
    if (got.device_id) {
      // The second resolution comes from the cache.
      const DeviceResolution again = manager.resolve_input_device(settings);
      EXPECT_EQ(again.device_id, got.device_id);
      EXPECT_TRUE(again.from_cache);
      EXPECT_EQ(rig.capture->listings(), c.listings);
    }
  }
}

TEST(StartMicrophoneStream, OpensOnceWithTheFixedFormat) {
  ManagerRig rig([](AppSettings& s) { s.airpods_mode = true; });
  auto& manager = rig.make();
  ASSERT_TRUE(manager.start_microphone_stream());
  ASSERT_TRUE(manager.start_microphone_stream());
  ASSERT_EQ(rig.capture->opens().size(), 1u);
  const CaptureOpen open = rig.capture->opens()[0];
  EXPECT_EQ(open.config.sample_rate, 16000u);
  EXPECT_EQ(open.config.frames_per_chunk, 512u);  // the detector's frame
  EXPECT_EQ(open.config.channel.tag, 1);          // averaged
  EXPECT_EQ(open.config.device_id, std::nullopt);
  EXPECT_TRUE(open.airpods_mode);
  EXPECT_TRUE(manager.is_stream_open());
  EXPECT_EQ(manager.vad_slot_state(), "Ready");
}

TEST(StartMicrophoneStream, AMissingChannelFallsBackToTheAverage) {
  test_support::LogCapture log;
  // The fake's default device has two channels, so channel 5 fails as InvalidChannel: 5 >= 2. The
  // manager then tries once more with tag 1 instead of failing the start, which is why two opens
  // are logged.
  ManagerRig rig([](AppSettings& s) { s.selected_channel = 5; });
  auto& manager = rig.make();
  ASSERT_TRUE(manager.start_microphone_stream());
  const auto opens = rig.capture->opens();
  ASSERT_EQ(opens.size(), 2u);
  EXPECT_EQ(opens[0].config.channel.tag, 2);
  EXPECT_EQ(opens[0].config.channel.number, 5);
  EXPECT_EQ(opens[1].config.channel.tag, 1);
  EXPECT_THAT(log.lines(), Contains(HasSubstr("; averaging all input channels instead")));
}

TEST(StartMicrophoneStream, AVanishedSelectionOpensTheDefaultAndClearsTheSetting) {
  ManagerRig rig([](AppSettings& s) { s.selected_microphone = "USB Mic"; });
  rig.capture->set_devices({device("usb", "USB Mic")});
  auto& manager = rig.make();
  ASSERT_TRUE(manager.start_microphone_stream());
  EXPECT_EQ(opened_device(rig), "usb");
  // Stopping closes the stream but leaves the name's identifier cached, which sets up the outdated
  // entry the next start has to recover from.
  manager.stop_microphone_stream();

  // Unplugged while its identifier is cached: one failed open, one fresh listing.
  rig.capture->set_devices({device("int", "Internal Mic")});
  rig.capture->fail_open("usb", capture_error(Kind::DeviceUnavailable));
  const std::size_t emitted = rig.app.control.emitted().size();
  ASSERT_TRUE(manager.start_microphone_stream());
  const auto opens = rig.capture->opens();
  // The log holds the first start's usb, then usb again from the cache, which fails, then the
  // default. The two listings are the first start's lookup and the one after the failed open,
  // which no longer finds USB Mic.
  ASSERT_EQ(opens.size(), 3u);
  EXPECT_EQ(opens[1].config.device_id, "usb");
  EXPECT_EQ(opens[2].config.device_id, std::nullopt);
  EXPECT_EQ(rig.capture->listings(), 2u);
  EXPECT_EQ(rig.app.load().selected_microphone, std::nullopt);
  const auto events = rig.app.emitted_since(emitted);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].event, "settings-changed");
  EXPECT_EQ(events[0].payload, R"({"setting":"selected_microphone","value":"Default"})");
}

TEST(StartMicrophoneStream, AStaleSelectionChangedMeanwhileIsLeftAlone) {
  ManagerRig rig([](AppSettings& s) { s.selected_microphone = "Gone Mic"; });
  // The hook runs inside the open, after the missing Gone Mic was resolved as stale and before the
  // manager clears it. The setting may be cleared only if it still holds the stale name; otherwise
  // the choice made in between would be lost.
  rig.capture->on_open = [&] {
    rig.change([](AppSettings& s) { s.selected_microphone = "New Mic"; });
  };
  auto& manager = rig.make();
  const std::size_t emitted = rig.app.control.emitted().size();
  ASSERT_TRUE(manager.start_microphone_stream());
  EXPECT_EQ(rig.app.load().selected_microphone, "New Mic");
  EXPECT_THAT(rig.app.emitted_since(emitted), IsEmpty());
}

TEST(StartMicrophoneStream, AFailedEngineIsReopenedByTheNextStart) {
  ManagerRig rig;
  auto& manager = rig.make();
  ASSERT_TRUE(manager.start_microphone_stream());
  // The failure is reported but does not close the engine, so the next start must close the dead
  // one as well as open another: two opens less one close leave one engine.
  rig.capture->engine().fail_microphone(capture_error(Kind::DeviceLost));
  ASSERT_TRUE(manager.start_microphone_stream());
  EXPECT_EQ(rig.capture->opens().size(), 2u);
  EXPECT_EQ(rig.capture->closes(), 1u);
  EXPECT_EQ(rig.capture->open_engines(), 1u);
}

TEST(StartMicrophoneStream, OpenAndDetectorErrorsLeaveTheStreamClosed) {
  ManagerRig rig;
  rig.capture->fail_open("", capture_error(Kind::PermissionDenied));
  auto& manager = rig.make();
  auto opened = manager.start_microphone_stream();
  ASSERT_FALSE(opened);
  EXPECT_EQ(capture_kind(opened.error()), Kind::PermissionDenied);
  EXPECT_FALSE(manager.is_stream_open());

  // The detector is built before the device is opened, because its frame size sets
  // frames_per_chunk. A failed build therefore returns the factory's error unchanged and logs no
  // open.
  ManagerRig no_vad;
  (*no_vad.vads.failures)[VadBackend::Silero] = "Failed to create SileroVad: no model";
  auto& other = no_vad.make();
  opened = other.start_microphone_stream();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error(), (Error{ErrorKind::NotFound, "Failed to create SileroVad: no model"}));
  EXPECT_THAT(no_vad.capture->opens(), IsEmpty());
}

TEST(AudioRecordingManager, AlwaysOnOpensAtConstructionAndSurvivesAFailedOpen) {
  ManagerRig on([](AppSettings& s) { s.always_on_microphone = true; });
  EXPECT_TRUE(on.make().is_stream_open());
  EXPECT_EQ(on.manager->mode(), MicrophoneMode::AlwaysOn);

  test_support::LogCapture log;
  ManagerRig rig([](AppSettings& s) { s.always_on_microphone = true; });
  // The store and the event must be registered before make(), since the failed open raises its
  // notice during construction.
  rig.handle().manage(std::make_shared<NoticeStore>([](const shell::AppHandle&) {}));
  noru::test_support::mount_test_typed_events<NoticesChanged>(rig.handle());
  rig.capture->fail_open("", capture_error(Kind::DeviceUnavailable));
  auto& manager = rig.make();
  EXPECT_EQ(manager.mode(), MicrophoneMode::AlwaysOn);
  EXPECT_FALSE(manager.is_stream_open());
  EXPECT_THAT(log.lines(), Contains(HasSubstr("WARN noru_app_lib::managers::audio The always-on "
                                              "microphone could not be opened")));
  const auto notices = rig.handle().state<NoticeStore>().active();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].code, NoticeCode::NoMicrophone);
  EXPECT_EQ(notices[0].source, NoticeSource::dictation);

  rig.capture->fail_open("", std::nullopt);
  rig.start();
  EXPECT_TRUE(manager.is_stream_open());
}

TEST(OutputMute, RestoresWhatTheUserHad) {
  // The sets column is the exact sequence of mute calls. For a user who had muted already it is a
  // single true, because undoing it would switch on sound the user had turned off. An unreadable
  // state counts as not muted, so that the output is not left silent.
  const struct {
    std::string name;
    bool readable;
    bool user_muted;
    std::vector<bool> sets;
  } cases[] = {
      {"not muted before: unmuted after", true, false, {true, false}},
      {"muted by the user: stays muted", true, true, {true}},
      {"unknown before: unmuted after", false, false, {true, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ManagerRig rig;
    rig.mute->readable = c.readable;
    rig.mute->muted = c.user_muted;
    auto& manager = rig.make();
    const std::uint64_t session = rig.start();
    manager.apply_mute_while_recording(session);
    manager.apply_mute_while_recording(session);  // once per stream
    manager.remove_mute();
    manager.remove_mute();
    EXPECT_EQ(rig.mute->sets, c.sets);
  }
}

TEST(OutputMute, NeedsTheCurrentSessionAndAnOpenStream) {
  ManagerRig rig;
  auto& manager = rig.make();
  // The session number is current here, so it is the closed stream alone that stops the mute.
  manager.apply_mute_while_recording(manager.recording_session());  // stream closed
  const std::uint64_t session = rig.start();
  manager.apply_mute_while_recording(session + 1);  // a later recording's
  EXPECT_THAT(rig.mute->sets, IsEmpty());
  manager.apply_mute_while_recording(session);
  rig.stop();  // on demand: the close undoes the mute
  EXPECT_THAT(rig.mute->sets, ElementsAre(true, false));
}

TEST(IdleClose, ClosesAfterThirtySecondsUnlessSomethingCameBetween) {
  ManagerRig rig([](AppSettings& s) { s.lazy_stream_close = true; });
  auto& manager = rig.make();
  rig.start();
  rig.stop();  // schedules the close
  EXPECT_TRUE(manager.is_stream_open());
  // The closer runs on its own thread, so the test waits until it sleeps on the clock; only then
  // does advancing 30 s reach its deadline.
  rig.clock().wait_for_waiters(1);
  rig.start();  // a recording runs when the 30 s are over: the stream stays
  rig.clock().advance(30s);
  rig.stop();  // schedules the next one
  rig.clock().wait_for_waiters(1);
  // Two closes are now pending for the same idle stream. Only the later may act, so that each new
  // schedule starts the 30 s afresh.
  manager.schedule_idle_close();  // a later schedule: only it may close
  rig.clock().wait_for_waiters(2);
  rig.clock().advance(30s);
  rig.manager.reset();  // joins the closers
  EXPECT_EQ(rig.capture->closes(), 1u);
  EXPECT_EQ(rig.capture->opens().size(), 1u);
}

TEST(IdleClose, ASelectionReopenIsNotClosedByAPendingClose) {
  ManagerRig rig([](AppSettings& s) { s.lazy_stream_close = true; });
  auto& manager = rig.make();
  rig.start();
  rig.stop();
  rig.clock().wait_for_waiters(1);
  // The stream is open but idle, so the change closes and reopens it. The pending close belongs to
  // the earlier stream and must recognise that when it wakes.
  ASSERT_TRUE(manager.change_airpods_mode(true));
  rig.clock().advance(30s);
  // The second stream is still open at this point and the count stays at 1, so destroying the
  // manager adds no close of its own.
  rig.manager.reset();
  EXPECT_EQ(rig.capture->opens().size(), 2u);
  EXPECT_EQ(rig.capture->closes(), 1u);  // the reopen's own close, none by the timer
}

TEST(VadSlot, FrameCounts) {
  // Milliseconds are turned into frames at 16 kHz and rounded up: 450 ms is 7200 samples, 7200 /
  // 256 = 28.125, so 29 frames. Likewise 1650 ms is 26400 samples, and 26400 / 512 = 51.56 gives
  // 52.
  EXPECT_EQ(vad::frames(450, 256), 29u);
  EXPECT_EQ(vad::frames(1650, 256), 104u);
  EXPECT_EQ(vad::frames(450, 512), 15u);
  EXPECT_EQ(vad::frames(1650, 512), 52u);
  EXPECT_DEATH(vad::frames(450, 0), "VAD frame size must be non-zero");
}

TEST(VadSlot, EnsureBuildsOnceAndABackEndSwitchReopensWithTheNewFrame) {
  test_support::LogCapture log;
  ManagerRig rig;
  auto& manager = rig.make();
  ASSERT_TRUE(manager.ensure_vad_detector());
  ASSERT_TRUE(manager.ensure_vad_detector());
  EXPECT_EQ(rig.vads.build_count(), 1u);

  ASSERT_TRUE(manager.set_vad_backend(VadBackend::Earshot));  // stream closed: only the slot
  EXPECT_THAT(rig.capture->opens(), IsEmpty());
  ASSERT_TRUE(manager.start_microphone_stream());
  EXPECT_EQ(rig.capture->opens().back().config.frames_per_chunk, 256u);
  // With the stream open the switch has to reopen it, because chunks must arrive in the size the
  // new detector accepts: 256 for Earshot, 512 for Silero.
  ASSERT_TRUE(manager.set_vad_backend(VadBackend::Silero));
  EXPECT_EQ(rig.capture->opens().back().config.frames_per_chunk, 512u);
  EXPECT_THAT(log.lines(), Contains("INFO noru_app_lib::managers::audio Initialized Earshot VAD "
                                    "backend (256 samples/frame)"));
  EXPECT_THAT(log.lines(),
              Contains("INFO noru_app_lib::managers::audio VAD backend changed to Silero"));

  rig.start();
  auto refused = manager.set_vad_backend(VadBackend::Earshot);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "Cannot change the VAD backend while recording");
}

TEST(VadSlot, AFailedReopenRestoresTheOldDetector) {
  ManagerRig rig;
  auto& manager = rig.make();
  ASSERT_TRUE(manager.start_microphone_stream());
  // The switch gives up the old stream, so the failing open leaves none. The manager puts the
  // Silero detector back in the slot, and the next start asks for 512 frames again rather than
  // 256.
  rig.capture->fail_open("", capture_error(Kind::DeviceBusy));
  auto changed = manager.set_vad_backend(VadBackend::Earshot);
  ASSERT_FALSE(changed);
  EXPECT_THAT(changed.error().message, HasSubstr("Failed to reopen microphone with Earshot VAD: "));
  EXPECT_EQ(manager.vad_slot_state(), "Ready");
  rig.capture->fail_open("", std::nullopt);
  ASSERT_TRUE(manager.start_microphone_stream());
  EXPECT_EQ(rig.capture->opens().back().config.frames_per_chunk, 512u);  // the old one's

  (*rig.vads.failures)[VadBackend::Earshot] = "no earshot";
  EXPECT_EQ(manager.set_vad_backend(VadBackend::Earshot).error().message, "no earshot");
}

TEST(Selection, ChangesFollowAnOpenStreamAndOnlyUpdateAClosedOne) {
  ManagerRig rig([](AppSettings& s) { s.selected_microphone = "USB Mic"; });
  // Four channels make index 3 valid; the fake's default of two would reject it on the later open.
  rig.capture->set_devices({device("usb", "USB Mic", 4)});
  auto& manager = rig.make();
  // Closed: the member changes, nothing opens.
  ASSERT_TRUE(manager.change_input_device());
  ASSERT_TRUE(manager.change_input_channel(3));
  ASSERT_TRUE(manager.change_airpods_mode(true));
  EXPECT_THAT(rig.capture->opens(), IsEmpty());
  EXPECT_EQ(manager.selected_channel(), 3);
  EXPECT_TRUE(manager.airpods_mode());

  ASSERT_TRUE(manager.start_microphone_stream());
  ASSERT_TRUE(manager.change_input_channel(std::nullopt));
  EXPECT_EQ(rig.capture->opens().back().config.channel.tag, 1);
  ASSERT_TRUE(manager.change_airpods_mode(false));
  EXPECT_FALSE(rig.capture->opens().back().airpods_mode);
  // A device change drops the cached mapping: the reopen lists again.
  const std::size_t listings = rig.capture->listings();
  ASSERT_TRUE(manager.change_input_device());
  EXPECT_EQ(rig.capture->listings(), listings + 1);
  // The start and the three changes made four opens, and each change closed the stream before it,
  // so one engine remains.
  EXPECT_EQ(rig.capture->open_engines(), 1u);
}

TEST(Selection, AFailedReopenKeepsTheOldChannelAndAirPodsMode) {
  ManagerRig rig([](AppSettings& s) { s.selected_channel = 1; });
  auto& manager = rig.make();
  ASSERT_TRUE(manager.start_microphone_stream());
  rig.capture->fail_open("", capture_error(Kind::DeviceBusy));
  // The reopen gives up the old stream, so its failure leaves the stream closed. The member keeps
  // 1, and a later start therefore uses a channel that worked before.
  EXPECT_EQ(capture_kind(manager.change_input_channel(0).error()), Kind::DeviceBusy);
  EXPECT_EQ(manager.selected_channel(), 1);
  EXPECT_FALSE(manager.is_stream_open());
  EXPECT_FALSE(manager.start_microphone_stream());
  rig.capture->fail_open("", std::nullopt);
  ASSERT_TRUE(manager.start_microphone_stream());
  rig.capture->fail_open("", capture_error(Kind::DeviceBusy));
  EXPECT_FALSE(manager.change_airpods_mode(true));
  EXPECT_FALSE(manager.airpods_mode());
}

TEST(Selection, ChannelAndAirPodsChangesAreRefusedWhileRecording) {
  ManagerRig rig;
  auto& manager = rig.make();
  rig.start();
  // A refusal has to come before any change: the members keep their values, the running sink stays
  // in place and no second open is logged.
  EXPECT_EQ(manager.change_input_channel(1).error().message,
            "Cannot change the input channel while recording");
  EXPECT_EQ(manager.change_airpods_mode(true).error().message,
            "Cannot change AirPods mode while recording");
  EXPECT_EQ(manager.selected_channel(), std::nullopt);
  EXPECT_TRUE(rig.capture->engine().recording());
  EXPECT_EQ(rig.capture->opens().size(), 1u);
}

TEST(UpdateMode, OpensForAlwaysOnAndClosesForOnDemandUnlessRecording) {
  ManagerRig rig;
  auto& manager = rig.make();
  ASSERT_TRUE(manager.update_mode(MicrophoneMode::AlwaysOn));
  EXPECT_TRUE(manager.is_stream_open());
  rig.start();
  rig.stop();  // always on: the stream stays
  EXPECT_TRUE(manager.is_stream_open());
  rig.start();
  // The call succeeds at once but the close is left to the stop, because closing here would cut
  // off the recording.
  ASSERT_TRUE(manager.update_mode(MicrophoneMode::OnDemand));
  EXPECT_TRUE(manager.is_stream_open());  // the recording keeps it
  rig.stop();
  EXPECT_FALSE(manager.is_stream_open());

  rig.capture->fail_open("", capture_error(Kind::DeviceUnavailable));
  // A failed open keeps the mode on demand, unlike construction, where always-on stands even
  // though no stream could be opened.
  EXPECT_FALSE(manager.update_mode(MicrophoneMode::AlwaysOn));
  EXPECT_EQ(manager.mode(), MicrophoneMode::OnDemand);
}

}  // namespace
}  // namespace noru::audio
