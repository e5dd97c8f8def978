#pragma once
// The COM runtime calls Noru makes: apartments per thread, object creation, task memory,
// GUID strings, PROPVARIANT values and the thread's error information. On Windows these are
// the system's headers; elsewhere our own declarations, backed by the simulation
// (win32/testing/core_audio.h). Only what Noru calls is declared.

#include "win32/windows.h"

#ifdef _WIN32

#include <objbase.h>
#include <oleauto.h>
#include <propidl.h>

#ifdef __MINGW32__
// mingw-w64 has no roerrorapi.h; the call lives in combase.dll.
extern "C" __declspec(dllimport) BOOL WINAPI
    RoOriginateErrorW(HRESULT error, UINT cchMax, PCWSTR message);
#else
#include <roerrorapi.h>
#endif

#else

#include <cstdint>

using LONGLONG = std::int64_t;
using ULONGLONG = std::uint64_t;
using INT64 = std::int64_t;
using UINT32 = std::uint32_t;
using UINT64 = std::uint64_t;
using LPVOID = void*;
using LPOLESTR = WCHAR*;
using PCWSTR = const WCHAR*;
using CLSID = GUID;
using REFCLSID = const CLSID&;
using LPCGUID = const GUID*;
using VARTYPE = std::uint16_t;

inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTFOUND = static_cast<HRESULT>(0x80070490u);  // ERROR_NOT_FOUND
inline constexpr HRESULT E_ACCESSDENIED = static_cast<HRESULT>(0x80070005u);
inline constexpr HRESULT E_UNEXPECTED = static_cast<HRESULT>(0x8000FFFFu);
inline constexpr HRESULT E_ILLEGAL_METHOD_CALL = static_cast<HRESULT>(0x8000000Eu);
inline constexpr HRESULT RPC_E_CHANGED_MODE = static_cast<HRESULT>(0x80010106u);
inline constexpr HRESULT CO_E_NOTINITIALIZED = static_cast<HRESULT>(0x800401F0u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = static_cast<HRESULT>(0x80040110u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = static_cast<HRESULT>(0x80040154u);

inline constexpr DWORD ERROR_NOT_FOUND = 1168;

#define HRESULT_FROM_WIN32(x)    \
  (static_cast<HRESULT>(x) <= 0  \
       ? static_cast<HRESULT>(x) \
       : static_cast<HRESULT>((static_cast<std::uint32_t>(x) & 0x0000FFFFu) | 0x80070000u))

enum tagCOINIT : DWORD {
  COINIT_APARTMENTTHREADED = 0x2,
  COINIT_MULTITHREADED = 0x0,
  COINIT_DISABLE_OLE1DDE = 0x4,
  COINIT_SPEED_OVER_MEMORY = 0x8,
};
using COINIT = tagCOINIT;

enum tagCLSCTX : DWORD {
  CLSCTX_INPROC_SERVER = 0x1,
  CLSCTX_INPROC_HANDLER = 0x2,
  CLSCTX_LOCAL_SERVER = 0x4,
  CLSCTX_REMOTE_SERVER = 0x10,
};
using CLSCTX = tagCLSCTX;
#define CLSCTX_ALL \
  (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER)

// Objects that any thread may call directly. A marker: no methods of its own.
struct IAgileObject : IUnknown {};

inline constexpr IID IID_IAgileObject = {
    0x94ea2b94, 0xe9cc, 0x49e0, {0xc0, 0xff, 0xee, 0x64, 0xca, 0x8f, 0x5b, 0x90}};
inline constexpr IID IID_IMarshal = {
    0x00000003, 0x0000, 0x0000, {0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x46}};
inline constexpr IID IID_IInspectable = {
    0xaf86e2e0, 0xb12d, 0x4c6a, {0x9c, 0x5a, 0xd7, 0xaa, 0x65, 0x10, 0x1e, 0x90}};
inline constexpr IID IID_IErrorInfo = {
    0x1cf2b120, 0x547d, 0x101b, {0x8e, 0x65, 0x08, 0x00, 0x2b, 0x2b, 0xd1, 0x19}};

// What went wrong on a thread, as RoOriginateErrorW left it. Noru only releases it.
struct IErrorInfo : IUnknown {};

// The value of a property. Only the members Noru reads are declared.
enum VARENUM : VARTYPE {
  VT_EMPTY = 0,
  VT_I4 = 3,
  VT_UI4 = 19,
  VT_LPWSTR = 31,
};

struct PROPVARIANT {
  VARTYPE vt;
  WORD wReserved1;
  WORD wReserved2;
  WORD wReserved3;
  union {
    LONG lVal;
    ULONG ulVal;
    LPWSTR pwszVal;  // task memory, freed by PropVariantClear
    ULONGLONG uhVal;
  };
};

inline void PropVariantInit(PROPVARIANT* pvar) {
  pvar->vt = VT_EMPTY;
  pvar->wReserved1 = pvar->wReserved2 = pvar->wReserved3 = 0;
  pvar->uhVal = 0;
}

extern "C" {

// Joins the calling thread to an apartment: S_OK the first time, S_FALSE again in the same
// mode (each such call needs its CoUninitialize), RPC_E_CHANGED_MODE in the other mode.
HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit);
// Leaves the apartment once. The last call on a thread closes its COM.
void CoUninitialize();
// Only CLSID_MMDeviceEnumerator is registered. Needs COM on the calling thread.
HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD dwClsContext, REFIID riid,
                         LPVOID* ppv);

LPVOID CoTaskMemAlloc(SIZE_T cb);
void CoTaskMemFree(LPVOID pv);

// "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in upper-case hex, in task memory.
HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz);

// An object answering IMarshal for free-threaded marshaling, to be aggregated by `punkOuter`.
HRESULT CoCreateFreeThreadedMarshaler(IUnknown* punkOuter, IUnknown** ppunkMarshal);

// Frees what the value owns (a VT_LPWSTR string) and sets it to VT_EMPTY.
HRESULT PropVariantClear(PROPVARIANT* pvar);

// Takes the calling thread's error information: S_OK with it, S_FALSE and null without.
HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo);

// Leaves error information for `error` with `message` (`cchMax` units, 0: up to its null)
// on the calling thread. TRUE when it was recorded; a success code records nothing.
BOOL RoOriginateErrorW(HRESULT error, UINT cchMax, PCWSTR message);

}  // extern "C"

#endif
