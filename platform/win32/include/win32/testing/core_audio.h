#pragma once
// Control of the simulated COM runtime, Core Audio and kernel events, for tests only. Product
// code never includes this.
//
// The simulated system: endpoints a test adds (any identifier, names, flow, state and mix
// format), defaults per flow and role, packets queued per endpoint, render streams that play
// what is written at once (or when a test lets them), a mute flag per endpoint, activation
// completed on
// a thread of the system's, notifications to registered clients from a thread of the
// system's, and a plan of failures for any call. Every control call is safe from any thread
// and returns once the system threads it started have finished, so a test needs no sleep.
//
// reset_core_audio() gives an empty system between tests. Objects and handles still held from
// before stay valid (a process-wide enumerator keeps working, on the new system), but the
// inspection below only counts what was made since the last reset.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <variant>
#include <vector>

#include "win32/audioclient.h"
#include "win32/com.h"
#include "win32/endpointvolume.h"
#include "win32/format_message.h"
#include "win32/mmdevice.h"
#include "win32/synch.h"

namespace win32sim {

// The calls a fault can target. Interface methods count for every object of their interface;
// QueryInterface for every simulated object (narrow it with `Fault::iid`).
enum class CoreAudioCall {
  CoInitializeEx,
  CoCreateInstance,
  StringFromIID,
  QueryInterface,
  EnumAudioEndpoints,
  GetDefaultAudioEndpoint,
  RegisterEndpointNotificationCallback,
  UnregisterEndpointNotificationCallback,
  GetCount,
  Item,
  Activate,
  OpenPropertyStore,
  GetId,
  GetValue,
  GetDataFlow,
  ActivateAudioInterfaceAsync,
  GetActivateResult,
  Initialize,
  GetBufferSize,
  GetStreamLatency,
  GetMixFormat,
  GetDevicePeriod,
  Start,
  Stop,
  Reset,
  SetEventHandle,
  GetService,
  GetBufferSizeLimits,
  GetBuffer,
  ReleaseBuffer,
  GetNextPacketSize,
  GetPosition,
  GetCurrentPadding,
  GetRenderBuffer,      // IAudioRenderClient::GetBuffer
  ReleaseRenderBuffer,  // IAudioRenderClient::ReleaseBuffer
  GetMute,
  SetMute,
  // Kernel calls: `Fault::code` is the Win32 error they leave as the last error.
  CreateEvent,  // CreateEventA and CreateEventW
  SetEvent,
  WaitForMultipleObjects,  // WaitForSingleObject(Ex) and WaitForMultipleObjectsEx
  QueryPerformanceFrequency,
};

// A planned failure. The first planned fault that matches a call is used; `once` faults are
// then dropped.
struct Fault {
  CoreAudioCall call;
  HRESULT code = E_FAIL;  // a Win32 error number for the kernel calls
  // The call returns S_OK (or its success value) but hands out a null pointer and changes
  // nothing; `code` is then unused.
  bool null_result = false;
  bool once = true;
  std::optional<std::string> thread;       // only on the thread of this name (as the OS keeps it)
  std::optional<std::u16string> endpoint;  // only on objects of this endpoint
  std::optional<IID> iid;                  // QueryInterface, GetService, Activate: only this IID
};

void plan_fault(Fault fault);
void fail_once(CoreAudioCall call, HRESULT code);
void fail_always(CoreAudioCall call, HRESULT code);
void succeed_with_null(CoreAudioCall call, bool once = true);
void clear_faults();

// A property value as an endpoint's store holds it.
using PropertyValue = std::variant<std::monostate, std::u16string, std::uint32_t>;

// Stock mix formats. Plain formats have cbSize 0; extensible ones 22.
WAVEFORMATEXTENSIBLE plain_format(WORD tag, DWORD rate, WORD channels, WORD bits);
WAVEFORMATEXTENSIBLE extensible_format(const GUID& subformat, DWORD rate, WORD channels, WORD bits,
                                       WORD valid_bits);

struct EndpointConfig {
  std::u16string id;  // any UTF-16, even unpaired surrogates
  EDataFlow flow = eCapture;
  DWORD state = DEVICE_STATE_ACTIVE;
  PropertyValue friendly_name = std::u16string(u"Microphone");
  PropertyValue device_description;
  std::optional<HRESULT> get_id_error;  // GetId fails with this
  WAVEFORMATEXTENSIBLE mix_format =
      extensible_format(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, 48000, 2, 32, 32);
  REFERENCE_TIME default_period = 100000;  // 10 ms
  REFERENCE_TIME minimum_period = 30000;
  REFERENCE_TIME latency = 100000;
  bool has_audio_client2 = true;  // QueryInterface for IAudioClient2 succeeds
  // GetBufferSizeLimits: {min, max} in 100-ns units; absent: AUDCLNT_E_UNSUPPORTED_FORMAT.
  std::optional<std::pair<REFERENCE_TIME, REFERENCE_TIME>> buffer_size_limits =
      std::pair<REFERENCE_TIME, REFERENCE_TIME>{30000, 20000000};
  // GetBufferSize after Initialize; absent: the requested duration in frames, at least two
  // default periods.
  std::optional<UINT32> buffer_frames;
  bool muted = false;  // the endpoint volume's mute flag at the start
};

// Graph changes notify registered clients as Windows does: OnDeviceAdded, OnDeviceRemoved,
// OnDeviceStateChanged, then OnDefaultDeviceChanged for each role whose default moved. A
// default that stops being active moves to the first active endpoint of its flow, in the
// order of adding, or to none.
void add_endpoint(EndpointConfig config);
void remove_endpoint(const std::u16string& id);
void set_endpoint_state(const std::u16string& id, DWORD state);
// `id` absent: the flow has no default for the role.
void set_default_endpoint(EDataFlow flow, ERole role, std::optional<std::u16string> id);
// All three roles.
void set_default_endpoint(EDataFlow flow, std::optional<std::u16string> id);

// Fires one notification on a system thread, whatever the graph says, and waits for it.
void notify_default_device_changed(EDataFlow flow, ERole role, std::optional<std::u16string> id);
void notify_device_state_changed(const std::u16string& id, DWORD state);
void notify_device_removed(const std::u16string& id);
void notify_device_added(const std::u16string& id);
std::size_t registered_notification_clients();

// One packet of an endpoint's capture stream. GetBuffer hands it out with at least
// frames x nBlockAlign bytes (zero-padded), or a null pointer when `null_data` is set.
struct Packet {
  std::vector<BYTE> bytes;
  UINT32 frames = 0;
  DWORD flags = 0;
  UINT64 device_position = 0;
  UINT64 qpc_position = 0;
  bool null_data = false;
};
// Queues the packet and signals the event of every started client of the endpoint.
void queue_packet(const std::u16string& endpoint, Packet packet);
std::size_t queued_packets(const std::u16string& endpoint);
// The events the endpoint's live audio clients were given by SetEventHandle, oldest first.
// With wait_until_waited_on, a test can tell that a capture thread has gone to sleep.
std::vector<HANDLE> client_events(const std::u16string& endpoint);

// What one render client wrote: its format and every frame released, in order (a release
// flagged AUDCLNT_BUFFERFLAGS_SILENT adds zero bytes).
struct RenderedStream {
  WAVEFORMATEXTENSIBLE format;
  UINT64 frames = 0;
  std::vector<BYTE> bytes;
};
// One record per render client the endpoint initialised, oldest first.
std::vector<RenderedStream> rendered_streams(const std::u16string& endpoint);
// A started render stream plays what was written as soon as its padding is asked for; while
// its endpoint is held it plays nothing, so the padding stays until the hold ends.
void hold_playback(const std::u16string& endpoint, bool held);

// The endpoint volume's mute flag, as the user would set it.
void set_endpoint_muted(const std::u16string& endpoint, bool muted);
bool endpoint_muted(const std::u16string& endpoint);

// The performance counter (100-ns units) that QueryPerformanceCounter and
// IAudioClock::GetPosition report.
void set_performance_counter(std::int64_t ticks);

// How ActivateAudioInterfaceAsync completes, until changed.
struct ActivationPlan {
  enum class Completion {
    Immediately,  // on a system thread, before the call returns
    Held,         // when the test calls complete_held_activations()
    Never,        // never: the handler and operation stay referenced for good
  };
  Completion completion = Completion::Immediately;
  HRESULT activate_result = S_OK;  // what GetActivateResult reports as the activation's result
  bool no_interface = false;       // success without an interface
};
void plan_activations(ActivationPlan plan);
// Completes the held activations on a system thread; returns how many.
std::size_t complete_held_activations();
std::size_t held_activations();

// What the code asked of the audio clients.
struct InitializeCall {
  std::u16string endpoint;
  AUDCLNT_SHAREMODE share_mode;
  DWORD stream_flags;
  REFERENCE_TIME buffer_duration;
  REFERENCE_TIME periodicity;
  WAVEFORMATEXTENSIBLE format;  // only the first 18 + cbSize bytes were copied
  bool has_session_guid;
  HRESULT result;
};
std::vector<InitializeCall> initialize_calls();

struct EndpointCalls {
  int activations = 0;  // audio clients made by IMMDevice::Activate or by activation
  int starts = 0;
  int stops = 0;
  int resets = 0;
  std::vector<bool> mute_sets;  // IAudioEndpointVolume::SetMute that succeeded, in order
};
EndpointCalls endpoint_calls(const std::u16string& endpoint);

// References held on simulated COM objects made since the last reset, by interface name
// ("IAudioClient", "IMMDevice", ...), and in total; enumerators are counted apart, over
// every enumerator alive (a process-wide one outlives resets).
long live_references(const std::string& interface_name);
long live_references();
long enumerator_references();
std::size_t co_create_instance_calls();
// Task memory handed out and not yet freed.
long outstanding_task_memory();

// Kernel handles created since the last reset and not closed.
std::size_t open_handles();
bool is_open_handle(HANDLE handle);
// Blocks until some thread waits on `handle`, or `timeout` passes; true when one did.
bool wait_until_waited_on(HANDLE handle, std::chrono::milliseconds timeout);

// COM on each thread that called CoInitializeEx, in order of first call. A thread whose
// apartment closed and that joined again has a second record.
struct ComThread {
  std::thread::id id;
  std::string name;         // as the OS keeps it (15 bytes at most)
  DWORD mode;               // COINIT_APARTMENTTHREADED or COINIT_MULTITHREADED
  int initializations = 0;  // calls counted (S_OK or S_FALSE)
  int changed_mode = 0;     // calls answered RPC_E_CHANGED_MODE
  int uninitializations = 0;
  bool open() const { return initializations > uninitializations; }
};
std::vector<ComThread> com_threads();
std::optional<ComThread> com_thread(const std::string& name);

// The error information RoOriginateErrorW left, as (code, message); newest last.
std::vector<std::pair<HRESULT, std::u16string>> originated_errors();

// FormatMessageW's table. A code with bit 28 set is also looked up in NTDLL's table.
void set_system_message(DWORD code, std::u16string text);
// The code has no text: FormatMessageW fails with `last_error`.
void remove_system_message(DWORD code, DWORD last_error = ERROR_MR_MID_NOT_FOUND);
void set_ntdll_message(DWORD code, std::u16string text);

// An empty system: no endpoint, no default, no fault, the stock message table, immediate
// activation, counter 0, every count and record above cleared. Held activations are kept
// for good, as if never completed.
void reset_core_audio();

}  // namespace win32sim
