// The paste with its real key synthesis, clipboard and hand-over over the simulated Windows,
// into the simulated focused application, under the faults a desktop throws at it: whatever
// happens, a paste reported typed is one whose text arrived, and no key stays down.

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "actions/key_synthesis.h"
#include "clipboard/dictation_counter.h"
#include "clipboard/paste.h"
#include "shell/testing/control.h"
#include "win32/testing/clipboard.h"
#include "win32/testing/input.h"
#include "win32/testing/target.h"

namespace noru {
namespace {

using shell::testing::Control;

// One row of the table: how the paste is configured, what goes wrong, and what the user and the
// target should see. An empty `send_input_accepts` means no input fault, while 0 means a call that
// takes nothing.
struct Fault {
  const char* name;
  PasteMethod method;
  bool reliable = false;
  std::size_t characters = 24;
  std::optional<UINT> send_input_accepts;  // one SendInput call takes only this many,
  bool elevated = false;
  bool arrives;  // whether the text reaches the target
  std::optional<NoticeCode> notice;
  // With a skip of 1 and an acceptance of 0, the first call goes through and the next is refused,
  // so a chord can break off with keys already pressed.
  unsigned send_input_skip = 0;  // after this many calls went through
};

// `outcome` stays empty if the completion event is never emitted, which the test treats as a
// failure of its own.
struct Outcome {
  std::optional<TranscriptionOutcome> outcome;
  std::vector<NoticeCode> notices;
};

class PasteFaults : public ::testing::TestWithParam<Fault> {
 protected:
  // The application's loop needs a thread of its own: the paste runs on the test's thread and
  // blocks until the main thread has answered each key operation.
  PasteFaults() : control(Control::Mode::Threaded) {
    // The simulated clipboard and input are shared by the whole process, so they are reset before
    // and after each case to keep one fault from leaking into the next.
    win32sim::reset_clipboard();
    win32sim::reset_input();
    app.emplace(control.build().value());
    app->handle().manage(std::make_shared<KeySynthesisState>());
    main_thread = std::thread([this] { app->run(); });
  }
  ~PasteFaults() override {
    // The loop must be told to exit before the join, which would otherwise never return. The
    // simulation is reset once no main-thread task can touch it.
    app->handle().exit(0);
    main_thread.join();
    win32sim::focus_nothing();
    win32sim::reset_input();
    win32sim::reset_clipboard();
  }

  Outcome paste(const Fault& fault, const std::string& text) {
    Outcome seen;
    std::mutex mutex;
    PasteDeps deps = PasteDeps::real();
    // The request carries no recorder, so the generation is fixed at 0. That equals the request's
    // default `captured_generation`, and the paste is not taken for a cancelled one.
    deps.cancel_generation = [](const PasteRequest&) { return std::uint64_t{0}; };
    deps.load_settings = [&fault](const shell::AppHandle&) {
      AppSettings settings;
      settings.paste_method = fault.method;
      settings.reliable_paste = fault.reliable;
      // The sleeps here are the real ones, so the configured delays are set to zero.
      settings.paste_delay_ms = 0;
      settings.paste_delay_after_ms = 0;
      settings.append_trailing_space = false;
      return settings;
    };
    deps.hide_overlay = [](const shell::AppHandle&) {};
    deps.change_tray_icon = [](const shell::AppHandle&, TrayActivity) {};
    deps.dismiss_dictation_notice = [](const shell::AppHandle&) {};
    const auto record_notice = [&](const shell::AppHandle&, Notice notice) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.notices.push_back(notice.code);
    };
    // Raised and stored notices go into the same list; this test checks which notice appears, not
    // where.
    deps.raise_notice = record_notice;
    deps.store_notice = record_notice;
    deps.emit_transcription_complete = [&](const shell::AppHandle&, TranscriptionOutcome o,
                                           std::uint64_t, Clock::time_point) {
      std::lock_guard<std::mutex> lock(mutex);
      seen.outcome = o;
    };
    PasteRequest request{app->handle(), text};
    // Reading the counter just before the paste makes this dictation the latest one.
    request.dictation_counter = dictation_counter().load();
    paste_transcription(std::move(request), std::move(deps));
    return seen;
  }

  Control control;
  std::optional<shell::App> app;
  std::thread main_thread;
};

TEST_P(PasteFaults, ReportsTypedOnlyWhenTheTextArrivedAndLeavesNoKeyDown) {
  const Fault& fault = GetParam();
  win32sim::TargetOptions target;
  if (fault.elevated) target.token.integrity_sid = {0x3000};
  win32sim::focus_target(target);
  if (fault.send_input_accepts)
    win32sim::fail_send_input(fault.send_input_skip, *fault.send_input_accepts);

  std::string text;
  while (text.size() < fault.characters) text += "dictated words ";
  // The loop adds 15 characters at a time and overshoots: for 24 it builds 30, for 10,000 it
  // builds 10,005, and the cut gives the exact length.
  text.resize(fault.characters);
  const Outcome outcome = paste(fault, text);

  // The target takes its input on its own schedule, so what it holds is read after it has caught
  // up.
  ASSERT_TRUE(win32sim::wait_for_target());
  const win32sim::TargetReceived received = win32sim::target_received();
  ASSERT_TRUE(outcome.outcome.has_value());
  // The comparison works both ways: a text reported typed must have arrived, and one that arrived
  // must be reported typed.
  EXPECT_EQ(*outcome.outcome == TranscriptionOutcome::Typed, fault.arrives);
  // The whole text must be found in one piece, so the part that gets through in TypingHalfTaken
  // does not count as arrived.
  EXPECT_EQ(received.text.find(text) != std::string::npos, fault.arrives)
      << "the target holds " << received.text.size() << " bytes";
  EXPECT_TRUE(received.keys_down.empty());
  if (fault.notice) {
    EXPECT_EQ(outcome.notices, std::vector<NoticeCode>{*fault.notice});
  } else {
    EXPECT_TRUE(outcome.notices.empty());
  }
}

// In each row the value after the character count is the input fault, with {} for none. The suffix
// of the test name comes from the row's name, so names must be unique and purely alphanumeric.
INSTANTIATE_TEST_SUITE_P(
    Table, PasteFaults,
    ::testing::Values(Fault{"ClipboardPaste", PasteMethod::CtrlV, false, 24, {}, false, true, {}},
                      Fault{"ChordRefused", PasteMethod::CtrlV, false, 24, 0, false, false,
                            NoticeCode::PasteFailed},
                      Fault{"ChordHalfTaken", PasteMethod::CtrlShiftV, false, 24, 0, false, false,
                            NoticeCode::PasteFailed, 1},
                      Fault{"TypedText", PasteMethod::Direct, false, 10'000, {}, false, true, {}},
                      Fault{"TypingHalfTaken", PasteMethod::Direct, false, 10'000, 4'000, false,
                            false, NoticeCode::PasteFailed},
                      Fault{"ReliableChordRefused", PasteMethod::CtrlV, true, 24, 0, false, false,
                            NoticeCode::PasteFailed},
                      Fault{"ReliableHandOver", PasteMethod::CtrlV, true, 24, {}, false, true, {}},
                      Fault{"ElevatedTarget",
                            PasteMethod::CtrlV,
                            false,
                            24,
                            {},
                            true,
                            false,
                            NoticeCode::PasteBlockedElevated},
                      Fault{"ElevatedTargetTyped",
                            PasteMethod::Direct,
                            false,
                            24,
                            {},
                            true,
                            false,
                            NoticeCode::PasteBlockedElevated}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace noru
