/*
 * Delivers a finished transcript to the foreground window and reports how that went.
 * paste_transcription drops cancelled and blank requests, then takes PASTE_LOCK and lets
 * paste_locked load the settings, choose the method, and do the auto-submit and clipboard copy
 * that follow. Key input is posted to the main thread while the calling thread waits for the
 * answer. Afterwards the dictation counter decides whether this request may still touch the
 * overlay and the tray, or must leave them to a newer one. The effects go through PasteDeps, whose
 * real() binds them to the application.
 */
#include "clipboard/paste.h"

#include <atomic>
#include <filesystem>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "actions/key_synthesis.h"
#include "clipboard/dictation_counter.h"
#include "core/format/debug.h"
#include "core/format/format.h"
#include "core/log/log.h"
#include "core/process/command_line.h"
#include "core/process/process.h"
#include "core/sync/channel.h"
#include "core/sync/guarded.h"
#include "core/unicode/unicode.h"
#include "managers/audio/audio_recording_manager.h"
#include "notices/notice_store.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "tray/tray.h"
#include "win32/processthreads.h"

namespace noru {
namespace {

namespace fs = std::filesystem;

std::atomic<std::uint64_t> g_dictation_counter{0};

// Two pastes never overlap. It guards no data, so a holder that unwound leaves nothing to
// repair: the next paste takes it over without a word.
Guarded<Unit> PASTE_LOCK;

// A value, or the text of what went wrong; a failed post, a dropped task and an error of the input
// itself reach the caller in this one form.
template <class T>
using InputAnswer = tl::expected<T, std::string>;

// Posts `input` and blocks until its answer arrives. Because the caller waits, the callbacks
// passed in can capture its locals by reference. If `post` merely queues, a call from the main
// thread itself would wait for a task that cannot run.
template <class T>
InputAnswer<T> run_on_main(const PostToMainThread& post, std::function<InputAnswer<T>()> input) {
  auto channel = make_channel<InputAnswer<T>>();
  Receiver<InputAnswer<T>> answer = std::move(channel.second);
  // The task holds the only sender: dropped unrun, it disconnects the channel.
  Status posted = post(
      [reply = std::move(channel.first), input = std::move(input)] { (void)reply.send(input()); });
  if (!posted)
    return tl::unexpected(
        fmt::format("Failed to run input on the main thread: {}", posted.error().message));
  // No time limit is given: the wait ends when the task replies or when its sender is destroyed.
  // The second case becomes an error instead of a hang.
  Received<InputAnswer<T>> got = answer.recv();
  if (got.status != RecvStatus::Ready)
    return tl::unexpected(std::string("Main thread dropped the input request"));
  return std::move(*got.value);
}

template <class T>
InputAnswer<T> run_on_main(const shell::AppHandle& app, std::function<InputAnswer<T>()> input) {
  return run_on_main<T>(
      [&app](std::function<void()> task) { return app.run_on_main_thread(std::move(task)); },
      std::move(input));
}

// These methods paste by key chord and so need the transcript on the clipboard first. They must
// match the chord cases in run_method.
bool is_chord_method(PasteMethod method) {
  return method == PasteMethod::CtrlV || method == PasteMethod::ShiftInsert ||
         method == PasteMethod::CtrlShiftV;
}

// Compares the foreground window's integrity level with this process's own. A level that cannot be
// read does not count as elevated, and the answer does not stop the paste; it selects the notice
// if the paste fails.
bool foreground_is_elevated(const PasteDeps& deps) {
  std::optional<std::uint32_t> own;
  if (auto level = deps.own_integrity()) own = *level;
  const IntegrityReading foreground =
      deps.foreground_integrity().value_or(IntegrityReading{IntegrityReading::Unknown{}});
  NORU_DEBUG(kIntegrityTarget, "Integrity levels: foreground {}, Noru {}",
             format::debug_text(foreground), format::debug_text(own));
  return is_elevated(foreground, own);
}

// The clipboard paste: the transcript put on the clipboard, the chord, and the old text or
// image given back (else the clipboard cleared) whatever the chord did.
InputResult paste_via_clipboard(const shell::AppHandle& app, const std::string& text,
                                const AppSettings& settings, const PasteDeps& deps) {
  // At most one of the two is kept: text that is not empty wins, and the image is read when there
  // is no such text. With neither, the clipboard is cleared at the end.
  std::optional<std::string> saved_text;
  std::optional<shell::ClipboardImage> saved_image;
  if (auto old = deps.read_clipboard_text(app); old && !old->empty()) {
    saved_text = std::move(*old);
  } else if (auto image = deps.read_clipboard_image(app)) {
    saved_image = std::move(*image);
  }
  // Without the transcript on the clipboard the chord would paste the old content, so a failed
  // write ends the paste before any key is sent.
  if (auto written = deps.write_clipboard_text(app, text); !written)
    return tl::unexpected(written.error().message);
  deps.sleep(app, std::chrono::milliseconds(settings.paste_delay_ms));
  const PasteMethod method = settings.paste_method;
  // The result is held back and not returned at once, so that the clipboard is restored after a
  // failed chord too.
  InputResult chord = run_on_main<void>(app, [&] { return deps.send_paste_chord(app, method); });
  // The target handles the keys and reads the clipboard in its own time; restoring too early would
  // make it paste the old content.
  deps.sleep(app, std::chrono::milliseconds(settings.paste_delay_after_ms));
  // Errors of the restore are dropped, since they do not change whether the transcript was pasted.
  if (saved_text) {
    (void)deps.write_clipboard_text(app, *saved_text);
  } else if (saved_image) {
    NORU_INFO(kClipboardTarget, "Restoring image to clipboard");
    (void)deps.write_clipboard_image(app, *saved_image);
  } else {
    (void)deps.clear_clipboard(app);
  }
  return chord;
}

// The method's result, and whether the reliable hand-over took the paste over: it then does
// its own auto-submit and clipboard handling, and a failed chord has nothing to fall back to.
struct MethodResult {
  InputResult result;
  // Stays false for the clipboard, direct, script and None paths, which leaves auto-submit and the
  // clipboard copy to paste_locked.
  bool is_handed_over = false;
};

// Carries out the configured method once and returns its result. The chords and direct typing run
// on the main thread; the external script runs on the calling thread.
MethodResult run_method(const shell::AppHandle& app, const std::string& text,
                        const AppSettings& settings, const PasteDeps& deps) {
  switch (settings.paste_method) {
    case PasteMethod::CtrlV:
    case PasteMethod::ShiftInsert:
    case PasteMethod::CtrlShiftV: {
      if (settings.reliable_paste) {
        ReliablePasteRequest request{text, settings.paste_method, settings.auto_submit,
                                     settings.clipboard_handling, settings.auto_submit_key};
        // There are three ways on: Pasted is a success, any other status is a final error, and no
        // answer at all, from the hand-over or from the main thread, leads to the clipboard paste
        // below. `text` is not moved from, so it is still there for that fallback.
        auto handed = run_on_main<ReliablePasteResult>(
            app, [&] { return deps.run_reliable_paste(app, std::move(request)); });
        if (handed && handed->status == ReliablePasteResult::Status::Pasted)
          return {InputResult(), true};
        // The transcript was offered and the chord went wrong: a second paste could land twice.
        if (handed) return {tl::unexpected(handed->chord_error), true};
        NORU_WARN(kClipboardTarget, "Reliable paste unavailable ({}); falling back to legacy paste",
                  handed.error());
      }
      return {paste_via_clipboard(app, text, settings, deps)};
    }
    // Types the characters without going through the clipboard, so there is nothing to save or
    // restore here.
    case PasteMethod::Direct:
      return {run_on_main<void>(app, [&] { return deps.type_text_directly(app, text); })};
    // Skipping counts as success, so the outcome becomes Typed and a configured copy to the
    // clipboard still takes place; auto-submit does not.
    case PasteMethod::None:
      NORU_INFO(kClipboardTarget, "PasteMethod::None selected - skipping paste action");
      return {InputResult()};
    // The caller holds PASTE_LOCK meanwhile, so a slow script delays the next paste by up to
    // external_script_limit.
    case PasteMethod::ExternalScript:
      return {paste_via_external_script(settings.external_script_path, text, app.clock(),
                                        deps.external_script_limit)};
  }
  // A value outside the cases above ends as a failed paste rather than a silent success.
  return {tl::unexpected(std::string("unknown paste method"))};
}

// Raises `notice` where a dictation of this request may: on the overlay (and the tray back to
// idle) while it is the latest, else only in the store.
void report_notice(const PasteRequest& request, bool is_current, Notice notice,
                   const PasteDeps& deps) {
  // The overlay is not hidden here, because the raised notice is shown on it. An older request
  // leaves the tray alone as well.
  if (is_current) {
    deps.raise_notice(request.app, std::move(notice));
    deps.change_tray_icon(request.app, TrayActivity::Idle);
  } else {
    deps.store_notice(request.app, std::move(notice));
  }
}

// The part that must not overlap with another paste; call it with PASTE_LOCK held. It reports
// through the three reference parameters and moves the text out of `request`, so request.text must
// not be used afterwards.
void paste_locked(PasteRequest& request, const PasteDeps& deps, TranscriptionOutcome& outcome,
                  bool& is_elevated_target, InputResult& result) {
  const shell::AppHandle& app = request.app;
  // Loaded once, after the lock is gained: a paste that had to wait uses the settings of its own
  // turn, and every step below sees the same ones.
  const AppSettings settings = deps.load_settings(app);
  const PasteMethod method = settings.paste_method;
  // Read before any input goes out, as the foreground window may change later. The script and None
  // send no input from here, so the flag stays false for them.
  if (is_chord_method(method) || method == PasteMethod::Direct)
    is_elevated_target = foreground_is_elevated(deps);
  std::string text = std::move(request.text);
  // The space becomes part of the text for every later use: "hello" is pasted as "hello ", and the
  // copy left on the clipboard has the space too.
  if (settings.append_trailing_space) text += ' ';
  NORU_INFO(kClipboardTarget, "Using paste method: {}, delay before: {}ms, delay after: {}ms",
            debug_name(method), settings.paste_delay_ms, settings.paste_delay_after_ms);

  MethodResult done = run_method(app, text, settings, deps);
  result = std::move(done.result);
  // After a reliable hand-over both steps are already taken care of; repeating them here could
  // submit twice.
  if (result && !done.is_handed_over) {
    if (method != PasteMethod::None && settings.auto_submit) {
      deps.sleep(app, kAutoSubmitPause);
      const AutoSubmitKey key = settings.auto_submit_key;
      InputResult submitted =
          run_on_main<void>(app, [&] { return deps.send_auto_submit(app, key); });
      // The text has already gone out, so a failed submit key is logged and the paste still counts
      // as a success.
      if (!submitted)
        NORU_WARN(kClipboardTarget, "Paste succeeded, but auto-submit failed: {}",
                  submitted.error());
    }
    // This has to follow the paste: paste_via_clipboard puts the old content back, and an earlier
    // copy would be overwritten. A failed copy turns the whole result into a failure, even when
    // the text was pasted.
    if (settings.clipboard_handling == ClipboardHandling::CopyToClipboard) {
      if (auto copied = deps.write_clipboard_text(app, text); !copied)
        result = tl::unexpected(copied.error().message);
    }
  }
  outcome = result ? TranscriptionOutcome::Typed : TranscriptionOutcome::Failed;
}

}  // namespace

std::atomic<std::uint64_t>& dictation_counter() { return g_dictation_counter; }

// Binds each step to the application's own function, so the paste logic above can also run with
// other functions in their place.
PasteDeps PasteDeps::real() {
  using shell::AppHandle;
  PasteDeps deps;
  deps.cancel_generation = [](const PasteRequest& r) {
    // Without a recorder the captured value is returned, so the comparison in paste_transcription
    // finds no difference and the request counts as not cancelled.
    return r.recorder ? r.recorder->cancel_generation() : r.captured_generation;
  };
  deps.load_settings = [](const AppHandle& app) { return load_or_create_app_settings(app); };
  deps.foreground_integrity = [] { return foreground_window_integrity(); };
  // GetCurrentProcess gives a pseudo handle, which does not have to be closed.
  deps.own_integrity = [] { return process_integrity_level(GetCurrentProcess()); };
  deps.send_paste_chord = [](const AppHandle& app, PasteMethod m) {
    return noru::send_paste_chord(app, m);
  };
  deps.send_auto_submit = [](const AppHandle& app, AutoSubmitKey k) {
    return noru::send_auto_submit(app, k);
  };
  deps.type_text_directly = [](const AppHandle& app, std::string_view text) {
    return noru::type_text_directly(app, text);
  };
  deps.run_reliable_paste = [](const AppHandle& app, ReliablePasteRequest request) {
    return noru::run_reliable_paste(app, std::move(request));
  };
  deps.read_clipboard_text = [](const AppHandle& app) {
    return shell::read_clipboard_text(app.clock());
  };
  deps.read_clipboard_image = [](const AppHandle& app) {
    return shell::read_clipboard_image(app.clock());
  };
  deps.write_clipboard_text = [](const AppHandle& app, std::string_view text) {
    return shell::write_clipboard_text(text, app.clock());
  };
  deps.write_clipboard_image = [](const AppHandle& app, const shell::ClipboardImage& image) {
    return shell::write_clipboard_image(image, app.clock());
  };
  deps.clear_clipboard = [](const AppHandle& app) { return shell::clear_clipboard(app.clock()); };
  deps.sleep = [](const AppHandle& app, std::chrono::milliseconds d) {
    (void)app.clock().sleep_for(d, {});
  };
  deps.hide_overlay = [](const AppHandle& app) { hide_recording_overlay(app); };
  deps.change_tray_icon = [](const AppHandle& app, TrayActivity activity) {
    noru::change_tray_icon(app, activity);
  };
  deps.raise_notice = [](const AppHandle& app, Notice notice) {
    noru::raise_notice(app, std::move(notice));
  };
  deps.store_notice = [](const AppHandle& app, Notice notice) {
    // If no store is registered, the notice is dropped.
    if (auto* store = app.try_state<NoticeStore>()) store->raise(app, std::move(notice));
  };
  deps.dismiss_dictation_notice = [](const AppHandle& app) {
    if (auto* store = app.try_state<NoticeStore>())
      store->dismiss(app, NoticeSource::dictation, std::nullopt);
  };
  deps.emit_transcription_complete = [](const AppHandle& app, TranscriptionOutcome outcome,
                                        std::uint64_t samples, Clock::time_point stop) {
    noru::emit_transcription_complete(app, outcome, samples, stop);
  };
  return deps;
}

// The temporary PasteDeps lives until the call returns, which is long enough because the paste
// runs to its end inside it.
void paste_transcription(PasteRequest request) {
  paste_transcription(std::move(request), PasteDeps::real());
}

void paste_transcription(PasteRequest request, const PasteDeps& deps) {
  const shell::AppHandle app = request.app;
  // A generation that has moved on, say from 4 to 5, means a cancel since the request was made.
  // This way out emits no completion event, unlike all the later ones.
  if (deps.cancel_generation(request) != request.captured_generation) {
    NORU_DEBUG(kPasteOutcomeTarget, "Transcription operation cancelled before paste");
    deps.hide_overlay(app);
    deps.change_tray_icon(app, TrayActivity::Idle);
    return;
  }
  // Nothing but white space: there is nothing to paste, and a key chord or a script could only
  // do harm, so it ends as an empty dictation.
  if (unicode::trim_white_space(request.text).empty()) {
    NORU_DEBUG(kPasteOutcomeTarget, "Nothing to paste: the text is blank");
    // A newer dictation may already be showing its own state; then the overlay and tray stay as
    // they are, but the completion is still emitted.
    if (dictation_counter().load() == request.dictation_counter) {
      deps.hide_overlay(app);
      deps.change_tray_icon(app, TrayActivity::Idle);
    }
    deps.emit_transcription_complete(app, TranscriptionOutcome::Empty, request.sample_count,
                                     request.stop_instant);
    return;
  }

  TranscriptionOutcome outcome = TranscriptionOutcome::Failed;
  bool is_elevated_target = false;
  // A default InputResult is a success; paste_locked assigns the real result before it is read.
  InputResult result;
  {
    // The lock covers just the paste itself. It is released at the end of this block, before the
    // notices and the completion event.
    auto lock = PASTE_LOCK.lock(OnPoison::recover());
    paste_locked(request, deps, outcome, is_elevated_target, result);
  }

  // Read after the paste, because a new dictation can start while this one waits for the lock or
  // pastes. With a request of count 7 and a counter now at 8, the request is no longer current.
  const bool is_current = dictation_counter().load() == request.dictation_counter;
  if (!result) {
    NoticeCode code = NoticeCode::PasteFailed;
    // Windows blocks simulated input to a window of higher integrity, so this failure has a likely
    // cause and gets its own notice code and a milder log level.
    if (is_elevated_target) {
      NORU_WARN(kPasteOutcomeTarget, "Paste into an elevated window failed: {}", result.error());
      code = NoticeCode::PasteBlockedElevated;
    } else {
      NORU_ERROR(kPasteOutcomeTarget, "Failed to paste transcription: {}", result.error());
    }
    report_notice(request, is_current,
                  Notice{code, NoticeLevel::error, NoticeSource::dictation, std::nullopt}, deps);
  } else {
    NORU_DEBUG(kPasteOutcomeTarget, "Text pasted successfully in {}",
               format::duration_compact(app.clock().now() - request.requested_instant));
    // Clears what an earlier dictation left behind. It must come before the warning below, which
    // has the same source and would otherwise be dismissed along with it.
    if (is_current) deps.dismiss_dictation_notice(app);
    // The text was pasted, so this is a warning beside a successful outcome. report_notice also
    // resets the tray, and the overlay stays up for the notice.
    if (request.post_process_failed) {
      report_notice(request, is_current,
                    Notice{NoticeCode::PostProcessFailed, NoticeLevel::warning,
                           NoticeSource::dictation, std::nullopt},
                    deps);
    } else if (is_current) {
      deps.hide_overlay(app);
      deps.change_tray_icon(app, TrayActivity::Idle);
    }
  }
  // Reached after success and failure alike, whether or not the request is still the latest.
  deps.emit_transcription_complete(app, outcome, request.sample_count, request.stop_instant);
}

// Gives other code the same post-and-wait step without exposing the template; the calling thread
// blocks until the input has run or was dropped.
InputResult run_input_on_main_thread(const shell::AppHandle& app,
                                     std::function<InputResult()> input) {
  return run_on_main<void>(app, std::move(input));
}

// The same with the posting function supplied by the caller, so no app handle is needed.
InputResult run_input_on_main_thread(const PostToMainThread& post,
                                     std::function<InputResult()> input) {
  return run_on_main<void>(post, std::move(input));
}

// Denied access counts as elevated by itself, even when the own level is unknown. Otherwise both
// levels must be known and the foreground strictly higher: 0x3000 against 0x2000 is elevated,
// equal levels are not.
bool is_elevated(const IntegrityReading& foreground, std::optional<std::uint32_t> own_level) {
  if (std::holds_alternative<IntegrityReading::Denied>(foreground.value)) return true;
  const auto* level = std::get_if<IntegrityReading::Level>(&foreground.value);
  return level != nullptr && own_level && level->level > *own_level;
}

// Runs the script with the text as its single argument and waits at most `limit`. Success means
// that it ended in time with a successful exit status; each other ending becomes a message naming
// the path.
InputResult paste_via_external_script(const std::optional<std::string>& path,
                                      const std::string& text, Clock& clock,
                                      Clock::duration limit) {
  if (!path || path->empty())
    return tl::unexpected(std::string("External script path is not configured"));
  NORU_INFO(kClipboardTarget, "Pasting via external script: {}", *path);
  auto failed = [&](std::string_view why) {
    return tl::unexpected(fmt::format("Failed to execute external script '{}': {}", *path, why));
  };
  // cmd.exe would read the text as commands wherever it holds a quote, % or !.
  if (windows_command_line::is_batch_file(*path))
    return failed("a batch file cannot receive the text safely");
  // A path that is missing or cannot be examined has no regular-file status either, so it gets the
  // same message and `ec` is not looked at.
  std::error_code ec;
  if (!fs::is_regular_file(fs::status(*path, ec))) return failed("not a regular file");
  // A bare name would be looked up on PATH, not taken from where it was checked.
  const fs::path program = fs::absolute(*path, ec);
  if (ec) return failed(ec.message());

  // The text is passed as an argument of its own, not as part of a command string. With the three
  // streams at null the script gets no input and its output is discarded, so its exit status is
  // the one sign of failure.
  auto process = Process::spawn(SpawnOptions{.program = program.string(),
                                             .args = {text},
                                             .in = Stdio::Null,
                                             .out = Stdio::Null,
                                             .err = Stdio::Null,
                                             .new_group = true});
  if (!process) return failed(process.error().message);
  // Two layers come back: the outer one fails when the waiting itself went wrong, and an empty
  // inner one means that the limit passed with the script still running.
  auto ended = process->wait_until(clock, clock.now() + limit);
  if (!ended) return failed(ended.error().message);
  // The wait after the kill collects the ended process before returning, so the script is gone
  // when the next paste may begin. Both results are ignored, as the timeout is reported either
  // way.
  if (!*ended) {
    (void)process->kill();
    (void)process->wait();
    return tl::unexpected(fmt::format("External script '{}' timed out after {}", *path,
                                      format::duration_short(limit)));
  }
  const ExitStatus& status = **ended;
  if (status.success()) return {};
  // An exit code is present when the script ended by itself; without one the signal is described,
  // with 0 in its place if that is missing too.
  if (status.code)
    return tl::unexpected(
        fmt::format("External script '{}' failed with exit code {}", *path, *status.code));
  return tl::unexpected(fmt::format("External script '{}' failed: {}", *path,
                                    signal_description(status.signal.value_or(0))));
}

}  // namespace noru
