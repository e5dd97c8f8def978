// The paste dispatcher over fake key operations, a fake hand-over and recorded surfaces, on a
// real main thread and the simulated clipboard.

#include "clipboard/paste.h"

#include <chrono>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "clipboard/dictation_counter.h"
#include "noru_test/log_capture.h"
#include "shell/testing/control.h"
#include "win32/testing/clipboard.h"

namespace noru {
namespace {

using shell::ClipboardImage;
using shell::testing::Control;
using test_support::LogCapture;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

const ClipboardImage kImage{1, 1, {10, 20, 30, 255}};

// What the fakes answer, and everything the dispatcher did, in order.
struct Script {
  AppSettings settings;
  // A default-constructed result is a success, so an untouched script describes a paste in which
  // everything works.
  InputResult chord;
  InputResult submit;
  InputResult typed;
  tl::expected<ReliablePasteResult, std::string> reliable = ReliablePasteResult{};
  // The foreground and own levels start out equal, which is not elevated; a failure is then
  // reported as an ordinary one unless a test changes them.
  std::optional<IntegrityReading> foreground = IntegrityReading{IntegrityReading::Level{0x2000}};
  tl::expected<std::uint32_t, HRESULT> own = 0x2000;
  std::optional<std::string> write_error;  // every clipboard text write fails with it
  std::uint64_t cancel_generation = 0;

  // Calls are recorded both from the pasting thread and from the main thread, so the list needs
  // the lock.
  std::mutex mutex;
  std::vector<std::string> calls;
  bool is_off_main_thread = false;  // a key operation ran elsewhere

  void record(std::string call) {
    std::lock_guard<std::mutex> lock(mutex);
    calls.push_back(std::move(call));
  }
  // Key operations must run on the main thread. A violation is remembered here and checked once
  // the paste has returned.
  void record_input(const shell::AppHandle& app, std::string call) {
    if (!app.is_main_thread()) is_off_main_thread = true;
    record(std::move(call));
  }
};

std::string notice_text(const Notice& n) {
  return fmt::format("{} {}", name_of(n.code), name_of(n.level));
}

// The fakes hold `s` by reference, so it must outlive the paste, and answers changed between two
// pastes take effect without any further wiring.
PasteDeps fake_deps(Script& s) {
  PasteDeps deps = PasteDeps::real();  // the clipboard stays the simulated one
  deps.cancel_generation = [&s](const PasteRequest&) { return s.cancel_generation; };
  deps.load_settings = [&s](const shell::AppHandle&) {
    s.record("settings");
    return s.settings;
  };
  deps.foreground_integrity = [&s] {
    s.record("integrity");
    return s.foreground;
  };
  // This call is not recorded, so the expected sequences show "integrity" for the foreground
  // reading alone.
  deps.own_integrity = [&s] { return s.own; };
  deps.send_paste_chord = [&s](const shell::AppHandle& app, PasteMethod m) {
    s.record_input(app, fmt::format("chord {}", debug_name(m)));
    return s.chord;
  };
  deps.send_auto_submit = [&s](const shell::AppHandle& app, AutoSubmitKey k) {
    s.record_input(app, fmt::format("submit {}", debug_name(k)));
    return s.submit;
  };
  deps.type_text_directly = [&s](const shell::AppHandle& app, std::string_view text) {
    s.record_input(app, fmt::format("type '{}'", text));
    return s.typed;
  };
  deps.run_reliable_paste = [&s](const shell::AppHandle& app, ReliablePasteRequest r) {
    s.record_input(app, fmt::format("reliable {} '{}' submit {} {} {}", debug_name(r.method),
                                    r.text, r.auto_submit, debug_name(r.auto_submit_key),
                                    debug_name(r.clipboard_handling)));
    return s.reliable;
  };
  // The real writer is copied out before the member is replaced; a lambda calling the member
  // through `deps` would reach itself.
  auto write_text = deps.write_clipboard_text;
  deps.write_clipboard_text = [&s, write_text](const shell::AppHandle& app,
                                               std::string_view text) -> Status {
    // A scripted error returns before the real write, so the simulated clipboard keeps what it
    // held.
    if (s.write_error) return fail(ErrorKind::Unavailable, *s.write_error);
    return write_text(app, text);
  };
  // The delay is recorded but not waited for, which lets the tests check its place in the sequence
  // without slowing down.
  deps.sleep = [&s](const shell::AppHandle&, std::chrono::milliseconds d) {
    s.record(fmt::format("sleep {}", d.count()));
  };
  deps.external_script_limit = std::chrono::seconds(1);
  deps.hide_overlay = [&s](const shell::AppHandle&) { s.record("hide overlay"); };
  deps.change_tray_icon = [&s](const shell::AppHandle&, TrayActivity a) {
    s.record(a == TrayActivity::Idle ? "tray idle" : "tray busy");
  };
  deps.raise_notice = [&s](const shell::AppHandle&, Notice n) {
    s.record("raise " + notice_text(n));
  };
  deps.store_notice = [&s](const shell::AppHandle&, Notice n) {
    s.record("store " + notice_text(n));
  };
  deps.dismiss_dictation_notice = [&s](const shell::AppHandle&) { s.record("dismiss"); };
  deps.emit_transcription_complete = [&s](const shell::AppHandle&, TranscriptionOutcome o,
                                          std::uint64_t samples, Clock::time_point stop) {
    // The enumerator's value is the index, so this list must follow the order of
    // TranscriptionOutcome and cover all its values.
    const char* names[] = {"typed", "empty", "silent", "failed"};
    s.record(fmt::format("complete {} {} {}", names[static_cast<int>(o)], samples,
                         stop.time_since_epoch().count()));
  };
  return deps;
}

// The tail of a paste that went through: the notice slot cleared, overlay and tray back.
const std::vector<std::string> kTypedTail{"dismiss", "hide overlay", "tray idle",
                                          "complete typed 8000 7"};
// A failure neither dismisses the notice slot nor hides the overlay, because the raised notice is
// shown there. The tray still returns to idle and the event still goes out.
const std::vector<std::string> kFailedTail{"raise PasteFailed error", "tray idle",
                                           "complete failed 8000 7"};

// `a` is taken by value, so the shared tails are never changed by a concatenation.
std::vector<std::string> concat(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

class Paste : public ::testing::Test {
 protected:
  // The main loop runs on its own thread because a paste blocks until that loop answers. The
  // delays of 60 and 40 differ from each other and from the 50 ms auto-submit pause, so every
  // recorded sleep can be told apart.
  Paste() : control(Control::Mode::Threaded) {
    win32sim::reset_clipboard();
    app.emplace(control.build().value());
    main_thread = std::thread([this] { app->run(); });
    s.settings.paste_delay_ms = 60;
    s.settings.paste_delay_after_ms = 40;
  }
  ~Paste() override {
    // The exit request ends the loop and lets the join return; destroying a thread that is still
    // joinable would end the process.
    app->handle().exit(0);
    main_thread.join();
    win32sim::reset_clipboard();
  }

  // Pastes `text` as a dictation that is still the latest, with the script's answers; returns
  // what happened, the settings load included.
  std::vector<std::string> paste(std::string text = "hello") {
    {
      std::lock_guard<std::mutex> lock(s.mutex);
      // Earlier calls are dropped first, so a test that pastes several times sees each sequence by
      // itself.
      s.calls.clear();
    }
    paste_transcription(request(std::move(text)), fake_deps(s));
    EXPECT_FALSE(s.is_off_main_thread);
    std::lock_guard<std::mutex> lock(s.mutex);
    return s.calls;
  }
  PasteRequest request(std::string text) {
    PasteRequest r{app->handle(), std::move(text)};
    // The counter is captured here, when the request is built. Raising it between this point and
    // the paste makes the request belong to an older dictation.
    r.dictation_counter = dictation_counter().load();
    r.sample_count = 8000;
    // Seven nanoseconds is an arbitrary marker: it comes back as the last number of "complete
    // typed 8000 7", which shows that the stop time is passed through.
    r.stop_instant = Clock::time_point(std::chrono::nanoseconds(7));
    return r;
  }

  Control control;
  std::optional<shell::App> app;
  std::thread main_thread;
  Script s;
  LogCapture logs;
};

TEST_F(Paste, RunsEachMethodAndReportsItsOutcome) {
  // These methods send input to the foreground window, so its integrity is read before the paste,
  // while it is still the window being pasted into.
  const std::vector<std::string> integrity{"settings", "integrity"};
  const struct {
    const char* name;
    PasteMethod method;
    std::function<void(Script&)> tweak;
    std::vector<std::string> want;  // after the settings load and integrity check
  } cases[] = {
      {"ctrl_v", PasteMethod::CtrlV, [](Script&) {},
       concat({"sleep 60", "chord CtrlV", "sleep 40"}, kTypedTail)},
      {"shift_insert", PasteMethod::ShiftInsert, [](Script&) {},
       concat({"sleep 60", "chord ShiftInsert", "sleep 40"}, kTypedTail)},
      {"ctrl_shift_v", PasteMethod::CtrlShiftV, [](Script&) {},
       concat({"sleep 60", "chord CtrlShiftV", "sleep 40"}, kTypedTail)},
      {"a failing chord", PasteMethod::CtrlV,
       [](Script& s) { s.chord = tl::unexpected(std::string("Failed to click V key: no")); },
       concat({"sleep 60", "chord CtrlV", "sleep 40"}, kFailedTail)},
      {"direct", PasteMethod::Direct, [](Script&) {}, concat({"type 'hello'"}, kTypedTail)},
      {"direct failing", PasteMethod::Direct,
       [](Script& s) { s.typed = tl::unexpected(std::string("Failed to send text directly")); },
       concat({"type 'hello'"}, kFailedTail)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The answers are reset before each row's tweak, or the failing chord would carry over into
    // the rows after it.
    s.chord = {};
    s.typed = {};
    s.settings.paste_method = c.method;
    c.tweak(s);
    // A refused chord is still followed by the 40 ms delay, so the sequence differs from a success
    // in its tail alone. Direct typing uses neither delay.
    EXPECT_THAT(paste(), ElementsAreArray(concat(integrity, c.want)));
  }
  // The capture spans the whole loop, so a count of 1 means that exactly one row logged this
  // failure.
  EXPECT_EQ(logs.count("ERROR noru_app_lib::actions Failed to paste transcription: Failed to click "
                       "V key: no"),
            1u);
  EXPECT_EQ(logs.count("INFO noru_app_lib::clipboard Using paste method: CtrlShiftV, delay "
                       "before: 60ms, delay after: 40ms"),
            1u);
}

TEST_F(Paste, NoneAndTheScriptSkipTheIntegrityCheck) {
  s.settings.paste_method = PasteMethod::None;
  s.settings.auto_submit = true;  // never after none
  s.settings.clipboard_handling = ClipboardHandling::CopyToClipboard;
  // Pasting nothing on purpose is reported as typed, and no "submit" appears although auto-submit
  // is on.
  EXPECT_THAT(paste(), ElementsAreArray(concat({"settings"}, kTypedTail)));
  EXPECT_EQ(win32sim::clipboard_text(), u"hello");
  EXPECT_EQ(logs.count("PasteMethod::None selected - skipping paste action"), 1u);

  // The copy after a paste is part of it: when it fails, so does the paste.
  s.write_error = "clipboard busy";
  EXPECT_THAT(paste(), ElementsAreArray(concat({"settings"}, kFailedTail)));
  EXPECT_EQ(logs.count("Failed to paste transcription: clipboard busy"), 1u);

  // The write error is cleared so that the next failure can come from the script path alone and
  // not from the copy.
  s.write_error.reset();
  s.settings.paste_method = PasteMethod::ExternalScript;
  s.settings.external_script_path = "";
  EXPECT_THAT(paste(), ElementsAreArray(concat({"settings"}, kFailedTail)));
  EXPECT_EQ(logs.count("Failed to paste transcription: External script path is not configured"),
            1u);
}

TEST_F(Paste, AddsTheTrailingSpaceThenAutoSubmitsAndCopies) {
  // The space becomes part of the text itself, so it shows up both in what is typed and in what is
  // copied.
  s.settings.append_trailing_space = true;
  s.settings.auto_submit = true;
  s.settings.auto_submit_key = AutoSubmitKey::CtrlEnter;
  s.settings.clipboard_handling = ClipboardHandling::CopyToClipboard;
  s.settings.paste_method = PasteMethod::Direct;
  EXPECT_THAT(
      paste(),
      ElementsAreArray(concat(
          {"settings", "integrity", "type 'hello '", "sleep 50", "submit CtrlEnter"}, kTypedTail)));
  // The copy follows the submit in the settings' effect but is not in the recorded calls, since
  // clipboard writes go unrecorded; the clipboard itself is checked instead.
  EXPECT_EQ(win32sim::clipboard_text(), u"hello ");

  // A failed auto-submit is only a warning.
  s.submit = tl::unexpected(std::string("Failed to press Return key: no"));
  // The text has already arrived when the submit fails, so the outcome stays typed and no notice
  // is raised.
  EXPECT_THAT(
      paste(),
      ElementsAreArray(concat(
          {"settings", "integrity", "type 'hello '", "sleep 50", "submit CtrlEnter"}, kTypedTail)));
  EXPECT_EQ(logs.count("WARN noru_app_lib::clipboard Paste succeeded, but auto-submit failed: "
                       "Failed to press Return key: no"),
            1u);
}

TEST_F(Paste, TheClipboardPasteGivesTheOldClipboardBack) {
  s.settings.paste_method = PasteMethod::CtrlV;
  win32sim::set_clipboard_text(u"old text");
  // The returned calls are ignored here; what matters is the clipboard left behind after the
  // transcript passed through it.
  paste();
  EXPECT_EQ(win32sim::clipboard_text(), u"old text");

  // The image replaces the text restored above, so this paste has no text to save and must bring
  // back the picture.
  ASSERT_TRUE(shell::write_clipboard_image(kImage));
  paste();
  EXPECT_EQ(shell::read_clipboard_image(), kImage);
  EXPECT_EQ(logs.count("INFO noru_app_lib::clipboard Restoring image to clipboard"), 1u);

  // An empty text and no image: nothing worth keeping, so the transcript does not stay.
  win32sim::set_clipboard_text(u"");
  s.chord = tl::unexpected(std::string("Failed to click V key: no"));  // restored all the same
  EXPECT_THAT(paste(),
              ElementsAreArray(concat(
                  {"settings", "integrity", "sleep 60", "chord CtrlV", "sleep 40"}, kFailedTail)));
  // The clipboard ends up holding no text at all rather than an empty text, which shows that it
  // was cleared and not written with "".
  EXPECT_EQ(win32sim::clipboard_text(), std::nullopt);

  // The transcript never reached the clipboard: no chord, nothing to restore.
  win32sim::set_clipboard_text(u"old text");
  s.write_error = "cannot set the clipboard data";
  // There is no "sleep 60" either: the transcript is written before the first delay, so a failed
  // write ends the paste right there.
  EXPECT_THAT(paste(), ElementsAreArray(concat({"settings", "integrity"}, kFailedTail)));
  EXPECT_EQ(win32sim::clipboard_text(), u"old text");
}

TEST_F(Paste, TheReliableHandOverPastesOnceWhateverHappens) {
  s.settings.paste_method = PasteMethod::ShiftInsert;
  s.settings.reliable_paste = true;
  s.settings.auto_submit = true;
  s.settings.append_trailing_space = true;
  s.settings.clipboard_handling = ClipboardHandling::CopyToClipboard;
  // The hand-over gets the whole job in one request: the text with its trailing space, the submit
  // key and the clipboard handling.
  const std::string handed = "reliable ShiftInsert 'hello ' submit true Enter CopyToClipboard";

  // It submits and handles the clipboard itself, without the delays.
  EXPECT_THAT(paste(), ElementsAreArray(concat({"settings", "integrity", handed}, kTypedTail)));
  // The fake hand-over leaves the clipboard alone, so an empty one proves that the dispatcher made
  // no copy of its own despite the setting.
  EXPECT_EQ(win32sim::clipboard_text(), std::nullopt);

  // The chord failed inside: the transcript was offered, so nothing more is tried.
  s.reliable = ReliablePasteResult{ReliablePasteResult::Status::ChordFailed,
                                   "Failed to press Shift key: no"};
  EXPECT_THAT(paste(), ElementsAreArray(concat({"settings", "integrity", handed}, kFailedTail)));
  EXPECT_EQ(logs.count("Failed to paste transcription: Failed to press Shift key: no"), 1u);

  // Failed before its chord: the clipboard paste runs once instead.
  s.reliable = tl::unexpected(std::string("OpenClipboard failed: busy"));
  // The hand-over did none of its work, so the dispatcher now does it all: the two delays around
  // the chord, then the 50 ms pause and the submit.
  EXPECT_THAT(paste(),
              ElementsAreArray(concat({"settings", "integrity", handed, "sleep 60",
                                       "chord ShiftInsert", "sleep 40", "sleep 50", "submit Enter"},
                                      kTypedTail)));
  EXPECT_EQ(logs.count("WARN noru_app_lib::clipboard Reliable paste unavailable (OpenClipboard "
                       "failed: busy); falling back to legacy paste"),
            1u);
  // The requested copy now falls to the dispatcher as well, and it leaves the transcript in place
  // of what was there.
  EXPECT_EQ(win32sim::clipboard_text(), u"hello ");
}

TEST_F(Paste, AFailureIntoAnElevatedWindowSaysSo) {
  s.settings.paste_method = PasteMethod::CtrlV;
  s.settings.reliable_paste = true;
  s.reliable = ReliablePasteResult{ReliablePasteResult::Status::ChordFailed, "blocked"};
  // It differs from the ordinary failure tail in the notice alone; the tray and the event are
  // treated the same.
  const std::vector<std::string> elevated_tail{"raise PasteBlockedElevated error", "tray idle",
                                               "complete failed 8000 7"};
  // The log prints levels in decimal: 0x3000 is 12288 and 0x2000 is 8192. With 12288 over 8192 the
  // window is blamed, but the same 12288 is not when our own level is unknown.
  const struct {
    const char* name;
    std::optional<IntegrityReading> foreground;
    tl::expected<std::uint32_t, HRESULT> own;
    bool is_elevated;
    const char* logged;
  } cases[] = {
      {"higher", IntegrityReading{IntegrityReading::Level{0x3000}}, 0x2000u, true,
       "Integrity levels: foreground Level(12288), Noru Some(8192)"},
      {"refused", IntegrityReading{IntegrityReading::Denied{}}, 0x2000u, true,
       "Integrity levels: foreground Denied, Noru Some(8192)"},
      {"own level unknown", IntegrityReading{IntegrityReading::Level{0x3000}},
       tl::unexpected(HRESULT{5}), false, "Integrity levels: foreground Level(12288), Noru None"},
      {"no foreground window", std::nullopt, 0x2000u, false,
       "Integrity levels: foreground Unknown, Noru Some(8192)"},
      {"the same", IntegrityReading{IntegrityReading::Level{0x2000}}, 0x2000u, false,
       "Integrity levels: foreground Level(8192), Noru Some(8192)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A capture for each row keeps the counts below from including messages of earlier rows.
    LogCapture seen;
    s.foreground = c.foreground;
    s.own = c.own;
    auto calls = paste();
    // The first three calls are the same in every row; erasing them leaves just the tail to
    // compare, and relies on the paste having got that far.
    calls.erase(calls.begin(), calls.begin() + 3);  // settings, integrity, reliable
    EXPECT_THAT(calls, ElementsAreArray(c.is_elevated ? elevated_tail : kFailedTail));
    EXPECT_EQ(seen.count(std::string("DEBUG noru_app_lib::utils ") + c.logged), 1u);
    EXPECT_EQ(
        seen.count("WARN noru_app_lib::actions Paste into an elevated window failed: blocked"),
        c.is_elevated ? 1u : 0u);
    // The two messages exclude each other: an elevated window gets the warning above, any other
    // failure this one.
    EXPECT_EQ(seen.count("Failed to paste transcription"), c.is_elevated ? 0u : 1u);
  }
}

TEST_F(Paste, OnlyTheLatestDictationTouchesTrayOverlayAndNotice) {
  s.settings.paste_method = PasteMethod::Direct;
  // Post-processing failed: the warning takes the overlay, which is not hidden then.
  PasteRequest r = request("hello");
  // The flag is set on a request built by hand, since `paste()` always builds one without it. The
  // text itself still arrives, so the outcome is typed and the warning is an addition.
  r.post_process_failed = true;
  paste_transcription(std::move(r), fake_deps(s));
  EXPECT_THAT(s.calls,
              ElementsAre("settings", "integrity", "type 'hello'", "dismiss",
                          "raise PostProcessFailed warning", "tray idle", "complete typed 8000 7"));

  // A newer dictation started: notices go to the store only, the event still goes out.
  const auto older = [&](bool post_process_failed) {
    s.calls.clear();
    PasteRequest stale = request("hello");
    stale.post_process_failed = post_process_failed;
    // The request captured N and the counter is now N + 1, so the paste finds itself outdated. The
    // next `request()` reads the new value, which is why the counter is raised on every call.
    ++dictation_counter();
    paste_transcription(std::move(stale), fake_deps(s));
    return s.calls;
  };
  // Dismiss, overlay and tray are all missing: they now belong to the newer dictation, and
  // touching them would disturb what it shows.
  EXPECT_THAT(older(false),
              ElementsAre("settings", "integrity", "type 'hello'", "complete typed 8000 7"));
  EXPECT_THAT(older(true), ElementsAre("settings", "integrity", "type 'hello'",
                                       "store PostProcessFailed warning", "complete typed 8000 7"));
  s.typed = tl::unexpected(std::string("no"));
  // The failure is kept in the store, where it can still be seen, without covering the newer
  // dictation's overlay.
  EXPECT_THAT(older(false), ElementsAre("settings", "integrity", "type 'hello'",
                                        "store PasteFailed error", "complete failed 8000 7"));
}

TEST_F(Paste, ACancelledOrBlankDictationPastesNothing) {
  s.cancel_generation = 1;  // the request captured 0
  // A cancelled dictation stops before the settings are loaded and emits no completion event;
  // overlay and tray are just put back.
  EXPECT_THAT(paste(), ElementsAre("hide overlay", "tray idle"));
  EXPECT_EQ(
      logs.count("DEBUG noru_app_lib::actions Transcription operation cancelled before paste"), 1u);

  s.cancel_generation = 0;
  // The last character is U+3000, the ideographic space, so blankness is judged by Unicode and not
  // by ASCII alone. Unlike a cancelled dictation, a blank one does emit its event, as "empty".
  EXPECT_THAT(paste(" \n\t\u3000"),
              ElementsAre("hide overlay", "tray idle", "complete empty 8000 7"));
}

std::string answer_text(const InputResult& answer) { return answer ? "ok" : answer.error(); }

TEST(RunInputOnMainThread, AnswersWhatTheMainThreadAnswered) {
  Control control;  // manual: the test pumps the main thread
  shell::App app = control.build().value();
  const shell::AppHandle handle = app.handle();
  // It signals that the task is in the queue. Pumping the main thread earlier could find nothing
  // to run, and the blocked caller would then wait forever.
  std::promise<void> posted;
  const PostToMainThread post = [&](std::function<void()> task) {
    Status queued = handle.run_on_main_thread(std::move(task));
    posted.set_value();
    return queued;
  };
  // The call blocks until it is answered, so it needs another thread; this one plays the main
  // thread.
  auto answered = std::async(std::launch::async, [&] {
    return run_input_on_main_thread(post, [&]() -> InputResult {
      EXPECT_TRUE(handle.is_main_thread());
      return tl::unexpected(std::string("Failed to click V key: no"));
    });
  });
  posted.get_future().wait();
  // The input runs here, on the test's own thread, and its error must reach the caller word for
  // word.
  control.run_main_thread();
  EXPECT_EQ(answer_text(answered.get()), "Failed to click V key: no");
}

TEST(RunInputOnMainThread, FailsWhenTheMainThreadRefusesOrDropsTheInput) {
  Control control;
  // The optional lets the test destroy the application at a chosen moment while `handle` lives on.
  std::optional<shell::App> app(control.build().value());
  const shell::AppHandle handle = app->handle();
  bool has_run = false;
  auto input = [&]() -> InputResult {
    has_run = true;
    return {};
  };

  // Queued, then dropped with the event loop's queue.
  std::promise<void> posted;
  const PostToMainThread post = [&](std::function<void()> task) {
    Status queued = handle.run_on_main_thread(std::move(task));
    posted.set_value();
    return queued;
  };
  auto dropped =
      std::async(std::launch::async, [&] { return run_input_on_main_thread(post, input); });
  // The application may go away once the task is queued. Any earlier, the post could be refused,
  // which gives the other error.
  posted.get_future().wait();
  // Destroying the application discards the queued task unrun, and that alone must wake the
  // blocked caller.
  app.reset();
  EXPECT_EQ(answer_text(dropped.get()), "Main thread dropped the input request");

  // Refused: the event loop has exited.
  handle.exit(0);
  // A refused post is answered at once without waiting, so this call can be made directly from the
  // test's thread. It also covers the overload that takes the handle.
  EXPECT_EQ(answer_text(run_input_on_main_thread(handle, input)),
            "Failed to run input on the main thread: the event loop has exited");
  // The flag covers both halves: neither the dropped input nor the refused one was run.
  EXPECT_FALSE(has_run);
}

TEST(IsElevated, ComparesWithOurOwnLevel) {
  using R = IntegrityReading;
  // A refusal is enough by itself, so our own level need not be known.
  EXPECT_TRUE(is_elevated(R{R::Denied{}}, std::nullopt));
  EXPECT_TRUE(is_elevated(R{R::Level{0x3000}}, 0x2000));
  // The level must be strictly above ours: 0x3000 against 0x3000 is not elevated.
  EXPECT_FALSE(is_elevated(R{R::Level{0x3000}}, 0x3000));
  EXPECT_FALSE(is_elevated(R{R::Level{0x3000}}, std::nullopt));
  EXPECT_FALSE(is_elevated(R{R::Level{0x1000}}, 0x2000));
  // An unknown foreground level is never blamed, even when our own level is low.
  EXPECT_FALSE(is_elevated(R{R::Unknown{}}, 0x1000));
}

}  // namespace
}  // namespace noru
