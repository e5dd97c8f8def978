#pragma once
// The reliable clipboard hand-over: the transcript offered on the clipboard by delayed
// rendering from a message-only window, the paste chord sent, and the old clipboard given back
// only once the target has finished reading it.

#include <string>

#include <tl/expected.hpp>

#include "settings/enums.h"
#include "shell/app_handle.h"

namespace noru {

struct ReliablePasteRequest {
  std::string text;  // as the dispatcher prepared it (trailing space included)
  PasteMethod method = PasteMethod::CtrlV;  // ctrl_v, shift_insert or ctrl_shift_v
  bool auto_submit = false;
  ClipboardHandling clipboard_handling = ClipboardHandling::DontModify;
  AutoSubmitKey auto_submit_key = AutoSubmitKey::Enter;
};

// How a transaction went once its chord was due.
struct ReliablePasteResult {
  enum class Status {
    Pasted,       // the transcript was offered and the chord sent; the worker settles it
    ChordFailed,  // the chord failed: nothing reached the target; `chord_error` says why
  };
  Status status = Status::Pasted;
  std::string chord_error;
  friend bool operator==(const ReliablePasteResult&, const ReliablePasteResult&) = default;
};

// Runs on the shell's main thread, holding the key synthesis lock throughout. An error means
// the transaction failed before its chord: the caller may fall back to the plain clipboard
// paste without pasting twice.
tl::expected<ReliablePasteResult, std::string> run_reliable_paste(const shell::AppHandle& app,
                                                                  ReliablePasteRequest request);

}  // namespace noru
