// The simulated COM runtime, Core Audio and kernel events: the semantics the audio host
// relies on.

#include "win32/testing/core_audio.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/thread/thread.h"

namespace {

using win32sim::CoreAudioCall;
using win32sim::EndpointConfig;

// Releases the one reference it holds.
template <class T>
class Ref {
 public:
  Ref() = default;
  // Copying is disabled because two copies would each call Release for the single reference held.
  Ref(const Ref&) = delete;
  Ref& operator=(const Ref&) = delete;
  ~Ref() { reset(); }
  // Drops the held reference first, so one Ref can serve as the out-parameter of several calls in
  // a row. The slot is null when the callee gets it, so a call that fails without writing leaves
  // the Ref empty.
  T** put() {
    reset();
    return &p_;
  }
  void** put_void() { return reinterpret_cast<void**>(put()); }
  void reset() {
    // The member is nulled before Release runs, so a second reset() or the destructor finds
    // nothing to release.
    if (p_ != nullptr) std::exchange(p_, nullptr)->Release();
  }
  T* get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// Takes ownership of a COM-allocated string: the text is copied before CoTaskMemFree, and the
// pointer must not be used afterwards. It must be non-null and terminated, because the copy reads
// up to the terminator.
std::u16string take_task_string(WCHAR* text) {
  std::u16string s(text);
  CoTaskMemFree(text);
  return s;
}

// Sets just the two strings and leaves the rest at the EndpointConfig defaults. The tests depend
// on those defaults describing an active eCapture endpoint.
EndpointConfig capture(std::u16string id, std::u16string name = u"Desk Mic") {
  EndpointConfig config;
  config.id = std::move(id);
  config.friendly_name = std::move(name);
  return config;
}

class CoreAudioTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The reset comes before COM is initialised and the enumerator is created, so each test starts
    // with no endpoints, faults or recorded calls from the one before.
    win32sim::reset_core_audio();
    ASSERT_GE(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), 0);
    ASSERT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, enumerator_.put_void()),
              S_OK);
  }
  // Runs after the test body's locals are destroyed, so the counters show what the test leaked. A
  // test must therefore release its interfaces, close its events and free its task memory itself.
  // The enumerator goes first because its reference would otherwise be counted, and because COM
  // must still be initialised when it is released.
  void TearDown() override {
    enumerator_.reset();
    CoUninitialize();
    EXPECT_EQ(win32sim::live_references(), 0);
    EXPECT_EQ(win32sim::open_handles(), 0u);
    EXPECT_EQ(win32sim::outstanding_task_memory(), 0);
    // Resetting last lets the three checks above read the state the test left behind.
    win32sim::reset_core_audio();
  }

  // An initialised, event-driven capture client on `id` in its mix format.
  void open_client(const std::u16string& id, Ref<IAudioClient>& client, HANDLE& event) {
    Ref<IMMDevice> device;
    ASSERT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, device.put()), S_OK);
    ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.put_void()), S_OK);
    WAVEFORMATEX* mix = nullptr;
    ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
    // EXPECT rather than ASSERT, so that a failure still reaches the CoTaskMemFree below. The
    // buffer duration is in 100 ns units: 5,000,000 is 500 ms.
    EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK,
                                 5'000'000, 0, mix, nullptr),
              S_OK);
    CoTaskMemFree(mix);
    // Auto-reset and initially unset, so one successful wait consumes one signal. The packet test
    // depends on this to tell separate wake-ups apart.
    event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    ASSERT_NE(event, nullptr);
    ASSERT_EQ(client->SetEventHandle(event), S_OK);
    (void)id;
  }

  Ref<IMMDeviceEnumerator> enumerator_;
};

TEST_F(CoreAudioTest, ApartmentsAreCountedPerThread) {
  // Filled by nothing in this test; the worker's record is looked up by thread name after the join
  // instead.
  win32sim::ComThread seen{};
  auto thread =
      noru::start_thread(noru::default_thread_factory(), "com-worker", [&](std::stop_token) {
        // The first call fixes the thread's mode. The request for another mode is refused and adds
        // nothing to the count, while the repeat in the same mode returns S_FALSE, a success that
        // still needs its own CoUninitialize. That makes two initialisations to balance.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), RPC_E_CHANGED_MODE);
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
        CoUninitialize();  // one too many: ignored
      });
  ASSERT_TRUE(thread.has_value());
  // Joining first means every COM call of the worker is in the record before it is read.
  thread->join();
  auto record = win32sim::com_thread("com-worker");
  ASSERT_TRUE(record.has_value());
  EXPECT_EQ(record->mode, static_cast<DWORD>(COINIT_MULTITHREADED));
  // The S_OK and the S_FALSE call count; the refused one is tallied in changed_mode instead. Of
  // the three CoUninitialize calls, two match an initialisation, so the third does not drive the
  // count below zero.
  EXPECT_EQ(record->initializations, 2);
  EXPECT_EQ(record->changed_mode, 1);
  EXPECT_EQ(record->uninitializations, 2);
  EXPECT_FALSE(record->open());
}

TEST_F(CoreAudioTest, CreationNeedsComAndCanBeMadeToFail) {
  // The fixture initialised COM for its own thread, which does not cover this one, so creation is
  // refused here.
  auto thread = noru::start_thread(noru::default_thread_factory(), "no-com", [](std::stop_token) {
    Ref<IMMDeviceEnumerator> e;
    EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL,
                               IID_IMMDeviceEnumerator, e.put_void()),
              CO_E_NOTINITIALIZED);
  });
  ASSERT_TRUE(thread.has_value());
  thread->join();

  // The planned failure is used up by the next matching call, so the order of these plans and
  // calls matters.
  win32sim::fail_once(CoreAudioCall::CoCreateInstance, REGDB_E_CLASSNOTREG);
  Ref<IMMDeviceEnumerator> e;
  EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             e.put_void()),
            REGDB_E_CLASSNOTREG);
  EXPECT_FALSE(e);
  // A success code with a null pointer: callers have to test the pointer as well as the HRESULT.
  win32sim::succeed_with_null(CoreAudioCall::CoCreateInstance);
  EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             e.put_void()),
            S_OK);
  EXPECT_FALSE(e);
  // Both plans are spent by now, so the same call gives a real object.
  EXPECT_EQ(CoCreateInstance(CLSID_MMDeviceEnumerator, nullptr, CLSCTX_ALL, IID_IMMDeviceEnumerator,
                             e.put_void()),
            S_OK);
  EXPECT_TRUE(e);
  // Five calls were made in all. The uninitialised, the failed and the null one are left out of
  // the count, which leaves two.
  EXPECT_EQ(win32sim::co_create_instance_calls(), 2u);  // the fixture's and the last
}

TEST_F(CoreAudioTest, EnumeratesActiveEndpointsInOrderWithTheirProperties) {
  win32sim::add_endpoint(capture(u"{mic-1}"));
  EndpointConfig disabled = capture(u"{mic-2}");
  // The DEVICE_STATE_ACTIVE mask below filters this endpoint out, so three are added and two are
  // listed.
  disabled.state = DEVICE_STATE_DISABLED;
  win32sim::add_endpoint(disabled);
  EndpointConfig speakers = capture(u"{out-1}", u"Speakers");
  speakers.flow = eRender;
  speakers.friendly_name = std::monostate{};
  // A property need not be a string. This one comes back as VT_UI4, so a reader must check vt
  // before touching pwszVal.
  speakers.device_description = std::uint32_t{7};
  win32sim::add_endpoint(speakers);

  Ref<IMMDeviceCollection> all;
  ASSERT_EQ(enumerator_->EnumAudioEndpoints(eAll, DEVICE_STATE_ACTIVE, all.put()), S_OK);
  UINT count = 0;
  ASSERT_EQ(all->GetCount(&count), S_OK);
  ASSERT_EQ(count, 2u);
  Ref<IMMDevice> beyond;
  // Two items have indices 0 and 1, so 2 is the first index out of range.
  EXPECT_EQ(all->Item(2, beyond.put()), E_INVALIDARG);

  Ref<IMMDevice> mic;
  ASSERT_EQ(all->Item(0, mic.put()), S_OK);
  LPWSTR id = nullptr;
  ASSERT_EQ(mic->GetId(&id), S_OK);
  EXPECT_EQ(take_task_string(id), u"{mic-1}");
  Ref<IMMEndpoint> endpoint;
  ASSERT_EQ(mic->QueryInterface(IID_IMMEndpoint, endpoint.put_void()), S_OK);
  // Starts at a value other than the expected one, so the check passes only if the call writes it.
  EDataFlow flow = eAll;
  ASSERT_EQ(endpoint->GetDataFlow(&flow), S_OK);
  EXPECT_EQ(flow, eCapture);

  Ref<IPropertyStore> store;
  ASSERT_EQ(mic->OpenPropertyStore(STGM_READ, store.put()), S_OK);
  PROPVARIANT value;
  PropVariantInit(&value);
  ASSERT_EQ(store->GetValue(PKEY_Device_FriendlyName, &value), S_OK);
  ASSERT_EQ(value.vt, VT_LPWSTR);
  EXPECT_EQ(std::u16string(value.pwszVal), u"Desk Mic");
  // The id string was already freed by take_task_string, so the one block left is the string
  // inside the PROPVARIANT.
  EXPECT_EQ(win32sim::outstanding_task_memory(), 1);
  // Frees the string and sets vt back to VT_EMPTY, which makes the variant fit for the next
  // GetValue. Without it the string would leak and TearDown would fail.
  PropVariantClear(&value);
  EXPECT_EQ(value.vt, VT_EMPTY);
  // A property that was not configured is reported as S_OK with VT_EMPTY, so the HRESULT alone
  // does not say whether a value exists.
  ASSERT_EQ(store->GetValue(PKEY_Device_DeviceDesc, &value), S_OK);
  EXPECT_EQ(value.vt, VT_EMPTY);

  Ref<IMMDevice> out;
  ASSERT_EQ(all->Item(1, out.put()), S_OK);
  // put() releases the microphone's store before the speakers' store is written to the same Ref.
  ASSERT_EQ(out->OpenPropertyStore(STGM_READ, store.put()), S_OK);
  ASSERT_EQ(store->GetValue(PKEY_Device_DeviceDesc, &value), S_OK);
  EXPECT_EQ(value.vt, VT_UI4);
  EXPECT_GT(win32sim::live_references("IMMDevice"), 0);
}

TEST_F(CoreAudioTest, DefaultsFollowTheGraphAndNotifyFromASystemThread) {
  // Writes each callback down as a short string, so the order of notifications can be compared as
  // one list. The object lives on the stack: its count starts at 1 for the test itself, and
  // Release never deletes it.
  struct Client : IMMNotificationClient {
    std::atomic<ULONG> refs{1};
    std::mutex mutex;
    std::vector<std::string> seen;
    std::thread::id thread;
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --refs; }
    // Callbacks arrive on another thread, so the list and the thread id are written under the
    // mutex. `thread` keeps the id of the latest callback.
    void note(std::string what) {
      std::lock_guard<std::mutex> lock(mutex);
      thread = std::this_thread::get_id();
      seen.push_back(std::move(what));
    }
    HRESULT STDMETHODCALLTYPE OnDeviceStateChanged(LPCWSTR, DWORD state) override {
      note("state " + std::to_string(state));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceAdded(LPCWSTR) override {
      note("added");
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDeviceRemoved(LPCWSTR) override {
      note("removed");
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnDefaultDeviceChanged(EDataFlow flow, ERole role,
                                                     LPCWSTR id) override {
      // Flow and role are printed as numbers: eCapture is 1 and eConsole is 0, which gives
      // "default 1/0 set" for a new default and "default 1/0 none" when the id is null.
      note("default " + std::to_string(flow) + "/" + std::to_string(role) + " " +
           (id == nullptr ? "none" : "set"));
      return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnPropertyValueChanged(LPCWSTR, const PROPERTYKEY) override {
      return S_OK;
    }
  } client;

  win32sim::add_endpoint(capture(u"{mic-1}"));
  win32sim::add_endpoint(capture(u"{mic-2}"));
  Ref<IMMDevice> device;
  // Adding endpoints does not choose a default, so the lookup fails although two microphones
  // exist.
  EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, device.put()), E_NOTFOUND);
  EXPECT_FALSE(device);

  ASSERT_EQ(enumerator_->RegisterEndpointNotificationCallback(&client), S_OK);
  // Registration takes its own reference, which the unregistration below gives back.
  EXPECT_EQ(client.refs, 2u);
  win32sim::set_default_endpoint(eCapture, eConsole, u"{mic-1}");
  // Unplugging the default gives two notifications, the state change (8 is DEVICE_STATE_UNPLUGGED)
  // and then the new default, because the role moves on to the endpoint that is still active.
  win32sim::set_endpoint_state(u"{mic-1}", DEVICE_STATE_UNPLUGGED);
  ASSERT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, device.put()), S_OK);
  LPWSTR id = nullptr;
  ASSERT_EQ(device->GetId(&id), S_OK);
  EXPECT_EQ(take_task_string(id), u"{mic-2}");
  // The last active microphone goes, so no endpoint can take over and the default change carries a
  // null id.
  win32sim::remove_endpoint(u"{mic-2}");
  EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, device.put()), E_NOTFOUND);

  // Nothing waits before this read: the test relies on each simulation call having delivered its
  // callbacks by the time it returns.
  EXPECT_THAT(client.seen, ::testing::ElementsAre("default 1/0 set", "state 8", "default 1/0 set",
                                                  "removed", "default 1/0 none"));
  EXPECT_NE(client.thread, std::this_thread::get_id());
  ASSERT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&client), S_OK);
  EXPECT_EQ(client.refs, 1u);
  EXPECT_EQ(enumerator_->UnregisterEndpointNotificationCallback(&client), E_NOTFOUND);
  EXPECT_EQ(win32sim::registered_notification_clients(), 0u);
}

TEST_F(CoreAudioTest, EventsResetAndWakeAsKernelEventsDo) {
  // The second argument chooses the reset mode: FALSE makes an auto-reset event, TRUE a
  // manual-reset one.
  HANDLE automatic = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  HANDLE manual = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  const HANDLE both[] = {automatic, manual};
  EXPECT_EQ(win32sim::open_handles(), 2u);

  // A timeout of 0 polls without blocking, so the state of both events can be checked on one
  // thread.
  EXPECT_EQ(WaitForMultipleObjectsEx(2, both, FALSE, 0, FALSE), WAIT_TIMEOUT);
  // Set in the opposite order to the array, to show that the lowest signalled index wins rather
  // than the earliest SetEvent.
  ASSERT_TRUE(SetEvent(manual));
  ASSERT_TRUE(SetEvent(automatic));
  // This wait takes index 0 and resets the auto-reset event. The next wait therefore finds index
  // 1, which stays set for the one after it as well.
  EXPECT_EQ(WaitForMultipleObjectsEx(2, both, FALSE, 0, FALSE), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMultipleObjectsEx(2, both, FALSE, 0, FALSE), WAIT_OBJECT_0 + 1);
  EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);  // manual: still set
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_TIMEOUT);

  // Starts at WAIT_FAILED so that the final check cannot pass unless the wait returned a result.
  std::atomic<DWORD> woke{WAIT_FAILED};
  std::thread waiter([&] { woke = WaitForSingleObjectEx(automatic, INFINITE, FALSE); });
  // Makes sure the thread is really blocked before the event is set. Without this the signal could
  // come first, and the wait would return at once without testing the wake-up.
  ASSERT_TRUE(win32sim::wait_until_waited_on(automatic, std::chrono::seconds(10)));
  ASSERT_TRUE(SetEvent(automatic));
  waiter.join();
  EXPECT_EQ(woke, WAIT_OBJECT_0);

  ASSERT_TRUE(CloseHandle(manual));
  const HANDLE closed[] = {automatic, manual};
  // One closed handle fails the whole wait, even though the other handle in the array is still
  // valid.
  EXPECT_EQ(WaitForMultipleObjectsEx(2, closed, FALSE, 0, FALSE), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(CloseHandle(manual));
  EXPECT_FALSE(SetEvent(manual));

  // For kernel calls the planned value is a Win32 error read through GetLastError, where the COM
  // methods return theirs as an HRESULT.
  win32sim::fail_once(CoreAudioCall::SetEvent, ERROR_ACCESS_DENIED);
  EXPECT_FALSE(SetEvent(automatic));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // The plan is named after the multiple-object wait but also hits WaitForSingleObject, so a plan
  // meant for one can be used up by the other.
  win32sim::fail_once(CoreAudioCall::WaitForMultipleObjects, ERROR_INVALID_PARAMETER);
  EXPECT_EQ(WaitForSingleObject(automatic, 0), WAIT_FAILED);
  win32sim::fail_once(CoreAudioCall::CreateEvent, ERROR_NOT_ENOUGH_MEMORY);
  EXPECT_EQ(CreateEventA(nullptr, FALSE, FALSE, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
  ASSERT_TRUE(CloseHandle(automatic));
}

TEST_F(CoreAudioTest, InitializeIsRecordedAndChecked) {
  EndpointConfig mic = capture(u"{mic-1}");
  // The mix format sets the rate that shared-mode streams must match; 44100 Hz is used so that a
  // 48000 Hz request can be refused.
  mic.mix_format = win32sim::extensible_format(KSDATAFORMAT_SUBTYPE_PCM, 44100, 1, 32, 24);
  win32sim::add_endpoint(mic);
  win32sim::set_default_endpoint(eCapture, u"{mic-1}");
  Ref<IMMDevice> device;
  ASSERT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, device.put()), S_OK);
  Ref<IAudioClient> client;
  ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.put_void()), S_OK);

  const auto wrong_rate = win32sim::plain_format(WAVE_FORMAT_PCM, 48000, 1, 16);
  EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 0, 0,
                               &wrong_rate.Format, nullptr),
            AUDCLNT_E_UNSUPPORTED_FORMAT);
  // The format is right this time, so the refusal comes from the flag: loopback captures what a
  // render endpoint plays, and this is a microphone.
  EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED,
                               AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_LOOPBACK, 0,
                               0, &mic.mix_format.Format, nullptr),
            AUDCLNT_E_WRONG_ENDPOINT_TYPE);
  // 16-bit PCM differs from the mix format in sample size but not in rate or channels, and that is
  // accepted. The two refusals above did not use up the client.
  const auto i16 = win32sim::plain_format(WAVE_FORMAT_PCM, 44100, 1, 16);
  // The duration of 227 is 22.7 microseconds, about one frame at 44100 Hz. It is recorded as
  // asked, while the buffer actually given is far larger.
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 227, 0,
                               &i16.Format, nullptr),
            S_OK);
  EXPECT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, AUDCLNT_STREAMFLAGS_EVENTCALLBACK, 227, 0,
                               &i16.Format, nullptr),
            AUDCLNT_E_ALREADY_INITIALIZED);

  const auto calls = win32sim::initialize_calls();
  // Refused calls are recorded too: 0 is the wrong rate, 1 the loopback attempt, 2 the success and
  // 3 the repeat.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].endpoint, u"{mic-1}");
  EXPECT_EQ(calls[2].share_mode, AUDCLNT_SHAREMODE_SHARED);
  EXPECT_EQ(calls[2].stream_flags, AUDCLNT_STREAMFLAGS_EVENTCALLBACK);
  EXPECT_EQ(calls[2].buffer_duration, 227);
  EXPECT_EQ(calls[2].periodicity, 0);
  EXPECT_EQ(calls[2].format.Format.wBitsPerSample, 16);
  EXPECT_EQ(calls[2].format.Format.cbSize, 0);
  EXPECT_EQ(calls[2].format.Samples.wValidBitsPerSample, 0);  // beyond cbSize: not copied
  EXPECT_FALSE(calls[2].has_session_guid);
  EXPECT_EQ(calls[2].result, S_OK);
  EXPECT_EQ(calls[3].result, AUDCLNT_E_ALREADY_INITIALIZED);

  UINT32 frames = 0;
  ASSERT_EQ(client->GetBufferSize(&frames), S_OK);
  // 44100 frames a second times 20 ms is 882, so the tiny request was raised to the minimum.
  EXPECT_EQ(frames, 882u);  // two default periods of 10 ms
  Ref<IAudioClient2> client2;
  ASSERT_EQ(client->QueryInterface(IID_IAudioClient2, client2.put_void()), S_OK);
  REFERENCE_TIME least = 0, most = 0;
  EXPECT_EQ(client2->GetBufferSizeLimits(&mic.mix_format.Format, TRUE, &least, &most), S_OK);
  // In 100 ns units, 30000 is 3 ms.
  EXPECT_EQ(least, 30000);
}

TEST_F(CoreAudioTest, PacketsFlowOnlyWhileStarted) {
  win32sim::add_endpoint(capture(u"{mic-1}"));
  win32sim::set_default_endpoint(eCapture, u"{mic-1}");
  Ref<IAudioClient> client;
  HANDLE event = nullptr;
  open_client(u"{mic-1}", client, event);
  Ref<IAudioCaptureClient> packets;
  ASSERT_EQ(client->GetService(IID_IAudioCaptureClient, packets.put_void()), S_OK);
  Ref<IAudioClock> clock;
  ASSERT_EQ(client->GetService(IID_IAudioClock, clock.put_void()), S_OK);

  // In order: the bytes, the frame count, the flags, the device position and the counter time, as
  // GetBuffer returns them below. Four bytes do not fill four frames; the rest is zeroed.
  win32sim::queue_packet(u"{mic-1}",
                         {{1, 2, 3, 4}, 4, AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY, 96, 123456});
  win32sim::queue_packet(u"{mic-1}", {{}, 2, 0, 100, 123500});
  // Starts at 9 so that the 0 below must have been written by the call.
  UINT32 next = 9;
  ASSERT_EQ(packets->GetNextPacketSize(&next), S_OK);
  EXPECT_EQ(next, 0u);  // not started
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_TIMEOUT);

  ASSERT_EQ(client->Start(), S_OK);
  EXPECT_EQ(client->Start(), AUDCLNT_E_NOT_STOPPED);
  // Packets were queued before Start, and starting the stream is what signals the event for them.
  // The wait also resets it for the later check.
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);
  ASSERT_EQ(packets->GetNextPacketSize(&next), S_OK);
  EXPECT_EQ(next, 4u);
  BYTE* data = nullptr;
  UINT32 frames = 0;
  DWORD flags = 0;
  UINT64 position = 0, qpc = 0;
  ASSERT_EQ(packets->GetBuffer(&data, &frames, &flags, &position, &qpc), S_OK);
  EXPECT_EQ(frames, 4u);
  EXPECT_EQ(flags, static_cast<DWORD>(AUDCLNT_BUFFERFLAGS_DATA_DISCONTINUITY));
  EXPECT_EQ(position, 96u);
  EXPECT_EQ(qpc, 123456u);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(data[3], 4);
  // A stereo float frame is 2 x 4 = 8 bytes, so four frames take 32 bytes and index 31 is the
  // last.
  EXPECT_EQ(data[4 * 8 - 1], 0);  // padded to four stereo float frames
  // A packet has to be released before the next GetBuffer. Both this refusal and the wrong-sized
  // release of 3 leave it held, so the release of 4 still succeeds.
  EXPECT_EQ(packets->GetBuffer(&data, &frames, &flags, &position, &qpc), AUDCLNT_E_OUT_OF_ORDER);
  EXPECT_EQ(packets->ReleaseBuffer(3), AUDCLNT_E_INVALID_SIZE);
  ASSERT_EQ(packets->ReleaseBuffer(4), S_OK);

  win32sim::set_performance_counter(777);
  UINT64 played = 0, now = 0;
  ASSERT_EQ(clock->GetPosition(&played, &now), S_OK);
  // Counts the 4 frames released so far. It follows neither the packet's own position of 96 nor
  // the 2 frames still queued.
  EXPECT_EQ(played, 4u);
  EXPECT_EQ(now, 777u);

  ASSERT_EQ(packets->GetBuffer(&data, &frames, &flags, &position, &qpc), S_OK);
  ASSERT_EQ(packets->ReleaseBuffer(frames), S_OK);
  // AUDCLNT_S_BUFFER_EMPTY is a success code, so a test for failure alone would miss it. No packet
  // is held afterwards, so there is nothing to release.
  EXPECT_EQ(packets->GetBuffer(&data, &frames, &flags, &position, &qpc), AUDCLNT_S_BUFFER_EMPTY);
  EXPECT_EQ(frames, 0u);

  // The last field makes GetBuffer succeed with a null data pointer. The packet still has a frame
  // and still has to be released.
  win32sim::queue_packet(u"{mic-1}", {{}, 1, 0, 0, 0, true});
  EXPECT_EQ(WaitForSingleObject(event, 0), WAIT_OBJECT_0);  // started: queued wakes it
  ASSERT_EQ(packets->GetBuffer(&data, &frames, &flags, &position, &qpc), S_OK);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(frames, 1u);
  ASSERT_EQ(packets->ReleaseBuffer(1), S_OK);

  ASSERT_EQ(client->Stop(), S_OK);
  // Stopping a stopped stream is a harmless S_FALSE, unlike the second Start, which is an error.
  // Both repeats are counted below, giving two starts and two stops.
  EXPECT_EQ(client->Stop(), S_FALSE);
  const auto calls = win32sim::endpoint_calls(u"{mic-1}");
  EXPECT_EQ(calls.activations, 1);
  EXPECT_EQ(calls.starts, 2);
  EXPECT_EQ(calls.stops, 2);

  win32sim::remove_endpoint(u"{mic-1}");
  // Interfaces obtained before the removal stay callable and report the loss through their return
  // value.
  EXPECT_EQ(packets->GetNextPacketSize(&next), AUDCLNT_E_DEVICE_INVALIDATED);
  // Released by hand so that the client lets go before its event is closed; left to scope exit,
  // the Refs would outlive the handle.
  packets.reset();
  clock.reset();
  client.reset();
  ASSERT_TRUE(CloseHandle(event));
}

TEST_F(CoreAudioTest, FaultsTargetCallsOnceAlwaysPerEndpointOrPerThread) {
  win32sim::add_endpoint(capture(u"{mic-1}"));
  win32sim::add_endpoint(capture(u"{mic-2}"));
  Ref<IMMDeviceCollection> all;
  ASSERT_EQ(enumerator_->EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, all.put()), S_OK);
  Ref<IMMDevice> first, second;
  ASSERT_EQ(all->Item(0, first.put()), S_OK);
  ASSERT_EQ(all->Item(1, second.put()), S_OK);
  LPWSTR id = nullptr;

  win32sim::Fault only_second{CoreAudioCall::GetId, E_OUTOFMEMORY};
  only_second.endpoint = u"{mic-2}";
  // With `once` off the fault stays in force, so both GetId calls on the second endpoint fail
  // while the first endpoint is untouched.
  only_second.once = false;
  win32sim::plan_fault(only_second);
  ASSERT_EQ(first->GetId(&id), S_OK);
  CoTaskMemFree(id);
  EXPECT_EQ(second->GetId(&id), E_OUTOFMEMORY);
  EXPECT_EQ(second->GetId(&id), E_OUTOFMEMORY);
  // `id` still held the pointer freed after the first call, so null here shows that a failing
  // GetId clears its out-parameter.
  EXPECT_EQ(id, nullptr);

  win32sim::Fault elsewhere{CoreAudioCall::GetCount, AUDCLNT_E_DEVICE_INVALIDATED};
  // A fault bound to another thread's name does not fire here, and it does not stop the unbound
  // one planned next from firing.
  elsewhere.thread = "another-thread";
  win32sim::plan_fault(elsewhere);
  UINT count = 0;
  EXPECT_EQ(all->GetCount(&count), S_OK);
  win32sim::fail_once(CoreAudioCall::GetCount, AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(all->GetCount(&count), AUDCLNT_E_DEVICE_INVALIDATED);
  EXPECT_EQ(all->GetCount(&count), S_OK);

  win32sim::Fault no_endpoint{CoreAudioCall::QueryInterface, E_NOINTERFACE};
  // Narrows the fault to requests for this one interface.
  no_endpoint.iid = IID_IMMEndpoint;
  win32sim::plan_fault(no_endpoint);
  Ref<IMMEndpoint> endpoint;
  EXPECT_EQ(first->QueryInterface(IID_IMMEndpoint, endpoint.put_void()), E_NOINTERFACE);
  win32sim::succeed_with_null(CoreAudioCall::QueryInterface);
  EXPECT_EQ(first->QueryInterface(IID_IMMEndpoint, endpoint.put_void()), S_OK);
  EXPECT_FALSE(endpoint);
  // Needed before the last GetId: the lasting fault on the second endpoint would otherwise still
  // make it fail.
  win32sim::clear_faults();
  EXPECT_EQ(second->GetId(&id), S_OK);
  CoTaskMemFree(id);
}

// A completion handler as the host writes one: agile, counted, keeping what it was given.
class Handler final : public IActivateAudioInterfaceCompletionHandler, public IAgileObject {
 public:
  // Passing false hides IAgileObject from QueryInterface, which is how a test makes a handler that
  // cannot be called from other threads.
  explicit Handler(bool agile = true) : agile_(agile) {}
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    *ppv = nullptr;
    // Both bases derive from IUnknown, so the cast has to pick one. Going through the same base
    // each time gives callers one stable IUnknown pointer, as COM identity requires.
    if (IsEqualIID(riid, IID_IUnknown) ||
        IsEqualIID(riid, IID_IActivateAudioInterfaceCompletionHandler))
      *ppv = static_cast<IActivateAudioInterfaceCompletionHandler*>(this);
    else if (agile_ && IsEqualIID(riid, IID_IAgileObject)) *ppv = static_cast<IAgileObject*>(this);
    if (*ppv == nullptr) return E_NOINTERFACE;
    // The caller receives its own reference and must release it.
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs; }
  // Counts without deleting, because the tests keep handlers on the stack and compare `refs`
  // directly.
  ULONG STDMETHODCALLTYPE Release() override { return --refs; }
  // Called by the simulated system on its own thread. It copies the outcome into plain members,
  // which the tests read once completion is known to have happened.
  HRESULT STDMETHODCALLTYPE
  ActivateCompleted(IActivateAudioInterfaceAsyncOperation* operation) override {
    thread = std::this_thread::get_id();
    operation->GetActivateResult(&result, activated.put());
    ++completions;
    return S_OK;
  }

  std::atomic<ULONG> refs{1};
  int completions = 0;
  // Starts as a failure, so S_OK can only come from the operation.
  HRESULT result = E_FAIL;
  Ref<IUnknown> activated;
  std::thread::id thread;

 private:
  bool agile_;
};

// Builds the activation path from the capture interface class, not from an endpoint id. The
// endpoint is therefore chosen when the activation runs.
std::u16string capture_path() {
  LPOLESTR text = nullptr;
  EXPECT_EQ(StringFromIID(DEVINTERFACE_AUDIO_CAPTURE, &text), S_OK);
  return take_task_string(text);
}

TEST_F(CoreAudioTest, ActivationCompletesOnASystemThreadOnTheCurrentDefault) {
  EXPECT_EQ(capture_path(), u"{2EEF81BE-33FA-4800-9670-1CD474972C3F}");
  win32sim::add_endpoint(capture(u"{mic-1}"));
  win32sim::set_default_endpoint(eCapture, u"{mic-1}");
  const std::u16string path = capture_path();
  {
    // Declared before the operation, so it is destroyed after it.
    Handler handler;
    Ref<IActivateAudioInterfaceAsyncOperation> operation;
    ASSERT_EQ(ActivateAudioInterfaceAsync(path.c_str(), IID_IAudioClient, nullptr, &handler,
                                          operation.put()),
              S_OK);
    // Checked without waiting: an unheld activation has run its callback on the other thread by
    // the time the call returns.
    EXPECT_EQ(handler.completions, 1);
    EXPECT_NE(handler.thread, std::this_thread::get_id());
    EXPECT_EQ(handler.result, S_OK);
    Ref<IAudioClient> client;
    ASSERT_TRUE(handler.activated);
    EXPECT_EQ(handler.activated->QueryInterface(IID_IAudioClient, client.put_void()), S_OK);
    // `operation` is still held here, so the operation does not keep the handler alive.
    EXPECT_EQ(handler.refs, 1u);  // the system let go
    EXPECT_EQ(win32sim::endpoint_calls(u"{mic-1}").activations, 1);
  }
  {
    // A held activation returns S_OK but does not call the handler until the test completes it,
    // which opens the window between request and callback.
    win32sim::plan_activations({win32sim::ActivationPlan::Completion::Held});
    Handler handler;
    Ref<IActivateAudioInterfaceAsyncOperation> operation;
    ASSERT_EQ(ActivateAudioInterfaceAsync(path.c_str(), IID_IAudioClient, nullptr, &handler,
                                          operation.put()),
              S_OK);
    EXPECT_EQ(handler.completions, 0);
    HRESULT result = S_OK;
    Ref<IUnknown> none;
    // Before completion there is no result to fetch, so asking early is an error rather than a
    // wait.
    EXPECT_EQ(operation->GetActivateResult(&result, none.put()), E_ILLEGAL_METHOD_CALL);
    EXPECT_EQ(win32sim::held_activations(), 1u);
    EXPECT_EQ(win32sim::complete_held_activations(), 1u);
    EXPECT_EQ(handler.completions, 1);
    EXPECT_TRUE(handler.activated);
  }
  // The call itself returns S_OK in both cases; the outcome reaches the handler alone. The second
  // case pairs S_OK with a null interface, so the handler's owner must check both.
  const struct {
    const char* name;
    win32sim::ActivationPlan plan;
    HRESULT result;
  } outcomes[] = {
      {"failed",
       {win32sim::ActivationPlan::Completion::Immediately, AUDCLNT_E_DEVICE_IN_USE},
       AUDCLNT_E_DEVICE_IN_USE},
      {"no interface", {win32sim::ActivationPlan::Completion::Immediately, S_OK, true}, S_OK},
  };
  for (const auto& c : outcomes) {
    SCOPED_TRACE(c.name);
    win32sim::plan_activations(c.plan);
    Handler handler;
    Ref<IActivateAudioInterfaceAsyncOperation> operation;
    ASSERT_EQ(ActivateAudioInterfaceAsync(path.c_str(), IID_IAudioClient, nullptr, &handler,
                                          operation.put()),
              S_OK);
    EXPECT_EQ(handler.result, c.result);
    EXPECT_FALSE(handler.activated);
  }
  // The callback comes from another thread, so a handler without IAgileObject is turned down at
  // the call itself.
  Handler not_agile(false);
  Ref<IActivateAudioInterfaceAsyncOperation> operation;
  EXPECT_EQ(ActivateAudioInterfaceAsync(path.c_str(), IID_IAudioClient, nullptr, &not_agile,
                                        operation.put()),
            E_ILLEGAL_METHOD_CALL);
}

TEST_F(CoreAudioTest, SystemMessagesComeFromTablesTestsCanChange) {
  WCHAR buffer[256];
  const DWORD system = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;
  DWORD n =
      FormatMessageW(system, nullptr, static_cast<DWORD>(E_ACCESSDENIED), 0, buffer, 256, nullptr);
  EXPECT_EQ(std::u16string(buffer, n), u"Access is denied.\r\n");
  EXPECT_EQ(FormatMessageW(system, nullptr, static_cast<DWORD>(AUDCLNT_E_DEVICE_IN_USE), 0, buffer,
                           256, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // The text is 19 characters with its line ending, so 5 are too few. The call then fails outright
  // instead of returning a shortened text.
  EXPECT_EQ(
      FormatMessageW(system, nullptr, static_cast<DWORD>(E_ACCESSDENIED), 0, buffer, 5, nullptr),
      0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);

  // The text ends in an unpaired surrogate and comes back unchanged, so code that converts
  // messages has to cope with invalid UTF-16. The line ending is added by the lookup.
  win32sim::set_system_message(static_cast<DWORD>(AUDCLNT_E_DEVICE_IN_USE), u"In use \xD800");
  n = FormatMessageW(system, nullptr, static_cast<DWORD>(AUDCLNT_E_DEVICE_IN_USE), 0, buffer, 256,
                     nullptr);
  EXPECT_EQ(std::u16string(buffer, n), u"In use \xD800\r\n");
  // The second argument is the error that the lookup of this message reports from now on.
  win32sim::remove_system_message(5, 15100);
  EXPECT_EQ(FormatMessageW(system, nullptr, 5, 0, buffer, 256, nullptr), 0u);
  EXPECT_EQ(GetLastError(), 15100u);

  HMODULE ntdll = GetModuleHandleW(u"NTDLL.DLL");
  ASSERT_NE(ntdll, nullptr);
  win32sim::set_ntdll_message(0xC0000022, u"{Access Denied}");
  // The module flag makes the lookup use the table of the module passed in, here the ntdll one
  // filled just above.
  n = FormatMessageW(FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_IGNORE_INSERTS, ntdll, 0xC0000022,
                     0, buffer, 256, nullptr);
  EXPECT_EQ(std::u16string(buffer, n), u"{Access Denied}\r\n");
}

TEST_F(CoreAudioTest, OriginatedErrorsAreTakenOncePerThread) {
  IErrorInfo* info = nullptr;
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  EXPECT_EQ(info, nullptr);
  EXPECT_TRUE(RoOriginateErrorW(AUDCLNT_E_DEVICE_INVALIDATED, 0, u"gone"));
  // A success code is not an error: it is refused, and it is missing from the log checked at the
  // end.
  EXPECT_FALSE(RoOriginateErrorW(S_OK, 0, u"fine"));
  // The pending error belongs to the thread that raised it, so another thread finds none while it
  // is still waiting here.
  std::thread other([] {
    IErrorInfo* none = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &none), S_FALSE);
  });
  other.join();
  // Taking the error empties the thread's slot and hands over a reference, which has to be
  // released.
  ASSERT_EQ(GetErrorInfo(0, &info), S_OK);
  ASSERT_NE(info, nullptr);
  info->Release();
  EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
  // The log is separate from the slot, so it still lists the error after it was taken.
  EXPECT_THAT(
      win32sim::originated_errors(),
      ::testing::ElementsAre(std::pair{AUDCLNT_E_DEVICE_INVALIDATED, std::u16string(u"gone")}));
}

TEST_F(CoreAudioTest, AKeptEnumeratorServesTheNextSystem) {
  win32sim::add_endpoint(capture(u"{old}"));
  win32sim::set_default_endpoint(eCapture, u"{old}");
  const long before = win32sim::enumerator_references();
  // Resets while the fixture still holds its enumerator. The reference count is kept, but the
  // endpoints and defaults are gone, so the same object next reports E_NOTFOUND and then finds the
  // new endpoint.
  win32sim::reset_core_audio();
  EXPECT_EQ(win32sim::enumerator_references(), before);
  Ref<IMMDevice> device;
  EXPECT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, device.put()), E_NOTFOUND);
  win32sim::add_endpoint(capture(u"{new}"));
  win32sim::set_default_endpoint(eCapture, u"{new}");
  ASSERT_EQ(enumerator_->GetDefaultAudioEndpoint(eCapture, eConsole, device.put()), S_OK);
  EXPECT_EQ(win32sim::live_references("IMMDevice"), 1);
}

EndpointConfig render(std::u16string id, std::u16string name = u"Speakers") {
  EndpointConfig config = capture(std::move(id), std::move(name));
  config.flow = eRender;
  return config;
}

TEST_F(CoreAudioTest, RenderStreamsRecordWhatIsWrittenAndPlayWhenNotHeld) {
  win32sim::add_endpoint(render(u"{spk}"));
  Ref<IMMDevice> device;
  // Given without a role, the default also answers for eMultimedia below, as it does for eConsole
  // in the capture tests.
  win32sim::set_default_endpoint(eRender, u"{spk}");
  ASSERT_EQ(enumerator_->GetDefaultAudioEndpoint(eRender, eMultimedia, device.put()), S_OK);
  Ref<IAudioClient> client;
  ASSERT_EQ(device->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, client.put_void()), S_OK);
  WAVEFORMATEX* mix = nullptr;
  ASSERT_EQ(client->GetMixFormat(&mix), S_OK);
  // No event flag this time: progress is read by polling GetCurrentPadding.
  ASSERT_EQ(client->Initialize(AUDCLNT_SHAREMODE_SHARED, 0, 1'000'000, 0, mix, nullptr), S_OK);
  // Read before the mix format is freed, as the byte counts below need it.
  const WORD block = mix->nBlockAlign;
  CoTaskMemFree(mix);
  Ref<IAudioCaptureClient> wrong;
  EXPECT_EQ(client->GetService(IID_IAudioCaptureClient, wrong.put_void()),
            AUDCLNT_E_WRONG_ENDPOINT_TYPE);
  Ref<IAudioRenderClient> out;
  ASSERT_EQ(client->GetService(IID_IAudioRenderClient, out.put_void()), S_OK);
  UINT32 size = 0;
  ASSERT_EQ(client->GetBufferSize(&size), S_OK);
  ASSERT_EQ(size, 4800u);  // 100 ms at 48 kHz

  BYTE* data = nullptr;
  ASSERT_EQ(out->GetBuffer(3000, &data), S_OK);
  std::memset(data, 0x11, 3000u * block);
  ASSERT_EQ(out->ReleaseBuffer(3000, 0), S_OK);
  // Not started: nothing plays, so the room left is what the padding says.
  UINT32 padding = 0;
  ASSERT_EQ(client->GetCurrentPadding(&padding), S_OK);
  EXPECT_EQ(padding, 3000u);
  // 4800 - 3000 leaves room for 1800 frames, so 1801 is one too many. The refusal leaves no buffer
  // held, and asking for exactly 1800 works.
  EXPECT_EQ(out->GetBuffer(1801, &data), AUDCLNT_E_BUFFER_TOO_LARGE);
  ASSERT_EQ(out->GetBuffer(1800, &data), S_OK);
  EXPECT_EQ(out->ReleaseBuffer(1801, 0), AUDCLNT_E_INVALID_SIZE);
  // Releasing fewer frames than were asked for is allowed, and just these 1000 are queued. The
  // silent flag makes them zeros whatever the buffer holds.
  ASSERT_EQ(out->ReleaseBuffer(1000, AUDCLNT_BUFFERFLAGS_SILENT), S_OK);

  // Held before Start, so the padding stays at 3000 + 1000 = 4000. Letting go then drains it to 0
  // by the next query.
  win32sim::hold_playback(u"{spk}", true);
  ASSERT_EQ(client->Start(), S_OK);
  ASSERT_EQ(client->GetCurrentPadding(&padding), S_OK);
  EXPECT_EQ(padding, 4000u);
  win32sim::hold_playback(u"{spk}", false);
  ASSERT_EQ(client->GetCurrentPadding(&padding), S_OK);
  EXPECT_EQ(padding, 0u);

  const auto streams = win32sim::rendered_streams(u"{spk}");
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].frames, 4000u);
  // The 3000 frames of 0x11 come first and the 1000 silent frames last, so the first and last
  // bytes tell the two writes apart.
  ASSERT_EQ(streams[0].bytes.size(), 4000u * block);
  EXPECT_EQ(streams[0].bytes.front(), 0x11);
  EXPECT_EQ(streams[0].bytes.back(), 0);  // the silent release
}

TEST_F(CoreAudioTest, EndpointVolumeKeepsAMuteFlagPerEndpoint) {
  EndpointConfig muted = render(u"{b}");
  muted.muted = true;
  win32sim::add_endpoint(render(u"{a}"));
  win32sim::add_endpoint(muted);
  Ref<IMMDeviceCollection> all;
  ASSERT_EQ(enumerator_->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, all.put()), S_OK);
  Ref<IMMDevice> a;
  Ref<IMMDevice> b;
  ASSERT_EQ(all->Item(0, a.put()), S_OK);
  ASSERT_EQ(all->Item(1, b.put()), S_OK);
  Ref<IAudioEndpointVolume> volume_a;
  Ref<IAudioEndpointVolume> volume_b;
  ASSERT_EQ(a->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume_a.put_void()), S_OK);
  ASSERT_EQ(b->Activate(IID_IAudioEndpointVolume, CLSCTX_ALL, nullptr, volume_b.put_void()), S_OK);
  // Set to the opposite of the first expected answer, so that GetMute must write it.
  BOOL flag = TRUE;
  ASSERT_EQ(volume_a->GetMute(&flag), S_OK);
  EXPECT_EQ(flag, FALSE);
  ASSERT_EQ(volume_b->GetMute(&flag), S_OK);
  EXPECT_EQ(flag, TRUE);

  ASSERT_EQ(volume_a->SetMute(TRUE, nullptr), S_OK);
  EXPECT_TRUE(win32sim::endpoint_muted(u"{a}"));
  // A change made outside the interface shows up in the next GetMute, so the flag is read from the
  // endpoint and not remembered by volume_a.
  win32sim::set_endpoint_muted(u"{a}", false);  // the user unmutes
  ASSERT_EQ(volume_a->GetMute(&flag), S_OK);
  EXPECT_EQ(flag, FALSE);

  win32sim::fail_once(CoreAudioCall::SetMute, E_FAIL);
  EXPECT_EQ(volume_a->SetMute(TRUE, nullptr), E_FAIL);
  win32sim::fail_once(CoreAudioCall::GetMute, E_ACCESSDENIED);
  EXPECT_EQ(volume_a->GetMute(&flag), E_ACCESSDENIED);
  // One entry: neither the change made by the user nor the SetMute that failed is recorded.
  EXPECT_THAT(win32sim::endpoint_calls(u"{a}").mute_sets, ::testing::ElementsAre(true));

  win32sim::remove_endpoint(u"{b}");
  // The interface outlives its endpoint and reports the removal when used.
  EXPECT_EQ(volume_b->SetMute(FALSE, nullptr), AUDCLNT_E_DEVICE_INVALIDATED);
}

}  // namespace
