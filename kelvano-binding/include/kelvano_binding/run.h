#pragma once
// Runs through the engine: run options turned into the engine's run parameters, and results
// read back as a Transcript or a StreamText. The run and stream calls themselves are the
// worker's; a streaming session's hold on its model's stream-active mark is EngineStream.

#include <memory>

#include "kelvano.h"
#include "kelvano_binding/error.h"
#include "kelvano_binding/model.h"
#include "kelvano_binding/records.h"

namespace kelvano_binding {

// The engine's run parameters with every text and array they point to, kept alive together;
// pass `get()` to kelvano_run or kelvano_stream_begin while this lives. Move-only; moving
// keeps the pointers valid.
class RunParams {
 public:
  // Fails before anything reaches the engine: Nul for a text holding a NUL byte,
  // InvalidArgument "length {} exceeds i32::MAX" for a vocabulary too long to count.
  static EngineResult<RunParams> from_options(const RunOptions& options);

  const kelvano_run_params* get() const;

  RunParams(RunParams&&) noexcept;
  RunParams& operator=(RunParams&&) noexcept;
  ~RunParams();

 private:
  struct Owned;
  explicit RunParams(std::unique_ptr<Owned> owned);
  std::unique_ptr<Owned> owned_;
};

// The session's last result, after a successful run or stream finalisation. Unreadable texts
// become ""; a timestamp kind above 4 reads as None. Never fails.
Transcript read_transcript(const kelvano_session* session);

// The session's current stream texts. Never fails.
StreamText read_stream_text(const kelvano_session* session);

// A streaming session on `session`, begun by the worker under the model's lock, which then
// set the model's stream-active mark. `owns_mark` says whether this stream still owns it.
struct EngineStream {
  Model model;
  kelvano_session* session = nullptr;  // not owned
  bool owns_mark = true;
};

// Under the model's lock: kelvano_stream_reset, and the stream-active mark cleared when this
// stream still owns it; afterwards it no longer does. Language identification on the model
// runs again after this.
void end_stream(EngineStream& stream);

}  // namespace kelvano_binding
