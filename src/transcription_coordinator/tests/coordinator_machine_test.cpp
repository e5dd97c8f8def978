// The coordinator's state machine, fed with inputs whose timestamps the test chooses: the
// actions are fakes that record their calls and switch a fake recorder.

#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <variant>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "managers/audio/tests/manager_rig.h"
#include "noru_test/log_capture.h"
#include "shell/testing/control.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "typed_events.h"

namespace noru {
namespace {

using namespace std::chrono_literals;
using Mode = ShortcutActivation;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr const char* kT = "transcribe";
// The second binding shows that one recording blocks the other key, and that the press debounce is
// shared by both.
constexpr const char* kP = "transcribe_with_post_process";
// Inputs are stamped relative to this fixed instant, so the hold and debounce sums in the tables
// are exact and do not depend on how fast the test runs.
const Clock::time_point kT0 = Clock::time_point(10h);

// Records its calls into `effects` and runs the recorder as `starts_recorder` says.
class FakeAction final : public ShortcutAction {
 public:
  // Keeps references only, so the list and both flags must outlive the action. Sharing them
  // between two actions gives one recorder and one ordered list of calls.
  FakeAction(std::vector<std::string>& effects, bool& recording, const bool& starts_recorder)
      : effects_(effects), recording_(recording), starts_recorder_(starts_recorder) {}
  void start(const shell::AppHandle&, std::string_view binding_id,
             std::string_view shortcut_text) override {
    effects_.push_back(fmt::format("start {} {}", binding_id, shortcut_text));
    // With starts_recorder_ false the call is noted but the recorder stays off. The machine cannot
    // tell from start() itself, which returns nothing; it has to ask is_recording afterwards.
    recording_ = starts_recorder_;
  }
  void stop(const shell::AppHandle&, std::string_view binding_id,
            std::string_view shortcut_text) override {
    effects_.push_back(fmt::format("stop {} {}", binding_id, shortcut_text));
    recording_ = false;
  }

 private:
  std::vector<std::string>& effects_;
  bool& recording_;
  const bool& starts_recorder_;
};

// Stands for the moment a held-back release reaches its deadline. It is no message, because the
// machine takes it through handle_expiry() instead of handle().
struct Expiry {};
using Step = std::variant<CoordinatorMessage, Expiry>;

// Inputs `at` milliseconds after kT0, with the setting hold_threshold_ms at 500.
Step key(const char* binding, int at, Mode mode, bool pressed) {
  return CoordinatorMessage{CoordinatorMessage::Input{
      {binding, "ctrl+space", 500ms, kT0 + std::chrono::milliseconds(at), pressed, false, mode}}};
}
Step press(const char* binding, int at, Mode mode = Mode::PushToTalk) {
  return key(binding, at, mode, true);
}
Step release(const char* binding, int at, Mode mode = Mode::PushToTalk) {
  return key(binding, at, mode, false);
}
// There is no matching release step: a command-line input is always a press in Toggle mode, so a
// second one ends the recording that the first began.
Step cli(const char* binding, int at) {
  return CoordinatorMessage{CoordinatorMessage::Input{
      {binding, "CLI", 0ms, kT0 + std::chrono::milliseconds(at), true, true, Mode::Toggle}}};
}
Step expiry() { return Expiry{}; }
Step cancel(bool was_recording) {
  return CoordinatorMessage{CoordinatorMessage::Cancel{was_recording}};
}
Step finished() { return CoordinatorMessage{CoordinatorMessage::ProcessingFinished{}}; }

// "idle", "recording <binding>[ locked]" or "processing", then ", pending <binding>" and
// ", remembered <binding>[ locked]".
std::string state_text(const CoordinatorMachine& m) {
  std::string out;
  if (const auto* r = std::get_if<CoordinatorPhase::Recording>(&m.phase().value))
    out = fmt::format("recording {}{}", r->binding_id, r->locked ? " locked" : "");
  else if (std::holds_alternative<CoordinatorPhase::Processing>(m.phase().value))
    out = "processing";
  else out = "idle";
  // Added whatever the phase is, so a held-back release or a remembered press that outlives its
  // phase fails the comparison instead of going unnoticed.
  if (const auto& p = m.pending_release()) out += ", pending " + p->binding_id;
  if (const auto& r = m.remembered_press())
    out += fmt::format(", remembered {}{}", r->binding_id, r->start_locked ? " locked" : "");
  return out;
}

// A machine over the fake actions of both dictation bindings, its events in `effects` too.
struct Rig {
  // Both actions write to the same list and flag, so the effects show starts, stops and phase
  // events in the order they happened, whichever binding caused them.
  Rig() {
    test_support::mount_test_typed_events<RecordingStateEvent>(app.handle());
    for (const char* id : {kT, kP})
      actions[id] = std::make_shared<FakeAction>(effects, recording, starts_recorder);
  }
  // The callbacks capture this and the services point at actions, so the rig must outlive the
  // machine that gets them. The tests declare the rig first for that reason.
  CoordinatorServices services() {
    CoordinatorServices s;
    s.actions = &actions;
    s.is_recording = [this] { return std::optional<bool>(recording); };
    s.emit = [this](RecordingPhase phase) -> Status {
      effects.emplace_back(to_text(phase));
      return {};
    };
    return s;
  }
  void run(CoordinatorMachine& machine, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      if (std::holds_alternative<Expiry>(step)) {
        // A failed ASSERT_TRUE returns from run(), so an expiry step with nothing held back skips
        // the rest of the steps instead of calling handle_expiry() without a deadline.
        ASSERT_TRUE(machine.deadline()) << "no release is held back";
        machine.handle_expiry();
      } else {
        machine.handle(std::get<CoordinatorMessage>(step));
      }
    }
  }
  // The coordinator's lines as "LEVEL message".
  std::vector<std::string> coordinator_lines() const {
    std::vector<std::string> out;
    // The spaces on both sides make only the whole target match. Lines of other targets are
    // dropped, so the table does not depend on what the app or the settings write.
    const std::string target = std::string(" ") + kCoordinatorTarget + " ";
    for (const auto& line : log.lines())
      if (auto at = line.find(target); at != std::string::npos)
        out.push_back(line.substr(0, at) + " " + line.substr(at + target.size()));
    return out;
  }

  // Members are built from the top down and destroyed in reverse. app needs control, and actions
  // comes last so that the fakes go before the list and the flags they refer to.
  test_support::LogCapture log;
  shell::testing::Control control;
  shell::App app = control.build().value();
  std::vector<std::string> effects;
  bool recording = false;
  bool starts_recorder = true;
  ActionMap actions;
};

// While processing, one press can wait for the pipeline to drain. In HoldOrToggle a tap of 100 ms
// keeps it and makes it start locked, while a hold of 700 ms drops it. If the key is still down at
// the drain, recording starts and the hold is counted from the press: pressed at 2000 and released
// at 2300 is a 300 ms tap, however late the drain came. In Toggle a second press withdraws the
// first. Input of another binding never replaces the waiting press.
TEST(CoordinatorMachine, FollowsThePhaseTable) {
  // HoldOrToggle is decided by the release against the 500 ms threshold: let go after 200 ms it is
  // a tap and locks the recording, after 800 ms it stops it. PushToTalk has no tap, so even a
  // release after 10 ms stops.
  const auto hot = Mode::HoldOrToggle;
  // Toggle acts on presses alone. Its recording is locked from the start, and a release is neither
  // held back nor able to withdraw a remembered press.
  const auto tgl = Mode::Toggle;
  const std::string start_t = "start transcribe ctrl+space";
  const std::string stop_t = "stop transcribe ctrl+space";
  // A cancel also drops what is waiting. While recording it leads straight to idle. While
  // processing it sends cancelled but keeps the phase until the finished message, since the
  // pipeline is still running, and that drain then starts nothing. In idle the event is sent only
  // when the message says that the recorder was running.
  const struct {
    const char* name;
    // Steps run one after another without waiting, so time exists only in their stamps. A release
    // at 1000 has its deadline at 1050. A press stamped 1049 is key bounce and withdraws the
    // release, so the recording goes on. One stamped 1050 or 1200 settles the release first: the
    // recording stops, and the press then finds the pipeline busy and is remembered. This matters
    // when both messages were already queued and no expiry could come between them.
    std::vector<Step> steps;
    // Compared in order: the action's start comes before started, and the action's stop before
    // stopped. A recording that begins locked sends started and then locked; a tap sends locked
    // only once its release has been settled.
    std::vector<std::string> effects;
    // Describes the end of the row only. A release that is still waiting shows as pending next to
    // recording, because the phase does not change until the deadline or a later press settles it.
    std::string state;
    // Left empty, it asserts that the row logs nothing. The auto-repeat row shows where the 30 ms
    // debounce counts from: presses at 0, 40, 80 and 100 give held, held and debounced, because
    // 100 is only 20 ms after 80. So an ignored press moves the mark too. A gap of exactly 30 ms
    // passes, and a stamp older than the last counts as a gap of zero.
    std::vector<std::string> logs = {};
    // False in the row where the recorder refuses to start: no started event is sent, and the
    // press at 100 ms tries a new start instead of being taken as a stop.
    bool starts_recorder = true;
  } cases[] = {
      // Idle.
      {"a press starts", {press(kT, 0)}, {start_t, "started"}, "recording transcribe"},
      {"a toggle press starts locked",
       {press(kT, 0, tgl)},
       {start_t, "started", "locked"},
       "recording transcribe locked"},
      {"a start that does not record stays idle",
       {press(kT, 0, tgl), press(kT, 100, tgl)},
       {start_t, start_t},
       "idle",
       {"DEBUG Start for 'transcribe' did not begin recording; staying idle",
        "DEBUG Start for 'transcribe' did not begin recording; staying idle"},
       false},
      {"a binding without action stays idle",
       {press("test", 0, tgl)},
       {},
       "idle",
       {"WARN No action in ACTION_MAP for 'test'"}},
      {"a release does nothing", {release(kT, 0)}, {}, "idle"},
      // Recording.
      {"push to talk: the release is held back",
       {press(kT, 0), release(kT, 1000)},
       {start_t, "started"},
       "recording transcribe, pending transcribe"},
      {"push to talk: the held-back release stops",
       {press(kT, 0), release(kT, 1000), expiry()},
       {start_t, "started", stop_t, "stopped"},
       "processing"},
      {"push to talk: a quick release stops too",
       {press(kT, 0), release(kT, 10), expiry()},
       {start_t, "started", stop_t, "stopped"},
       "processing"},
      {"key bounce in push to talk",
       {press(kT, 0), release(kT, 1000), press(kT, 1049)},
       {start_t, "started"},
       "recording transcribe"},
      {"key bounce in hold or toggle",
       {press(kT, 0, hot), release(kT, 100, hot), press(kT, 140, hot)},
       {start_t, "started"},
       "recording transcribe"},
      {"hold or toggle: a 200 ms tap locks",
       {press(kT, 0, hot), release(kT, 200, hot), expiry()},
       {start_t, "started", "locked"},
       "recording transcribe locked",
       {"DEBUG Tap (200ms) for 'transcribe': recording locked on until the next press"}},
      {"hold or toggle: the press after a tap stops",
       {press(kT, 0, hot), release(kT, 200, hot), expiry(), press(kT, 1000, hot),
        release(kT, 1100, hot)},
       {start_t, "started", "locked", stop_t, "stopped"},
       "processing",
       {"DEBUG Tap (200ms) for 'transcribe': recording locked on until the next press",
        "DEBUG Ignoring input for 'transcribe': pipeline busy"}},
      {"hold or toggle: an 800 ms hold stops",
       {press(kT, 0, hot), release(kT, 800, hot), expiry()},
       {start_t, "started", stop_t, "stopped"},
       "processing"},
      {"toggle: releases change nothing, the next press stops",
       {press(kT, 0, tgl), release(kT, 100, tgl), press(kT, 1000, tgl)},
       {start_t, "started", "locked", stop_t, "stopped"},
       "processing"},
      {"auto-repeat while held",
       {press(kT, 0), press(kT, 40), press(kT, 80), press(kT, 100)},
       {start_t, "started"},
       "recording transcribe",
       {"DEBUG Ignoring press for 'transcribe': key is held",
        "DEBUG Ignoring press for 'transcribe': key is held",
        "DEBUG Debounced press for 'transcribe'"}},
      {"the other binding is ignored while one records",
       {press(kT, 0), press(kP, 100), release(kP, 150)},
       {start_t, "started"},
       "recording transcribe",
       {"DEBUG Ignoring press for 'transcribe_with_post_process': another binding is recording"}},
      {"and the reverse",
       {press(kP, 0, tgl), press(kT, 100, tgl)},
       {"start transcribe_with_post_process ctrl+space", "started", "locked"},
       "recording transcribe_with_post_process locked",
       {"DEBUG Ignoring press for 'transcribe': another binding is recording"}},
      // Press debounce.
      {"a press 29 ms after the last is dropped, whatever its binding",
       {press(kT, 0, tgl), press(kP, 29, tgl)},
       {start_t, "started", "locked"},
       "recording transcribe locked",
       {"DEBUG Debounced press for 'transcribe_with_post_process'"}},
      {"a press exactly 30 ms later is taken",
       {press(kT, 0, tgl), press(kT, 30, tgl)},
       {start_t, "started", "locked", stop_t, "stopped"},
       "processing"},
      {"a press stamped before the last counts as at once",
       {press(kT, 100, tgl), press(kT, 50, tgl)},
       {start_t, "started", "locked"},
       "recording transcribe locked",
       {"DEBUG Debounced press for 'transcribe'"}},
      {"command-line toggles are never debounced",
       {cli(kT, 0), cli(kT, 5)},
       {"start transcribe CLI", "started", "locked", "stop transcribe CLI", "stopped"},
       "processing"},
      // Processing.
      {"a press while busy is remembered",
       {press(kT, 0, tgl), press(kT, 1000, tgl), press(kT, 2000, tgl)},
       {start_t, "started", "locked", stop_t, "stopped"},
       "processing, remembered transcribe locked",
       {"DEBUG Remembering press for 'transcribe': pipeline busy"}},
      {"a quick release while busy marks it locked; the drain starts it locked",
       {press(kT, 0, hot), release(kT, 800, hot), expiry(), press(kT, 2000, hot),
        release(kT, 2100, hot), expiry(), finished()},
       {start_t, "started", stop_t, "stopped", start_t, "started", "locked"},
       "recording transcribe locked",
       {"DEBUG Remembering press for 'transcribe': pipeline busy",
        "DEBUG Tap (100ms) for 'transcribe' while busy: will start locked on when the pipeline "
        "drains",
        "DEBUG Pipeline drained; starting remembered press for 'transcribe'"}},
      {"a hold while busy is forgotten; the drain starts nothing",
       {press(kT, 0, hot), release(kT, 800, hot), expiry(), press(kT, 2000, hot),
        release(kT, 2700, hot), expiry(), finished()},
       {start_t, "started", stop_t, "stopped"},
       "idle",
       {"DEBUG Remembering press for 'transcribe': pipeline busy",
        "DEBUG Forgetting remembered press for 'transcribe': released after a 700ms hold while "
        "busy"}},
      {"a key still down at the drain records, its hold counted from the press",
       {press(kT, 0, hot), release(kT, 800, hot), expiry(), press(kT, 2000, hot), finished(),
        release(kT, 2300, hot), expiry()},
       {start_t, "started", stop_t, "stopped", start_t, "started", "locked"},
       "recording transcribe locked",
       {"DEBUG Remembering press for 'transcribe': pipeline busy",
        "DEBUG Pipeline drained; starting remembered press for 'transcribe'",
        "DEBUG Tap (300ms) for 'transcribe': recording locked on until the next press"}},
      {"toggle: a second press while busy withdraws the first",
       {press(kT, 0, tgl), press(kT, 1000, tgl), press(kT, 2000, tgl), press(kT, 3000, tgl),
        finished()},
       {start_t, "started", "locked", stop_t, "stopped"},
       "idle",
       {"DEBUG Remembering press for 'transcribe': pipeline busy",
        "DEBUG Forgetting remembered press for 'transcribe'"}},
      {"other inputs while busy are ignored",
       {press(kT, 0, tgl), press(kT, 1000, tgl), release(kT, 1100, tgl), press(kT, 2000, tgl),
        release(kT, 2100, tgl), press(kP, 3000, tgl)},
       {start_t, "started", "locked", stop_t, "stopped"},
       "processing, remembered transcribe locked",
       {"DEBUG Ignoring input for 'transcribe': pipeline busy",
        "DEBUG Remembering press for 'transcribe': pipeline busy",
        "DEBUG Ignoring input for 'transcribe': pipeline busy",
        "DEBUG Ignoring input for 'transcribe_with_post_process': 'transcribe' is already "
        "pending"}},
      {"the drain with nothing remembered goes idle",
       {press(kT, 0, tgl), press(kT, 1000, tgl), finished()},
       {start_t, "started", "locked", stop_t, "stopped"},
       "idle"},
      // Cancel.
      {"cancel while recording",
       {press(kT, 0), release(kT, 1000), cancel(true)},
       {start_t, "started", "cancelled"},
       "idle"},
      {"cancel while processing waits for the drain",
       {press(kT, 0, tgl), press(kT, 1000, tgl), press(kT, 2000, tgl), cancel(false)},
       {start_t, "started", "locked", stop_t, "stopped", "cancelled"},
       "processing",
       {"DEBUG Remembering press for 'transcribe': pipeline busy"}},
      {"the drain after a cancel starts nothing",
       {press(kT, 0, tgl), press(kT, 1000, tgl), press(kT, 2000, tgl), cancel(false), finished()},
       {start_t, "started", "locked", stop_t, "stopped", "cancelled"},
       "idle",
       {"DEBUG Remembering press for 'transcribe': pipeline busy"}},
      {"cancel while idle", {cancel(false)}, {}, "idle"},
      {"cancel while idle after the recorder ran", {cancel(true)}, {"cancelled"}, "idle"},
      // A release and a press both waiting in the channel: bounce is judged by their times.
      {"a queued press after the release's deadline is no bounce",
       {press(kT, 0), release(kT, 1000), press(kT, 1200)},
       {start_t, "started", stop_t, "stopped"},
       "processing, remembered transcribe",
       {"DEBUG Remembering press for 'transcribe': pipeline busy"}},
      {"a queued press at the deadline is no bounce",
       {press(kT, 0), release(kT, 1000), press(kT, 1050)},
       {start_t, "started", stop_t, "stopped"},
       "processing, remembered transcribe",
       {"DEBUG Remembering press for 'transcribe': pipeline busy"}},
      {"a release settled before a press locks on its own",
       {press(kT, 0, hot), release(kT, 200, hot), press(kT, 1000, hot)},
       {start_t, "started", "locked", stop_t, "stopped"},
       "processing",
       {"DEBUG Tap (200ms) for 'transcribe': recording locked on until the next press"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new rig and machine for each row, because the last press time, the recorder flag and the
    // captured log would otherwise carry over.
    Rig rig;
    // Takes effect although the fakes already exist, since they hold a reference to this flag.
    rig.starts_recorder = c.starts_recorder;
    CoordinatorMachine machine(rig.app.handle(), rig.services());
    rig.run(machine, c.steps);
    EXPECT_EQ(rig.effects, c.effects);
    EXPECT_EQ(state_text(machine), c.state);
    EXPECT_EQ(rig.coordinator_lines(), c.logs);
  }
}

TEST(CoordinatorMachine, TellsTheWindowsThePhaseAndOnlyLogsAFailedEmission) {
  Rig rig;
  CoordinatorServices services = rig.services();
  services.emit = nullptr;  // the real event
  CoordinatorMachine machine(rig.app.handle(), services);
  // Hits the first emission only. The started event is lost and logged, while locked, sent right
  // after it for the same press, gets through.
  rig.control.fail_next_emit(Error{ErrorKind::Unavailable, "no window"});
  rig.run(machine, {press(kT, 0, Mode::Toggle), press(kT, 1000, Mode::Toggle), cancel(false)});

  std::vector<std::string> sent;
  for (const auto& e : rig.control.emitted()) sent.push_back(e.event + " " + e.payload);
  EXPECT_THAT(sent, ElementsAre(R"(recording-state-event {"phase":"locked"})",
                                R"(recording-state-event {"phase":"stopped"})",
                                R"(recording-state-event {"phase":"cancelled"})"));
  EXPECT_THAT(rig.coordinator_lines(),
              ElementsAre("WARN Failed to emit recording state Started: no window"));
  // The lost event changed nothing in the machine: the press at 1000 still stopped the recording,
  // and the cancel leaves the phase waiting for the pipeline.
  EXPECT_EQ(state_text(machine), "processing");
}

TEST(CoordinatorMachine, ReadsTheManagedRecorder) {
  // The action starts a real recording of the manager; it may fail to.
  audio::testing::ManagerRig recorder;
  audio::AudioRecordingManager& manager = recorder.make();
  // Must come before the first press: this is how the machine finds the recorder when the services
  // bring no is_recording callback.
  recorder.handle().manage(recorder.manager);
  struct RecordingAction final : ShortcutAction {
    explicit RecordingAction(audio::AudioRecordingManager& manager) : manager(manager) {}
    // The result is thrown away. Whether a recording began is learnt from the manager after the
    // call, which is what the failing start below relies on.
    void start(const shell::AppHandle&, std::string_view binding_id, std::string_view) override {
      (void)manager.try_start_recording(std::string(binding_id), std::promise<void>(),
                                        audio::GatingMode::Off);
    }
    void stop(const shell::AppHandle&, std::string_view binding_id, std::string_view) override {
      (void)manager.stop_recording(std::string(binding_id), manager.cancel_generation());
    }
    // Borrowed from the rig, which is declared before the actions and so outlives them.
    audio::AudioRecordingManager& manager;
  };
  ActionMap actions{{kT, std::make_shared<RecordingAction>(manager)}};
  // is_recording stays unset, so the machine asks the manager held by the app. Setting it would
  // bypass the lookup that this test is about.
  CoordinatorServices services;
  services.actions = &actions;
  services.emit = [](RecordingPhase) { return Status{}; };
  CoordinatorMachine machine(recorder.handle(), services);

  machine.handle(std::get<CoordinatorMessage>(press(kT, 0, Mode::Toggle)));
  EXPECT_TRUE(manager.is_recording());
  EXPECT_EQ(state_text(machine), "recording transcribe locked");
  machine.handle(std::get<CoordinatorMessage>(press(kT, 1000, Mode::Toggle)));
  // Without this message the machine would stay in processing, and the press at 2000 would be
  // remembered instead of started.
  machine.handle(std::get<CoordinatorMessage>(finished()));

  // A single queued failure would let the second try succeed, and the recording would begin after
  // all.
  for (int attempt = 0; attempt < 2; ++attempt)  // the start tries twice
    recorder.capture->fail_next_start(
        audio::testing::capture_error(audio::zr::RecorderErrorKind::DeviceBusy));
  machine.handle(std::get<CoordinatorMessage>(press(kT, 2000, Mode::Toggle)));
  EXPECT_FALSE(manager.is_recording());
  // Idle and not processing: nothing was recorded, so no pipeline will run and no finished message
  // would come to free the machine.
  EXPECT_EQ(state_text(machine), "idle");
}

}  // namespace
}  // namespace noru
