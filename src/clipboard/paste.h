#pragma once
// The paste of a dictation's final text into the focused application, on the thread "paste".

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <tl/expected.hpp>

#include "actions/dictation_events.h"
#include "core/clock/clock.h"
#include "core/error/error.h"
#include "notices/notice.h"
#include "paste_tx/paste_tx.h"
#include "settings/settings.h"
#include "shell/app_handle.h"
#include "shell/plugins/plugins_win32.h"
#include "tray/tray_state.h"
#include "windows/integrity.h"

namespace noru {

namespace audio {
class AudioRecordingManager;
}

inline constexpr const char* kClipboardTarget = "noru_app_lib::clipboard";
inline constexpr const char* kPasteOutcomeTarget = "noru_app_lib::actions";
inline constexpr const char* kIntegrityTarget = "noru_app_lib::utils";
// The pause between a paste and its auto-submit key.
inline constexpr std::chrono::milliseconds kAutoSubmitPause{50};
// How long an external paste script may run before it and what it started are killed.
inline constexpr std::chrono::seconds kExternalScriptLimit{120};

struct PasteRequest {
  shell::AppHandle app;
  std::string text;  // never empty
  bool post_process_failed = false;
  const audio::AudioRecordingManager* recorder = nullptr;  // managed: outlives the paste
  std::uint64_t captured_generation = 0;  // its cancel_generation when the dictation stopped
  std::uint64_t dictation_counter = 0;    // dictation_counter when the paste thread started
  std::uint64_t sample_count = 0;         // 16 kHz samples of the recording
  Clock::time_point stop_instant{};
  Clock::time_point requested_instant{};
};

// A keyboard operation's answer: the error text is the one the user may see.
using InputResult = tl::expected<void, std::string>;

// What the paste reaches beyond its own module, each member the real call unless a test puts
// a fake in its place.
struct PasteDeps {
  // cancel_generation of the request's recorder now.
  std::function<std::uint64_t(const PasteRequest&)> cancel_generation;
  std::function<AppSettings(const shell::AppHandle&)> load_settings;
  std::function<std::optional<IntegrityReading>()> foreground_integrity;
  std::function<tl::expected<std::uint32_t, HRESULT>()> own_integrity;
  // Run on the main thread, as run_input_on_main_thread hands them there.
  std::function<InputResult(const shell::AppHandle&, PasteMethod)> send_paste_chord;
  std::function<InputResult(const shell::AppHandle&, AutoSubmitKey)> send_auto_submit;
  std::function<InputResult(const shell::AppHandle&, std::string_view)> type_text_directly;
  std::function<tl::expected<ReliablePasteResult, std::string>(const shell::AppHandle&,
                                                               ReliablePasteRequest)>
      run_reliable_paste;
  // The shell's clipboard.
  std::function<Result<std::string>(const shell::AppHandle&)> read_clipboard_text;
  std::function<Result<shell::ClipboardImage>(const shell::AppHandle&)> read_clipboard_image;
  std::function<Status(const shell::AppHandle&, std::string_view)> write_clipboard_text;
  std::function<Status(const shell::AppHandle&, const shell::ClipboardImage&)>
      write_clipboard_image;
  std::function<Status(const shell::AppHandle&)> clear_clipboard;
  // The delays, on the application's clock.
  std::function<void(const shell::AppHandle&, std::chrono::milliseconds)> sleep;
  Clock::duration external_script_limit = kExternalScriptLimit;
  // What the user sees.
  std::function<void(const shell::AppHandle&)> hide_overlay;
  std::function<void(const shell::AppHandle&, TrayActivity)> change_tray_icon;
  // On the overlay and in the store (a dictation that is still the latest)...
  std::function<void(const shell::AppHandle&, Notice)> raise_notice;
  // ... or in the store only.
  std::function<void(const shell::AppHandle&, Notice)> store_notice;
  std::function<void(const shell::AppHandle&)> dismiss_dictation_notice;
  std::function<void(const shell::AppHandle&, TranscriptionOutcome, std::uint64_t,
                     Clock::time_point)>
      emit_transcription_complete;

  static PasteDeps real();
};

// The body of the thread "paste": pastes with the configured method, reports how it went and
// emits "transcription-complete-event". Never fails to its caller. Pastes run one at a time.
void paste_transcription(PasteRequest request);
void paste_transcription(PasteRequest request, const PasteDeps& deps);

// Queues `input` for the main thread and blocks until it answers: "Failed to run input on the
// main thread: {}" when the queue refuses it, "Main thread dropped the input request" when it
// is dropped unrun. Never call it on the main thread.
InputResult run_input_on_main_thread(const shell::AppHandle& app,
                                     std::function<InputResult()> input);
// The same over `post`, which queues a task as AppHandle::run_on_main_thread does.
using PostToMainThread = std::function<Status(std::function<void()>)>;
InputResult run_input_on_main_thread(const PostToMainThread& post,
                                     std::function<InputResult()> input);

// A failed paste into the foreground window is blamed on its elevation when its process
// refused us, or runs at a level above our own (when that is known).
bool is_elevated(const IntegrityReading& foreground, std::optional<std::uint32_t> own_level);

// The external_script method: the script at `path` with `text` as its one argument (no shell,
// no standard streams), in a process group of its own that is killed after `limit`. Only an
// existing regular file runs, and never a batch file, which cmd.exe would parse.
InputResult paste_via_external_script(const std::optional<std::string>& path,
                                      const std::string& text, Clock& clock,
                                      Clock::duration limit = kExternalScriptLimit);

}  // namespace noru
