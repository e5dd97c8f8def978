#pragma once
// The delivery thread: the only consumer of the capture ring. Idle, it reads and discards;
// during a recording it counts what it reads, watches for digital silence, resamples, and
// hands fixed-size chunks to the application's sink on this thread.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string_view>
#include <thread>
#include <utility>

#include "capture/engine/capture_shared.h"
#include "capture/engine/channel.h"
#include "capture/engine/pipeline.h"
#include "zalto_recorder/audio_sink.h"

namespace zalto::recorder {

inline constexpr std::string_view kDeliveryTarget = "zalto_recorder::capture::delivery";

// What the Recorder tells the delivery thread. A flat record rather than a variant: g++ 12
// reports the variant's move as reading an uninitialised alternative.
struct DeliveryCommand {
  enum class Kind : std::uint8_t { Start, Stop, Close };

  static DeliveryCommand start(std::unique_ptr<AudioSink> sink, noru::Clock::time_point sent) {
    return {Kind::Start, std::move(sink), sent, {}};
  }
  static DeliveryCommand stop(Sender<StopReply> reply) {
    return {Kind::Stop, nullptr, {}, std::move(reply)};
  }
  static DeliveryCommand close() { return {Kind::Close, nullptr, {}, {}}; }

  Kind kind = Kind::Close;
  std::unique_ptr<AudioSink> sink;  // Start: moved in
  noru::Clock::time_point sent{};   // Start: when it was sent
  Sender<StopReply> reply;          // Stop: answered once, or dropped when no recording runs
};

struct DeliveryContext {
  CapturePipeline pipeline;
  std::shared_ptr<CaptureShared> shared;
  Receiver<DeliveryCommand> commands;
  Sender<Unit> done;  // dropped when the thread ends
  // Where the thread writes its own id first thing, so calls from inside the sink are known.
  std::shared_ptr<SetOnce<std::thread::id>> thread_id;
};

// The thread body: runs until Close or until every command sender is gone. A fault outside
// the sink call latches Processing and ends the thread.
void run_delivery(DeliveryContext context);

}  // namespace zalto::recorder
