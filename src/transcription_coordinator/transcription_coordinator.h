#pragma once
// The transcription coordinator: one thread that turns the presses and releases of the two
// dictation shortcuts and the command-line toggles into the start and stop of their actions,
// by the activation mode in force. One binding records at a time; key bounce is filtered; a
// press while the pipeline is busy is remembered and started when it drains. The rest of the
// program reaches it only through its channel.

#include <array>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "actions/action_map.h"
#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/format/record.h"
#include "core/sync/channel.h"
#include "settings/enums.h"
// RecordingPhase's writer, wherever the payload's table is instantiated (see dictation_events.h).
#include "settings/fields.h"
#include "shell/app_handle.h"

namespace noru {

inline constexpr const char* kCoordinatorTarget = "noru_app_lib::transcription_coordinator";
inline constexpr std::string_view kRecordingStateEvent = "recording-state-event";

// A press sooner than this after the last accepted press is dropped.
inline constexpr std::chrono::milliseconds PRESS_DEBOUNCE{30};
// How long a release of the binding that owns the pipeline is held back, so that a press right
// after it counts as key bounce.
inline constexpr std::chrono::milliseconds RELEASE_DEBOUNCE{50};

// A press or release of a dictation binding, or a command-line toggle.
struct ShortcutInput {
  std::string binding_id;     // "transcribe" or "transcribe_with_post_process"
  std::string shortcut_text;  // the chord that fired, or "CLI"; handed on to the action
  std::chrono::milliseconds hold_threshold{0};  // zero for command-line toggles
  Clock::time_point timestamp;                  // when it was sent
  bool is_pressed = false;
  bool from_cli = false;
  ShortcutActivation activation = ShortcutActivation::Toggle;
  friend bool operator==(const ShortcutInput&, const ShortcutInput&) = default;
};

struct CoordinatorMessage {
  struct Input {
    ShortcutInput input;
  };
  struct Cancel {
    bool was_recording = false;  // the recorder ran when the cancellation began
  };
  struct ProcessingFinished {};  // a dictation session ended, whatever its outcome
  std::variant<Input, Cancel, ProcessingFinished> value;
};

// The sending end of the coordinator's channel, as managed state. Safe from any thread; every
// operation sends one message and never waits for the coordinator. A send into a closed
// channel loses the message with the warning "Transcription coordinator channel closed".
class TranscriptionCoordinator {
 public:
  TranscriptionCoordinator(Clock& clock, Sender<CoordinatorMessage> sender)
      : clock_(clock), sender_(std::move(sender)) {}

  // Stamps the input with the clock's time and sends it.
  void send_input(std::string_view binding_id, std::string_view shortcut, bool pressed,
                  ShortcutActivation activation, std::chrono::milliseconds hold_threshold,
                  bool from_command_line) const;
  void notify_cancel(bool was_recording) const;
  void notify_processing_finished() const;

  // The coordinator thread's body: handles the messages in the order they were sent until
  // every sender is gone. The actions are ACTION_MAP's, the recorder the managed
  // AudioRecordingManager, the clock the application's.
  static void run(Receiver<CoordinatorMessage> receiver, shell::AppHandle app);

 private:
  void send(CoordinatorMessage message) const;

  Clock& clock_;
  Sender<CoordinatorMessage> sender_;
};

// ---- The recording phase the windows follow ----

enum class RecordingPhase { Started, Locked, Stopped, Cancelled };

template <>
struct EnumInfo<RecordingPhase> {
  static constexpr std::string_view type = "RecordingPhase";
  static constexpr std::array<std::string_view, 4> texts{"started", "locked", "stopped",
                                                         "cancelled"};
  static constexpr std::array<std::string_view, 4> debug_names{"Started", "Locked", "Stopped",
                                                               "Cancelled"};
};

constexpr auto describe_enum(const RecordingPhase*) {
  return format::enumeration("RecordingPhase", EnumInfo<RecordingPhase>::texts)
      .documented(" Recording phase events for windows that follow along (onboarding's Try it).",
                  {" Recording began.",
                   " The key came up before the hold threshold (or the binding toggles):\n"
                   " recording stays on until the next press.",
                   " Recording ended; transcription follows.", " The session was cancelled."});
}

// The payload of "recording-state-event", for windows that follow a recording along (the
// onboarding's try-it step): {"phase": "started"}.
struct RecordingStateEvent {
  RecordingPhase phase = RecordingPhase::Started;
};

constexpr auto describe(const RecordingStateEvent*) {
  return format::record("RecordingStateEvent", format::field("phase", &RecordingStateEvent::phase));
}

// Sends the event to every window; a failed delivery is returned.
Status emit_recording_state_event(const shell::AppHandle& app, RecordingStateEvent event);

// ---- The coordinator's state machine ----

struct CoordinatorPhase {
  struct Idle {
    friend bool operator==(const Idle&, const Idle&) = default;
  };
  struct Recording {
    std::string binding_id;
    std::optional<Clock::time_point> started_at;
    bool locked = false;  // stays on until the next press
    friend bool operator==(const Recording&, const Recording&) = default;
  };
  // A stop was dispatched and the dictation pipeline has not yet finished.
  struct Processing {
    friend bool operator==(const Processing&, const Processing&) = default;
  };
  std::variant<Idle, Recording, Processing> value;
  friend bool operator==(const CoordinatorPhase&, const CoordinatorPhase&) = default;
};

// A release held back for RELEASE_DEBOUNCE.
struct PendingRelease {
  std::string binding_id;
  std::string shortcut_text;
  Clock::time_point deadline;
  Clock::time_point released_at;
  std::chrono::milliseconds hold_threshold{0};  // zero unless the mode was hold_or_toggle
};

// A press that came while the pipeline was busy.
struct RememberedPress {
  std::string binding_id;
  std::string shortcut_text;
  Clock::time_point pressed_at;
  bool start_locked = false;
};

// What the machine reaches outside itself. Every member may stay empty except where noted.
struct CoordinatorServices {
  // The actions by binding id; ACTION_MAP when null.
  const ActionMap* actions = nullptr;
  // Whether the recorder runs, read right after a start; none when there is no recorder. The
  // managed AudioRecordingManager's flag when empty.
  std::function<std::optional<bool>()> is_recording;
  // Sends one phase to the windows; emit_recording_state_event when empty.
  std::function<Status(RecordingPhase)> emit;
  // The waits for a held-back release; the application's clock when null.
  Clock* clock = nullptr;
};

// The coordinator's state and the handling of its messages. Deterministic: inputs carry their
// own timestamps and the expiry of a held-back release is handed in, so it needs no clock.
// The actions run and the events go out from inside the calls. One thread only.
class CoordinatorMachine {
 public:
  CoordinatorMachine(shell::AppHandle app, CoordinatorServices services);

  void handle(const CoordinatorMessage& message);
  // The held-back release's deadline has come.
  void handle_expiry();

  // When the held-back release is due; none while none is held.
  std::optional<Clock::time_point> deadline() const;
  const CoordinatorPhase& phase() const { return phase_; }
  const std::optional<RememberedPress>& remembered_press() const { return remembered_press_; }
  const std::optional<PendingRelease>& pending_release() const { return pending_release_; }

 private:
  enum class ActionKind { Start, Stop };

  bool is_locked() const;
  // The handling of one message or expiry, followed by "locked" when it locked the recording.
  template <class F>
  void step(F&& handling);
  void handle_input(const ShortcutInput& input);
  void handle_processing_input(const ShortcutInput& input);
  void handle_recording_input(const ShortcutInput& input, bool passed_release_debounce);
  void expire_pending_release();
  void reset_for_cancel(bool was_recording);
  void processing_finished();
  void evaluate_release(Clock::time_point released_at, std::chrono::milliseconds threshold,
                        const std::string& binding_id, const std::string& shortcut_text);
  void dispatch_action(ActionKind kind, const std::string& binding_id,
                       const std::string& shortcut_text);
  void emit_recording_state(RecordingPhase phase);

  shell::AppHandle app_;
  CoordinatorServices services_;
  CoordinatorPhase phase_;
  std::optional<PendingRelease> pending_release_;
  std::optional<RememberedPress> remembered_press_;
  std::optional<Clock::time_point> last_press_at_;  // one for all bindings
};

// The coordinator thread's body over `services`: run's, for tests that bring their own actions,
// recorder or clock.
void run_transcription_coordinator(Receiver<CoordinatorMessage> receiver, shell::AppHandle app,
                                   CoordinatorServices services);

}  // namespace noru
