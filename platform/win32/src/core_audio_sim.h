#pragma once
// What the simulated COM runtime, Core Audio and kernel calls share: the fault plan, the
// registry of live COM objects, task memory and the internal side of events.

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "win32/testing/core_audio.h"

namespace win32sim::detail {

// What a planned fault makes a call do.
struct FaultOutcome {
  HRESULT code;
  bool null_result;
};
// The planned fault for this call on the calling thread, if any (a `once` fault is used up).
std::optional<FaultOutcome> take_fault(CoreAudioCall call, const std::u16string* endpoint = nullptr,
                                       const IID* iid = nullptr);

// The reset count: objects and handles of older generations are not inspected.
std::uint64_t generation();
void next_generation();

// The common part of every simulated COM object: its count and its entry in the registry.
// The last Release deletes it.
class SimObject {
 public:
  SimObject(const char* interface_name, bool is_enumerator = false);
  virtual ~SimObject();
  SimObject(const SimObject&) = delete;
  SimObject& operator=(const SimObject&) = delete;

  ULONG add_ref() { return ++refs_; }
  ULONG release() {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }
  ULONG refs() const { return refs_.load(); }
  const char* interface_name() const { return interface_name_; }
  bool is_enumerator() const { return is_enumerator_; }
  std::uint64_t generation() const { return generation_; }

 private:
  std::atomic<ULONG> refs_{1};
  const char* interface_name_;
  bool is_enumerator_;
  std::uint64_t generation_;
};

// A new enumerator with one reference (core_audio.cpp).
IMMDeviceEnumerator* new_enumerator();

// Whether the calling thread has an open apartment.
bool com_open_on_this_thread();

// Copies into task memory (counted); nullptr when out of memory.
void* task_alloc(std::size_t bytes);
WCHAR* task_string(const std::u16string& text);

// Signals an event for the system itself (no fault applies); false when the handle is gone.
bool signal_event(HANDLE handle);
std::int64_t performance_counter();

// The calling thread's name as the OS keeps it.
std::string os_thread_name();

void reset_com();
void reset_kernel();
void reset_messages();

}  // namespace win32sim::detail

namespace win32sim::detail {

// IUnknown for a simulated object answering `Interfaces` (the first one is its identity).
// More interfaces come from find_interface; faults on QueryInterface apply per endpoint.
template <class First, class... More>
class Com : public First, public More..., public SimObject {
 public:
  explicit Com(const char* interface_name, bool is_enumerator = false)
      : SimObject(interface_name, is_enumerator) {}

  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppvObject) override {
    if (ppvObject == nullptr) return E_POINTER;
    *ppvObject = nullptr;
    if (auto fault = take_fault(CoreAudioCall::QueryInterface, endpoint_id(), &riid))
      return fault->null_result ? S_OK : fault->code;
    void* found = IsEqualIID(riid, IID_IUnknown) ? static_cast<IUnknown*>(static_cast<First*>(this))
                                                 : find_interface(riid);
    if (found == nullptr) return E_NOINTERFACE;
    add_ref();
    *ppvObject = found;
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return add_ref(); }
  ULONG STDMETHODCALLTYPE Release() override { return release(); }

 protected:
  // The interface other than IUnknown that `riid` names, or nullptr.
  virtual void* find_interface(REFIID riid) = 0;
  // The endpoint this object belongs to, for faults limited to one.
  virtual const std::u16string* endpoint_id() const { return nullptr; }
};

}  // namespace win32sim::detail
