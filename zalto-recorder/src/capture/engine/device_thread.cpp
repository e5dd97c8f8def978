#include "capture/engine/device_thread.h"

#include <optional>
#include <utility>

#include "capture/engine/failure.h"
#include "capture/watchdog/supervision.h"
#include "core/log/log.h"

namespace zalto::recorder {

void run_device_thread(DeviceThreadContext context) {
  std::optional<OpenedPipeline> opened;
  try {
    auto result = open_capture_pipeline(
        *context.backend, context.config, context.shared, std::move(context.stream_commands),
        context.bounds.stop_drain_timeout, context.converter_designs.get());
    if (!result) {
      context.handshake->with(
          [&](OpenHandshake& state) {
            state = OpenHandshake::Delivered;
            // An opener that is gone drops the failure.
            (void)context.open_result.send(tl::unexpected(std::move(result.error())));
          },
          noru::OnPoison::recover());
      return;
    }
    opened.emplace(std::move(*result));
  } catch (...) {
    // The open-result sender goes with the context: the opener sees the thread end.
    return;
  }

  // The send happens under the lock the opener takes at its deadline, so a result is either
  // delivered or released here, never both.
  const bool delivered = context.handshake->with(
      [&](OpenHandshake& state) {
        if (state == OpenHandshake::Abandoned) return false;
        state = OpenHandshake::Delivered;
        (void)context.open_result.send(
            OpenSuccess{std::move(opened->description), std::move(opened->pipeline)});
        return true;
      },
      noru::OnPoison::recover());
  context.open_result = Sender<OpenResult>();
  context.handshake.reset();

  if (!delivered) {
    NORU_WARN(kEngineTarget,
              "the platform finished opening a stream after open timed out; releasing it");
    opened->stream.reset();
    NORU_DEBUG(kEngineTarget, "released the late-opened stream");
    return;
  }

  run_supervision(SupervisionContext{std::move(opened->stream), std::move(context.on_failure),
                                     std::move(context.shared), std::move(context.backend),
                                     std::move(context.commands), context.bounds, context.threads,
                                     context.process_epoch, std::move(context.device_done)});
}

}  // namespace zalto::recorder
