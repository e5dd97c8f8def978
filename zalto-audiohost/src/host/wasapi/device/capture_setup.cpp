// Shared-mode capture set-up on a device, and the device's default format.

#include <cstring>

#include "host/wasapi/common.h"
#include "zalto_audiohost/com.h"
#include "zalto_audiohost/device.h"

namespace zalto::audiohost {
namespace {

// Reads the thread's last error code, so call it right after the failed call, before another
// system call can overwrite it.
HostError last_error(std::string_view context) {
  return failed(context, HRESULT_FROM_WIN32(GetLastError()));
}

// 100-ns units to frames, to the nearest frame.
std::uint32_t frames_of(REFERENCE_TIME duration, std::uint32_t rate) {
  // Times 100 gives nanoseconds, and the added half second's worth rounds instead of truncating:
  // 101587 units at 44100 Hz is 447.9987 frames and gives 448. The rate is widened first so that
  // the product is formed in 64 bits.
  return static_cast<std::uint32_t>(
      (static_cast<std::int64_t>(rate) * duration * 100 + 500'000'000) / 1'000'000'000);
}

// How a sample type is announced to the audio client: bits is the container that sets the frame
// size, valid_bits the part of it that carries the value.
struct WaveLayout {
  WORD tag;
  WORD bits;
  WORD valid_bits;
  const GUID* subformat;
};

// Types that fall to the default have no layout here, which open_capture reports as
// UnsupportedConfig. I24 travels in a 32-bit container with 24 valid bits, in line with its 4
// bytes per sample in the callback buffers.
std::optional<WaveLayout> wave_layout(SampleType type) {
  switch (type) {
    case SampleType::I16: return WaveLayout{WAVE_FORMAT_PCM, 16, 16, &KSDATAFORMAT_SUBTYPE_PCM};
    case SampleType::U8: return WaveLayout{WAVE_FORMAT_PCM, 8, 8, &KSDATAFORMAT_SUBTYPE_PCM};
    case SampleType::I24:
      return WaveLayout{WAVE_FORMAT_EXTENSIBLE, 32, 24, &KSDATAFORMAT_SUBTYPE_PCM};
    case SampleType::I32:
      return WaveLayout{WAVE_FORMAT_EXTENSIBLE, 32, 32, &KSDATAFORMAT_SUBTYPE_PCM};
    case SampleType::I64:
      return WaveLayout{WAVE_FORMAT_EXTENSIBLE, 64, 64, &KSDATAFORMAT_SUBTYPE_PCM};
    case SampleType::F32:
      return WaveLayout{WAVE_FORMAT_EXTENSIBLE, 32, 32, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT};
    case SampleType::F64:
      return WaveLayout{WAVE_FORMAT_EXTENSIBLE, 64, 64, &KSDATAFORMAT_SUBTYPE_IEEE_FLOAT};
    default: return std::nullopt;
  }
}

WAVEFORMATEXTENSIBLE wave_format(const StreamParams& params, const WaveLayout& layout) {
  WAVEFORMATEXTENSIBLE f;
  std::memset(&f, 0, sizeof f);
  f.Format.wFormatTag = layout.tag;
  f.Format.nChannels = params.channels;
  f.Format.nSamplesPerSec = params.sample_rate;
  // Sized by the container, not the valid bits: stereo I24 is 2 * (32 / 8) = 8 bytes per frame, or
  // 384000 bytes per second at 48000 Hz.
  f.Format.nBlockAlign = static_cast<WORD>(params.channels * (layout.bits / 8));
  f.Format.nAvgBytesPerSec = params.sample_rate * f.Format.nBlockAlign;
  f.Format.wBitsPerSample = layout.bits;
  // 22 is what the extensible form adds to WAVEFORMATEX: 2 bytes of valid bits, 4 of channel mask
  // and 16 of GUID. With 0, the fields filled in below don't count as part of the format.
  f.Format.cbSize = layout.tag == WAVE_FORMAT_EXTENSIBLE ? 22 : 0;
  f.Samples.wValidBitsPerSample = layout.valid_bits;
  f.dwChannelMask = 0;
  f.SubFormat = *layout.subformat;
  return f;
}

// Roughly the reverse of wave_layout, but wider: a device may describe 8-bit and 16-bit PCM in the
// extensible form too. None means the format has no matching type.
std::optional<SampleType> sample_type_of(const WAVEFORMATEX& format) {
  const WORD bits = format.wBitsPerSample;
  switch (format.wFormatTag) {
    case WAVE_FORMAT_PCM:
      if (bits == 8) return SampleType::U8;
      if (bits == 16) return SampleType::I16;
      return std::nullopt;
    case WAVE_FORMAT_IEEE_FLOAT:
      if (bits == 32) return SampleType::F32;
      if (bits == 64) return SampleType::F64;
      return std::nullopt;
    case WAVE_FORMAT_EXTENSIBLE: {
      // NOTE: a short extension would put SubFormat past the end of what the device gave us.
      if (format.cbSize < 22) return std::nullopt;
      const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(format);
      if (IsEqualGUID(x.SubFormat, KSDATAFORMAT_SUBTYPE_PCM)) {
        switch (bits) {
          case 8: return SampleType::U8;
          case 16: return SampleType::I16;
          case 24: return SampleType::I24;
          // The container alone can't tell these apart; 24 valid bits in 32 is I24, any other
          // valid count is read as I32.
          case 32: return x.Samples.wValidBitsPerSample == 24 ? SampleType::I24 : SampleType::I32;
          case 64: return SampleType::I64;
          default: return std::nullopt;
        }
      }
      if (IsEqualGUID(x.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT)) {
        if (bits == 32) return SampleType::F32;
        if (bits == 64) return SampleType::F64;
      }
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// The buffer range: the client's limits for event-driven streams, else one device period,
// else none. Nothing here is an error.
BufferRange buffer_range(IAudioClient* client, const WAVEFORMATEX* mix, std::uint32_t rate) {
  // An optional interface: when the client lacks it or refuses the limits, the code falls through
  // to the device period.
  ComPtr<IAudioClient2> client2;
  if (SUCCEEDED(client->QueryInterface(IID_IAudioClient2, client2.put_void())) && client2) {
    REFERENCE_TIME min = 0;
    REFERENCE_TIME max = 0;
    // TRUE asks for the limits of event-driven buffering, the mode in which open_capture
    // initializes its client.
    if (SUCCEEDED(client2->GetBufferSizeLimits(mix, TRUE, &min, &max)))
      return BufferRange::range(frames_of(min, rate), frames_of(max, rate));
  }
  REFERENCE_TIME period = 0;
  if (SUCCEEDED(client->GetDevicePeriod(&period, nullptr)) && period >= 1) {
    // One period serves as both ends of the range: 100000 units at 48000 Hz gives 480 to 480.
    const std::uint32_t frames = frames_of(period, rate);
    return BufferRange::range(frames, frames);
  }
  return BufferRange::unspecified();
}

}  // namespace

// Builds a capture stream that is ready but not started. Parameters are checked before COM or the
// device is touched. The client must be initialized before its buffer size, event handle and
// services can be used, so the order of the calls below matters.
HostResult<CaptureSetup> open_capture(const HostDevice& device, const StreamParams& params,
                                      SampleType type) {
  if (params.channels == 0)
    return tl::unexpected(
        HostError{"channel count must be at least 1", HostErrorKind::InvalidInput});
  if (params.sample_rate == 0)
    return tl::unexpected(
        HostError{"sample rate must be at least 1 Hz", HostErrorKind::InvalidInput});
  if (params.buffer_size.tag == BufferRequest::Tag::Fixed && params.buffer_size.frames == 0)
    return tl::unexpected(
        HostError{"buffer size must be greater than 0", HostErrorKind::InvalidInput});

  ensure_com_initialized();
  CaptureSetup setup;
  {
    auto slot = lock_audio_client(device);
    if (!slot) return tl::unexpected(with_context("Failed to build audio client", slot.error()));
    // Moved out rather than shared, because an IAudioClient can be initialized only once and this
    // one now belongs to the stream. The inner scope ends the slot's lock before the longer set-up
    // calls.
    setup.audio_client = std::move(slot->get());
  }

  // Stays 0 for a default request, which leaves the buffer size to the audio engine.
  REFERENCE_TIME duration = 0;
  if (params.buffer_size.tag == BufferRequest::Tag::Fixed) {
    // 64 bits wide because 430 frames times 10,000,000 already exceeds 32 bits. Half the rate is
    // added to round: 512 frames at 48000 Hz become 106667 units, which frames_of turns back into
    // 512.
    const std::uint64_t n = params.buffer_size.frames;
    duration =
        static_cast<REFERENCE_TIME>((n * 10'000'000 + params.sample_rate / 2) / params.sample_rate);
  }
  const EDataFlow flow = data_flow(device);
  const auto layout = wave_layout(type);
  if (!layout) {
    return tl::unexpected(
        HostError{"Stream configuration could not be converted to a compatible format",
                  HostErrorKind::UnsupportedConfig});
  }
  const WAVEFORMATEXTENSIBLE format = wave_format(params, *layout);

  // A render endpoint can be captured only in loopback, which records what it is playing; a
  // capture endpoint must not have that flag.
  const DWORD flags = flow == eRender
                          ? AUDCLNT_STREAMFLAGS_EVENTCALLBACK | AUDCLNT_STREAMFLAGS_LOOPBACK
                          : AUDCLNT_STREAMFLAGS_EVENTCALLBACK;
  // The 0 after the duration is the periodicity, which must be 0 in shared mode.
  if (const HRESULT hr =
          setup.audio_client->Initialize(AUDCLNT_SHAREMODE_SHARED, flags, duration, 0,
                                         reinterpret_cast<const WAVEFORMATEX*>(&format), nullptr);
      FAILED(hr))
    return tl::unexpected(failed("Failed to initialize audio client", hr));

  UINT32 buffer_frames = 0;
  if (const HRESULT hr = setup.audio_client->GetBufferSize(&buffer_frames); FAILED(hr))
    return tl::unexpected(failed("Failed to get buffer size", hr));
  // The size actually granted, which can differ from the one requested.
  setup.max_frames_in_buffer = buffer_frames;

  REFERENCE_TIME period = 0;
  const HRESULT period_hr = setup.audio_client->GetDevicePeriod(&period, nullptr);
  // Without a usable device period, the whole buffer counts as one period.
  setup.period_frames =
      SUCCEEDED(period_hr) && period >= 1 ? frames_of(period, params.sample_rate) : buffer_frames;

  // Auto-reset and initially unsignaled, so each wake-up consumes the signal. A client initialized
  // with the event flag can't be started until it has been given this handle.
  setup.audio_event = OwnedHandle(CreateEventA(nullptr, FALSE, FALSE, nullptr));
  if (!setup.audio_event) return tl::unexpected(last_error("Failed to create event"));
  if (const HRESULT hr = setup.audio_client->SetEventHandle(setup.audio_event.get()); FAILED(hr))
    return tl::unexpected(failed("Failed to set event handle", hr));

  const HRESULT capture_hr =
      setup.audio_client->GetService(IID_IAudioCaptureClient, setup.capture_client.put_void());
  if (FAILED(capture_hr) || !setup.capture_client)
    return tl::unexpected(failed("Failed to get capture client", capture_hr));
  const HRESULT clock_hr =
      setup.audio_client->GetService(IID_IAudioClock, setup.audio_clock.put_void());
  if (FAILED(clock_hr) || !setup.audio_clock)
    return tl::unexpected(failed("Failed to get audio clock", clock_hr));

  REFERENCE_TIME latency = 0;
  if (const HRESULT hr = setup.audio_client->GetStreamLatency(&latency); FAILED(hr))
    return tl::unexpected(failed("Failed to get stream latency", hr));
  // From 100-ns units to nanoseconds: 100000 becomes 10,000,000 ns, or 10 ms. A negative value is
  // clamped to 0.
  setup.latency = std::chrono::nanoseconds(latency > 0 ? latency * 100 : 0);

  setup.params = params;
  setup.bytes_per_frame = format.Format.nBlockAlign;
  setup.playing = false;
  setup.sample_type = type;
  return setup;
}

HostResult<DeviceFormat> default_input_format(const HostDevice& device) {
  if (!supports_input(device))
    return tl::unexpected(
        HostError{"Device does not support input", HostErrorKind::UnsupportedOperation});
  ensure_com_initialized();
  // Unlike open_capture, this leaves the client in the slot for later use. The guard lives until
  // the return, so the borrowed pointer below stays valid and the lock is held throughout.
  auto slot = lock_audio_client(device);
  if (!slot) return tl::unexpected(with_context("Failed to get audio client", slot.error()));
  IAudioClient* client = slot->get().get();

  WAVEFORMATEX* raw = nullptr;
  const HRESULT hr = client->GetMixFormat(&raw);
  // Takes ownership before the result is checked, so the format is freed with CoTaskMemFree on
  // every way out.
  std::unique_ptr<WAVEFORMATEX, TaskMemFree> mix(raw);
  if (FAILED(hr) || !mix) return tl::unexpected(failed("Failed to get mix format", hr));

  const auto type = sample_type_of(*mix);
  if (!type) {
    return tl::unexpected(HostError{"Device audio format could not be mapped to a supported format",
                                    HostErrorKind::UnsupportedConfig});
  }
  DeviceFormat format;
  format.channels = mix->nChannels;
  format.sample_rate = mix->nSamplesPerSec;
  format.sample_type = *type;
  format.buffer_range = buffer_range(client, mix.get(), mix->nSamplesPerSec);
  return format;
}

}  // namespace zalto::audiohost
