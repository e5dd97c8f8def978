// The mute flag of the default render endpoint, read and set without reporting failures.

#include "win32/endpointvolume.h"
#include "zalto_audiohost/output.h"

namespace zalto::audiohost {
namespace {

// Drops the error information a failed call left on the thread: nothing is reported.
void drop_error_info() {
  IErrorInfo* info = nullptr;
  if (GetErrorInfo(0, &info) == S_OK && info != nullptr) info->Release();
}

// COM in the multithreaded apartment for one call, undone when it was done here. A thread
// already in the other apartment keeps it; COM works there as well.
class MtaScope {
 public:
  MtaScope() : hr_(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
  ~MtaScope() {
    if (SUCCEEDED(hr_)) CoUninitialize();
  }
  MtaScope(const MtaScope&) = delete;
  MtaScope& operator=(const MtaScope&) = delete;
  bool usable() const { return SUCCEEDED(hr_) || hr_ == RPC_E_CHANGED_MODE; }

 private:
  HRESULT hr_;
};

// The endpoint volume of the default render endpoint in the multimedia role, or null.
ComPtr<IAudioEndpointVolume> default_render_volume() {
  ComPtr<IMMDeviceEnumerator> enumerator;
  ComPtr<IMMDevice> endpoint;
  ComPtr<IAudioEndpointVolume> volume;
  if (FAILED(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                              IID_IMMDeviceEnumerator, enumerator.put_void())) ||
      !enumerator ||
      FAILED(enumerator->GetDefaultAudioEndpoint(eRender, eMultimedia, endpoint.put())) ||
      !endpoint ||
      FAILED(
          endpoint->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume.put_void()))) {
    drop_error_info();
    return {};
  }
  return volume;
}

}  // namespace

std::optional<bool> get_default_render_mute() {
  MtaScope com;
  if (!com.usable()) return std::nullopt;
  std::optional<bool> muted;
  if (ComPtr<IAudioEndpointVolume> volume = default_render_volume()) {
    BOOL flag = FALSE;
    if (SUCCEEDED(volume->GetMute(&flag))) muted = flag != FALSE;
    else drop_error_info();
  }
  return muted;
}

void set_default_render_mute(bool muted) {
  MtaScope com;
  if (!com.usable()) return;
  if (ComPtr<IAudioEndpointVolume> volume = default_render_volume()) {
    if (FAILED(volume->SetMute(muted ? TRUE : FALSE, nullptr))) drop_error_info();
  }
}

}  // namespace zalto::audiohost
