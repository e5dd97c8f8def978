/*
 * Enters COM on a calling thread at its first use and hands out one device enumerator for the
 * whole process. A thread-local slot records whether the thread is initialized (1) or already torn
 * down (2), and its destructor balances the initialization at thread exit. Both enumerator
 * functions pass through that step first; the shared one then keeps either the pointer or the
 * failure text for good.
 */
#include "zalto_audiohost/com.h"

#include <mutex>

#include "zalto_audiohost/host_error.h"

namespace zalto::audiohost {
namespace {

// The thread's state; its destructor is the thread-exit hook.
struct ComThreadSlot {
  ComThreadState state;
  ~ComThreadSlot() {
    // S_FALSE also needs a matching CoUninitialize; the tolerated RPC_E_CHANGED_MODE is negative
    // and must not get one.
    const bool owes = state.state == 1 && state.hresult >= 0;
    state.state = 2;
    if (owes) CoUninitialize();
  }
};

thread_local ComThreadSlot com_slot;

}  // namespace

const ComThreadState& ensure_com_initialized() {
  ComThreadState& s = com_slot.state;
  if (s.state == 1) return s;
  if (s.state == 2)
    throw HostFault("the audio host was used on a thread whose COM state is already destroyed");
  const HRESULT hr = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  // RPC_E_CHANGED_MODE: the thread already runs COM in the other mode, which serves as well.
  if (hr < 0 && hr != RPC_E_CHANGED_MODE)
    throw HostFault(fmt::format("Failed to initialize COM: {}", host_error_from_hresult(hr)));
  s.hresult = hr;
  s.state = 1;
  return s;
}

IMMDeviceEnumerator* create_device_enumerator() {
  ensure_com_initialized();
  IMMDeviceEnumerator* enumerator = nullptr;
  const HRESULT hr =
      CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                       reinterpret_cast<void**>(&enumerator));
  if (hr < 0 || enumerator == nullptr) {
    if (enumerator != nullptr) enumerator->Release();
    throw HostFault(
        fmt::format("unexpected error result: {}", host_error_from_hresult(hr < 0 ? hr : 0)));
  }
  return enumerator;
}

IMMDeviceEnumerator* device_enumerator() {
  // NOTE: the process-wide enumerator; every enumeration and registration goes through it.
  struct Cell {
    IMMDeviceEnumerator* enumerator = nullptr;
    std::string fault;
  };
  static std::once_flag once;
  static Cell cell;
  // Outside the once block because every calling thread needs COM, not just the one that creates
  // the enumerator.
  ensure_com_initialized();
  std::call_once(once, [] {
    try {
      cell.enumerator = create_device_enumerator();
    } catch (const HostFault& fault) {
      // An exception leaving the block would keep the once flag unset, and the next call would try
      // again.
      cell.fault = fault.what();
    }
  });
  if (cell.enumerator == nullptr) throw HostFault(cell.fault);
  return cell.enumerator;
}

}  // namespace zalto::audiohost
