// The audio client of a device: kept in the device's slot, activated directly on an endpoint or
// asynchronously on the default-device interface path of the two default kinds.

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <variant>

#include "core/error/error.h"
#include "zalto_audiohost/com.h"
#include "zalto_audiohost/device.h"
#include "zalto_audiohost/utf16.h"

namespace zalto::audiohost {
namespace {

ComPtr<IErrorInfo> error_info_now() {
  ComPtr<IErrorInfo> info;
  if (GetErrorInfo(0, info.put()) != S_OK) info.reset();
  return info;
}

// The one message of an activation: the activated interface or why there is none.
using ActivationMessage = std::variant<ComPtr<IUnknown>, ActivationFailure>;

// One sender (the handler) and one receiver (the waiting thread). A message sent after the
// receiver left stays here and is released with the channel.
class ActivationChannel {
 public:
  void send(ActivationMessage message) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (message_) return;  // one message only
    message_ = std::move(message);
    ready_.notify_all();
  }
  void sender_gone() {
    std::lock_guard<std::mutex> lock(mutex_);
    sender_gone_ = true;
    ready_.notify_all();
  }
  // The message, or none when the sender went away without one.
  std::optional<ActivationMessage> receive() {
    std::unique_lock<std::mutex> lock(mutex_);
    ready_.wait(lock, [&] { return message_.has_value() || sender_gone_; });
    return std::exchange(message_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::optional<ActivationMessage> message_;
  bool sender_gone_ = false;
};

// The completion handler: agile, so the system calls it from a thread of its own. Owns the
// channel's sending side; its last release drops it.
class ActivationHandler final : public IActivateAudioInterfaceCompletionHandler,
                                public IAgileObject {
 public:
  explicit ActivationHandler(std::shared_ptr<ActivationChannel> channel)
      : channel_(std::move(channel)) {
    // Free-threaded marshaling, for callers that marshal the handler instead of asking for
    // IAgileObject. Without it the handler simply does not answer IMarshal.
    if (FAILED(CoCreateFreeThreadedMarshaler(
            static_cast<IActivateAudioInterfaceCompletionHandler*>(this), marshaler_.put())))
      marshaler_.reset();
  }

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, IID_IActivateAudioInterfaceCompletionHandler)) {
      *out = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
    } else if (IsEqualIID(riid, IID_IAgileObject)) {
      *out = static_cast<IAgileObject*>(this);
    } else if (IsEqualIID(riid, IID_IMarshal) && marshaler_) {
      return marshaler_->QueryInterface(riid, out);
    } else {
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  HRESULT STDMETHODCALLTYPE
  ActivateCompleted(IActivateAudioInterfaceAsyncOperation* operation) override {
    // NOTE: runs on a system thread; nothing may unwind out of here.
    try {
      channel_->send(outcome(operation));
    } catch (...) {
      // Out of memory while building the message: the waiting thread learns of it when the
      // sender goes away.
    }
    return S_OK;
  }

 private:
  ~ActivationHandler() { channel_->sender_gone(); }

  static ActivationMessage outcome(IActivateAudioInterfaceAsyncOperation* operation) {
    if (operation == nullptr) return ActivationFailure{E_POINTER, {}};
    HRESULT activated = S_OK;
    ComPtr<IUnknown> result;
    const HRESULT hr = operation->GetActivateResult(&activated, result.put());
    if (FAILED(hr) || FAILED(activated))
      return ActivationFailure{FAILED(hr) ? hr : activated, error_info_now()};
    if (!result) {
      RoOriginateErrorW(AUDCLNT_E_DEVICE_INVALIDATED, 0,
                        ZALTO_WIDE("audio interface not available after activation"));
      return ActivationFailure{AUDCLNT_E_DEVICE_INVALIDATED, error_info_now()};
    }
    return result;
  }

  std::atomic<ULONG> refs_{1};
  std::shared_ptr<ActivationChannel> channel_;
  ComPtr<IUnknown> marshaler_;
};

HostError to_host_error(ActivationFailure failure) {
  return host_error_from_hresult(failure.code, failure.error_info.detach());
}

// A client for the device's kind, or the failure as a HostError.
HostResult<ComPtr<IAudioClient>> activate(const HostDevice& device) {
  if (device.kind() == HostDeviceKind::Endpoint) {
    if (device.endpoint_device() == nullptr)
      return tl::unexpected(host_error_from_hresult(E_POINTER));
    ComPtr<IAudioClient> client;
    const HRESULT hr = device.endpoint_device()->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr,
                                                          client.put_void());
    if (FAILED(hr) || !client) return tl::unexpected(host_error_from_hresult(FAILED(hr) ? hr : 0));
    return client;
  }
  const GUID& path_class = device.kind() == HostDeviceKind::DefaultOutput
                               ? DEVINTERFACE_AUDIO_RENDER
                               : DEVINTERFACE_AUDIO_CAPTURE;
  LPOLESTR path = nullptr;
  if (const HRESULT hr = StringFromIID(path_class, &path); FAILED(hr) || path == nullptr) {
    if (path != nullptr) CoTaskMemFree(path);
    return tl::unexpected(host_error_from_hresult(FAILED(hr) ? hr : 0));
  }
  auto client = activate_default_interface(path);
  CoTaskMemFree(path);
  if (!client) return tl::unexpected(to_host_error(std::move(client.error())));
  return std::move(*client);
}

}  // namespace

tl::expected<ComPtr<IAudioClient>, ActivationFailure> activate_default_interface(LPCWSTR path) {
  auto channel = std::make_shared<ActivationChannel>();
  ComPtr<IActivateAudioInterfaceCompletionHandler> handler =
      ComPtr<IActivateAudioInterfaceCompletionHandler>::adopt(new ActivationHandler(channel));
  ComPtr<IActivateAudioInterfaceAsyncOperation> operation;
  const HRESULT hr =
      ActivateAudioInterfaceAsync(path, IID_IAudioClient, nullptr, handler.get(), operation.put());
  if (FAILED(hr)) return tl::unexpected(ActivationFailure{hr, error_info_now()});
  if (!operation) return tl::unexpected(ActivationFailure{0, {}});
  operation.reset();  // the handler is given its own
  // Ours goes too: the channel then reports a handler the system dropped without calling it.
  handler.reset();

  std::optional<ActivationMessage> message = channel->receive();
  if (!message) throw HostFault("activation channel closed; this is a bug");
  if (auto* failure = std::get_if<ActivationFailure>(&*message))
    return tl::unexpected(std::move(*failure));
  ComPtr<IUnknown> activated = std::move(std::get<ComPtr<IUnknown>>(*message));
  ComPtr<IAudioClient> client;
  const HRESULT qi = activated->QueryInterface(IID_IAudioClient, client.put_void());
  if (FAILED(qi)) return tl::unexpected(ActivationFailure{qi, error_info_now()});
  if (!client) return tl::unexpected(ActivationFailure{E_POINTER, error_info_now()});
  return client;
}

HostResult<AudioClientGuard> lock_audio_client(const HostDevice& device) {
  auto guard = device.client_slot().lock(noru::OnPoison::fail());
  if (!guard)
    return tl::unexpected(HostError{"Stream lock poisoned", HostErrorKind::StreamInvalidated});
  if (!guard->get()) {
    guard->get() = NORU_TRY(activate(device));
  }
  return std::move(*guard);
}

}  // namespace zalto::audiohost
