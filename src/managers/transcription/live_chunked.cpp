/*
 * Decodes a recording piece by piece on a second thread while it is still being captured. The
 * driving thread pushes samples into the chunker and sends finished chunks through a channel;
 * decode_loop takes them in order and runs the passes. Closing the channel is what ends the loop,
 * both in finish and in the destructor.
 */
#include "managers/transcription/live_chunked.h"

#include <utility>

namespace noru::transcription {

Result<std::unique_ptr<LiveChunkedSession>> LiveChunkedSession::start(
    ThreadFactory& threads, const Clock& clock, chunking::LongFormChunker chunker,
    RunPlanState plan, PlanResolver resolve, ChunkPass pass) {
  auto shared = std::make_shared<Shared>(
      ChunkPasses(clock, std::move(plan), std::move(resolve), std::move(pass)));
  auto [sender, receiver] = make_channel<std::vector<float>>();
  auto chunks = std::make_shared<Receiver<std::vector<float>>>(std::move(receiver));
  auto decoder =
      NORU_TRY(start_thread(threads, "live-chunks", [shared, chunks](std::stop_token stop) {
        decode_loop(*shared, *chunks, stop);
        chunks->reset();
      }));
  std::unique_ptr<LiveChunkedSession> session(
      new LiveChunkedSession(std::move(chunker), std::move(shared), std::move(sender)));
  // The thread may already be running here, which works because its lambda holds the shared state
  // and the receiver but not the session.
  session->decoder_ = std::move(decoder);
  return session;
}

LiveChunkedSession::LiveChunkedSession(chunking::LongFormChunker chunker,
                                       std::shared_ptr<Shared> shared,
                                       Sender<std::vector<float>> chunks)
    : chunker_(std::move(chunker)), shared_(std::move(shared)), chunks_(std::move(chunks)) {}

LiveChunkedSession::~LiveChunkedSession() {
  // The decoder leaves what is still queued once it sees the stop.
  decoder_.request_stop();
  // Closing the channel wakes a decoder blocked in recv; without it the join could wait forever.
  chunks_.reset();
  if (decoder_.joinable()) decoder_.join();
}

void LiveChunkedSession::decode_loop(Shared& shared, Receiver<std::vector<float>>& chunks,
                                     std::stop_token stop) {
  for (auto got = chunks.recv(); got.status == RecvStatus::Ready; got = chunks.recv()) {
    if (stop.stop_requested()) return;
    shared.passes.decode(std::move(*got.value));
    if (!shared.passes.is_running()) {
      shared.has_failed.store(true);
      return;
    }
    shared.decoded.fetch_add(1);
  }
}

void LiveChunkedSession::submit(std::vector<std::vector<float>> chunks) {
  for (std::vector<float>& chunk : chunks) (void)chunks_.send(std::move(chunk));
}

void LiveChunkedSession::push(std::span<const float> samples) {
  samples_seen_ += samples.size();
  // Samples are counted even after a failure, but no longer cut.
  if (has_failed()) return;
  chunker_.push_samples(samples);
  submit(chunker_.cut_while_streaming());
}

Result<ChunkedOutput> LiveChunkedSession::finish() {
  // Read before the tail is submitted, so tail chunks are not counted.
  decoded_while_recording_ = shared_->decoded.load();
  if (!has_failed()) submit(chunker_.cut_remaining());
  chunks_.reset();
  if (decoder_.joinable()) decoder_.join();
  // The passes belong to this thread only after the join above.
  return std::move(shared_->passes).take(chunker_.total());
}

}  // namespace noru::transcription
