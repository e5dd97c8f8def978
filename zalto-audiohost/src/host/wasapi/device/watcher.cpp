// The default-device watcher and its notification client.

#include "zalto_audiohost/watcher.h"

#include "zalto_audiohost/com.h"

namespace zalto::audiohost {
namespace {

// Called by the system from threads of its own, concurrently with the capture thread and with
// each other: it reads only immutable fields, signals the event and stores into the flag.
class NotificationClient final : public IMMNotificationClient, public IAgileObject {
 public:
  NotificationClient(std::shared_ptr<std::atomic<bool>> signal_failed, HANDLE event, EDataFlow flow)
      : signal_failed_(std::move(signal_failed)), event_(event), flow_(flow) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) || IsEqualIID(riid, IID_IMMNotificationClient))
      *out = static_cast<IMMNotificationClient*>(this);
    else if (IsEqualIID(riid, IID_IAgileObject)) *out = static_cast<IAgileObject*>(this);
    else return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD state) override {
    if (state == DEVICE_STATE_DISABLED || state == DEVICE_STATE_NOTPRESENT ||
        state == DEVICE_STATE_UNPLUGGED)
      signal_if_no_default();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override { return S_OK; }
  HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override {
    signal_if_no_default();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role, LPCWSTR) override {
    if (flow == flow_ && role == eConsole) signal();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
    return S_OK;
  }

 private:
  ~NotificationClient() = default;

  // default_endpoint_remains never throws: a fault counts as no default.
  void signal_if_no_default() {
    if (!default_endpoint_remains(flow_)) signal();
  }
  void signal() {
    if (!SetEvent(event_)) signal_failed_->store(true);
  }

  std::atomic<ULONG> refs_{1};
  const std::shared_ptr<std::atomic<bool>> signal_failed_;
  const HANDLE event_;
  const EDataFlow flow_;
};

}  // namespace

DefaultDeviceWatcher::DefaultDeviceWatcher(ComPtr<IMMDeviceEnumerator> enumerator,
                                           ComPtr<IMMNotificationClient> client,
                                           std::shared_ptr<std::atomic<bool>> signal_failed,
                                           HANDLE event, EDataFlow flow)
    : enumerator_(std::move(enumerator)),
      client_(std::move(client)),
      signal_failed_(std::move(signal_failed)),
      event_(event),
      flow_(flow) {}

DefaultDeviceWatcher::~DefaultDeviceWatcher() {
  if (!client_) return;  // moved from
  bool unregistered = false;
  try {
    ensure_com_initialized();
    unregistered = SUCCEEDED(enumerator_->UnregisterEndpointNotificationCallback(client_.get()));
  } catch (...) {
    // No COM on this thread: the client may still be called, so it keeps its event.
  }
  // After a failed unregistration the system may still signal the event: it stays open.
  if (unregistered && !keeps_event_) CloseHandle(event_);
}

HostResult<std::optional<DefaultDeviceWatcher>> watch_default_device(HostDeviceKind kind) {
  if (kind == HostDeviceKind::Endpoint) return std::optional<DefaultDeviceWatcher>{};
  const EDataFlow flow = kind == HostDeviceKind::DefaultOutput ? eRender : eCapture;
  auto enumerator = ComPtr<IMMDeviceEnumerator>::share(device_enumerator());

  OwnedHandle event(CreateEventW(nullptr, FALSE, FALSE, nullptr));
  if (!event) return tl::unexpected(host_error_from_hresult(HRESULT_FROM_WIN32(GetLastError())));

  auto signal_failed = std::make_shared<std::atomic<bool>>(false);
  auto client = ComPtr<IMMNotificationClient>::adopt(
      new NotificationClient(signal_failed, event.get(), flow));
  if (const HRESULT hr = enumerator->RegisterEndpointNotificationCallback(client.get()); FAILED(hr))
    return tl::unexpected(host_error_from_hresult(hr));
  return std::optional<DefaultDeviceWatcher>(DefaultDeviceWatcher(
      std::move(enumerator), std::move(client), std::move(signal_failed), event.release(), flow));
}

}  // namespace zalto::audiohost
