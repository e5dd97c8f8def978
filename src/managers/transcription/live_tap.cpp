/*
 * Passes captured audio blocks to the current live session through a slot that holds the session's
 * sender. The atomic flag lets the capture callback skip the lock when no session is open.
 */
#include "managers/transcription/live_tap.h"

#include <utility>

namespace noru {
namespace {

constexpr OnPoison kSlotPoisoned = OnPoison::abort("The live audio tap's worker slot was poisoned");

}  // namespace

void LiveAudioTap::close() { (void)take(); }

std::optional<LiveSessionDoor> LiveAudioTap::take() {
  // Cleared before the slot is emptied; a block already past the flag check then finds no door and
  // is dropped.
  active.store(false);
  return worker_slot_.with(
      [](std::optional<LiveSessionDoor>& slot) { return std::exchange(slot, std::nullopt); },
      kSlotPoisoned);
}

void LiveAudioTap::open(LiveSessionDoor door) {
  worker_slot_.with([&](std::optional<LiveSessionDoor>& slot) { slot = std::move(door); },
                    kSlotPoisoned);
  // Set last, so a callback that sees the flag finds the door in place.
  active.store(true);
}

void LiveAudioTap::forward(std::span<const float> block) {
  worker_slot_.with(
      [&](std::optional<LiveSessionDoor>& slot) {
        // A gone worker drops the copy.
        if (slot)
          (void)slot->sender.send(
              LiveMessage{LiveMessage::Audio{audio::PipelineSamples(block.begin(), block.end())}});
      },
      kSlotPoisoned);
}

void live_audio_tap(LiveAudioTap& tap, std::span<const float> block) {
  if (!tap.active.load()) return;
  tap.forward(block);
}

void signal_stream_worker(LiveAudioTap& tap, std::atomic<bool>& live_streaming) {
  if (auto door = take_stream_worker_slot(tap)) {
    // Cancel queues behind audio already sent; the flag makes the worker skip that backlog.
    if (door->stop_requested) door->stop_requested->store(true);
    (void)door->sender.send(LiveMessage{LiveMessage::Cancel{}});  // a gone worker needs none
  }
  live_streaming.store(false);
}

}  // namespace noru
