// The simulated COM runtime: apartments per thread, the one registered class, task memory,
// GUID strings, PROPVARIANT, error information, and the fault plan and object registry that
// every simulated call shares.

#include <pthread.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core_audio_sim.h"
#include "sim.h"

namespace win32sim {
namespace {

// The fault plan, in the order it was planned. take_fault walks it from the front, so that order
// decides which of two matching faults is used.
struct Faults {
  std::vector<Fault> planned;
};

// SimObject's constructor and destructor keep this set in step with the objects alive. The
// pointers own nothing; they are there for the reference counts.
struct Registry {
  std::unordered_set<detail::SimObject*> objects;
};

// Blocks stay listed until CoTaskMemFree, even across a reset. The generation beside each address
// lets outstanding_task_memory leave out those of an earlier test.
struct TaskMemory {
  std::map<void*, std::uint64_t> blocks;  // address -> generation
};

// A thread that closes its apartment and opens another gets a second entry in threads, so one name
// can occur more than once.
struct ComState {
  std::vector<ComThread> threads;
  std::size_t creates = 0;
  std::vector<std::pair<HRESULT, std::u16string>> originated;
};

// Stamped on objects and task memory when they are made. Raising it makes whatever is still alive
// drop out of the current counts without touching it.
std::atomic<std::uint64_t> generation_counter{1};

// Error information of the thread. Trivially destructible on purpose: COM calls may come
// from other thread-exit hooks, after non-trivial thread locals are gone.
thread_local IErrorInfo* thread_error_info = nullptr;

template <class S, class F>
decltype(auto) with(F&& f) {
  return detail::with_sim_state<S>(std::forward<F>(f));
}

// A filter that is not set matches anything. One that is set needs the call to supply a value: a
// fault bound to an endpoint never matches a call that passes no endpoint, and the same holds for
// the interface.
bool fault_matches(const Fault& f, CoreAudioCall call, const std::string& thread,
                   const std::u16string* endpoint, const IID* iid) {
  if (f.call != call) return false;
  if (f.thread && *f.thread != thread) return false;
  if (f.endpoint && (endpoint == nullptr || *f.endpoint != *endpoint)) return false;
  if (f.iid && (iid == nullptr || !IsEqualIID(*f.iid, *iid))) return false;
  return true;
}

class ErrorInfo final : public detail::Com<IErrorInfo> {
 public:
  ErrorInfo() : Com("IErrorInfo") {}

 protected:
  void* find_interface(REFIID riid) override {
    return IsEqualIID(riid, IID_IErrorInfo) ? static_cast<IErrorInfo*>(this) : nullptr;
  }
};

// The free-threaded marshaler's inner object: it answers IMarshal, whose methods nobody calls
// in a single process.
class FreeThreadedMarshaler final : public detail::Com<IUnknown> {
 public:
  FreeThreadedMarshaler() : Com("IMarshal") {}

 protected:
  // The pointer returned for IMarshal carries just the IUnknown methods, so it can be queried and
  // released but not used to marshal.
  void* find_interface(REFIID riid) override {
    return IsEqualIID(riid, IID_IMarshal) ? static_cast<IUnknown*>(this) : nullptr;
  }
};

// Keeps the one bit that separates the two apartment models, so other flags cannot cause a mode
// mismatch. For example 0x6 (apartment threaded plus another flag) and 0x2 both give 0x2, while
// multithreaded gives 0.
DWORD apartment(DWORD co_init) { return co_init & COINIT_APARTMENTTHREADED; }

}  // namespace

void plan_fault(Fault fault) {
  with<Faults>([&](Faults& f) { f.planned.push_back(std::move(fault)); });
}
void fail_once(CoreAudioCall call, HRESULT code) { plan_fault(Fault{call, code}); }
// Such a fault stays in the plan until clear_faults. It has no filters, so faults planned after it
// for the same call are not reached.
void fail_always(CoreAudioCall call, HRESULT code) {
  Fault f{call, code};
  f.once = false;
  plan_fault(std::move(f));
}
// Planned with S_OK and null_result, so the call reports success while its result pointer keeps
// the null written before the plan was asked.
void succeed_with_null(CoreAudioCall call, bool once) {
  Fault f{call, S_OK};
  f.null_result = true;
  f.once = once;
  plan_fault(std::move(f));
}
void clear_faults() {
  with<Faults>([](Faults& f) { f.planned.clear(); });
}

long live_references(const std::string& interface_name) {
  const auto current = detail::generation();
  return with<Registry>([&](Registry& r) {
    long total = 0;
    for (auto* o : r.objects)
      if (o->generation() == current && interface_name == o->interface_name())
        total += static_cast<long>(o->refs());
    return total;
  });
}

// Enumerators are left out here and counted by enumerator_references, which ignores the generation
// and so still sees those that outlive a reset.
long live_references() {
  const auto current = detail::generation();
  return with<Registry>([&](Registry& r) {
    long total = 0;
    for (auto* o : r.objects)
      if (o->generation() == current && !o->is_enumerator()) total += static_cast<long>(o->refs());
    return total;
  });
}

long enumerator_references() {
  return with<Registry>([&](Registry& r) {
    long total = 0;
    for (auto* o : r.objects)
      if (o->is_enumerator()) total += static_cast<long>(o->refs());
    return total;
  });
}

std::size_t co_create_instance_calls() {
  return with<ComState>([](ComState& s) { return s.creates; });
}

long outstanding_task_memory() {
  const auto current = detail::generation();
  return with<TaskMemory>([&](TaskMemory& m) {
    long n = 0;
    for (const auto& [address, gen] : m.blocks)
      if (gen == current) ++n;
    return n;
  });
}

std::vector<ComThread> com_threads() {
  return with<ComState>([](ComState& s) { return s.threads; });
}

std::optional<ComThread> com_thread(const std::string& name) {
  return with<ComState>([&](ComState& s) -> std::optional<ComThread> {
    // Searches from the back to find the thread's latest apartment rather than one it has already
    // closed.
    for (auto it = s.threads.rbegin(); it != s.threads.rend(); ++it)
      if (it->name == name) return *it;
    return std::nullopt;
  });
}

std::vector<std::pair<HRESULT, std::u16string>> originated_errors() {
  return with<ComState>([](ComState& s) { return s.originated; });
}

namespace detail {

std::optional<FaultOutcome> take_fault(CoreAudioCall call, const std::u16string* endpoint,
                                       const IID* iid) {
  // The thread name is read before the plan is entered, so that the lookup itself just compares
  // strings.
  const std::string thread = os_thread_name();
  return with<Faults>([&](Faults& f) -> std::optional<FaultOutcome> {
    for (auto it = f.planned.begin(); it != f.planned.end(); ++it) {
      if (!fault_matches(*it, call, thread, endpoint, iid)) continue;
      // Copied out before the erase, which destroys the entry. With two one-time faults X and Y on
      // the same call, the first call gets X, the second Y and the third none.
      FaultOutcome outcome{it->code, it->null_result};
      if (it->once) f.planned.erase(it);
      return outcome;
    }
    return std::nullopt;
  });
}

std::uint64_t generation() { return generation_counter.load(); }
void next_generation() { ++generation_counter; }

// The generation is fetched by its full name because the plain name would find this class's own
// accessor, which reads the member being initialized.
SimObject::SimObject(const char* interface_name, bool is_enumerator)
    : interface_name_(interface_name),
      is_enumerator_(is_enumerator),
      generation_(::win32sim::detail::generation()) {
  with<Registry>([&](Registry& r) { r.objects.insert(this); });
}

SimObject::~SimObject() {
  with<Registry>([&](Registry& r) { r.objects.erase(this); });
}

bool com_open_on_this_thread() {
  const auto id = std::this_thread::get_id();
  return with<ComState>([&](ComState& s) {
    for (const auto& t : s.threads)
      if (t.id == id && t.open()) return true;
    return false;
  });
}

void* task_alloc(std::size_t bytes) {
  // A request for zero bytes still takes one, since malloc(0) may return null and callers read
  // null as out of memory.
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) return nullptr;
  const auto current = generation();
  with<TaskMemory>([&](TaskMemory& m) { m.blocks[p] = current; });
  return p;
}

WCHAR* task_string(const std::u16string& text) {
  // One unit more than the text for the terminator: three characters take four units. The block is
  // the receiver's to free with CoTaskMemFree.
  auto* p = static_cast<WCHAR*>(task_alloc((text.size() + 1) * sizeof(WCHAR)));
  if (p == nullptr) return nullptr;
  std::memcpy(p, text.data(), text.size() * sizeof(WCHAR));
  p[text.size()] = 0;
  return p;
}

std::string os_thread_name() {
  // On Linux a thread name has at most 15 characters and a terminator, so 16 bytes hold it. A
  // failed query gives an empty name.
  char name[16] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

// Leaves the object registry and task memory alone. Leftovers there are told apart by generation,
// so reset_core_audio raises the generation before calling this.
void reset_com() {
  clear_faults();
  with<ComState>([](ComState& s) {
    // Open apartments are the threads' own and outlive a test; closed ones are history.
    std::vector<ComThread> open;
    for (auto& t : s.threads)
      if (t.open()) open.push_back(t);
    s.threads = std::move(open);
    s.creates = 0;
    s.originated.clear();
  });
}

}  // namespace detail
}  // namespace win32sim

using win32sim::CoreAudioCall;
using win32sim::detail::take_fault;

extern "C" {

HRESULT CoInitializeEx(LPVOID pvReserved, DWORD dwCoInit) {
  if (pvReserved != nullptr) return E_INVALIDARG;
  // A planned null result returns S_OK without recording an apartment, so a later CoCreateInstance
  // on this thread still answers CO_E_NOTINITIALIZED.
  if (auto fault = take_fault(CoreAudioCall::CoInitializeEx))
    return fault->null_result ? S_OK : fault->code;
  const auto id = std::this_thread::get_id();
  const std::string name = win32sim::detail::os_thread_name();
  const DWORD mode = win32sim::apartment(dwCoInit);
  return win32sim::with<win32sim::ComState>([&](win32sim::ComState& s) {
    for (auto& t : s.threads) {
      if (t.id != id || !t.open()) continue;
      // The refusal is counted apart and does not add to initializations, so the caller has
      // nothing to balance with CoUninitialize for it.
      if (t.mode != mode) {
        ++t.changed_mode;
        return RPC_E_CHANGED_MODE;
      }
      ++t.initializations;
      return S_FALSE;
    }
    win32sim::ComThread t{id, name, mode};
    t.initializations = 1;
    s.threads.push_back(std::move(t));
    return S_OK;
  });
}

// Closes one level of the calling thread's open apartment. Without an open one the call changes
// nothing.
void CoUninitialize() {
  const auto id = std::this_thread::get_id();
  win32sim::with<win32sim::ComState>([&](win32sim::ComState& s) {
    for (auto& t : s.threads)
      if (t.id == id && t.open()) {
        ++t.uninitializations;
        return;
      }
  });
}

HRESULT CoCreateInstance(REFCLSID rclsid, IUnknown* pUnkOuter, DWORD /*dwClsContext*/, REFIID riid,
                         LPVOID* ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  // Faults come before the real checks, so a planned failure shows even on a thread without an
  // apartment. It is not counted in creates, which counts the calls that make an enumerator.
  if (auto fault = take_fault(CoreAudioCall::CoCreateInstance))
    return fault->null_result ? S_OK : fault->code;
  if (pUnkOuter != nullptr) return CLASS_E_NOAGGREGATION;
  if (!win32sim::detail::com_open_on_this_thread()) return CO_E_NOTINITIALIZED;
  if (!IsEqualGUID(rclsid, CLSID_MMDeviceEnumerator)) return REGDB_E_CLASSNOTREG;
  if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IMMDeviceEnumerator))
    return E_NOINTERFACE;
  win32sim::with<win32sim::ComState>([](win32sim::ComState& s) { ++s.creates; });
  *ppv = win32sim::detail::new_enumerator();
  return S_OK;
}

LPVOID CoTaskMemAlloc(SIZE_T cb) { return win32sim::detail::task_alloc(cb); }

void CoTaskMemFree(LPVOID pv) {
  if (pv == nullptr) return;
  // The record goes before the memory does. After free another thread could be given the same
  // address and record it, and a late erase would remove that new record.
  win32sim::with<win32sim::TaskMemory>([&](win32sim::TaskMemory& m) { m.blocks.erase(pv); });
  std::free(pv);
}

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) {
  if (lplpsz == nullptr) return E_INVALIDARG;
  *lplpsz = nullptr;
  if (auto fault = take_fault(CoreAudioCall::StringFromIID))
    return fault->null_result ? S_OK : fault->code;
  // The text takes 38 characters: 32 hex digits, four hyphens and two braces. With the terminator
  // that is 39 bytes.
  char text[40];
  std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                rclsid.Data1, rclsid.Data2, rclsid.Data3, rclsid.Data4[0], rclsid.Data4[1],
                rclsid.Data4[2], rclsid.Data4[3], rclsid.Data4[4], rclsid.Data4[5], rclsid.Data4[6],
                rclsid.Data4[7]);
  *lplpsz = win32sim::detail::task_string(std::u16string(text, text + std::strlen(text)));
  return *lplpsz == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT CoCreateFreeThreadedMarshaler(IUnknown* /*punkOuter*/, IUnknown** ppunkMarshal) {
  if (ppunkMarshal == nullptr) return E_INVALIDARG;
  *ppunkMarshal = new win32sim::FreeThreadedMarshaler();
  return S_OK;
}

HRESULT PropVariantClear(PROPVARIANT* pvar) {
  if (pvar == nullptr) return S_OK;
  // A wide string is the one type here that owns memory. PropVariantInit then empties the value,
  // so clearing it a second time frees nothing.
  if (pvar->vt == VT_LPWSTR) CoTaskMemFree(pvar->pwszVal);
  PropVariantInit(pvar);
  return S_OK;
}

HRESULT GetErrorInfo(ULONG dwReserved, IErrorInfo** pperrinfo) {
  // The stored reference moves to the caller and the thread's slot is emptied, so a second call in
  // a row gets S_FALSE and null.
  if (dwReserved != 0 || pperrinfo == nullptr) return E_INVALIDARG;
  *pperrinfo = std::exchange(win32sim::thread_error_info, nullptr);
  return *pperrinfo == nullptr ? S_FALSE : S_OK;
}

BOOL RoOriginateErrorW(HRESULT error, UINT cchMax, PCWSTR message) {
  if (SUCCEEDED(error)) return FALSE;
  std::u16string text;
  if (message != nullptr) {
    // A cchMax of 0 means the message ends at its terminator; otherwise it ends at whichever comes
    // first. With cchMax 3, "abcdef" is recorded as "abc". The count is tested before the
    // character is read.
    std::size_t n = 0;
    while ((cchMax == 0 || n < cchMax) && message[n] != 0) ++n;
    text.assign(message, n);
  }
  win32sim::with<win32sim::ComState>(
      [&](win32sim::ComState& s) { s.originated.emplace_back(error, text); });
  // The thread owns one reference to its latest error, which must be given up before the pointer
  // is replaced.
  if (win32sim::thread_error_info != nullptr) win32sim::thread_error_info->Release();
  win32sim::thread_error_info = new win32sim::ErrorInfo();
  return TRUE;
}

}  // extern "C"
