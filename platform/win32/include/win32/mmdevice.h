#pragma once
// The MMDevice API: the audio endpoints of the machine, their properties, the default
// endpoint per data flow and role, notifications of changes, and asynchronous activation
// of an interface on a device interface path. On Windows these are the system's headers;
// elsewhere our own declarations, backed by the simulation (win32/testing/core_audio.h),
// whose vtables hold only what Noru calls (except IMMNotificationClient, which Noru
// implements and which therefore has all its methods).

#include "win32/com.h"

#ifdef _WIN32

#include <functiondiscoverykeys_devpkey.h>
#include <mmdeviceapi.h>
#include <propsys.h>

#else

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2, EDataFlow_enum_count = 3 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2, ERole_enum_count = 3 };

inline constexpr DWORD DEVICE_STATE_ACTIVE = 0x00000001;
inline constexpr DWORD DEVICE_STATE_DISABLED = 0x00000002;
inline constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x00000004;
inline constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x00000008;
inline constexpr DWORD DEVICE_STATEMASK_ALL = 0x0000000F;

inline constexpr DWORD STGM_READ = 0x00000000;

struct PROPERTYKEY {
  GUID fmtid;
  DWORD pid;
};
using REFPROPERTYKEY = const PROPERTYKEY&;

inline constexpr PROPERTYKEY PKEY_Device_FriendlyName = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 14};
inline constexpr PROPERTYKEY PKEY_Device_DeviceDesc = {
    {0xa45c254e, 0xdf1c, 0x4efd, {0x80, 0x20, 0x67, 0xd1, 0x46, 0xa8, 0x50, 0xe0}}, 2};

// The properties of one endpoint, read-only here.
struct IPropertyStore : IUnknown {
  // S_OK with VT_EMPTY for a key the endpoint does not have.
  virtual HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) = 0;
};

// One audio endpoint. Another interface of the same object: IMMEndpoint.
struct IMMDevice : IUnknown {
  // IID_IAudioClient (or IID_IAudioClient2) only; a new client per call.
  virtual HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD dwClsCtx,
                                             PROPVARIANT* pActivationParams,
                                             void** ppInterface) = 0;
  virtual HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess,
                                                      IPropertyStore** ppProperties) = 0;
  // The endpoint's identifier in task memory.
  virtual HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) = 0;
  virtual HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) = 0;
};

struct IMMEndpoint : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* pDataFlow) = 0;
};

// A snapshot of the endpoints an enumeration found, in the system's order.
struct IMMDeviceCollection : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) = 0;
  virtual HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) = 0;
};

// Called by the system, on threads of its own, when endpoints change. Implemented by Noru.
struct IMMNotificationClient : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR pwstrDeviceId,
                                                         DWORD dwNewState) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR pwstrDeviceId) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR pwstrDeviceId) = 0;
  // `pwstrDefaultDeviceId` is null when no endpoint of the flow is left for the role.
  virtual HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                           LPCWSTR pwstrDefaultDeviceId) = 0;
  virtual HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR pwstrDeviceId,
                                                           const PROPERTYKEY key) = 0;
};

struct IMMDeviceEnumerator : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                                       IMMDeviceCollection** ppDevices) = 0;
  // E_NOTFOUND and a null device when the flow has no default for the role.
  virtual HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                            IMMDevice** ppEndpoint) = 0;
  // The enumerator holds a reference on a registered client until it is unregistered.
  virtual HRESULT STDMETHODCALLTYPE
  RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
  virtual HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) = 0;
};

// The asynchronous activation started by ActivateAudioInterfaceAsync.
struct IActivateAudioInterfaceAsyncOperation : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE GetActivateResult(HRESULT* activateResult,
                                                      IUnknown** activatedInterface) = 0;
};

// Implemented by Noru; called once, on a system thread, when the activation is done. The
// object must answer IAgileObject.
struct IActivateAudioInterfaceCompletionHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE
  ActivateCompleted(IActivateAudioInterfaceAsyncOperation* activateOperation) = 0;
};

inline constexpr CLSID CLSID_MMDeviceEnumerator = {
    0xbcde0395, 0xe52f, 0x467c, {0x8e, 0x3d, 0xc4, 0x57, 0x92, 0x91, 0x69, 0x2e}};
inline constexpr IID IID_IMMDeviceEnumerator = {
    0xa95664d2, 0x9614, 0x4f35, {0xa7, 0x46, 0xde, 0x8d, 0xb6, 0x36, 0x17, 0xe6}};
inline constexpr IID IID_IMMDevice = {
    0xd666063f, 0x1587, 0x4e43, {0x81, 0xf1, 0xb9, 0x48, 0xe8, 0x07, 0x36, 0x3f}};
inline constexpr IID IID_IMMEndpoint = {
    0x1be09788, 0x6894, 0x4089, {0x85, 0x86, 0x9a, 0x2a, 0x6c, 0x26, 0x5a, 0xc5}};
inline constexpr IID IID_IMMNotificationClient = {
    0x7991eec9, 0x7e89, 0x4d85, {0x83, 0x90, 0x6c, 0x70, 0x3c, 0xec, 0x60, 0xc0}};
inline constexpr IID IID_IActivateAudioInterfaceCompletionHandler = {
    0x41d949ab, 0x9862, 0x444a, {0x80, 0xf6, 0xc2, 0x61, 0x33, 0x4d, 0xa5, 0xeb}};
inline constexpr IID IID_IActivateAudioInterfaceAsyncOperation = {
    0x72a22d78, 0xcde4, 0x431d, {0xb8, 0xcc, 0x84, 0x3a, 0x71, 0x19, 0x9b, 0x6d}};

// The device interface classes whose StringFromIID text names the current default endpoint
// of the flow (console role) to ActivateAudioInterfaceAsync.
inline constexpr GUID DEVINTERFACE_AUDIO_CAPTURE = {
    0x2eef81be, 0x33fa, 0x4800, {0x96, 0x70, 0x1c, 0xd4, 0x74, 0x97, 0x2c, 0x3f}};
inline constexpr GUID DEVINTERFACE_AUDIO_RENDER = {
    0xe6327cad, 0xdcec, 0x4949, {0xae, 0x8a, 0x99, 0x1e, 0x97, 0x6a, 0x79, 0xd2}};

extern "C" {

// Activates `riid` (IID_IAudioClient) on `deviceInterfacePath`: a default-device path above or
// an endpoint identifier. The handler is called on another thread with the operation, and
// *activationOperation gets the caller's own reference to it.
HRESULT ActivateAudioInterfaceAsync(LPCWSTR deviceInterfacePath, REFIID riid,
                                    PROPVARIANT* activationParams,
                                    IActivateAudioInterfaceCompletionHandler* completionHandler,
                                    IActivateAudioInterfaceAsyncOperation** activationOperation);

}  // extern "C"

#endif
