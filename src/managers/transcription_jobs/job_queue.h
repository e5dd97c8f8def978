#pragma once
// What the history needs of the background transcription queue, managed as application state
// under this type. Safe from any thread.

#include <cstdint>

namespace noru {

class TranscriptionJobQueue {
 public:
  virtual ~TranscriptionJobQueue() = default;
  // Drops the waiting jobs of the history entry and tells its running job to stop. Never fails.
  virtual void cancel_entry(std::int64_t entry_id) = 0;
};

}  // namespace noru
