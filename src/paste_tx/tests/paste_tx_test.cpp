/*
 * Pastes a transcript into a simulated target and checks what that target received, what the
 * clipboard held afterwards and when the hand-over ended. Each fixture runs the workers on a fake
 * clock, so the cases step time in 25 ms ticks and can expect exact durations. A typical case
 * calls paste(), waits for the target's own thread to take the input, moves the clock until the
 * worker's window is gone, then compares the target, the clipboard and the log. The order matters:
 * a clock moved before the target has read would measure a hand-over without a read.
 */
#include "paste_tx/paste_tx.h"

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "actions/key_synthesis.h"
#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "paste_tx/windows.h"
#include "shell/testing/control.h"
#include "win32/clipboard.h"
#include "win32/hooks.h"
#include "win32/testing/clipboard.h"
#include "win32/testing/input.h"
#include "win32/testing/messages.h"
#include "win32/testing/process_token.h"
#include "win32/testing/target.h"

namespace noru {
namespace {

using namespace std::chrono_literals;
using Status = ReliablePasteResult::Status;

// Must equal the class name the worker registers. With another name windows() would answer 0 and
// settle() would return at once, without having waited for anything.
constexpr std::u16string_view kWindowClass = u"NoruPasteTxWindow";
constexpr std::string_view kRefused =
    "SendInput accepted 0 of 1 inputs: Access is denied. (os error 5)";

// An application in manual mode with the key synthesis state (its chord hold takes no time),
// the hand-overs on the control's clock and threads, the old clipboard holding "old text" and
// a target that reads the clipboard once per paste.
class PasteTxTest : public ::testing::Test {
 protected:
  // The simulators keep their state outside the fixture, so they are reset before the application
  // is built. The hand-overs are managed here because run_reliable_paste takes those it finds;
  // otherwise it would make its own with the application's clock, without the control's threads.
  PasteTxTest() {
    win32sim::reset_clipboard();
    win32sim::reset_input();
    win32sim::reset_process_tokens();
    win32sim::use_clock(clock());
    win32sim::set_clipboard_text(u"old text");
    win32sim::focus_target();
    app.emplace(control.build().value());
    handle().manage(std::make_shared<KeySynthesisState>(KeySynthesizer([](Clock::duration) {})));
    handle().manage(std::make_shared<PasteTransactions>(clock(), control.threads()));
  }
  // The application ends first, which stops and joins the workers. The two ownership counts are
  // read after that, so memory or a bitmap that a transaction failed to free shows up as a failure
  // in whichever case caused it.
  ~PasteTxTest() override {
    app.reset();  // its hand-overs end with it
    win32sim::focus_nothing();
    win32sim::use_system_clock();
    EXPECT_EQ(win32sim::global_blocks_owned_by_callers(), 0u);
    EXPECT_EQ(win32sim::bitmaps_owned_by_callers(), 0u);
    win32sim::reset_clipboard();
    win32sim::reset_input();
    win32sim::reset_process_tokens();
  }

  shell::AppHandle handle() const { return app->handle(); }
  FakeClock& clock() { return control.clock(); }

  static ReliablePasteRequest request(std::string text = "transcript") {
    ReliablePasteRequest r;
    r.text = std::move(text);
    return r;
  }
  tl::expected<ReliablePasteResult, std::string> paste(ReliablePasteRequest r = request()) {
    return run_reliable_paste(handle(), std::move(r));
  }

  // Serves as the sign that a hand-over is over: a worker destroys its window as the last step
  // before it reports itself done, after the clipboard has been dealt with.
  static int windows() { return win32sim::windows_of_class(std::u16string(kWindowClass)); }
  // Lets the workers take what the last step of the clock brought.
  void let_workers_wait() {
    // Moving the fake clock does not wait for the worker to handle the tick. This holds the test
    // until no window is left or somebody waits on the clock again; without it several steps could
    // pass before the worker looked at the first.
    ASSERT_TRUE(
        test_support::eventually([&] { return windows() == 0 || clock().waiter_count() > 0; }));
  }
  // Moves the clock in ticks until every hand-over has settled; how long that took.
  Clock::duration settle(Clock::duration limit = 10s) {
    // The limit counts fake time, so 10s means at most 400 steps of 25 ms. The result is a
    // multiple of 25 ms, and a hand-over still open at the limit fails the expectation below.
    const auto start = clock().now();
    while (windows() > 0 && clock().now() - start < limit) {
      clock().advance(25ms);
      let_workers_wait();
    }
    EXPECT_EQ(windows(), 0);
    return clock().now() - start;
  }
  void advance(Clock::duration d) {
    // Rounds up to whole ticks: 50ms takes two steps, while 60ms would take three and move the
    // clock by 75 ms.
    for (auto t = 0ms; t < d; t += 25ms) {
      clock().advance(25ms);
      let_workers_wait();
    }
  }
  // Another read of the transcript, as the system asks its owner for it.
  static void read_again() {
    // Once the text is rendered, the clipboard can serve readers without asking its owner, so a
    // second request is sent to the owner by hand. The read is in the transaction's list when the
    // send returns.
    ASSERT_TRUE(win32sim::send_message(GetClipboardOwner(), WM_RENDERFORMAT, CF_UNICODETEXT, 0));
  }

  std::size_t logged(std::string_view text) const { return logs.count(text); }

 public:  // for the cases' set-up functions
  test_support::LogCapture logs;
  shell::testing::Control control;
  std::optional<shell::App> app;
};

// Covers the whole successful path, with the second read showing that the quiet period restarts.
TEST_F(PasteTxTest, TwoQuickReadsSettleAFifthOfASecondAfterTheSecond) {
  auto r = request();
  r.auto_submit = true;
  ASSERT_EQ(paste(r), ReliablePasteResult{});
  EXPECT_EQ(logged("INFO noru_app_lib::paste_tx::windows [reliable-paste] published transcript "
                   "(delayed render)"),
            1u);
  EXPECT_EQ(logged("[reliable-paste] paste chord sent (CtrlV)"), 1u);
  ASSERT_TRUE(win32sim::wait_for_target());
  EXPECT_EQ(logged("INFO noru_app_lib::paste_tx [reliable-paste] clipboard read 0ms after chord"),
            1u);
  EXPECT_FALSE(win32sim::is_clipboard_format_delayed(CF_UNICODETEXT));  // rendered
  // The markers keep the offer out of clipboard history, cloud clipboard and monitors.
  const auto marker = [](const char16_t* name) {
    return win32sim::clipboard_data(RegisterClipboardFormatW(name));
  };
  // The marker is a DWORD of value 1, stored with its lowest byte first, hence 1, 0, 0, 0.
  EXPECT_EQ(marker(u"ExcludeClipboardContentFromMonitorProcessing"),
            (std::vector<BYTE>{1, 0, 0, 0}));
  EXPECT_EQ(marker(u"CanIncludeInClipboardHistory"), (std::vector<BYTE>{0, 0, 0, 0}));
  EXPECT_EQ(marker(u"CanUploadToCloudClipboard"), (std::vector<BYTE>{0, 0, 0, 0}));

  // The first read is at 0 ms and the second at 50 ms, so the worker settles at 250 ms, eight
  // ticks after the second. Counted from the first read it would settle after 150 ms here, and the
  // lower bound below would fail.
  advance(50ms);
  read_again();
  const auto quiet = settle();
  EXPECT_GE(quiet, 200ms);
  EXPECT_LT(quiet, 225ms);
  EXPECT_EQ(logged("[reliable-paste] settling: reads went quiet"), 1u);
  EXPECT_EQ(logged("[reliable-paste] restored previous clipboard"), 1u);
  EXPECT_EQ(logged("clipboard read"), 1u);  // only the first read is logged

  ASSERT_TRUE(win32sim::wait_for_target());  // its own thread takes the input
  const auto got = win32sim::target_received();
  EXPECT_EQ(got.pastes, std::vector<std::string>{"transcript"});
  // Enter follows the paste chord because it is sent at settling, when the target has already read
  // the text.
  EXPECT_EQ(got.chords, (std::vector<std::string>{"Ctrl+V", "Enter"}));
  EXPECT_TRUE(got.keys_down.empty());
  EXPECT_EQ(win32sim::clipboard_text(), u"old text");
  // A single format is left, so the markers went away together with the offer.
  EXPECT_EQ(win32sim::clipboard_formats(), std::vector<UINT>{CF_UNICODETEXT});
  EXPECT_EQ(win32sim::running_timers(), 0);
  EXPECT_EQ(control.threads().requests(), std::vector<noru::testing::ThreadRequest>{{"paste-tx"}});
}

// The three chords go through one application in turn. Settling inside the loop gives the old text
// back before the next round saves the clipboard, and the non-ASCII text checks the way from UTF-8
// to UTF-16 and back.
TEST_F(PasteTxTest, EachChordPastesTheTranscriptIntoTheTarget) {
  const struct {
    PasteMethod method;
    const char* chord;
  } cases[] = {{PasteMethod::CtrlV, "Ctrl+V"},
               {PasteMethod::ShiftInsert, "Shift+Insert"},
               {PasteMethod::CtrlShiftV, "Ctrl+Shift+V"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.chord);
    win32sim::focus_target();
    auto r = request("Grüße 🎙");
    r.method = c.method;
    ASSERT_EQ(paste(r), ReliablePasteResult{});
    ASSERT_TRUE(win32sim::wait_for_target());
    settle();
    const auto got = win32sim::target_received();
    EXPECT_EQ(got.text, "Grüße 🎙");
    EXPECT_EQ(got.chords, std::vector<std::string>{c.chord});
    EXPECT_EQ(win32sim::clipboard_text(), u"old text");
  }
}

TEST_F(PasteTxTest, ATargetThatNeverReadsSettlesAfterEightSeconds) {
  // The target takes the chord but does not ask for the data, so no read is recorded and the quiet
  // period cannot begin.
  win32sim::focus_target({.reads_per_paste = 0});
  auto r = request();
  r.auto_submit = true;
  ASSERT_EQ(paste(r), ReliablePasteResult{});
  ASSERT_TRUE(win32sim::wait_for_target());
  // Stops at 7975 ms, where the window must still be there. The single tick in settle() then
  // reaches 8000 ms, the limit counted from publishing.
  clock().advance(8s - 25ms);  // one tick there, too early
  let_workers_wait();
  EXPECT_EQ(windows(), 1);
  EXPECT_EQ(settle(), 25ms);
  EXPECT_EQ(logged("[reliable-paste] settling: no read within timeout, restoring anyway"), 1u);
  ASSERT_TRUE(win32sim::wait_for_target());  // its own thread takes the input
  EXPECT_EQ(win32sim::target_received().chords, std::vector<std::string>{"Ctrl+V"});  // no Enter
  EXPECT_EQ(win32sim::clipboard_text(), u"old text");
}

// A chord that failed after publishing comes back as a result and not as an error, since an error
// tells the caller that a plain paste may follow.
TEST_F(PasteTxTest, AFailedChordIsReportedAndSettlesAfterHalfASecond) {
  const struct {
    const char* name;
    std::function<void()> seed;
  } cases[] = {
      {"SendInput refuses", [] { win32sim::fail_send_input(0); }},
      {"elevated target", [] { win32sim::focus_target({.token = {.integrity_sid = {0x3000}}}); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::focus_target();
    // Runs after the ordinary target has the focus, because the second case replaces that target
    // with its own.
    c.seed();
    auto r = request();
    r.auto_submit = true;
    const auto got = paste(r);
    ASSERT_TRUE(got);
    EXPECT_EQ(got->status, Status::ChordFailed);
    EXPECT_EQ(got->chord_error, fmt::format("Failed to press modifier key: {}", kRefused));
    // Exactly 20 ticks: the clock stands still during paste(), so publishing and the failed chord
    // share one time. Without the shorter limit this would take the full 8 seconds.
    EXPECT_EQ(settle(), 500ms);
    ASSERT_TRUE(win32sim::wait_for_target());  // its own thread takes the input
    EXPECT_TRUE(win32sim::target_received().chords.empty());
    EXPECT_EQ(win32sim::clipboard_text(), u"old text");
  }
  // Counted over both cases, one line from each.
  EXPECT_EQ(logged("ERROR noru_app_lib::paste_tx::windows [reliable-paste] failed to send paste "
                   "chord: Failed to press modifier key"),
            2u);
  EXPECT_EQ(logged("[reliable-paste] settling: chord injection failed, restoring quickly"), 2u);
}

TEST_F(PasteTxTest, ACopyWhileSettlingStaysOnTheClipboard) {
  auto r = request();
  r.auto_submit = true;
  ASSERT_EQ(paste(r), ReliablePasteResult{});
  ASSERT_TRUE(win32sim::wait_for_target());
  // Another owner emptying the clipboard tells the worker's window that its ownership is lost. The
  // next tick acts on it, which is why settling takes 25 ms and not the 200 ms of quiet.
  win32sim::set_clipboard_text(u"the user's copy");
  EXPECT_EQ(settle(), 25ms);
  EXPECT_EQ(logged("[reliable-paste] settling: clipboard ownership lost"), 1u);
  EXPECT_EQ(logged("[reliable-paste] clipboard changed externally; leaving it untouched"), 1u);
  EXPECT_EQ(win32sim::clipboard_text(), u"the user's copy");
  ASSERT_TRUE(win32sim::wait_for_target());  // its own thread takes the input
  EXPECT_EQ(win32sim::target_received().chords,
            (std::vector<std::string>{"Ctrl+V", "Enter"}));  // the target had read
}

// The text is set again after the clipboard is emptied, so it outlives the worker's window and no
// longer carries the markers that kept it out of the history.
TEST_F(PasteTxTest, CopyToClipboardLeavesTheTranscriptAsPlainText) {
  auto r = request();
  r.clipboard_handling = ClipboardHandling::CopyToClipboard;
  ASSERT_EQ(paste(r), ReliablePasteResult{});
  ASSERT_TRUE(win32sim::wait_for_target());
  settle();
  EXPECT_EQ(logged("[reliable-paste] left transcript on clipboard as plain text"), 1u);
  EXPECT_EQ(win32sim::clipboard_text(), u"transcript");
  EXPECT_EQ(win32sim::clipboard_formats(), std::vector<UINT>{CF_UNICODETEXT});  // no markers
}

// The second paste holds the key synthesizer while its worker finishes the first, so the first
// one's Enter finds the lock taken and is dropped. The chords below therefore hold no Enter,
// although the first asked for one.
TEST_F(PasteTxTest, ASecondPasteFinishesTheFirstWhoseAutoSubmitIsBusy) {
  auto first = request("first");
  first.auto_submit = true;
  ASSERT_EQ(paste(first), ReliablePasteResult{});
  ASSERT_TRUE(win32sim::wait_for_target());
  ASSERT_EQ(paste(request("second")), ReliablePasteResult{});
  ASSERT_TRUE(win32sim::wait_for_target());
  EXPECT_EQ(logged("WARN noru_app_lib::paste_tx::windows [reliable-paste] skipping auto-submit: "
                   "input state busy"),
            1u);
  settle();
  ASSERT_TRUE(win32sim::wait_for_target());  // its own thread takes the input
  const auto got = win32sim::target_received();
  EXPECT_EQ(got.pastes, (std::vector<std::string>{"first", "second"}));
  EXPECT_EQ(got.chords, (std::vector<std::string>{"Ctrl+V", "Ctrl+V"}));
  // The first gave the old clipboard back before the second saved it.
  EXPECT_EQ(win32sim::clipboard_text(), u"old text");
}

// Fills the clipboard with formats of each kind the snapshot tells apart: bytes it can copy, a
// bitmap it duplicates, and those it skips for their kind or their size.
TEST_F(PasteTxTest, WhatCanBeGivenBackComesBack) {
  const UINT registered = RegisterClipboardFormatW(u"Rich Text Format");
  const UINT huge = RegisterClipboardFormatW(u"Huge");
  // Two by two pixels at four bytes each give the 16 bytes.
  const win32sim::ClipboardBitmap bitmap{
      2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}};
  win32sim::add_clipboard_data(registered, {'{', '\\', 'r', 't', 'f', '}'});
  win32sim::add_clipboard_bitmap(bitmap);
  win32sim::add_clipboard_object(CF_PALETTE);
  win32sim::add_clipboard_object(CF_ENHMETAFILE);
  win32sim::add_clipboard_object(CF_OWNERDISPLAY);
  win32sim::add_clipboard_data(CF_METAFILEPICT, std::vector<BYTE>(16, 1));
  win32sim::add_clipboard_data(CF_PRIVATEFIRST, std::vector<BYTE>(8, 2));
  win32sim::add_clipboard_data(CF_DSPTEXT, {'x', 0});
  // One byte above the 64 MiB limit, so this format is left out while the others are still saved.
  win32sim::add_clipboard_data(huge, std::vector<BYTE>(0x4000000 + 1, 3));
  ASSERT_EQ(paste(), ReliablePasteResult{});
  ASSERT_TRUE(win32sim::wait_for_target());
  settle();
  // The order is that of the restore: the byte formats as they were enumerated, then the bitmap
  // last.
  EXPECT_EQ(win32sim::clipboard_formats(),
            (std::vector<UINT>{CF_UNICODETEXT, registered, CF_BITMAP}));
  EXPECT_EQ(win32sim::clipboard_text(), u"old text");
  EXPECT_EQ(win32sim::clipboard_data(registered),
            (std::vector<BYTE>{'{', '\\', 'r', 't', 'f', '}'}));
  EXPECT_EQ(win32sim::clipboard_bitmap(), bitmap);

  // A saved bitmap that never goes back is freed with its transaction.
  win32sim::add_clipboard_bitmap(bitmap);
  auto r = request();
  // This handling does not restore the snapshot, so the copied bitmap stays with the transaction
  // and its destructor must delete it. The fixture's destructor counts the bitmaps left over.
  r.clipboard_handling = ClipboardHandling::CopyToClipboard;
  ASSERT_EQ(paste(r), ReliablePasteResult{});
  ASSERT_TRUE(win32sim::wait_for_target());
  settle();
  EXPECT_EQ(win32sim::clipboard_formats(), std::vector<UINT>{CF_UNICODETEXT});
}

// Each case breaks one step further along in the worker. The caller may answer an error with a
// plain paste, so no key may have gone out, and the old text must be back even where the clipboard
// was already emptied.
TEST_F(PasteTxTest, AFailureBeforeTheChordLeavesTheOldClipboardAndSendsNoKey) {
  using win32sim::ClipboardCall;
  const auto denied = "Access is denied. (os error 5)";
  const struct {
    const char* name;
    std::function<void(PasteTxTest&)> seed;
    std::string error;
  } cases[] = {
      {"no thread", [](PasteTxTest& t) { t.control.threads().fail_next(); },
       "reliable paste worker died before publishing"},
      {"no module handle",
       [](PasteTxTest&) { win32sim::fail_next_module_handle(ERROR_NOT_ENOUGH_MEMORY); },
       "GetModuleHandle failed: Not enough memory resources are available to process this "
       "command. (os error 8)"},
      {"no window", [](PasteTxTest&) { win32sim::fail_window_creation(ERROR_ACCESS_DENIED); },
       fmt::format("CreateWindowEx failed: {}", denied)},
      {"the clipboard is busy", [](PasteTxTest&) { win32sim::fail_next_clipboard_opens(1); },
       fmt::format("OpenClipboard failed: {}", denied)},
      {"busy when publishing",
       [](PasteTxTest&) {
         // Lets one open pass, that of the snapshot, and fails the next, that of publishing.
         win32sim::fail_clipboard_call(ClipboardCall::Open, ERROR_ACCESS_DENIED, 1);
       },
       fmt::format("OpenClipboard failed: {}", denied)},
      {"cannot empty",
       [](PasteTxTest&) {
         win32sim::fail_clipboard_call(ClipboardCall::Empty, ERROR_ACCESS_DENIED);
       },
       fmt::format("EmptyClipboard failed: {}", denied)},
      {"cannot offer the text",
       [](PasteTxTest&) {
         // Three calls pass, one for each marker, so the fourth, which offers the text itself, is
         // the one refused.
         win32sim::fail_clipboard_call(ClipboardCall::SetData, ERROR_ACCESS_DENIED, 3);
       },
       fmt::format("SetClipboardData failed: {}", denied)},
      {"cannot close",
       [](PasteTxTest&) {
         // The close that ends the snapshot passes and the one that ends publishing fails, by
         // which time the old contents are gone and must be restored.
         win32sim::fail_clipboard_call(ClipboardCall::Close, ERROR_INVALID_HANDLE, 1);
       },
       "CloseClipboard failed: The handle is invalid. (os error 6)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    win32sim::reset_input();
    win32sim::reset_clipboard();
    win32sim::set_clipboard_text(u"old text");
    c.seed(*this);
    const auto got = paste();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error(), c.error);
    EXPECT_TRUE(win32sim::sent_inputs().empty());
    EXPECT_EQ(windows(), 0);
    EXPECT_FALSE(win32sim::is_clipboard_open());
    EXPECT_EQ(win32sim::clipboard_text(), u"old text");
    EXPECT_EQ(win32sim::clipboard_formats(), std::vector<UINT>{CF_UNICODETEXT});
  }
  EXPECT_EQ(logged("published transcript"), 0u);
}

TEST_F(PasteTxTest, AnApplicationThatEndsSettlesAtOnceWithoutItsKey) {
  auto r = request();
  r.auto_submit = true;
  ASSERT_EQ(paste(r), ReliablePasteResult{});
  ASSERT_TRUE(win32sim::wait_for_target());
  // Destroying the application stops and joins the worker, so the window is gone on the next line
  // without any step of the clock. The Enter is withheld although the target has read, because a
  // stopped worker settles without auto-submit.
  app.reset();
  EXPECT_EQ(windows(), 0);
  EXPECT_EQ(logged("[reliable-paste] settling: reads went quiet"), 1u);
  EXPECT_EQ(win32sim::clipboard_text(), u"old text");
  ASSERT_TRUE(win32sim::wait_for_target());  // its own thread takes the input
  EXPECT_EQ(win32sim::target_received().chords, std::vector<std::string>{"Ctrl+V"});
}

TEST_F(PasteTxTest, TheKeySynthesisStateMustBeThereAndWhole) {
  // An application of its own, without the key synthesis state that the fixture manages.
  shell::testing::Control bare_control;
  shell::App bare = bare_control.build().value();
  EXPECT_EQ(run_reliable_paste(bare.handle(), request()).error(),
            "Input simulator state is not initialized");

  // An exception thrown while the lock is held poisons it. The paste after it must fail before
  // publishing, which the missing window and the untouched clipboard show.
  EXPECT_THROW(handle().state<KeySynthesisState>().synthesizer.with(
                   [](KeySynthesizer&) { throw std::runtime_error("x"); }, OnPoison::recover()),
               std::runtime_error);
  EXPECT_EQ(paste().error(), "Failed to lock the input simulator: lock poisoned");
  EXPECT_EQ(windows(), 0);
  EXPECT_EQ(win32sim::clipboard_text(), u"old text");
}

}  // namespace
}  // namespace noru
