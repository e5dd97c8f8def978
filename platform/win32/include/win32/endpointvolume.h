#pragma once
// The endpoint volume of an audio endpoint (IMMDevice::Activate with IID_IAudioEndpointVolume):
// here only its mute flag. On Windows the system's header; elsewhere our own declaration,
// backed by the simulation (win32/testing/core_audio.h), whose vtable holds only what Noru
// calls.

#include "win32/com.h"

#ifdef _WIN32

#include <endpointvolume.h>

#else

struct IAudioEndpointVolume : IUnknown {
  // `pguidEventContext` names the caller to volume notifications; null for none.
  virtual HRESULT STDMETHODCALLTYPE SetMute(BOOL bMute, LPCGUID pguidEventContext) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) = 0;
};

inline constexpr IID IID_IAudioEndpointVolume = {
    0x5cdf2c82, 0x841e, 0x4546, {0x97, 0x22, 0x0c, 0xf7, 0x40, 0x78, 0x22, 0x9a}};

#endif
