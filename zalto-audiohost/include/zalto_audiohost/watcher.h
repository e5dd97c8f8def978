#pragma once
// The default-device watcher of a stream on a system default: a notification client that
// signals an event when the followed default goes away or changes. It never touches the
// stream; the stream's capture thread waits on the event and decides what to report.

#include <atomic>
#include <memory>
#include <optional>

#include "win32/mmdevice.h"
#include "zalto_audiohost/com_ptr.h"
#include "zalto_audiohost/device.h"

namespace zalto::audiohost {

// Registered with the process-wide enumerator for the lifetime of one input stream. Owned by
// the stream; its destruction unregisters it (and never fails).
class DefaultDeviceWatcher {
 public:
  DefaultDeviceWatcher(DefaultDeviceWatcher&&) noexcept = default;
  DefaultDeviceWatcher& operator=(DefaultDeviceWatcher&&) = delete;
  DefaultDeviceWatcher(const DefaultDeviceWatcher&) = delete;
  ~DefaultDeviceWatcher();

  // Auto-reset: several signals before a wait collapse into one wake-up.
  HANDLE event() const { return event_; }
  // Set when a signal could not be given; the capture thread checks and clears it (with an
  // exchange) before every wait.
  const std::shared_ptr<std::atomic<bool>>& signal_failed() const { return signal_failed_; }
  EDataFlow flow() const { return flow_; }
  // The event stays open after the destruction too: for a capture thread that was left
  // running and may still wait on it.
  void keep_event() { keeps_event_ = true; }

 private:
  friend HostResult<std::optional<DefaultDeviceWatcher>> watch_default_device(HostDeviceKind);
  DefaultDeviceWatcher(ComPtr<IMMDeviceEnumerator> enumerator, ComPtr<IMMNotificationClient> client,
                       std::shared_ptr<std::atomic<bool>> signal_failed, HANDLE event,
                       EDataFlow flow);

  ComPtr<IMMDeviceEnumerator> enumerator_;
  ComPtr<IMMNotificationClient> client_;
  std::shared_ptr<std::atomic<bool>> signal_failed_;
  HANDLE event_;  // closed by the destructor after a successful unregistration, unless kept
  EDataFlow flow_;
  bool keeps_event_ = false;
};

// None for a specific endpoint; a registered watcher following the render (DefaultOutput) or
// capture (DefaultInput) default; or the error of creating its event or registering it.
HostResult<std::optional<DefaultDeviceWatcher>> watch_default_device(HostDeviceKind kind);

}  // namespace zalto::audiohost
