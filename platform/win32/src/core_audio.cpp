// The simulated Core Audio: the endpoint graph and its defaults, the enumerator, devices,
// collections and property stores, audio clients with their capture and render services and
// clock, endpoint volumes, asynchronous activation, notifications, and the control API over
// all of it.

#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "core/thread/thread.h"
#include "core/utf/ascii.h"
#include "core_audio_sim.h"
#include "sim.h"

namespace win32sim {
namespace {

using detail::Com;
using detail::take_fault;

struct EndpointState;

// The stream itself, shared by an AudioClient and the services made from it. A capture, render or
// clock object therefore keeps working after the audio client is released. Its fields are read and
// changed under the world's lock.
struct ClientState {
  std::shared_ptr<EndpointState> endpoint;
  bool initialized = false;
  bool started = false;
  bool captures = false;  // a capture endpoint, or a render endpoint in loopback
  bool renders = false;   // a render endpoint, not in loopback
  DWORD flags = 0;
  WAVEFORMATEXTENSIBLE format{};
  UINT32 buffer_frames = 0;
  // Borrowed from the caller: it is signalled through this copy but not closed here.
  HANDLE event = nullptr;
  bool buffer_out = false;  // GetBuffer handed out a packet (or render room) not yet released
  // Backs the pointer given out by GetBuffer. The next successful GetBuffer that hands out data
  // reassigns it, so that pointer must not be used after the release.
  std::vector<BYTE> out;
  UINT32 render_requested = 0;    // frames of the render room handed out
  UINT32 padding = 0;             // render frames written and not yet played
  // An index and not a pointer, because rendered may move its elements when it grows. Entries are
  // appended and not removed, so the index stays right.
  std::size_t render_record = 0;  // its entry in EndpointState::rendered
};

// Interface objects hold this by shared pointer, so it outlives its removal from World. They
// notice the removal through the removed flag.
struct EndpointState {
  EndpointConfig config;
  bool removed = false;
  // One queue for the whole endpoint: clients capturing from it take packets from each other
  // rather than each getting a copy.
  std::deque<Packet> packets;
  // Frames consumed by CaptureClient::ReleaseBuffer over all clients of the endpoint. AudioClock
  // reports it as the position, and Reset does not rewind it.
  UINT64 frames_released = 0;
  // Weak, so that the endpoint does not keep streams alive while they keep it alive. Entries of
  // streams that are gone remain and fail to lock.
  std::vector<std::weak_ptr<ClientState>> clients;
  bool muted = false;
  bool held = false;  // render streams play nothing
  std::vector<RenderedStream> rendered;
};

class Operation;

// Plain pointers without a destructor: whoever takes an entry out of a list must release both, as
// complete_on_system_thread does.
struct Activation {
  IActivateAudioInterfaceCompletionHandler* handler;  // one reference each
  Operation* operation;
};

// The whole graph sits behind one lock, taken by with_world. Code that calls foreign callbacks
// first copies what it needs and leaves the lock.
struct World {
  std::vector<std::shared_ptr<EndpointState>> endpoints;   // in order of adding
  std::map<std::pair<int, int>, std::u16string> defaults;  // (flow, role) -> id
  // Keyed by id and not held in the endpoint, so the counts can still be read after the endpoint
  // is removed.
  std::map<std::u16string, EndpointCalls> calls;
  std::vector<InitializeCall> initialize_calls;
  std::vector<IMMNotificationClient*> clients;  // one reference each
  ActivationPlan plan;
  // Waiting for complete_held_activations. A reset moves what is left here to kept.
  std::vector<Activation> held;
  std::vector<Activation> kept;  // never completed, never released
};

template <class F>
decltype(auto) with_world(F&& f) {
  return detail::with_sim_state<World>(std::forward<F>(f));
}

// Exact match, first in order of adding. Removed endpoints are no longer in the list, so they are
// not found even while objects still hold them.
std::shared_ptr<EndpointState> find_endpoint(World& w, const std::u16string& id) {
  for (auto& e : w.endpoints)
    if (e->config.id == id) return e;
  return nullptr;
}

// Both tests are needed, since a removed endpoint keeps the state it was configured with.
bool is_active(const EndpointState& e) {
  return !e.removed && e.config.state == DEVICE_STATE_ACTIVE;
}

// A default may name an endpoint that does not exist or is inactive, because set_default stores
// any id. Such a default counts as none.
std::shared_ptr<EndpointState> default_endpoint(World& w, EDataFlow flow, ERole role) {
  auto it = w.defaults.find({flow, role});
  if (it == w.defaults.end()) return nullptr;
  auto e = find_endpoint(w, it->second);
  return e != nullptr && is_active(*e) ? e : nullptr;
}

// Runs `body` on a thread of the simulated system and waits for it.
void on_system_thread(const char* name, const std::function<void()>& body) {
  // The body is captured by reference, so the thread must be finished before this returns. Callers
  // depend on that too, as they release the objects the body uses right afterwards.
  auto thread =
      noru::start_thread(noru::default_thread_factory(), name, [&](std::stop_token) { body(); });
  if (!thread) body();  // no thread to be had: the system calls from here
}

// A notification to deliver once the world's lock is released.
struct Note {
  enum class Kind { StateChanged, Added, Removed, DefaultChanged } kind;
  // Empty when a role loses its default altogether; clients then receive a null id.
  std::optional<std::u16string> id;
  DWORD state = 0;
  EDataFlow flow = eCapture;
  ERole role = eConsole;
};

// Must be called without the world's lock: a callback may well register, unregister or query, and
// each of those takes it. Notes go out in order, each one to all the clients before the next.
void deliver(const std::vector<Note>& notes) {
  if (notes.empty()) return;
  auto clients = with_world([](World& w) {
    // Referenced while the lock is held. Otherwise an unregistration in between could drop the
    // last reference and leave a dead pointer in the copy.
    for (auto* c : w.clients) c->AddRef();
    return w.clients;
  });
  if (clients.empty()) return;
  on_system_thread("win32sim-notify", [&] {
    for (const Note& n : notes) {
      const WCHAR* id = n.id ? n.id->c_str() : nullptr;
      for (auto* c : clients) {
        switch (n.kind) {
          case Note::Kind::StateChanged: c->OnDeviceStateChanged(id, n.state); break;
          case Note::Kind::Added: c->OnDeviceAdded(id); break;
          case Note::Kind::Removed: c->OnDeviceRemoved(id); break;
          case Note::Kind::DefaultChanged: c->OnDefaultDeviceChanged(n.flow, n.role, id); break;
        }
      }
    }
  });
  for (auto* c : clients) c->Release();
}

// Moves every default whose endpoint is no longer active, as Windows picks a new one.
void move_defaults(World& w, std::vector<Note>& notes) {
  for (auto& [key, id] : w.defaults) {
    auto current = find_endpoint(w, id);
    if (current != nullptr && is_active(*current)) continue;
    const auto flow = static_cast<EDataFlow>(key.first);
    std::optional<std::u16string> next;
    // The first active endpoint of the same flow, in order of adding, takes over. If capture
    // endpoint A is the default for three roles and B is the only other active one, removing A
    // gives three DefaultChanged notes naming B.
    for (auto& e : w.endpoints)
      if (e->config.flow == flow && is_active(*e)) {
        next = e->config.id;
        break;
      }
    if (next && *next == id) continue;
    // With no successor the note carries no id, which tells clients that the role has no default
    // now.
    notes.push_back({Note::Kind::DefaultChanged, next, 0, flow, static_cast<ERole>(key.second)});
    id = next.value_or(u"");
  }
  // Roles left without an endpoint are dropped after the loop, because erasing inside it would
  // invalidate the iterator it stands on.
  std::erase_if(w.defaults, [&](const auto& d) { return find_endpoint(w, d.second) == nullptr; });
}

// Call this with a fault present. For a null result it gives S_OK, and the caller has by then
// cleared its out pointers where it has any.
HRESULT fault_result(const std::optional<detail::FaultOutcome>& fault) {
  return fault->null_result ? S_OK : fault->code;
}

class AudioClient;
class Device;

// ---- property store --------------------------------------------------------------------

class PropertyStore final : public Com<IPropertyStore> {
 public:
  explicit PropertyStore(std::shared_ptr<EndpointState> e)
      : Com("IPropertyStore"), endpoint_(std::move(e)) {}

  // Success does not mean a value was found: another key, or a property that is neither text nor
  // number, leaves the variant empty and still returns S_OK.
  HRESULT STDMETHODCALLTYPE GetValue(REFPROPERTYKEY key, PROPVARIANT* pv) override {
    if (pv == nullptr) return E_POINTER;
    PropVariantInit(pv);
    if (auto fault = take_fault(CoreAudioCall::GetValue, endpoint_id())) return fault_result(fault);
    auto same = [](const PROPERTYKEY& a, const PROPERTYKEY& b) {
      return IsEqualGUID(a.fmtid, b.fmtid) && a.pid == b.pid;
    };
    // Copies the value under the lock so that the string is allocated after leaving it.
    const PropertyValue value = with_world([&](World&) {
      if (same(key, PKEY_Device_FriendlyName)) return endpoint_->config.friendly_name;
      if (same(key, PKEY_Device_DeviceDesc)) return endpoint_->config.device_description;
      return PropertyValue{};
    });
    if (const auto* text = std::get_if<std::u16string>(&value)) {
      // The type is set only once the allocation has worked. On failure the variant stays empty
      // and PropVariantClear has nothing to free.
      pv->pwszVal = detail::task_string(*text);
      if (pv->pwszVal == nullptr) return E_OUTOFMEMORY;
      pv->vt = VT_LPWSTR;
    } else if (const auto* number = std::get_if<std::uint32_t>(&value)) {
      pv->vt = VT_UI4;
      pv->ulVal = *number;
    }
    return S_OK;
  }

 protected:
  void* find_interface(REFIID riid) override {
    static constexpr IID kIPropertyStore = {
        0x886d8eeb, 0x8cf2, 0x4446, {0x8d, 0x02, 0xcd, 0xba, 0x1d, 0xbd, 0xcf, 0x99}};
    return IsEqualIID(riid, kIPropertyStore) ? static_cast<IPropertyStore*>(this) : nullptr;
  }
  // Read without the world's lock, which works because an endpoint's id does not change once it
  // has been added. The state does change and needs the lock.
  const std::u16string* endpoint_id() const override { return &endpoint_->config.id; }

 private:
  std::shared_ptr<EndpointState> endpoint_;
};

// ---- audio client and its services -----------------------------------------------------

UINT32 frames_of(REFERENCE_TIME duration, DWORD rate) {
  // Durations count 100-nanosecond units, ten million to the second, and are rounded up to whole
  // frames. 10 ms (100,000 units) at 11,025 Hz is 110.25 frames and gives 111. A negative duration
  // would turn into a huge one; initialize refuses those first.
  return static_cast<UINT32>((static_cast<std::uint64_t>(duration) * rate + 9'999'999) /
                             10'000'000);
}

// The derived fields must agree with the basic ones. For two channels of 16 bits at 48,000 Hz the
// block is 4 bytes and the average rate 192,000 bytes per second.
bool valid_format(const WAVEFORMATEX& f) {
  if (f.nChannels == 0 || f.nSamplesPerSec == 0) return false;
  if (f.nBlockAlign != f.nChannels * (f.wBitsPerSample / 8)) return false;
  if (f.nAvgBytesPerSec != f.nSamplesPerSec * f.nBlockAlign) return false;
  const WORD bits = f.wBitsPerSample;
  switch (f.wFormatTag) {
    case WAVE_FORMAT_PCM: return bits == 8 || bits == 16 || bits == 24 || bits == 32;
    case WAVE_FORMAT_IEEE_FLOAT: return bits == 32 || bits == 64;
    case WAVE_FORMAT_EXTENSIBLE: {
      // The extensible fields take 22 bytes: 2 for the sample union, 4 for the channel mask and 16
      // for the subformat. This must be tested before the cast below reads them.
      if (f.cbSize < 22) return false;
      const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
      // Fewer valid bits than the container is fine, such as 24 in 32. Zero bits is refused here
      // because a zero block size would agree with it in the checks above.
      if (x.Samples.wValidBitsPerSample > bits || bits % 8 != 0 || bits == 0) return false;
      return IsEqualGUID(x.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) ||
             IsEqualGUID(x.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT);
    }
    default: return false;
  }
}

// Copies as many bytes as the header claims, up to the size of the extensible form. A plain format
// leaves the remaining fields zero, and a longer tail is cut off.
WAVEFORMATEXTENSIBLE copy_format(const WAVEFORMATEX& f) {
  WAVEFORMATEXTENSIBLE x{};
  const std::size_t bytes = std::min(sizeof(WAVEFORMATEX) + f.cbSize, sizeof(WAVEFORMATEXTENSIBLE));
  std::memcpy(&x, &f, bytes);
  return x;
}

class CaptureClient final : public Com<IAudioCaptureClient> {
 public:
  explicit CaptureClient(std::shared_ptr<ClientState> c)
      : Com("IAudioCaptureClient"), client_(std::move(c)) {}

  HRESULT STDMETHODCALLTYPE GetBuffer(BYTE** ppData, UINT32* pNumFramesToRead, DWORD* pdwFlags,
                                      UINT64* pu64DevicePosition,
                                      UINT64* pu64QPCPosition) override {
    if (ppData == nullptr || pNumFramesToRead == nullptr || pdwFlags == nullptr) return E_POINTER;
    *ppData = nullptr;
    *pNumFramesToRead = 0;
    *pdwFlags = 0;
    if (auto fault = take_fault(CoreAudioCall::GetBuffer, endpoint_id()))
      return fault_result(fault);
    return with_world([&](World&) -> HRESULT {
      ClientState& c = *client_;
      if (c.endpoint->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
      // One packet at a time: a second GetBuffer must wait for the ReleaseBuffer of the first.
      if (c.buffer_out) return AUDCLNT_E_OUT_OF_ORDER;
      // A success code, not a failure. No packet is out afterwards, so there is nothing to
      // release.
      if (!c.started || c.endpoint->packets.empty()) return AUDCLNT_S_BUFFER_EMPTY;
      const Packet& p = c.endpoint->packets.front();
      // The buffer covers the frames announced even if the packet carries fewer bytes, with zeros
      // for the rest. A packet of 480 frames and no bytes gives 1,920 zero bytes at a block size
      // of 4.
      c.out.assign(std::max<std::size_t>(p.bytes.size(),
                                         std::size_t{p.frames} * c.format.Format.nBlockAlign),
                   0);
      std::copy(p.bytes.begin(), p.bytes.end(), c.out.begin());
      *ppData = p.null_data ? nullptr : c.out.data();
      *pNumFramesToRead = p.frames;
      *pdwFlags = p.flags;
      if (pu64DevicePosition != nullptr) *pu64DevicePosition = p.device_position;
      if (pu64QPCPosition != nullptr) *pu64QPCPosition = p.qpc_position;
      // The packet stays at the front of the queue until ReleaseBuffer, so it still counts in
      // GetNextPacketSize and in the padding.
      c.buffer_out = true;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesRead) override {
    if (auto fault = take_fault(CoreAudioCall::ReleaseBuffer, endpoint_id()))
      return fault_result(fault);
    return with_world([&](World&) -> HRESULT {
      ClientState& c = *client_;
      if (!c.buffer_out) return AUDCLNT_E_OUT_OF_ORDER;
      // Zero frames puts the packet back: it was never taken off the queue, so the next GetBuffer
      // hands it out again.
      if (NumFramesRead == 0) {
        c.buffer_out = false;
        return S_OK;
      }
      auto& packets = c.endpoint->packets;
      // A packet is released whole or not at all. The queue may also be empty by now, since
      // another client of the endpoint can release or reset it. On this error the buffer stays
      // out, so the caller can release again with the right count.
      if (packets.empty() || packets.front().frames != NumFramesRead) return AUDCLNT_E_INVALID_SIZE;
      packets.pop_front();
      c.endpoint->frames_released += NumFramesRead;
      c.buffer_out = false;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetNextPacketSize(UINT32* pNumFramesInNextPacket) override {
    if (pNumFramesInNextPacket == nullptr) return E_POINTER;
    *pNumFramesInNextPacket = 0;
    if (auto fault = take_fault(CoreAudioCall::GetNextPacketSize, endpoint_id()))
      return fault_result(fault);
    return with_world([&](World&) -> HRESULT {
      ClientState& c = *client_;
      if (c.endpoint->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
      // A stopped stream reports zero frames even when packets are waiting.
      if (c.started && !c.endpoint->packets.empty())
        *pNumFramesInNextPacket = c.endpoint->packets.front().frames;
      return S_OK;
    });
  }

 protected:
  void* find_interface(REFIID riid) override {
    return IsEqualIID(riid, IID_IAudioCaptureClient) ? static_cast<IAudioCaptureClient*>(this)
                                                     : nullptr;
  }
  const std::u16string* endpoint_id() const override { return &client_->endpoint->config.id; }

 private:
  std::shared_ptr<ClientState> client_;
};

class RenderClient final : public Com<IAudioRenderClient> {
 public:
  explicit RenderClient(std::shared_ptr<ClientState> c)
      : Com("IAudioRenderClient"), client_(std::move(c)) {}

  // Does not ask for a started stream, so a client can fill the buffer before Start.
  HRESULT STDMETHODCALLTYPE GetBuffer(UINT32 NumFramesRequested, BYTE** ppData) override {
    if (ppData == nullptr) return E_POINTER;
    *ppData = nullptr;
    if (auto fault = take_fault(CoreAudioCall::GetRenderBuffer, endpoint_id()))
      return fault_result(fault);
    return with_world([&](World&) -> HRESULT {
      ClientState& c = *client_;
      if (c.endpoint->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
      if (c.buffer_out) return AUDCLNT_E_OUT_OF_ORDER;
      // The free room is the buffer less what has not been played. With 1,056 frames and a padding
      // of 480, at most 576 can be asked for. Padding cannot exceed the buffer, because releases
      // are limited to the room granted here, so the subtraction does not wrap.
      if (NumFramesRequested > c.buffer_frames - c.padding) return AUDCLNT_E_BUFFER_TOO_LARGE;
      // Leaves the pointer null and no buffer out, which is why ReleaseBuffer accepts zero frames
      // without one.
      if (NumFramesRequested == 0) return S_OK;
      c.out.assign(std::size_t{NumFramesRequested} * c.format.Format.nBlockAlign, 0);
      *ppData = c.out.data();
      c.render_requested = NumFramesRequested;
      c.buffer_out = true;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE ReleaseBuffer(UINT32 NumFramesWritten, DWORD dwFlags) override {
    if (auto fault = take_fault(CoreAudioCall::ReleaseRenderBuffer, endpoint_id()))
      return fault_result(fault);
    return with_world([&](World&) -> HRESULT {
      ClientState& c = *client_;
      if (!c.buffer_out) return NumFramesWritten == 0 ? S_OK : AUDCLNT_E_OUT_OF_ORDER;
      // Writing less than was requested is allowed, and the rest of the room is simply not
      // recorded.
      if (NumFramesWritten > c.render_requested) return AUDCLNT_E_INVALID_SIZE;
      RenderedStream& record = c.endpoint->rendered[c.render_record];
      const std::size_t bytes = std::size_t{NumFramesWritten} * c.format.Format.nBlockAlign;
      // With the silent flag the contents of the buffer are ignored and zeros are recorded in
      // their place.
      if ((dwFlags & AUDCLNT_BUFFERFLAGS_SILENT) != 0)
        record.bytes.insert(record.bytes.end(), bytes, 0);
      else record.bytes.insert(record.bytes.end(), c.out.begin(), c.out.begin() + bytes);
      record.frames += NumFramesWritten;
      // Takes up room until GetCurrentPadding finds the stream playing.
      c.padding += NumFramesWritten;
      c.buffer_out = false;
      return S_OK;
    });
  }

 protected:
  void* find_interface(REFIID riid) override {
    return IsEqualIID(riid, IID_IAudioRenderClient) ? static_cast<IAudioRenderClient*>(this)
                                                    : nullptr;
  }
  const std::u16string* endpoint_id() const override { return &client_->endpoint->config.id; }

 private:
  std::shared_ptr<ClientState> client_;
};

class EndpointVolume final : public Com<IAudioEndpointVolume> {
 public:
  explicit EndpointVolume(std::shared_ptr<EndpointState> e)
      : Com("IAudioEndpointVolume"), endpoint_(std::move(e)) {}

  HRESULT STDMETHODCALLTYPE SetMute(BOOL bMute, LPCGUID /*pguidEventContext*/) override {
    if (auto fault = take_fault(CoreAudioCall::SetMute, endpoint_id())) return fault_result(fault);
    return with_world([&](World& w) -> HRESULT {
      if (endpoint_->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
      endpoint_->muted = bMute != FALSE;
      // Each successful call is logged, even one that changes nothing. set_endpoint_muted changes
      // the state without leaving an entry, so the log shows what clients did.
      w.calls[endpoint_->config.id].mute_sets.push_back(bMute != FALSE);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetMute(BOOL* pbMute) override {
    if (pbMute == nullptr) return E_POINTER;
    if (auto fault = take_fault(CoreAudioCall::GetMute, endpoint_id())) return fault_result(fault);
    return with_world([&](World&) -> HRESULT {
      if (endpoint_->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
      *pbMute = endpoint_->muted ? TRUE : FALSE;
      return S_OK;
    });
  }

 protected:
  void* find_interface(REFIID riid) override {
    return IsEqualIID(riid, IID_IAudioEndpointVolume) ? static_cast<IAudioEndpointVolume*>(this)
                                                      : nullptr;
  }
  const std::u16string* endpoint_id() const override { return &endpoint_->config.id; }

 private:
  std::shared_ptr<EndpointState> endpoint_;
};

// Position and frequency are both in frames of the stream's format, so their quotient is in
// seconds: position 960 at 48,000 is 20 ms. GetService makes a clock only after Initialize, so the
// rate has been set by then.
class AudioClock final : public Com<IAudioClock> {
 public:
  explicit AudioClock(std::shared_ptr<ClientState> c) : Com("IAudioClock"), client_(std::move(c)) {}

  HRESULT STDMETHODCALLTYPE GetFrequency(UINT64* pu64Frequency) override {
    if (pu64Frequency == nullptr) return E_POINTER;
    *pu64Frequency = with_world([&](World&) { return client_->format.Format.nSamplesPerSec; });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetPosition(UINT64* pu64Position, UINT64* pu64QPCPosition) override {
    if (pu64Position == nullptr) return E_POINTER;
    if (auto fault = take_fault(CoreAudioCall::GetPosition, endpoint_id()))
      return fault_result(fault);
    *pu64Position = with_world([&](World&) { return client_->endpoint->frames_released; });
    if (pu64QPCPosition != nullptr)
      *pu64QPCPosition = static_cast<UINT64>(detail::performance_counter());
    return S_OK;
  }

 protected:
  void* find_interface(REFIID riid) override {
    return IsEqualIID(riid, IID_IAudioClock) ? static_cast<IAudioClock*>(this) : nullptr;
  }
  const std::u16string* endpoint_id() const override { return &client_->endpoint->config.id; }

 private:
  std::shared_ptr<ClientState> client_;
};

class AudioClient final : public Com<IAudioClient2> {
 public:
  explicit AudioClient(std::shared_ptr<ClientState> c)
      : Com("IAudioClient"), client_(std::move(c)) {}

  // A new client on `e`, counted as an activation. Call under the world's lock.
  static AudioClient* make(World& w, const std::shared_ptr<EndpointState>& e) {
    auto state = std::make_shared<ClientState>();
    state->endpoint = e;
    // Lets queue_packet and client_events reach the stream.
    e->clients.push_back(state);
    ++w.calls[e->config.id].activations;
    return new AudioClient(std::move(state));
  }

  HRESULT STDMETHODCALLTYPE Initialize(AUDCLNT_SHAREMODE ShareMode, DWORD StreamFlags,
                                       REFERENCE_TIME hnsBufferDuration,
                                       REFERENCE_TIME hnsPeriodicity, const WAVEFORMATEX* pFormat,
                                       LPCGUID AudioSessionGuid) override {
    // The fault is taken first but the call is still logged with its result. A faulted call does
    // not run initialize, so the client remains uninitialized even when the planned outcome is
    // S_OK.
    auto fault = take_fault(CoreAudioCall::Initialize, endpoint_id());
    return with_world([&](World& w) {
      InitializeCall call{client_->endpoint->config.id,
                          ShareMode,
                          StreamFlags,
                          hnsBufferDuration,
                          hnsPeriodicity,
                          {},
                          AudioSessionGuid != nullptr,
                          S_OK};
      // Without a format the logged one stays all zero.
      if (pFormat != nullptr) call.format = copy_format(*pFormat);
      call.result =
          fault ? fault_result(fault)
                : initialize(ShareMode, StreamFlags, hnsBufferDuration, hnsPeriodicity, pFormat);
      w.initialize_calls.push_back(call);
      return call.result;
    });
  }

  HRESULT STDMETHODCALLTYPE GetBufferSize(UINT32* pNumBufferFrames) override {
    if (pNumBufferFrames == nullptr) return E_POINTER;
    if (auto fault = take_fault(CoreAudioCall::GetBufferSize, endpoint_id()))
      return fault_result(fault);
    return with_world([&](World&) -> HRESULT {
      if (!client_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
      *pNumBufferFrames = client_->buffer_frames;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetStreamLatency(REFERENCE_TIME* phnsLatency) override {
    if (phnsLatency == nullptr) return E_POINTER;
    if (auto fault = take_fault(CoreAudioCall::GetStreamLatency, endpoint_id()))
      return fault_result(fault);
    return with_world([&](World&) -> HRESULT {
      if (!client_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
      *phnsLatency = client_->endpoint->config.latency;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetCurrentPadding(UINT32* pNumPaddingFrames) override {
    if (pNumPaddingFrames == nullptr) return E_POINTER;
    *pNumPaddingFrames = 0;
    if (auto fault = take_fault(CoreAudioCall::GetCurrentPadding, endpoint_id()))
      return fault_result(fault);
    return with_world([&](World&) -> HRESULT {
      ClientState& c = *client_;
      if (!c.initialized) return AUDCLNT_E_NOT_INITIALIZED;
      if (c.endpoint->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
      if (c.renders) {
        // Nothing plays in the background: asking for the padding is what empties the buffer.
        // After 960 frames are written to a buffer of 960, GetBuffer refuses even one more until
        // this runs on a started stream whose endpoint is not held.
        if (c.started && !c.endpoint->held) c.padding = 0;  // played
        *pNumPaddingFrames = c.padding;
      } else if (c.started) {
        // For capture the padding is the sum of the queued packets, including one that is handed
        // out but not yet released.
        for (const Packet& p : c.endpoint->packets) *pNumPaddingFrames += p.frames;
      }
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetMixFormat(WAVEFORMATEX** ppDeviceFormat) override {
    if (ppDeviceFormat == nullptr) return E_POINTER;
    *ppDeviceFormat = nullptr;
    if (auto fault = take_fault(CoreAudioCall::GetMixFormat, endpoint_id()))
      return fault_result(fault);
    return with_world([&](World&) -> HRESULT {
      if (client_->endpoint->removed) return AUDCLNT_E_DEVICE_INVALIDATED;
      const WAVEFORMATEXTENSIBLE& mix = client_->endpoint->config.mix_format;
      const std::size_t bytes = sizeof(WAVEFORMATEX) + mix.Format.cbSize;
      void* p = detail::task_alloc(bytes);
      if (p == nullptr) return E_OUTOFMEMORY;
      // cbSize may claim more bytes than the stored structure has, so the block is zeroed first
      // and the copy limited to the smaller size. The caller frees the block with CoTaskMemFree.
      std::memset(p, 0, bytes);
      std::memcpy(p, &mix, std::min(bytes, sizeof mix));
      *ppDeviceFormat = static_cast<WAVEFORMATEX*>(p);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE GetDevicePeriod(REFERENCE_TIME* phnsDefaultDevicePeriod,
                                            REFERENCE_TIME* phnsMinimumDevicePeriod) override {
    // Either pointer may be null, but not both.
    if (phnsDefaultDevicePeriod == nullptr && phnsMinimumDevicePeriod == nullptr) return E_POINTER;
    if (auto fault = take_fault(CoreAudioCall::GetDevicePeriod, endpoint_id()))
      return fault_result(fault);
    with_world([&](World&) {
      const EndpointConfig& s = client_->endpoint->config;
      if (phnsDefaultDevicePeriod != nullptr) *phnsDefaultDevicePeriod = s.default_period;
      if (phnsMinimumDevicePeriod != nullptr) *phnsMinimumDevicePeriod = s.minimum_period;
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Start() override {
    auto fault = take_fault(CoreAudioCall::Start, endpoint_id());
    return with_world([&](World& w) -> HRESULT {
      // Counted before the fault and the state checks, so failed attempts show up in
      // endpoint_calls. Stop and Reset count the same way.
      ++w.calls[client_->endpoint->config.id].starts;
      if (fault) return fault_result(fault);
      ClientState& c = *client_;
      if (!c.initialized) return AUDCLNT_E_NOT_INITIALIZED;
      if (c.started) return AUDCLNT_E_NOT_STOPPED;
      // A stream that asked for event callbacks must have its handle before it starts.
      if ((c.flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) != 0 && c.event == nullptr)
        return AUDCLNT_E_EVENTHANDLE_NOT_SET;
      if (!is_active(*c.endpoint)) return AUDCLNT_E_DEVICE_INVALIDATED;
      c.started = true;
      // queue_packet signals started streams only, so packets queued earlier raised no event.
      // Without this signal a client that waits before reading would not wake for them.
      if (!c.endpoint->packets.empty() && c.event != nullptr) detail::signal_event(c.event);
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE Stop() override {
    auto fault = take_fault(CoreAudioCall::Stop, endpoint_id());
    return with_world([&](World& w) -> HRESULT {
      ++w.calls[client_->endpoint->config.id].stops;
      if (fault) return fault_result(fault);
      if (!client_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
      // Stopping a stopped stream is not an error, but S_FALSE tells it apart from a real stop.
      if (!client_->started) return S_FALSE;
      client_->started = false;
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE Reset() override {
    auto fault = take_fault(CoreAudioCall::Reset, endpoint_id());
    return with_world([&](World& w) -> HRESULT {
      ++w.calls[client_->endpoint->config.id].resets;
      if (fault) return fault_result(fault);
      if (!client_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
      if (client_->started) return AUDCLNT_E_NOT_STOPPED;
      // Checked before the clear because the packet that is out is still in the queue, and its
      // ReleaseBuffer would then find it missing.
      if (client_->buffer_out) return AUDCLNT_E_BUFFER_OPERATION_PENDING;
      // Empties the endpoint's shared queue, so other clients capturing from it lose those packets
      // too.
      client_->endpoint->packets.clear();
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE SetEventHandle(HANDLE eventHandle) override {
    if (auto fault = take_fault(CoreAudioCall::SetEventHandle, endpoint_id()))
      return fault_result(fault);
    if (eventHandle == nullptr) return E_INVALIDARG;
    return with_world([&](World&) -> HRESULT {
      if (!client_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
      // Accepted only if Initialize asked for event callbacks, so Initialize has to come first.
      if ((client_->flags & AUDCLNT_STREAMFLAGS_EVENTCALLBACK) == 0)
        return AUDCLNT_E_EVENTHANDLE_NOT_EXPECTED;
      client_->event = eventHandle;
      return S_OK;
    });
  }

  // Each successful call makes a new object sharing this stream's state. The interface is passed
  // to the fault plan, so a fault can be limited to one service.
  HRESULT STDMETHODCALLTYPE GetService(REFIID riid, void** ppv) override {
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (auto fault = take_fault(CoreAudioCall::GetService, endpoint_id(), &riid))
      return fault_result(fault);
    return with_world([&](World&) -> HRESULT {
      if (!client_->initialized) return AUDCLNT_E_NOT_INITIALIZED;
      if (IsEqualIID(riid, IID_IAudioCaptureClient)) {
        // A stream either captures or renders. A loopback stream on a render endpoint gets the
        // capture service and is refused the render one.
        if (!client_->captures) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        *ppv = static_cast<IAudioCaptureClient*>(new CaptureClient(client_));
        return S_OK;
      }
      if (IsEqualIID(riid, IID_IAudioRenderClient)) {
        if (!client_->renders) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
        *ppv = static_cast<IAudioRenderClient*>(new RenderClient(client_));
        return S_OK;
      }
      if (IsEqualIID(riid, IID_IAudioClock)) {
        *ppv = static_cast<IAudioClock*>(new AudioClock(client_));
        return S_OK;
      }
      return E_NOINTERFACE;
    });
  }

  HRESULT STDMETHODCALLTYPE GetBufferSizeLimits(const WAVEFORMATEX* pFormat, BOOL /*bEventDriven*/,
                                                REFERENCE_TIME* phnsMinBufferDuration,
                                                REFERENCE_TIME* phnsMaxBufferDuration) override {
    if (pFormat == nullptr || phnsMinBufferDuration == nullptr || phnsMaxBufferDuration == nullptr)
      return E_POINTER;
    if (auto fault = take_fault(CoreAudioCall::GetBufferSizeLimits, endpoint_id()))
      return fault_result(fault);
    return with_world([&](World&) -> HRESULT {
      const auto& limits = client_->endpoint->config.buffer_size_limits;
      // An endpoint without configured limits answers as if the format were unsupported. The
      // format itself is not examined beyond the null check.
      if (!limits) return AUDCLNT_E_UNSUPPORTED_FORMAT;
      *phnsMinBufferDuration = limits->first;
      *phnsMaxBufferDuration = limits->second;
      return S_OK;
    });
  }

 protected:
  void* find_interface(REFIID riid) override {
    if (IsEqualIID(riid, IID_IAudioClient)) return static_cast<IAudioClient*>(this);
    // The object implements IAudioClient2 in any case, but admits to it only if the endpoint is
    // configured so. That lets a test exercise a client's path for the older interface.
    if (IsEqualIID(riid, IID_IAudioClient2) &&
        with_world([&](World&) { return client_->endpoint->config.has_audio_client2; }))
      return static_cast<IAudioClient2*>(this);
    return nullptr;
  }
  const std::u16string* endpoint_id() const override { return &client_->endpoint->config.id; }

 private:
  // Under the world's lock.
  HRESULT initialize(AUDCLNT_SHAREMODE mode, DWORD flags, REFERENCE_TIME duration,
                     REFERENCE_TIME periodicity, const WAVEFORMATEX* format) {
    ClientState& c = *client_;
    EndpointState& e = *c.endpoint;
    // The order of these checks decides which error is reported when several apply. Nothing is
    // stored until all have passed, so a refused client can be initialized again.
    if (c.initialized) return AUDCLNT_E_ALREADY_INITIALIZED;
    if (format == nullptr) return E_POINTER;
    if (!is_active(e)) return AUDCLNT_E_DEVICE_INVALIDATED;
    if (mode != AUDCLNT_SHAREMODE_SHARED) return AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED;
    // The stream is shared at this point, and a shared stream must pass a periodicity of zero.
    if (periodicity != 0 || duration < 0) return E_INVALIDARG;
    const bool loopback = (flags & AUDCLNT_STREAMFLAGS_LOOPBACK) != 0;
    if (loopback && e.config.flow != eRender) return AUDCLNT_E_WRONG_ENDPOINT_TYPE;
    if (!valid_format(*format)) return AUDCLNT_E_UNSUPPORTED_FORMAT;
    const WAVEFORMATEX& mix = e.config.mix_format.Format;
    // Without automatic conversion the rate and channel count must equal the mix format's. Sample
    // type and width are not compared.
    if ((flags & AUDCLNT_STREAMFLAGS_AUTOCONVERTPCM) == 0 &&
        (format->nSamplesPerSec != mix.nSamplesPerSec || format->nChannels != mix.nChannels))
      return AUDCLNT_E_UNSUPPORTED_FORMAT;
    c.initialized = true;
    c.captures = e.config.flow == eCapture || loopback;
    c.renders = !c.captures;
    c.flags = flags;
    c.format = copy_format(*format);
    // Unless the endpoint fixes a size, the buffer holds the requested duration but at least two
    // default periods. At 48,000 Hz with a 10 ms period, a duration of 0 gives 2 * 480 = 960
    // frames and 100 ms gives 4,800.
    c.buffer_frames = e.config.buffer_frames.value_or(
        std::max(frames_of(duration, format->nSamplesPerSec),
                 2 * frames_of(e.config.default_period, format->nSamplesPerSec)));
    if (c.renders) {
      // The index is the size before the push, which is where the new record lands. A render
      // stream therefore gets its own record, in order of initialization.
      c.render_record = e.rendered.size();
      e.rendered.push_back(RenderedStream{c.format, 0, {}});
    }
    return S_OK;
  }

  std::shared_ptr<ClientState> client_;
};

// ---- devices, collections, the enumerator -----------------------------------------------

class Device final : public Com<IMMDevice, IMMEndpoint> {
 public:
  explicit Device(std::shared_ptr<EndpointState> e) : Com("IMMDevice"), endpoint_(std::move(e)) {}

  HRESULT STDMETHODCALLTYPE Activate(REFIID iid, DWORD /*dwClsCtx*/,
                                     PROPVARIANT* /*pActivationParams*/,
                                     void** ppInterface) override {
    if (ppInterface == nullptr) return E_POINTER;
    *ppInterface = nullptr;
    if (auto fault = take_fault(CoreAudioCall::Activate, endpoint_id(), &iid))
      return fault_result(fault);
    return with_world([&](World& w) -> HRESULT {
      // A Device can outlive its endpoint's active time, so the state is checked here and not when
      // the Device is made.
      if (!is_active(*endpoint_)) return AUDCLNT_E_DEVICE_INVALIDATED;
      if (IsEqualIID(iid, IID_IAudioEndpointVolume)) {
        *ppInterface = static_cast<IAudioEndpointVolume*>(new EndpointVolume(endpoint_));
        return S_OK;
      }
      const bool v2 = IsEqualIID(iid, IID_IAudioClient2) && endpoint_->config.has_audio_client2;
      // An IAudioClient2 pointer serves a request for IAudioClient as well, because the newer
      // interface extends the older one.
      if (!IsEqualIID(iid, IID_IAudioClient) && !v2) return E_NOINTERFACE;
      *ppInterface = static_cast<IAudioClient2*>(AudioClient::make(w, endpoint_));
      return S_OK;
    });
  }

  HRESULT STDMETHODCALLTYPE OpenPropertyStore(DWORD stgmAccess,
                                              IPropertyStore** ppProperties) override {
    if (ppProperties == nullptr) return E_POINTER;
    *ppProperties = nullptr;
    if (auto fault = take_fault(CoreAudioCall::OpenPropertyStore, endpoint_id()))
      return fault_result(fault);
    if (stgmAccess != STGM_READ) return E_ACCESSDENIED;
    *ppProperties = new PropertyStore(endpoint_);
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetId(LPWSTR* ppstrId) override {
    if (ppstrId == nullptr) return E_POINTER;
    *ppstrId = nullptr;
    if (auto fault = take_fault(CoreAudioCall::GetId, endpoint_id())) return fault_result(fault);
    // An error configured on the endpoint is lasting, unlike a one-time fault, and applies after
    // the fault plan has been asked.
    if (endpoint_->config.get_id_error) return *endpoint_->config.get_id_error;
    *ppstrId = detail::task_string(endpoint_->config.id);
    return *ppstrId == nullptr ? E_OUTOFMEMORY : S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetState(DWORD* pdwState) override {
    if (pdwState == nullptr) return E_POINTER;
    *pdwState = with_world([&](World&) {
      // Removal overrides the configured state, which is left as it was.
      return endpoint_->removed ? DEVICE_STATE_NOTPRESENT : endpoint_->config.state;
    });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDataFlow(EDataFlow* pDataFlow) override {
    if (pDataFlow == nullptr) return E_POINTER;
    if (auto fault = take_fault(CoreAudioCall::GetDataFlow, endpoint_id()))
      return fault_result(fault);
    *pDataFlow = endpoint_->config.flow;
    return S_OK;
  }

 protected:
  void* find_interface(REFIID riid) override {
    // The two interfaces are separate bases at different addresses, so each must be returned
    // through its own cast.
    if (IsEqualIID(riid, IID_IMMDevice)) return static_cast<IMMDevice*>(this);
    if (IsEqualIID(riid, IID_IMMEndpoint)) return static_cast<IMMEndpoint*>(this);
    return nullptr;
  }
  const std::u16string* endpoint_id() const override { return &endpoint_->config.id; }

 private:
  std::shared_ptr<EndpointState> endpoint_;
};

// A snapshot taken by EnumAudioEndpoints: later additions and removals do not change its count or
// order. A device taken from it for an endpoint since removed is still handed out, and its
// Activate then fails.
class Collection final : public Com<IMMDeviceCollection> {
 public:
  explicit Collection(std::vector<std::shared_ptr<EndpointState>> items)
      : Com("IMMDeviceCollection"), items_(std::move(items)) {}

  HRESULT STDMETHODCALLTYPE GetCount(UINT* pcDevices) override {
    if (pcDevices == nullptr) return E_POINTER;
    if (auto fault = take_fault(CoreAudioCall::GetCount)) return fault_result(fault);
    *pcDevices = static_cast<UINT>(items_.size());
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE Item(UINT nDevice, IMMDevice** ppDevice) override {
    if (ppDevice == nullptr) return E_POINTER;
    *ppDevice = nullptr;
    // The id is worked out before the range check so that a fault can be bound to one item. An
    // index out of range passes no id and, without a fault, ends in E_INVALIDARG.
    const std::u16string* id = nDevice < items_.size() ? &items_[nDevice]->config.id : nullptr;
    if (auto fault = take_fault(CoreAudioCall::Item, id)) return fault_result(fault);
    if (id == nullptr) return E_INVALIDARG;
    *ppDevice = new Device(items_[nDevice]);
    return S_OK;
  }

 protected:
  void* find_interface(REFIID riid) override {
    return IsEqualIID(riid, IID_IMMDeviceCollection_) ? static_cast<IMMDeviceCollection*>(this)
                                                      : nullptr;
  }

 private:
  static constexpr IID IID_IMMDeviceCollection_ = {
      0x0bd7a1be, 0x7a1a, 0x44db, {0x83, 0x97, 0xcc, 0x53, 0x92, 0x38, 0x7b, 0x5e}};
  std::vector<std::shared_ptr<EndpointState>> items_;
};

class Enumerator final : public Com<IMMDeviceEnumerator> {
 public:
  // The flag marks it as an enumerator, which the plain live_references total leaves out.
  Enumerator() : Com("IMMDeviceEnumerator", true) {}

  HRESULT STDMETHODCALLTYPE EnumAudioEndpoints(EDataFlow dataFlow, DWORD dwStateMask,
                                               IMMDeviceCollection** ppDevices) override {
    if (ppDevices == nullptr) return E_POINTER;
    *ppDevices = nullptr;
    if (auto fault = take_fault(CoreAudioCall::EnumAudioEndpoints)) return fault_result(fault);
    // Mask bits outside the known states are an error. A mask of zero is accepted and yields an
    // empty collection.
    if (dataFlow < eRender || dataFlow > eAll || (dwStateMask & ~DEVICE_STATEMASK_ALL) != 0)
      return E_INVALIDARG;
    auto items = with_world([&](World& w) {
      std::vector<std::shared_ptr<EndpointState>> found;
      for (auto& e : w.endpoints)
        if ((dataFlow == eAll || e->config.flow == dataFlow) &&
            (e->config.state & dwStateMask) != 0)
          found.push_back(e);
      return found;
    });
    *ppDevices = new Collection(std::move(items));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE GetDefaultAudioEndpoint(EDataFlow dataFlow, ERole role,
                                                    IMMDevice** ppEndpoint) override {
    if (ppEndpoint == nullptr) return E_POINTER;
    *ppEndpoint = nullptr;
    if (auto fault = take_fault(CoreAudioCall::GetDefaultAudioEndpoint)) return fault_result(fault);
    // eAll is good for enumeration but not here, as a default belongs to one direction.
    if (dataFlow != eRender && dataFlow != eCapture) return E_INVALIDARG;
    if (role < eConsole || role > eCommunications) return E_INVALIDARG;
    auto e = with_world([&](World& w) { return default_endpoint(w, dataFlow, role); });
    if (e == nullptr) return E_NOTFOUND;
    *ppEndpoint = new Device(std::move(e));
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  RegisterEndpointNotificationCallback(IMMNotificationClient* pClient) override {
    if (auto fault = take_fault(CoreAudioCall::RegisterEndpointNotificationCallback))
      return fault_result(fault);
    if (pClient == nullptr) return E_POINTER;
    // Referenced before it enters the list, so the list never holds a client it does not own. The
    // list belongs to the world, so a registration outlives this enumerator. Registering twice
    // makes two entries and two deliveries.
    pClient->AddRef();
    with_world([&](World& w) { w.clients.push_back(pClient); });
    return S_OK;
  }

  HRESULT STDMETHODCALLTYPE
  UnregisterEndpointNotificationCallback(IMMNotificationClient* pClient) override {
    if (auto fault = take_fault(CoreAudioCall::UnregisterEndpointNotificationCallback))
      return fault_result(fault);
    if (pClient == nullptr) return E_POINTER;
    const bool found = with_world([&](World& w) {
      // Removes one entry per call, so a client registered twice must be unregistered twice.
      auto it = std::find(w.clients.begin(), w.clients.end(), pClient);
      if (it == w.clients.end()) return false;
      w.clients.erase(it);
      return true;
    });
    if (!found) return E_NOTFOUND;
    // Done after leaving the lock, since the last release may run the client's own destructor.
    pClient->Release();
    return S_OK;
  }

 protected:
  void* find_interface(REFIID riid) override {
    return IsEqualIID(riid, IID_IMMDeviceEnumerator) ? static_cast<IMMDeviceEnumerator*>(this)
                                                     : nullptr;
  }
};

// ---- activation --------------------------------------------------------------------------

std::u16string interface_path(const GUID& g) {
  LPOLESTR text = nullptr;
  // Goes through the simulated StringFromIID, so a fault planned for that call acts here too. Both
  // a failure and a null success give an empty string.
  if (FAILED(StringFromIID(g, &text)) || text == nullptr) return {};
  std::u16string s(text);
  CoTaskMemFree(text);
  return s;
}

// Used for the interface paths, whose hex digits may come in either case. Endpoint ids are
// compared exactly by find_endpoint.
bool same_path(const std::u16string& a, const std::u16string& b) {
  return noru::utf::equals_ascii_ignoring_case(a, b);
}

class Operation final : public Com<IActivateAudioInterfaceAsyncOperation> {
 public:
  Operation(std::u16string path, IID iid, ActivationPlan plan)
      : Com("IActivateAudioInterfaceAsyncOperation"),
        path_(std::move(path)),
        iid_(iid),
        plan_(plan) {}
  ~Operation() override {
    // The operation owns one reference to the client it made. GetActivateResult hands out further
    // ones, so a client the caller fetched survives this.
    if (result_interface_ != nullptr) result_interface_->Release();
  }

  // Resolves the path now, as the system does when it completes.
  void complete() {
    // A planned failure skips the lookup. With no_interface the planned success stays, but the
    // interface is null.
    HRESULT hr = plan_.activate_result;
    IUnknown* made = nullptr;
    if (SUCCEEDED(hr) && !plan_.no_interface) {
      hr = with_world([&](World& w) -> HRESULT {
        std::shared_ptr<EndpointState> e;
        // A path for a device class means the console default at this moment, so a default changed
        // while the activation was held is honoured. Other paths are taken as endpoint ids and
        // must name an active one.
        if (same_path(path_, interface_path(DEVINTERFACE_AUDIO_CAPTURE)))
          e = default_endpoint(w, eCapture, eConsole);
        else if (same_path(path_, interface_path(DEVINTERFACE_AUDIO_RENDER)))
          e = default_endpoint(w, eRender, eConsole);
        else if (auto found = find_endpoint(w, path_); found != nullptr && is_active(*found))
          e = found;
        if (e == nullptr) return E_NOTFOUND;
        const bool v2 = IsEqualIID(iid_, IID_IAudioClient2) && e->config.has_audio_client2;
        if (!IsEqualIID(iid_, IID_IAudioClient) && !v2) return E_NOINTERFACE;
        made = static_cast<IAudioClient2*>(AudioClient::make(w, e));
        return S_OK;
      });
    }
    // The three fields are set in one locked step, so another thread in GetActivateResult sees
    // either no completion or a whole one.
    with_world([&](World&) {
      result_ = hr;
      result_interface_ = made;
      completed_ = true;
    });
  }

  HRESULT STDMETHODCALLTYPE GetActivateResult(HRESULT* activateResult,
                                              IUnknown** activatedInterface) override {
    if (activateResult == nullptr || activatedInterface == nullptr) return E_POINTER;
    *activatedInterface = nullptr;
    // A fault here concerns the method's own return value, so the activation result is reported as
    // S_OK beside it.
    if (auto fault = take_fault(CoreAudioCall::GetActivateResult)) {
      *activateResult = S_OK;
      return fault_result(fault);
    }
    return with_world([&](World&) -> HRESULT {
      // Failure of the activation itself comes back through activateResult while the method
      // returns S_OK; callers have to check both. Asking before completion is an error.
      if (!completed_) return E_ILLEGAL_METHOD_CALL;
      *activateResult = result_;
      if (result_interface_ != nullptr) {
        result_interface_->AddRef();
        *activatedInterface = result_interface_;
      }
      return S_OK;
    });
  }

 protected:
  void* find_interface(REFIID riid) override {
    return IsEqualIID(riid, IID_IActivateAudioInterfaceAsyncOperation)
               ? static_cast<IActivateAudioInterfaceAsyncOperation*>(this)
               : nullptr;
  }

 private:
  // These three do not change after construction, so the completing thread reads them without the
  // lock.
  const std::u16string path_;
  const IID iid_;
  const ActivationPlan plan_;
  bool completed_ = false;  // these three under the world's lock
  HRESULT result_ = E_PENDING_;
  IUnknown* result_interface_ = nullptr;
  static constexpr HRESULT E_PENDING_ = static_cast<HRESULT>(0x8000000Au);
};

// Completes on a system thread, calls the handler, and drops the system's references.
void complete_on_system_thread(const std::vector<Activation>& activations) {
  if (activations.empty()) return;
  on_system_thread("win32sim-activate", [&] {
    for (const Activation& a : activations) {
      // Must come before the handler is called, as the handler normally asks for the result at
      // once and would otherwise be refused.
      a.operation->complete();
      a.handler->ActivateCompleted(a.operation);
    }
  });
  // The system thread has finished by now, so the handler is done with both objects unless it took
  // references of its own.
  for (const Activation& a : activations) {
    a.operation->Release();
    a.handler->Release();
  }
}

std::vector<Note> set_default(World& w, EDataFlow flow, ERole role,
                              std::optional<std::u16string> id) {
  // The id is not checked against the endpoints, and the note is produced even if the default
  // stays the same.
  if (id) w.defaults[{flow, role}] = *id;
  else w.defaults.erase({flow, role});
  return {Note{Note::Kind::DefaultChanged, std::move(id), 0, flow, role}};
}

}  // namespace

// ---- control API -------------------------------------------------------------------------

WAVEFORMATEXTENSIBLE plain_format(WORD tag, DWORD rate, WORD channels, WORD bits) {
  WAVEFORMATEXTENSIBLE x{};
  x.Format.wFormatTag = tag;
  x.Format.nChannels = channels;
  x.Format.nSamplesPerSec = rate;
  // For two channels of 16 bits this is 2 * (16 / 8) = 4 bytes, and at 48,000 Hz the next line
  // gives 192,000 bytes per second.
  x.Format.nBlockAlign = static_cast<WORD>(channels * (bits / 8));
  x.Format.nAvgBytesPerSec = rate * x.Format.nBlockAlign;
  x.Format.wBitsPerSample = bits;
  x.Format.cbSize = 0;
  return x;
}

WAVEFORMATEXTENSIBLE extensible_format(const GUID& subformat, DWORD rate, WORD channels, WORD bits,
                                       WORD valid_bits) {
  WAVEFORMATEXTENSIBLE x = plain_format(WAVE_FORMAT_EXTENSIBLE, rate, channels, bits);
  // Plain formats carry 0 here; valid_format needs at least 22 before it reads the extensible
  // fields.
  x.Format.cbSize = 22;
  x.Samples.wValidBitsPerSample = valid_bits;
  x.dwChannelMask = 0;
  x.SubFormat = subformat;
  return x;
}

void add_endpoint(EndpointConfig config) {
  // Copied before the configuration is moved away, because the note below still needs it.
  std::u16string id = config.id;
  with_world([&](World& w) {
    auto e = std::make_shared<EndpointState>();
    e->config = std::move(config);
    // The live mute state starts from the configuration and changes independently from then on.
    e->muted = e->config.muted;
    w.endpoints.push_back(std::move(e));
  });
  deliver({Note{Note::Kind::Added, std::move(id)}});
}

void remove_endpoint(const std::u16string& id) {
  std::vector<Note> notes;
  with_world([&](World& w) {
    auto e = find_endpoint(w, id);
    if (e == nullptr) return;
    e->removed = true;
    // Taken out of the list before the defaults are moved, so that it cannot be chosen again. The
    // local pointer keeps it alive, and objects that hold it see the removed flag.
    std::erase(w.endpoints, e);
    notes.push_back({Note::Kind::Removed, id});
    move_defaults(w, notes);
  });
  deliver(notes);
}

void set_endpoint_state(const std::u16string& id, DWORD state) {
  std::vector<Note> notes;
  with_world([&](World& w) {
    auto e = find_endpoint(w, id);
    if (e == nullptr) return;
    e->config.state = state;
    // Sent even when the state is the same as before, and ahead of any change of default it
    // causes. Making an endpoint active again does not give it back a default it has lost.
    notes.push_back({Note::Kind::StateChanged, id, state});
    move_defaults(w, notes);
  });
  deliver(notes);
}

void set_default_endpoint(EDataFlow flow, ERole role, std::optional<std::u16string> id) {
  deliver(with_world([&](World& w) { return set_default(w, flow, role, std::move(id)); }));
}

void set_default_endpoint(EDataFlow flow, std::optional<std::u16string> id) {
  std::vector<Note> notes;
  // All three roles change in one locked step, so no other thread sees them half changed. The
  // notes follow in the order of the loop.
  with_world([&](World& w) {
    for (ERole role : {eConsole, eMultimedia, eCommunications})
      for (auto& n : set_default(w, flow, role, id)) notes.push_back(std::move(n));
  });
  deliver(notes);
}

// This and the next three send a notification without changing the graph, so a client can be told
// of something that a query does not confirm.
void notify_default_device_changed(EDataFlow flow, ERole role, std::optional<std::u16string> id) {
  deliver({Note{Note::Kind::DefaultChanged, std::move(id), 0, flow, role}});
}
void notify_device_state_changed(const std::u16string& id, DWORD state) {
  deliver({Note{Note::Kind::StateChanged, id, state}});
}
void notify_device_removed(const std::u16string& id) { deliver({Note{Note::Kind::Removed, id}}); }
void notify_device_added(const std::u16string& id) { deliver({Note{Note::Kind::Added, id}}); }

std::size_t registered_notification_clients() {
  return with_world([](World& w) { return w.clients.size(); });
}

void queue_packet(const std::u16string& endpoint, Packet packet) {
  with_world([&](World& w) {
    auto e = find_endpoint(w, endpoint);
    // Packets for an unknown endpoint are dropped. For a known one they wait in the queue even
    // while no stream is started.
    if (e == nullptr) return;
    e->packets.push_back(std::move(packet));
    for (auto& weak : e->clients)
      if (auto c = weak.lock(); c != nullptr && c->started && c->event != nullptr)
        detail::signal_event(c->event);
  });
}

// Includes stopped streams, in the order the clients were made.
std::vector<HANDLE> client_events(const std::u16string& endpoint) {
  return with_world([&](World& w) {
    std::vector<HANDLE> events;
    if (auto e = find_endpoint(w, endpoint))
      for (auto& weak : e->clients)
        if (auto c = weak.lock(); c != nullptr && c->event != nullptr) events.push_back(c->event);
    return events;
  });
}

std::size_t queued_packets(const std::u16string& endpoint) {
  return with_world([&](World& w) {
    auto e = find_endpoint(w, endpoint);
    return e == nullptr ? std::size_t{0} : e->packets.size();
  });
}

// A copy, so the caller can inspect it while streams go on writing. After the endpoint's removal
// it is empty.
std::vector<RenderedStream> rendered_streams(const std::u16string& endpoint) {
  return with_world([&](World& w) {
    auto e = find_endpoint(w, endpoint);
    return e == nullptr ? std::vector<RenderedStream>{} : e->rendered;
  });
}

void hold_playback(const std::u16string& endpoint, bool held) {
  with_world([&](World& w) {
    // Acts on the next GetCurrentPadding. While held, written frames pile up until the buffer is
    // full.
    if (auto e = find_endpoint(w, endpoint)) e->held = held;
  });
}

void set_endpoint_muted(const std::u16string& endpoint, bool muted) {
  with_world([&](World& w) {
    if (auto e = find_endpoint(w, endpoint)) e->muted = muted;
  });
}

bool endpoint_muted(const std::u16string& endpoint) {
  return with_world([&](World& w) {
    auto e = find_endpoint(w, endpoint);
    return e != nullptr && e->muted;
  });
}

void plan_activations(ActivationPlan plan) {
  // Each operation copies the plan when it is made, so a new plan does not affect activations
  // already held.
  with_world([&](World& w) { w.plan = plan; });
}

std::size_t complete_held_activations() {
  // The list is taken out under the lock and completed outside it, because completing takes the
  // lock again. Activations that a handler starts go to the fresh list and wait for the next call.
  auto held = with_world([](World& w) { return std::exchange(w.held, {}); });
  complete_on_system_thread(held);
  return held.size();
}

std::size_t held_activations() {
  return with_world([](World& w) { return w.held.size(); });
}

std::vector<InitializeCall> initialize_calls() {
  return with_world([](World& w) { return w.initialize_calls; });
}

EndpointCalls endpoint_calls(const std::u16string& endpoint) {
  return with_world([&](World& w) {
    auto it = w.calls.find(endpoint);
    return it == w.calls.end() ? EndpointCalls{} : it->second;
  });
}

void reset_core_audio() {
  auto clients = with_world([](World& w) {
    // Held activations are set aside without being completed, so no handler from an earlier test
    // runs later on.
    for (auto& a : w.held) w.kept.push_back(a);
    auto registered = std::move(w.clients);
    // Carried over the assignment below, which would otherwise lose the only record of these
    // pointers.
    auto kept = std::move(w.kept);
    w = World{};
    w.kept = std::move(kept);
    return registered;
  });
  // Outside the lock, since a release may run client code.
  for (auto* c : clients) c->Release();
  // From here on, objects and memory left over from before no longer count as live or outstanding.
  detail::next_generation();
  detail::reset_com();
  detail::reset_kernel();
  detail::reset_messages();
}

namespace detail {

IMMDeviceEnumerator* new_enumerator() { return new Enumerator(); }

}  // namespace detail
}  // namespace win32sim

using win32sim::CoreAudioCall;

extern "C" {

HRESULT ActivateAudioInterfaceAsync(LPCWSTR deviceInterfacePath, REFIID riid,
                                    PROPVARIANT* /*activationParams*/,
                                    IActivateAudioInterfaceCompletionHandler* completionHandler,
                                    IActivateAudioInterfaceAsyncOperation** activationOperation) {
  if (activationOperation == nullptr) return E_POINTER;
  *activationOperation = nullptr;
  if (auto fault = win32sim::detail::take_fault(CoreAudioCall::ActivateAudioInterfaceAsync))
    return win32sim::fault_result(fault);
  if (deviceInterfacePath == nullptr || completionHandler == nullptr) return E_INVALIDARG;
  // The system calls the handler from a thread of its own: it must be agile.
  void* agile = nullptr;
  if (FAILED(completionHandler->QueryInterface(IID_IAgileObject, &agile)) || agile == nullptr)
    return E_ILLEGAL_METHOD_CALL;
  // The query was just a test for agility, so its reference is given back at once.
  static_cast<IUnknown*>(agile)->Release();

  const auto plan = win32sim::with_world([](win32sim::World& w) { return w.plan; });
  auto* operation = new win32sim::Operation(deviceInterfacePath, riid, plan);
  operation->AddRef();  // the caller's; the first is the system's
  // The system's own reference, held until complete_on_system_thread has run the handler. In the
  // kept list it is never given back.
  completionHandler->AddRef();
  *activationOperation = operation;
  const win32sim::Activation activation{completionHandler, operation};
  using Completion = win32sim::ActivationPlan::Completion;
  // The handler runs and returns before this function does. That is why the operation has already
  // been stored for the caller above.
  if (plan.completion == Completion::Immediately) {
    win32sim::complete_on_system_thread({activation});
  } else {
    win32sim::with_world([&](win32sim::World& w) {
      (plan.completion == Completion::Held ? w.held : w.kept).push_back(activation);
    });
  }
  return S_OK;
}

}  // extern "C"
