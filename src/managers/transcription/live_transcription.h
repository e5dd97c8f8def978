#pragma once
// Live transcription of a dictation while it is spoken. The session opens with
// `TranscriptionManager::start_stream` before the microphone records; the recorder hands
// every recorded block to it through `live_audio_tap_callback`; at the stop the dictation
// takes the tap's door (`take_stream_worker_slot`) and sends Finish, or cancels it
// (`signal_stream_worker`). A model that streams gets an engine stream whose texts go to the
// windows as "stream-text-event"; a model that cannot take long audio by itself gets its
// recording cut at pauses and decoded chunk by chunk while it is recorded. The session's own
// thread is "live-stream"; its log target is kLiveTarget.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "audio_toolkit/audio/sink/recorder_sink.h"
#include "audio_toolkit/text/language_evidence.h"
#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/format/record.h"
#include "core/sync/guarded.h"
#include "engine_supervisor/engine.h"
#include "engine_supervisor/protocol/fields.h"
#include "settings/enums.h"
#include "shell/app_handle.h"

namespace noru {

class TranscriptionManager;

inline constexpr std::string_view kLiveTarget = "noru_app_lib::managers::transcription::live";
inline constexpr std::string_view kStreamTextEventName = "stream-text-event";

// One snapshot of the live text: `committed` only grows, `tentative` may still be rewritten.
struct StreamTextEvent {
  std::string committed;
  std::string tentative;
  friend bool operator==(const StreamTextEvent&, const StreamTextEvent&) = default;
};
constexpr auto describe(const StreamTextEvent*) {
  using engine_supervisor::protocol::show_recognised;
  return format::record(
             "StreamTextEvent",
             format::field("committed", &StreamTextEvent::committed).shown_by(show_recognised),
             format::field("tentative", &StreamTextEvent::tentative).shown_by(show_recognised))
      .documented(
          " Live transcription snapshot emitted to the overlay during a streaming run.\n"
          " `committed` is the append-only, flicker-free prefix; `tentative` is the\n"
          " volatile suffix the model may still rewrite.");
}

// To every window; fails only when the shell cannot deliver it.
Status emit_stream_text_event(const shell::AppHandle& app, const StreamTextEvent& event);

// The recorder's live audio callback for `manager`'s tap: forwards each recorded block to the
// open session without waiting. It holds the tap only, so it keeps no manager alive.
audio::LiveTap live_audio_tap_callback(const TranscriptionManager& manager);

namespace transcription {

// What one engine stream has done so far; shared by the stream worker and the update
// callback on the engine thread, under its lock.
struct LiveStreamStats {
  std::chrono::nanoseconds compute_time{0};
  Clock::time_point last_perf_log;  // the stream's start, then the last performance line
  std::uint64_t frames_fed = 0;
  std::uint64_t updates_emitted = 0;
  std::uint64_t samples_fed = 0;
  // The engine's last report.
  std::uint64_t input_received_ms = 0;
  std::uint64_t audio_committed_ms = 0;
  std::uint64_t buffered_ms = 0;
  std::uint32_t revision = 0;
};
using SharedStreamStats = std::shared_ptr<Guarded<LiveStreamStats>>;

// The performance line comes at most once per this span of whole seconds.
inline constexpr std::chrono::seconds kStreamPerfInterval{5};

// What the update callback of one stream owns.
struct StreamUpdateContext {
  shell::AppHandle app;
  LanguageEvidence language;  // the stream's, settled before it began
  ChineseScript chinese_script = ChineseScript::AsTranscribed;
  SharedStreamStats stats;
  const Clock* clock = nullptr;  // the monotonic clock of the performance line
};

// The engine's update of a stream, on the engine thread: counts it, sends its texts to the
// windows in the Chinese script the settings ask for, and now and then logs the pace.
void on_stream_update(const StreamUpdateContext& context,
                      const engine_supervisor::StreamUpdateEvent& event);

// One engine stream as the worker holds it. Dropped before it was finalised, it stops the
// stream's feeds and asks the engine to drop the stream. Move-only; the worker's thread.
class StreamHandle {
 public:
  StreamHandle(engine_supervisor::TranscriptionEngine& engine, std::uint64_t stream_id,
               std::uint64_t generation,
               std::shared_ptr<engine_supervisor::StreamHandle> abandoned);
  ~StreamHandle();
  StreamHandle(StreamHandle&& other) noexcept;
  StreamHandle& operator=(StreamHandle&&) = delete;
  StreamHandle(const StreamHandle&) = delete;

  std::uint64_t stream_id() const { return stream_id_; }
  // Sends one block; no answer is awaited and a failed send loses the block.
  void feed(std::vector<float> samples);
  // The stream's end: waits for the engine's final result. Once only.
  engine_supervisor::EngineReply<engine_supervisor::StreamFinal> finalize(bool want_language);

 private:
  engine_supervisor::TranscriptionEngine* engine_;
  std::uint64_t stream_id_;
  std::uint64_t generation_;
  std::shared_ptr<engine_supervisor::StreamHandle> abandoned_;
  bool finished_ = false;
};

}  // namespace transcription
}  // namespace noru
