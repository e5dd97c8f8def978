#pragma once
// The Windows side of the reliable clipboard hand-over: a worker thread with a message-only
// window that saves the old clipboard, offers the transcript by delayed rendering with the
// markers that keep it out of clipboard history, counts the target's reads and, once they went
// quiet (or a time limit passed, or another program took the clipboard), presses the
// auto-submit key and gives the old clipboard back or leaves the transcript on it.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <tl/expected.hpp>

#include "core/clock/clock.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"
#include "settings/enums.h"
#include "win32/clipboard.h"

namespace noru {

// The hand-over's log target; every record's text starts with "[reliable-paste] ".
inline constexpr std::string_view kPasteTxLogTarget = "noru_app_lib::paste_tx::windows";

// One hand-over, shared by run_reliable_paste, its worker, its window (through the window's
// user data) and ACTIVE_PASTE_TRANSACTION while it settles. Safe from any thread; each group of
// fields has its own lock, and no lock is taken while another is held.
class PasteTransaction {
 public:
  // `send_auto_submit` presses the auto-submit key if the simulator is free at that moment,
  // never waiting for it.
  PasteTransaction(std::string text, bool auto_submit, ClipboardHandling clipboard_handling,
                   std::function<void()> send_auto_submit);
  ~PasteTransaction();  // frees a saved bitmap that was never given back
  PasteTransaction(const PasteTransaction&) = delete;
  PasteTransaction& operator=(const PasteTransaction&) = delete;

  // Just before the chord is sent; after a chord that failed.
  void set_chord_at(Clock::time_point at);
  void set_chord_failed();

  // What the settle decides on, under `state`.
  struct State {
    Clock::time_point published_at{};
    std::optional<Clock::time_point> chord_at;
    std::vector<Clock::time_point> reads;  // render requests, in arrival order
    bool chord_failed = false;
    bool ownership_lost = false;  // another program emptied the clipboard
    bool settled = false;
    bool auto_submit_done = false;  // ran or was skipped: never twice
    bool first_read_logged = false;

    // A read at or after the chord: the target has pasted.
    bool has_read_after_chord() const {
      return chord_at && !reads.empty() && reads.back() >= *chord_at;
    }
  };
  // One format of the old clipboard, as its global memory held it.
  struct SavedFormat {
    UINT format = 0;
    std::vector<BYTE> bytes;
  };

  const std::string text;
  const bool auto_submit;
  const ClipboardHandling clipboard_handling;
  const std::function<void()> send_auto_submit;

  Guarded<State> state;
  Guarded<std::vector<SavedFormat>> saved_formats;
  Guarded<HBITMAP> saved_bitmap{nullptr};  // a copy of the old CF_BITMAP, the transaction's
  Guarded<DWORD> published_sequence{0};    // the clipboard's sequence number after publishing
};

// The hand-overs of one application: ACTIVE_PASTE_TRANSACTION and the worker threads. Managed
// state, made by the first hand-over. Safe from any thread.
class PasteTransactions {
 public:
  explicit PasteTransactions(Clock& clock, ThreadFactory& threads = default_thread_factory());
  // Stops every worker and joins it: a transaction still settling settles at once, without
  // its auto-submit key.
  ~PasteTransactions();
  PasteTransactions(const PasteTransactions&) = delete;
  PasteTransactions& operator=(const PasteTransactions&) = delete;

  // Starts the worker of `transaction` (finishing the one still settling first) and waits
  // until it has published the transcript: then it settles on its own. The error text of the
  // step that failed, the old clipboard given back, when it could not publish.
  tl::expected<void, std::string> publish(std::shared_ptr<PasteTransaction> transaction);

  Clock& clock() const { return clock_; }

  // ACTIVE_PASTE_TRANSACTION: the transaction still settling, or none.
  Guarded<std::shared_ptr<PasteTransaction>> active;

 private:
  struct Worker {
    Thread thread;
    std::shared_ptr<std::atomic<bool>> is_done;
  };

  Clock& clock_;
  ThreadFactory& threads_;
  Guarded<std::vector<Worker>> workers_;
};

}  // namespace noru
