/*
 * Turns timestamped presses, releases, cancellations and end-of-processing notices into start and
 * stop calls on shortcut actions. The sending half packs each call into a channel message; the
 * loop at the bottom takes the messages off one at a time and feeds them to the state machine. The
 * phase goes from Idle to Recording to Processing and back to Idle, or straight on to Recording
 * when a press was remembered meanwhile. A release that may end a recording is first parked, so
 * the loop has to wake at the machine's deadline and report the expiry. The machine's state has no
 * lock and belongs to the loop's thread.
 */
#include "transcription_coordinator/transcription_coordinator.h"

#include <algorithm>
#include <utility>

#include "core/format/format.h"
#include "core/log/log.h"
#include "managers/audio/audio_recording_manager.h"
#include "settings/fields.h"
#include "shell/emitter.h"
#include "typed_export/typed_events.h"

namespace noru {
namespace {

using Recording = CoordinatorPhase::Recording;

// The time from `from` to `to`; an end before the start counts as none.
std::chrono::nanoseconds held_between(Clock::time_point from, Clock::time_point to) {
  return std::max(Clock::duration::zero(), to - from);
}

}  // namespace

// ---- The sending side ----

void TranscriptionCoordinator::send(CoordinatorMessage message) const {
  if (!sender_.send(std::move(message)))
    NORU_WARN(kCoordinatorTarget, "Transcription coordinator channel closed");
}

void TranscriptionCoordinator::send_input(std::string_view binding_id, std::string_view shortcut,
                                          bool pressed, ShortcutActivation activation,
                                          std::chrono::milliseconds hold_threshold,
                                          bool from_command_line) const {
  // The time is taken here, before the message is queued, so a delay in the channel does not
  // stretch a hold or hide a bounce.
  ShortcutInput input{std::string(binding_id),
                      std::string(shortcut),
                      hold_threshold,
                      clock_.now(),
                      pressed,
                      from_command_line,
                      activation};
  send(CoordinatorMessage{CoordinatorMessage::Input{std::move(input)}});
}

void TranscriptionCoordinator::notify_cancel(bool was_recording) const {
  send(CoordinatorMessage{CoordinatorMessage::Cancel{was_recording}});
}

void TranscriptionCoordinator::notify_processing_finished() const {
  send(CoordinatorMessage{CoordinatorMessage::ProcessingFinished{}});
}

Status emit_recording_state_event(const shell::AppHandle& app, RecordingStateEvent event) {
  return emit_typed(app, event);
}

// ---- The machine ----

CoordinatorMachine::CoordinatorMachine(shell::AppHandle app, CoordinatorServices services)
    : app_(std::move(app)), services_(std::move(services)) {
  // Empty services get their defaults here, which is why the rest of the machine calls them
  // without checking.
  if (services_.actions == nullptr) services_.actions = &ACTION_MAP();
  if (!services_.is_recording) {
    services_.is_recording = [app = app_]() -> std::optional<bool> {
      // Without a managed recorder the answer is none, which dispatch_action takes as a start that
      // failed.
      if (auto* recorder = app.try_state<audio::AudioRecordingManager>())
        return recorder->is_recording();
      return std::nullopt;
    };
  }
  if (!services_.emit) {
    services_.emit = [app = app_](RecordingPhase phase) {
      return emit_recording_state_event(app, RecordingStateEvent{phase});
    };
  }
}

std::optional<Clock::time_point> CoordinatorMachine::deadline() const {
  if (!pending_release_) return std::nullopt;
  return pending_release_->deadline;
}

bool CoordinatorMachine::is_locked() const {
  const auto* recording = std::get_if<Recording>(&phase_.value);
  return recording && recording->started_at && recording->locked;
}

template <class F>
void CoordinatorMachine::step(F&& handling) {
  // Comparing the lock before and after covers both ways into it: a tap that locks a running
  // recording and a recording that starts locked. In the second case Started goes out from inside
  // the handling and Locked follows. A start that fails is back in Idle by then and sends no
  // Locked.
  const bool was_locked = is_locked();
  handling();
  if (!was_locked && is_locked()) emit_recording_state(RecordingPhase::Locked);
}

void CoordinatorMachine::handle(const CoordinatorMessage& message) {
  std::visit(
      [&](const auto& m) {
        using M = std::decay_t<decltype(m)>;
        if constexpr (std::is_same_v<M, CoordinatorMessage::Input>) {
          // A release due by the time this input was sent is settled first: a busy thread may
          // have let both wait in the channel, and bounce is judged by when they happened.
          if (pending_release_ && pending_release_->deadline <= m.input.timestamp) handle_expiry();
          step([&] { handle_input(m.input); });
        } else if constexpr (std::is_same_v<M, CoordinatorMessage::Cancel>) {
          step([&] { reset_for_cancel(m.was_recording); });
        } else {
          step([&] { processing_finished(); });
        }
      },
      message.value);
}

void CoordinatorMachine::handle_expiry() {
  step([&] { expire_pending_release(); });
}

void CoordinatorMachine::handle_input(const ShortcutInput& input) {
  // 1. The binding that owns the pipeline.
  const std::string* owner = nullptr;
  // While processing, a remembered press counts as the owner too, so its release is debounced and
  // timed like that of a running recording.
  if (const auto* recording = std::get_if<Recording>(&phase_.value)) owner = &recording->binding_id;
  else if (std::holds_alternative<CoordinatorPhase::Processing>(phase_.value) && remembered_press_)
    owner = &remembered_press_->binding_id;

  // 2. Release debounce, only where a release can still end the recording.
  bool passed_release_debounce = false;
  const bool remembered_locked = remembered_press_ && remembered_press_->start_locked;
  // Toggle inputs and locked recordings skip this step, since there only a press has an effect.
  if (!is_locked() && input.activation != ShortcutActivation::Toggle && !remembered_locked) {
    // Every pending release still held here is due after this input (handle settled the
    // others), so a press of its binding is key bounce.
    if (input.is_pressed && pending_release_ && pending_release_->binding_id == input.binding_id) {
      // Both halves of the bounce vanish and the recording keeps its first start time. With a
      // release at 200 ms, a press at 230 ms is bounce; one at 250 ms finds the release already
      // settled by handle and counts as a new press.
      pending_release_.reset();
      return;
    }
    if (!input.is_pressed && owner && *owner == input.binding_id && !pending_release_) {
      const bool holds = input.activation == ShortcutActivation::HoldOrToggle;
      // The true release time is kept beside the deadline, so the 50 ms wait does not count as
      // holding. A press at 0 ms and a release at 200 ms are judged at 250 ms as a 200 ms hold. A
      // zero threshold makes no hold too short, so the release then ends the recording.
      pending_release_ = PendingRelease{
          input.binding_id, input.shortcut_text, input.timestamp + RELEASE_DEBOUNCE,
          input.timestamp, holds ? input.hold_threshold : std::chrono::milliseconds(0)};
      return;
    }
    passed_release_debounce = !input.is_pressed;
  }

  // 3. Press debounce, over all bindings; command-line toggles are never debounced.
  if (input.is_pressed && !input.from_cli) {
    // A dropped press does not move last_press_at_. With presses at 0, 20 and 40 ms, the second is
    // dropped and the third accepted, being 40 ms after the first. A gap of exactly 30 ms is
    // accepted.
    if (last_press_at_ && held_between(*last_press_at_, input.timestamp) < PRESS_DEBOUNCE) {
      NORU_DEBUG(kCoordinatorTarget, "Debounced press for '{}'", input.binding_id);
      return;
    }
    last_press_at_ = input.timestamp;
  }

  // 4. By phase.
  if (std::holds_alternative<CoordinatorPhase::Processing>(phase_.value))
    return handle_processing_input(input);
  if (std::holds_alternative<Recording>(phase_.value))
    return handle_recording_input(input, passed_release_debounce);
  // In Idle a release has nothing to end.
  if (!input.is_pressed) return;
  // The phase is set before the action runs because dispatch_action puts it back to Idle when no
  // recording begins. A toggle press starts locked, so the key coming up will not end it.
  phase_.value =
      Recording{input.binding_id, input.timestamp, input.activation == ShortcutActivation::Toggle};
  dispatch_action(ActionKind::Start, input.binding_id, input.shortcut_text);
}

void CoordinatorMachine::handle_processing_input(const ShortcutInput& input) {
  if (remembered_press_ && remembered_press_->binding_id == input.binding_id) {
    // Without a lock or toggle mode, a repeated press is the held key's auto-repeat and must not
    // withdraw the first.
    if (input.is_pressed &&
        (remembered_press_->start_locked || input.activation == ShortcutActivation::Toggle)) {
      // A second tap withdraws the first.
      NORU_DEBUG(kCoordinatorTarget, "Forgetting remembered press for '{}'", input.binding_id);
      remembered_press_.reset();
      return;
    }
    NORU_DEBUG(kCoordinatorTarget, "Ignoring input for '{}': pipeline busy", input.binding_id);
    return;
  }
  // The first remembered press wins; another binding does not displace it.
  if (remembered_press_) {
    NORU_DEBUG(kCoordinatorTarget, "Ignoring input for '{}': '{}' is already pending",
               input.binding_id, remembered_press_->binding_id);
    return;
  }
  // Such a release can come from the very press that stopped a locked recording, and there is
  // nothing left for it to end.
  if (!input.is_pressed) {
    NORU_DEBUG(kCoordinatorTarget, "Ignoring input for '{}': pipeline busy", input.binding_id);
    return;
  }
  NORU_DEBUG(kCoordinatorTarget, "Remembering press for '{}': pipeline busy", input.binding_id);
  // In the other modes the press starts unlocked, and expire_pending_release decides by the length
  // of the hold whether to lock or forget it.
  remembered_press_ = RememberedPress{input.binding_id, input.shortcut_text, input.timestamp,
                                      input.activation == ShortcutActivation::Toggle};
}

void CoordinatorMachine::handle_recording_input(const ShortcutInput& input,
                                                bool passed_release_debounce) {
  // std::get throws in any other phase, so the caller has to check for Recording first.
  auto& recording = std::get<Recording>(phase_.value);
  if (input.binding_id != recording.binding_id) {
    if (input.is_pressed)
      NORU_DEBUG(kCoordinatorTarget, "Ignoring press for '{}': another binding is recording",
                 input.binding_id);
    return;
  }
  if (!input.is_pressed) {
    // Other releases do nothing: in toggle mode and while locked only a press stops.
    if (!passed_release_debounce) return;
    const bool holds = input.activation == ShortcutActivation::HoldOrToggle;
    return evaluate_release(input.timestamp,
                            holds ? input.hold_threshold : std::chrono::milliseconds(0),
                            input.binding_id, input.shortcut_text);
  }
  // The activation comes with each input, so a toggle press also ends an unlocked recording that
  // was begun in a hold mode.
  const bool stops = is_locked() || (remembered_press_ && remembered_press_->start_locked) ||
                     input.activation == ShortcutActivation::Toggle;
  if (!stops) {
    // The key's auto-repeat.
    NORU_DEBUG(kCoordinatorTarget, "Ignoring press for '{}': key is held", input.binding_id);
    return;
  }
  // Only processing_finished leaves this phase, so a session that ends without that notice would
  // keep later presses from starting.
  phase_.value = CoordinatorPhase::Processing{};
  dispatch_action(ActionKind::Stop, input.binding_id, input.shortcut_text);
}

void CoordinatorMachine::evaluate_release(Clock::time_point released_at,
                                          std::chrono::milliseconds threshold,
                                          const std::string& binding_id,
                                          const std::string& shortcut_text) {
  // This reference dies when the phase is replaced below. For the same reason binding_id and
  // shortcut_text must not point into phase_; the callers pass strings of the input or of the
  // released record.
  auto& recording = std::get<Recording>(phase_.value);
  if (recording.started_at) {
    const auto held = held_between(*recording.started_at, released_at);
    // With a threshold of 300 ms, a hold of 120 ms locks the recording, while one of exactly 300
    // ms stops it. Locked is sent by step, not here. A recording without a start time cannot count
    // as a tap and is stopped.
    if (held < threshold) {
      NORU_DEBUG(kCoordinatorTarget, "Tap ({}) for '{}': recording locked on until the next press",
                 format::duration_compact(held), binding_id);
      recording.locked = true;
      return;
    }
  }
  phase_.value = CoordinatorPhase::Processing{};
  dispatch_action(ActionKind::Stop, binding_id, shortcut_text);
}

void CoordinatorMachine::expire_pending_release() {
  if (!pending_release_) return;
  // The slot is emptied before anything else, so deadline() reports none and the loop does not
  // wake again for the same release.
  const PendingRelease release = std::move(*std::exchange(pending_release_, std::nullopt));
  if (const auto* recording = std::get_if<Recording>(&phase_.value)) {
    if (recording->binding_id == release.binding_id)
      evaluate_release(release.released_at, release.hold_threshold, release.binding_id,
                       release.shortcut_text);
    return;
  }
  // Past this check the release belongs to a press still waiting for the pipeline.
  if (!std::holds_alternative<CoordinatorPhase::Processing>(phase_.value) || !remembered_press_ ||
      remembered_press_->binding_id != release.binding_id)
    return;
  const auto held = held_between(remembered_press_->pressed_at, release.released_at);
  // With a threshold of 300 ms, a press released after 100 ms will start locked, as nobody holds
  // the key any more. After 400 ms it was a hold that ended before recording could begin, so it is
  // dropped.
  if (held < release.hold_threshold) {
    NORU_DEBUG(kCoordinatorTarget,
               "Tap ({}) for '{}' while busy: will start locked on when the pipeline drains",
               format::duration_compact(held), release.binding_id);
    remembered_press_->start_locked = true;
    return;
  }
  NORU_DEBUG(kCoordinatorTarget,
             "Forgetting remembered press for '{}': released after a {} hold while busy",
             release.binding_id, format::duration_compact(held));
  remembered_press_.reset();
}

void CoordinatorMachine::reset_for_cancel(bool was_recording) {
  // Both are cleared so that neither an old release nor a waiting press acts after the
  // cancellation.
  pending_release_.reset();
  remembered_press_.reset();
  const bool was_processing = std::holds_alternative<CoordinatorPhase::Processing>(phase_.value);
  // A cancelled session still ends with ProcessingFinished, so Processing waits for it.
  if (std::holds_alternative<Recording>(phase_.value)) phase_.value = CoordinatorPhase::Idle{};
  // The sender's flag covers a running recorder whatever the phase is here. A Recording phase
  // alone, with the flag false, resets without an event.
  if (was_recording || was_processing) emit_recording_state(RecordingPhase::Cancelled);
}

void CoordinatorMachine::processing_finished() {
  phase_.value = CoordinatorPhase::Idle{};
  if (!remembered_press_) return;
  // A release still held back stays pending on purpose of timing: for a press at 0 ms, a release
  // at 100 ms and a drain at 120 ms, recording starts now and the expiry at 150 ms judges the 100
  // ms hold.
  const RememberedPress press = std::move(*std::exchange(remembered_press_, std::nullopt));
  NORU_DEBUG(kCoordinatorTarget, "Pipeline drained; starting remembered press for '{}'",
             press.binding_id);
  // A held key's recording counts its hold from the remembered press.
  phase_.value = Recording{press.binding_id, press.pressed_at, press.start_locked};
  dispatch_action(ActionKind::Start, press.binding_id, press.shortcut_text);
}

void CoordinatorMachine::dispatch_action(ActionKind kind, const std::string& binding_id,
                                         const std::string& shortcut_text) {
  // The shared pointer keeps the action alive for the length of the call.
  const std::shared_ptr<ShortcutAction> action = find_action(*services_.actions, binding_id);
  if (!action) NORU_WARN(kCoordinatorTarget, "No action in ACTION_MAP for '{}'", binding_id);
  if (kind == ActionKind::Stop) {
    // Processing lasts until ProcessingFinished, even without an action to end it.
    if (action) action->stop(app_, binding_id, shortcut_text);
    return emit_recording_state(RecordingPhase::Stopped);
  }
  if (action) {
    action->start(app_, binding_id, shortcut_text);
    // start returns no result here, so the recorder itself is asked, and Started goes out only
    // once it runs.
    if (services_.is_recording().value_or(false))
      return emit_recording_state(RecordingPhase::Started);
    NORU_DEBUG(kCoordinatorTarget, "Start for '{}' did not begin recording; staying idle",
               binding_id);
  }
  const auto* recording = std::get_if<Recording>(&phase_.value);
  // The start failed or had no action, so the phase set by the caller is undone and the next press
  // can try again.
  if (recording && recording->binding_id == binding_id) phase_.value = CoordinatorPhase::Idle{};
}

void CoordinatorMachine::emit_recording_state(RecordingPhase phase) {
  // A failed delivery is only logged; the phase stands as it is.
  if (auto sent = services_.emit(phase); !sent)
    NORU_WARN(kCoordinatorTarget, "Failed to emit recording state {}: {}", debug_name(phase),
              sent.error().message);
}

// ---- The thread ----

void run_transcription_coordinator(Receiver<CoordinatorMessage> receiver, shell::AppHandle app,
                                   CoordinatorServices services) {
  // The clock has to be picked before the next line moves app and services away.
  Clock& clock = services.clock ? *services.clock : app.clock();
  CoordinatorMachine machine(std::move(app), std::move(services));
  for (;;) {
    // Asked anew in each round, since any message may set or clear the held-back release.
    const std::optional<Clock::time_point> deadline = machine.deadline();
    Received<CoordinatorMessage> got =
        deadline ? receiver.recv_until(clock, *deadline) : receiver.recv();
    // A release still held back at this point is dropped with the machine.
    if (got.status == RecvStatus::Disconnected) break;
    if (got.status == RecvStatus::Ready) machine.handle(*got.value);
    else if (deadline && clock.now() >= *deadline) machine.handle_expiry();
  }
  NORU_DEBUG(kCoordinatorTarget, "Transcription coordinator exited");
}

void TranscriptionCoordinator::run(Receiver<CoordinatorMessage> receiver, shell::AppHandle app) {
  run_transcription_coordinator(std::move(receiver), std::move(app), {});
}

}  // namespace noru
