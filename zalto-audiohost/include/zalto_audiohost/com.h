#pragma once
// COM on the threads that use the audio host, and the one device enumerator of the process.

#include <cstdint>

#include "win32/mmdevice.h"

namespace zalto::audiohost {

// COM on one thread: made on its first use of the host, torn down when the thread ends
// (CoUninitialize only when CoInitializeEx succeeded there, not after RPC_E_CHANGED_MODE).
struct ComThreadState {
  std::uint8_t state = 0;  // 0 not initialised, 1 live, 2 destroyed (the thread is ending)
  HRESULT hresult = 0;     // what CoInitializeEx returned
};

// The calling thread's state, initialising COM single-threaded on the first call. Raises a
// HostFault when COM cannot be initialised or the thread's state is already destroyed.
const ComThreadState& ensure_com_initialized();

// The process-wide enumerator, created on the first call and never released. A failed
// creation raises a HostFault, on this call and every later one (it is not retried).
IMMDeviceEnumerator* device_enumerator();

// Creates an enumerator with one reference for the caller, or raises a HostFault. What
// device_enumerator() does once.
IMMDeviceEnumerator* create_device_enumerator();

}  // namespace zalto::audiohost
