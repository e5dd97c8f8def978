#pragma once
// A dictation cut at pauses while it is recorded: every chunk whose cut can no longer move is
// decoded at once on a thread of its own ("live-chunks"), so that at the stop only the tail is
// left. Driven by one thread (the stream worker); destroying the session stops the decoding
// after the pass in flight and joins its thread.

#include <atomic>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "audio_toolkit/chunking/chunker.h"
#include "core/clock/clock.h"
#include "core/error/error.h"
#include "core/sync/channel.h"
#include "core/sync/guarded.h"
#include "core/thread/thread.h"
#include "managers/transcription/chunked.h"

namespace noru::transcription {

class LiveChunkedSession {
 public:
  // Fails only when the decoding thread cannot start.
  static Result<std::unique_ptr<LiveChunkedSession>> start(ThreadFactory& threads,
                                                           const Clock& clock,
                                                           chunking::LongFormChunker chunker,
                                                           RunPlanState plan, PlanResolver resolve,
                                                           ChunkPass pass);
  ~LiveChunkedSession();
  LiveChunkedSession(const LiveChunkedSession&) = delete;
  LiveChunkedSession& operator=(const LiveChunkedSession&) = delete;

  // Counts the block, cuts what can be cut and hands those chunks to the decoding thread
  // without waiting. Dropped once a pass has failed.
  void push(std::span<const float> samples);
  // Cuts the rest, waits for every chunk and answers the outputs of all chunks in order, or
  // the failure that stopped them. Call once.
  Result<ChunkedOutput> finish();

  std::uint64_t samples_seen() const { return samples_seen_; }
  bool has_failed() const { return shared_->has_failed.load(); }
  // Read after `finish`: the chunks that were decoded before it was called.
  std::uint64_t chunks_decoded_while_recording() const { return decoded_while_recording_; }

 private:
  // What the decoding thread shares with the driving one.
  struct Shared {
    explicit Shared(ChunkPasses passes) : passes(std::move(passes)) {}
    ChunkPasses passes;  // the decoding thread's until it is joined
    std::atomic<bool> has_failed{false};
    std::atomic<std::uint64_t> decoded{0};
  };

  LiveChunkedSession(chunking::LongFormChunker chunker, std::shared_ptr<Shared> shared,
                     Sender<std::vector<float>> chunks);
  static void decode_loop(Shared& shared, Receiver<std::vector<float>>& chunks,
                          std::stop_token stop);
  void submit(std::vector<std::vector<float>> chunks);

  chunking::LongFormChunker chunker_;
  std::shared_ptr<Shared> shared_;
  Sender<std::vector<float>> chunks_;
  std::uint64_t samples_seen_ = 0;
  std::uint64_t decoded_while_recording_ = 0;
  Thread decoder_;  // last: stopped and joined first
};

}  // namespace noru::transcription
