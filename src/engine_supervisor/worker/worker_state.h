#pragma once
// The worker's state and request handlers, shared by the main loop (worker.cpp) and the runs
// and streaming sessions (runs.cpp). Used by the main-loop thread only.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "core/error/error.h"
#include "core/files/unique_fd.h"
#include "core/sync/channel.h"
#include "engine_supervisor/protocol/frames.h"
#include "engine_supervisor/protocol/records.h"
#include "kelvano_binding/error.h"
#include "kelvano_binding/model.h"

namespace noru::engine_supervisor::worker {

// The loaded model's session and what the Loaded reply said about it.
struct LoadedModel {
  kelvano_binding::EngineSession session;
  protocol::LoadedInfo info;
};

// A device as the Hello reply lists it, with its stable key.
protocol::DeviceInfo device_info_from_engine(const kelvano_binding::EngineDevice& device);
// The compact JSON array [kind,"id",device_id], or [kind,"name",name] without an identifier.
std::string device_key(const kelvano_binding::EngineDevice& device);

// An engine failure as a reply: BackendError for the back-end kind, else Error, with the
// error's display text in full. A partial transcript the error carries is dropped.
protocol::Response engine_failure_response(const kelvano_binding::EngineError& error);

// What a handler wants after its reply.
enum class Next {
  Continue,
  WriteFailed,  // the reply could not be written; already logged where the wording asks
  QueueClosed,
};

class Worker {
 public:
  Worker(UniqueFd protocol_fd, std::optional<std::string> backend_init_error,
         Receiver<protocol::RequestFrame> requests)
      : protocol_fd_(std::move(protocol_fd)),
        backend_init_error_(std::move(backend_init_error)),
        requests_(std::move(requests)) {}

  // The main loop; returns the process's exit status.
  int run();

 private:
  protocol::Response hello(const protocol::Request::Hello& request);
  protocol::Response load(const protocol::Request::Load& request);
  protocol::Response batch_run(const protocol::Request::Run& request,
                               std::span<const float> samples);
  // Opens the stream and serves it until it ends; writes every reply itself.
  Next stream(const protocol::Request::StreamBegin& request);
  // The streaming state's loop; `write_in_stream` writes a reply and keeps a failure's text.
  Next serve_stream(bool& owns_mark,
                    const std::function<bool(const protocol::Response&)>& write_in_stream);

  // Writes one reply frame; nothing is logged here.
  Status write(const protocol::Response& response);
  // The end of the process with status `status`: model freed, protocol output closed.
  int finish(int status);

  UniqueFd protocol_fd_;
  std::optional<std::string> backend_init_error_;
  Receiver<protocol::RequestFrame> requests_;
  std::optional<LoadedModel> loaded_;
};

}  // namespace noru::engine_supervisor::worker
