/*
 * Offers a transcript on the clipboard from a worker thread with a message-only window, renders it
 * when a reader asks, and deals with the old clipboard once the reading is over.
 * PasteTransactions::publish starts the worker and blocks until it reports the offer or an error.
 * The worker finishes its predecessor, saves the clipboard, publishes, then runs a message loop in
 * which render requests record reads and a timer checks whether to settle. The main thread and the
 * workers share the transaction's state under its lock; clipboard calls and keys stay outside that
 * lock, as they can re-enter the window procedure or take other locks.
 */
#include "paste_tx/windows.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <utility>

#include <fmt/format.h>

#include "core/log/log.h"
#include "core/sync/channel.h"
#include "core/utf/utf.h"
#include "win32/clipboard.h"
#include "win32/libloader.h"
#include "win32/messages.h"
#include "windows/windows_error.h"

namespace noru {
// The hand-over's own names, apart from those of the sources compiled in one batch with this.
namespace paste_tx_windows {
namespace {

using namespace std::chrono_literals;

constexpr std::string_view kTarget = kPasteTxLogTarget;
constexpr std::string_view kModTarget = "noru_app_lib::paste_tx";

// Counted from the latest read, so a target that reads several times restarts it with each read.
constexpr Clock::duration kQuietAfterRead = 200ms;
// Counted from publishing, and it also caps a target that keeps on reading: with a read every 100
// ms the quiet period is not reached, yet the transaction settles at 8 seconds.
constexpr Clock::duration kNoReadLimit = 8s;
constexpr Clock::duration kFailedChordLimit = 500ms;
// Settling happens on a tick, so it can come up to about one tick after a limit has passed.
constexpr UINT kTickMs = 25;
constexpr UINT_PTR kTimerId = 1;
constexpr SIZE_T kMaxSavedBytes = 0x4000000;  // 64 MiB
// Posted to the worker's thread when its owner stops it.
constexpr UINT kStopMessage = WM_APP + 0x40;

const auto* const kClassName = reinterpret_cast<LPCWSTR>(u"NoruPasteTxWindow");
const auto* const kWindowTitle = reinterpret_cast<LPCWSTR>(u"NoruPasteTx");

struct Marker {
  const char16_t* name;
  DWORD value;
};
constexpr Marker kMarkers[] = {{u"ExcludeClipboardContentFromMonitorProcessing", 1},
                               {u"CanIncludeInClipboardHistory", 0},
                               {u"CanUploadToCloudClipboard", 0}};

// What the window's user data points to.
struct WindowData {
  // Keeps the transaction alive for the window procedure. The owner below may be a plain pointer
  // because its destructor joins the workers before it goes away.
  std::shared_ptr<PasteTransaction> transaction;
  PasteTransactions* owner = nullptr;
};

using Answer = tl::expected<void, std::string>;

// Reads the calling thread's last error, so it has to run straight after the call that failed,
// before another call can overwrite it.
std::string failed(std::string_view call) {
  return fmt::format("{} failed: {}", call, windows_error_text(GetLastError()));
}

// Formats whose data is no global memory, or holds handles that die with the old clipboard:
// their bytes could not be given back safely.
bool is_unsaved_format(UINT format) {
  switch (format) {
    case CF_METAFILEPICT:
    case CF_PALETTE:
    case CF_ENHMETAFILE:
    case CF_OWNERDISPLAY:
    case CF_DSPTEXT:
    case CF_DSPBITMAP:
    case CF_DSPMETAFILEPICT:
    case CF_DSPENHMETAFILE: return true;
    // Covers the private and the GDI object ranges. Registered formats have higher numbers, from
    // 0xC000 on, and are therefore saved.
    default: return format >= CF_PRIVATEFIRST && format <= CF_GDIOBJLAST;
  }
}

// Global memory holding `bytes` set as `format`; freed again when the clipboard refuses it.
void set_bytes(UINT format, const void* bytes, SIZE_T size) {
  HGLOBAL memory = GlobalAlloc(GMEM_MOVEABLE, size);
  if (memory == nullptr) return;
  if (void* p = GlobalLock(memory)) {
    std::memcpy(p, bytes, size);
    GlobalUnlock(memory);
    // From here the system owns the memory, so freeing it would break the clipboard. The other
    // ways out still own it and reach the GlobalFree below.
    if (SetClipboardData(format, memory) != nullptr) return;
  }
  GlobalFree(memory);
}

void render_transcript_text(const PasteTransaction& tx) {
  std::u16string units = utf::to_utf16(tx.text);
  // CF_UNICODETEXT ends at a null character: "abc" becomes four units, eight bytes.
  units.push_back(u'\0');
  set_bytes(CF_UNICODETEXT, units.data(), units.size() * sizeof(char16_t));
}

void replace_saved_bitmap(PasteTransaction& tx, HBITMAP bitmap) {
  HBITMAP old = tx.saved_bitmap.with([&](HBITMAP& b) { return std::exchange(b, bitmap); },
                                     OnPoison::recover());
  if (old != nullptr) DeleteObject(old);
}

// Copies what can be given back. A format that yields no data, or is empty or too large, is
// skipped without failing the paste; an error is returned when the clipboard cannot be opened, and
// then nothing has been changed.
tl::expected<void, std::string> snapshot_clipboard(PasteTransaction& tx, HWND hwnd) {
  if (!OpenClipboard(hwnd)) return tl::unexpected(failed("OpenClipboard"));
  std::vector<PasteTransaction::SavedFormat> saved;
  for (UINT format = EnumClipboardFormats(0); format != 0; format = EnumClipboardFormats(format)) {
    if (format == CF_BITMAP) {
      if (HANDLE bitmap = GetClipboardData(CF_BITMAP)) {
        // The handle belongs to the clipboard and dies when it is emptied, so a copy of its own is
        // what the transaction keeps.
        if (HANDLE copy = CopyImage(bitmap, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION))
          replace_saved_bitmap(tx, static_cast<HBITMAP>(copy));
      }
      continue;
    }
    if (is_unsaved_format(format)) continue;
    HANDLE data = GetClipboardData(format);
    if (data == nullptr) continue;
    const SIZE_T size = GlobalSize(data);
    if (size == 0 || size > kMaxSavedBytes) continue;
    const auto* bytes = static_cast<const BYTE*>(GlobalLock(data));
    if (bytes == nullptr) continue;
    saved.push_back({format, std::vector<BYTE>(bytes, bytes + size)});
    GlobalUnlock(data);
  }
  CloseClipboard();
  tx.saved_formats.with([&](auto& formats) { formats = std::move(saved); }, OnPoison::recover());
  return {};
}

tl::expected<void, std::string> publish_transcript(HWND hwnd) {
  // The window has to be named here: emptying the clipboard makes it the owner, and the owner is
  // who gets the render requests.
  if (!OpenClipboard(hwnd)) return tl::unexpected(failed("OpenClipboard"));
  // A failure below leaves the clipboard closed again, for the restore that follows.
  const auto close_after = [](std::string error) {
    // The error text is already built when this runs, so closing cannot replace the last error it
    // reports.
    CloseClipboard();
    return tl::unexpected(std::move(error));
  };
  if (!EmptyClipboard()) return close_after(failed("EmptyClipboard"));
  for (const Marker& marker : kMarkers) {
    const UINT format = RegisterClipboardFormatW(reinterpret_cast<LPCWSTR>(marker.name));
    // A marker that cannot be registered or set is passed over; the transcript is still offered.
    if (format != 0) set_bytes(format, &marker.value, sizeof marker.value);
  }
  // Offering a format without data returns null on success too. The last error, cleared first, is
  // what tells a refusal from a success.
  SetLastError(ERROR_SUCCESS);
  if (SetClipboardData(CF_UNICODETEXT, nullptr) == nullptr && GetLastError() != ERROR_SUCCESS)
    return close_after(failed("SetClipboardData"));
  if (!CloseClipboard()) return tl::unexpected(failed("CloseClipboard"));
  return {};
}

void restore_clipboard_snapshot(PasteTransaction& tx) {
  if (!OpenClipboard(nullptr)) {
    NORU_WARN(kTarget, "[reliable-paste] could not open clipboard to restore");
    return;
  }
  EmptyClipboard();
  const auto saved =
      tx.saved_formats.with([](const auto& formats) { return formats; }, OnPoison::recover());
  for (const auto& entry : saved)
    if (!entry.bytes.empty()) set_bytes(entry.format, entry.bytes.data(), entry.bytes.size());
  // Takes the handle out of the transaction, since the clipboard owns it once it accepts it and
  // the destructor must not delete it as well. If the clipboard refuses it, it is deleted here.
  HBITMAP bitmap = tx.saved_bitmap.with([](HBITMAP& b) { return std::exchange(b, nullptr); },
                                        OnPoison::recover());
  if (bitmap != nullptr && SetClipboardData(CF_BITMAP, bitmap) == nullptr) DeleteObject(bitmap);
  CloseClipboard();
  NORU_INFO(kTarget, "[reliable-paste] restored previous clipboard");
}

void finish_clipboard(PasteTransaction& tx) {
  if (tx.clipboard_handling == ClipboardHandling::DontModify) {
    restore_clipboard_snapshot(tx);
    return;
  }
  if (!OpenClipboard(nullptr)) {
    NORU_WARN(kTarget, "[reliable-paste] could not open clipboard to leave transcript");
    return;
  }
  // Drops the markers and the delayed offer, so that the text set next is ordinary clipboard
  // content that needs no window behind it.
  EmptyClipboard();
  render_transcript_text(tx);
  CloseClipboard();
  NORU_INFO(kTarget, "[reliable-paste] left transcript on clipboard as plain text");
}

void reliable_auto_submit(PasteTransaction& tx) {
  // The flag is swapped under the lock, so of two threads arriving here, the old worker and the
  // one that replaces it, the first gets true and the second false. The key is sent after the lock
  // is released.
  const auto is_due = tx.state.try_with(
      [](PasteTransaction::State& s) { return !std::exchange(s.auto_submit_done, true); },
      OnPoison::fail());
  if (is_due && *is_due) tx.send_auto_submit();
}

bool is_unchanged_since_publish(PasteTransaction& tx) {
  const DWORD published =
      tx.published_sequence.with([](DWORD& n) { return n; }, OnPoison::recover());
  return published == GetClipboardSequenceNumber();
}

void clear_active(PasteTransactions& owner, const PasteTransaction& tx) {
  owner.active.with(
      [&](std::shared_ptr<PasteTransaction>& active) {
        // A newer transaction may already be registered, and that one must stay.
        if (active.get() == &tx) active.reset();
      },
      OnPoison::recover());
}

// What the settle found, taken under the state lock that set `settled`.
struct Settling {
  bool ownership_lost = false;
  bool read_after_chord = false;
  bool chord_failed = false;
};

// Runs on the worker's thread after the state lock is released, because emptying the clipboard
// sends WM_DESTROYCLIPBOARD to this very window, whose handler takes that lock. The clipboard is
// touched only if it is still ours and its sequence number is the published one.
void finalise(PasteTransaction& tx, PasteTransactions& owner, const Settling& found,
              bool may_auto_submit) {
  if (found.ownership_lost) {
    NORU_INFO(kTarget, "[reliable-paste] settling: clipboard ownership lost");
    // The target had its text before somebody else took the clipboard, so the submit key is still
    // owed.
    if (may_auto_submit && tx.auto_submit && found.read_after_chord) reliable_auto_submit(tx);
  } else if (found.read_after_chord) {
    NORU_INFO(kTarget, "[reliable-paste] settling: reads went quiet");
    if (may_auto_submit && tx.auto_submit) reliable_auto_submit(tx);
  } else if (found.chord_failed) {
    NORU_INFO(kTarget, "[reliable-paste] settling: chord injection failed, restoring quickly");
  } else {
    NORU_INFO(kTarget, "[reliable-paste] settling: no read within timeout, restoring anyway");
  }
  if (!found.ownership_lost && is_unchanged_since_publish(tx)) finish_clipboard(tx);
  else NORU_INFO(kTarget, "[reliable-paste] clipboard changed externally; leaving it untouched");
  clear_active(owner, tx);
  // Makes GetMessageW return 0, which ends the worker's loop and leads to the clean-up behind it.
  PostQuitMessage(0);
}

// Sets `settled` when it is due (`force`: at once) and answers what the finalisation needs;
// none while the transaction keeps settling, or when its state is poisoned.
std::optional<Settling> settle_check(PasteTransaction& tx, Clock& clock, bool force) {
  const auto now = clock.now();
  auto found = tx.state.try_with(
      [&](PasteTransaction::State& s) -> std::optional<Settling> {
        const bool read_after_chord = s.has_read_after_chord();
        // With reads at 0 and 50 ms after the chord, the tick at 225 ms finds 175 ms of quiet and
        // goes on, and the tick at 250 ms finds 200 and settles. A transaction already settled by
        // its successor is due as well, which is how its own worker comes to an end.
        const bool is_due =
            force || s.settled || s.ownership_lost ||
            (read_after_chord && now - s.reads.back() >= kQuietAfterRead) ||
            now - s.published_at >= (s.chord_failed ? kFailedChordLimit : kNoReadLimit);
        if (!is_due) return std::nullopt;
        s.settled = true;
        return Settling{s.ownership_lost, read_after_chord, s.chord_failed};
      },
      OnPoison::fail());
  if (!found) return std::nullopt;
  return *found;
}

void on_render_request(PasteTransaction& tx, Clock& clock, WPARAM format) {
  const auto now = clock.now();
  const auto first_read = tx.state.try_with(
      [&](PasteTransaction::State& s) -> std::optional<Clock::duration> {
        // Counts a request for any format, before anything is rendered, so the quiet period runs
        // from the moment of asking.
        s.reads.push_back(now);
        if (s.first_read_logged || !s.chord_at || now < *s.chord_at) return std::nullopt;
        s.first_read_logged = true;
        return now - *s.chord_at;
      },
      OnPoison::fail());
  if (first_read && *first_read)
    NORU_INFO(kModTarget, "[reliable-paste] clipboard read {}ms after chord",
              std::chrono::duration_cast<std::chrono::milliseconds>(**first_read).count());
  // The reader already holds the clipboard open during this message, so the text is set without
  // opening it here.
  if (format == CF_UNICODETEXT) render_transcript_text(tx);
}

LRESULT CALLBACK paste_tx_window_proc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg != WM_RENDERFORMAT && msg != WM_RENDERALLFORMATS && msg != WM_DESTROYCLIPBOARD &&
      msg != WM_TIMER)
    return DefWindowProcW(hwnd, msg, wParam, lParam);
  auto* data = reinterpret_cast<WindowData*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  // Messages can arrive before the user data is set and after destroy_window has cleared it.
  if (data == nullptr) return 0;
  PasteTransaction& tx = *data->transaction;
  Clock& clock = data->owner->clock();
  switch (msg) {
    case WM_RENDERFORMAT: on_render_request(tx, clock, wParam); break;
    case WM_RENDERALLFORMATS:
      if (OpenClipboard(hwnd)) {
        // The owner can change before the clipboard is opened, and the transcript must not be
        // added to somebody else's contents.
        if (GetClipboardOwner() == hwnd) render_transcript_text(tx);
        CloseClipboard();
      }
      break;
    // Also sent when this worker empties the clipboard to restore it. That does no harm, as
    // finalise works from the values copied into Settling.
    case WM_DESTROYCLIPBOARD:
      (void)tx.state.try_with([](PasteTransaction::State& s) { s.ownership_lost = true; },
                              OnPoison::fail());
      break;
    case WM_TIMER:
      if (auto found = settle_check(tx, clock, false)) finalise(tx, *data->owner, *found, true);
      break;
    default: break;
  }
  return 0;
}

// Takes the window's transaction out of its user data and destroys it.
void destroy_window(HWND hwnd) {
  // The pointer is cleared before the window goes, so a message sent during DestroyWindow finds
  // null and not freed data.
  delete reinterpret_cast<WindowData*>(SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0));
  DestroyWindow(hwnd);
}

// The previous transaction, still settling, settles now: the main thread holds the simulator,
// so an auto-submit still due is skipped as busy.
void finish_previous(PasteTransactions& owner) {
  auto previous = owner.active.with(
      [](std::shared_ptr<PasteTransaction>& active) { return std::exchange(active, nullptr); },
      OnPoison::recover());
  if (!previous) return;
  const auto read_after_chord = previous->state.try_with(
      [](PasteTransaction::State& s) {
        // The old worker still has its window and timer. On its next tick it sees this flag, finds
        // the clipboard changed and leaves, without sending the key or restoring a second time.
        s.settled = true;
        return s.has_read_after_chord();
      },
      OnPoison::fail());
  if (previous->auto_submit && read_after_chord && *read_after_chord)
    reliable_auto_submit(*previous);
  if (is_unchanged_since_publish(*previous)) finish_clipboard(*previous);
}

void paste_tx_worker(std::stop_token stop, PasteTransactions& owner,
                     std::shared_ptr<PasteTransaction> tx, Sender<Answer> answer) {
  // Has to come before the snapshot: otherwise the earlier transcript, still on offer, would be
  // saved as the old clipboard. The main thread waits in publish with the simulator locked, so
  // waiting for that lock here would deadlock.
  finish_previous(owner);
  HMODULE module = GetModuleHandleW(nullptr);
  if (module == nullptr) {
    answer.send(tl::unexpected(failed("GetModuleHandle")));
    return;
  }
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = paste_tx_window_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = kClassName;
  (void)RegisterClassW(&window_class);  // fails as already registered after the first time
  HWND hwnd = CreateWindowExW(0, kClassName, kWindowTitle, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                              module, nullptr);
  if (hwnd == nullptr) {
    answer.send(tl::unexpected(failed("CreateWindowEx")));
    return;
  }
  SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new WindowData{tx, &owner}));
  if (auto saved = snapshot_clipboard(*tx, hwnd); !saved) {
    destroy_window(hwnd);
    answer.send(tl::unexpected(std::move(saved.error())));
    return;
  }
  if (auto published = publish_transcript(hwnd); !published) {
    // The failure may have come after the clipboard was emptied, so the snapshot goes back before
    // the caller hears of the error.
    restore_clipboard_snapshot(*tx);
    destroy_window(hwnd);
    answer.send(tl::unexpected(std::move(published.error())));
    return;
  }
  const DWORD sequence = GetClipboardSequenceNumber();
  tx->published_sequence.with([&](DWORD& n) { n = sequence; }, OnPoison::recover());
  const auto published_at = owner.clock().now();
  (void)tx->state.try_with([&](PasteTransaction::State& s) { s.published_at = published_at; },
                           OnPoison::fail());
  // Registered before the answer is sent, because the main thread may start another paste as soon
  // as it has that answer, and the next worker must find this one to finish it.
  owner.active.with([&](std::shared_ptr<PasteTransaction>& active) { active = tx; },
                    OnPoison::recover());
  SetTimer(hwnd, kTimerId, kTickMs, nullptr);
  answer.send({});
  answer.reset();

  // The thread id is taken here, on the worker, while the callback runs on the thread that asks
  // for the stop. If the stop was requested earlier, the callback runs at once and the message
  // waits in the queue for the loop below.
  std::stop_callback on_stop(
      stop, [thread = GetCurrentThreadId()] { PostThreadMessageW(thread, kStopMessage, 0, 0); });
  MSG msg{};
  while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
    // A message posted to the thread has no window, so DispatchMessageW would not bring it to the
    // window procedure. The settling is forced, and without auto-submit.
    if (msg.hwnd == nullptr && msg.message == kStopMessage) {
      if (auto found = settle_check(*tx, owner.clock(), true)) finalise(*tx, owner, *found, false);
      break;
    }
    DispatchMessageW(&msg);
  }
  KillTimer(hwnd, kTimerId);
  destroy_window(hwnd);
}

}  // namespace
}  // namespace paste_tx_windows

PasteTransaction::PasteTransaction(std::string text, bool auto_submit,
                                   ClipboardHandling clipboard_handling,
                                   std::function<void()> send_auto_submit)
    : text(std::move(text)),
      auto_submit(auto_submit),
      clipboard_handling(clipboard_handling),
      send_auto_submit(std::move(send_auto_submit)) {}

PasteTransaction::~PasteTransaction() {
  // Finds a bitmap only if it was not handed to the clipboard, as a restore takes it out first.
  HBITMAP bitmap = saved_bitmap.with([](HBITMAP& b) { return b; }, OnPoison::recover());
  if (bitmap != nullptr) DeleteObject(bitmap);
}

// Called from the main thread while the worker may already be serving reads, hence the lock.
void PasteTransaction::set_chord_at(Clock::time_point at) {
  (void)state.try_with([&](State& s) { s.chord_at = at; }, OnPoison::fail());
}

void PasteTransaction::set_chord_failed() {
  (void)state.try_with([](State& s) { s.chord_failed = true; }, OnPoison::fail());
}

PasteTransactions::PasteTransactions(Clock& clock, ThreadFactory& threads)
    : clock_(clock), threads_(threads) {}

PasteTransactions::~PasteTransactions() {
  // Moved out first, so that the joins do not happen under the lock. They must be over before the
  // members go, because the workers still use the owner's clock and its active transaction.
  auto workers =
      workers_.with([](std::vector<Worker>& w) { return std::move(w); }, OnPoison::recover());
  workers.clear();  // each Thread asks its worker to stop and joins it
  active.with([](std::shared_ptr<PasteTransaction>& a) { a.reset(); }, OnPoison::recover());
}

// Blocks the caller until the worker has published or failed; the settling goes on after it
// returns. Each call starts a new thread.
tl::expected<void, std::string> PasteTransactions::publish(
    std::shared_ptr<PasteTransaction> transaction) {
  // Workers that ended are joined here; the rest settle on.
  auto ended = workers_.with(
      [](std::vector<Worker>& all) {
        std::vector<Worker> done;
        for (auto it = all.begin(); it != all.end();) {
          if (it->is_done->load()) {
            done.push_back(std::move(*it));
            it = all.erase(it);
          } else {
            ++it;
          }
        }
        return done;
      },
      OnPoison::recover());
  // Joins outside the lock. These workers have set their flag as their last act, so the wait is
  // short.
  ended.clear();

  auto channel = make_channel<paste_tx_windows::Answer>();
  Receiver<paste_tx_windows::Answer>& receiver = channel.second;
  auto is_done = std::make_shared<std::atomic<bool>>(false);
  auto thread = start_thread(threads_, "paste-tx",
                             [this, transaction, is_done,
                              sender = std::move(channel.first)](std::stop_token stop) mutable {
                               paste_tx_windows::paste_tx_worker(
                                   stop, *this, std::move(transaction), std::move(sender));
                               // Comes after the window is destroyed, and marks the thread as
                               // ready to be joined by the next publish.
                               is_done->store(true);
                             });
  if (thread) {
    workers_.with(
        [&](std::vector<Worker>& all) {
          all.push_back({std::move(*thread), is_done});
        },
        OnPoison::recover());
  }
  // Also reached when the thread could not be started: its function is gone then, and the sender
  // with it, so this ends without a value and does not wait forever.
  auto answer = receiver.recv();
  if (answer.status != RecvStatus::Ready)
    return tl::unexpected(std::string("reliable paste worker died before publishing"));
  return std::move(*answer.value);
}

}  // namespace noru
