// Render endpoints, the default output, sound conversion and the shared-mode render stream.

#include "zalto_audiohost/output.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "host/wasapi/common.h"
#include "zalto_audiohost/com.h"

namespace zalto::audiohost {
namespace {

// The buffer a render stream asks for: long enough that a poll per device period keeps it fed.
constexpr REFERENCE_TIME kRenderBufferDuration = 1'000'000;  // 100 ms

// Runs `f`; a HostFault from the COM set-up comes back as an error.
template <class F>
auto catching_faults(F&& f) -> decltype(f()) {
  // Just HostFault is turned into a result; other exceptions, such as a failed allocation, pass
  // through to the caller.
  try {
    return f();
  } catch (const HostFault& fault) {
    return tl::unexpected(HostError{fault.what(), HostErrorKind::BackendError});
  }
}

// Unlike device_name, this reports a store that will not open or a missing name as nullopt, with
// no throw and no "Unknown".
std::optional<std::string> endpoint_name(IMMDevice* device) {
  ComPtr<IPropertyStore> store;
  if (FAILED(device->OpenPropertyStore(STGM_READ, store.put())) || !store) return std::nullopt;
  if (auto name = read_string_property(store.get(), PKEY_Device_FriendlyName)) return name;
  return read_string_property(store.get(), PKEY_Device_DeviceDesc);
}

// Whether the mix format carries float samples; none for an encoding the stream cannot write.
std::optional<bool> float_samples(const WAVEFORMATEX& f) {
  const WORD bits = f.wBitsPerSample;
  switch (f.wFormatTag) {
    case WAVE_FORMAT_IEEE_FLOAT:
      if (bits == 32 || bits == 64) return true;
      return std::nullopt;
    case WAVE_FORMAT_PCM:
      if (bits == 8 || bits == 16 || bits == 24 || bits == 32) return false;
      return std::nullopt;
    case WAVE_FORMAT_EXTENSIBLE: {
      // NOTE: a short extension would put SubFormat past the end of what the device gave us.
      if (f.cbSize < 22) return std::nullopt;
      // The 22 bytes checked above are the 40 of WAVEFORMATEXTENSIBLE less the 18 of WAVEFORMATEX,
      // so the cast reads nothing beyond the block. The bits compared below are the container
      // size; samples are scaled to fill it, whatever the count of valid bits.
      const auto& x = reinterpret_cast<const WAVEFORMATEXTENSIBLE&>(f);
      if (IsEqualGUID(x.SubFormat, KSDATAFORMAT_SUBTYPE_IEEE_FLOAT) && (bits == 32 || bits == 64))
        return true;
      if (IsEqualGUID(x.SubFormat, KSDATAFORMAT_SUBTYPE_PCM) &&
          (bits == 8 || bits == 16 || bits == 24 || bits == 32))
        return false;
      return std::nullopt;
    }
    default: return std::nullopt;
  }
}

// One sample in the stream's encoding, little-endian. Integers saturate at full scale; 8-bit
// samples are unsigned, as WAVE formats have them.
void encode_sample(float value, std::uint16_t bytes, bool is_float, BYTE* out) {
  // float_samples admits 32 and 64 bits for float, so a size other than 4 means 8 here. Float
  // samples are written unclamped, even beyond full scale.
  if (is_float) {
    if (bytes == 4) {
      std::memcpy(out, &value, 4);
    } else {
      const double wide = value;
      std::memcpy(out, &wide, 8);
    }
    return;
  }
  const double clamped = std::clamp(static_cast<double>(value), -1.0, 1.0);
  const int bits = bytes * 8;
  // The scale is the largest positive value, so both ends are symmetric: at 16 bits it is 32767,
  // and -1.0 becomes -32767.
  const double scale = std::ldexp(1.0, bits - 1) - 1.0;
  // lround returns a long, which has 32 bits on Windows. The largest case, 1.0 at 32 bits, gives
  // 2147483647 and just fits; the sum is done in double because a float cannot hold that number.
  auto v = static_cast<std::int64_t>(std::lround(clamped * scale));
  // Moves the signed range to the unsigned one: -1.0 gives 1, silence gives 128 and 1.0 gives 255.
  if (bytes == 1) v += 128;
  // Low byte first: 0.5 at 16 bits rounds to 16384, which is 0x4000, and is stored as 00 40. For
  // 24 bits the three low bytes of the two's complement value are kept.
  for (std::uint16_t i = 0; i < bytes; ++i) out[i] = static_cast<BYTE>((v >> (8 * i)) & 0xff);
}

}  // namespace

// The listing is all or nothing: one endpoint that cannot be fetched turns the whole result into
// an error. The system filters by eRender, so no data_flow check is needed.
HostResult<std::vector<OutputDeviceEntry>> enumerate_output_devices() {
  return catching_faults([]() -> HostResult<std::vector<OutputDeviceEntry>> {
    ComPtr<IMMDeviceCollection> collection;
    const HRESULT enum_hr =
        device_enumerator()->EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, collection.put());
    if (FAILED(enum_hr) || !collection)
      return tl::unexpected(failed("Failed to enumerate audio endpoints", enum_hr));
    UINT count = 0;
    if (const HRESULT hr = collection->GetCount(&count); FAILED(hr))
      return tl::unexpected(failed("Failed to get device count", hr));
    std::vector<OutputDeviceEntry> entries;
    for (UINT i = 0; i < count; ++i) {
      ComPtr<IMMDevice> item;
      const HRESULT hr = collection->Item(i, item.put());
      if (FAILED(hr) || !item)
        return tl::unexpected(failed(fmt::format("Failed to get device {}", i), hr));
      // The name is read before item is moved into the handle. An endpoint without a readable name
      // is still listed, with nullopt.
      std::optional<std::string> name = endpoint_name(item.get());
      entries.push_back(OutputDeviceEntry{HostDevice::endpoint(std::move(item)), std::move(name)});
    }
    return entries;
  });
}

// An empty optional inside a successful result means that no default was found. Unlike
// default_input_device, this returns the endpoint itself, so the handle stays on that device when
// the system default changes.
HostResult<std::optional<HostDevice>> default_output_device() {
  return catching_faults([]() -> HostResult<std::optional<HostDevice>> {
    ensure_com_initialized();
    ComPtr<IMMDevice> endpoint = resolve_endpoint(HostDevice::default_output());
    if (!endpoint) return std::optional<HostDevice>();
    return std::optional<HostDevice>(HostDevice::endpoint(std::move(endpoint)));
  });
}

// Returns interleaved samples in two passes, channel mapping and then linear interpolation in
// time. A zero channel count or rate, or a sound without one whole frame, gives an empty vector.
std::vector<float> convert_sound(const Sound& sound, std::uint16_t channels, std::uint32_t rate,
                                 float gain) {
  const std::size_t in_channels = sound.channels;
  if (in_channels == 0 || channels == 0 || sound.sample_rate == 0 || rate == 0) return {};
  // The division drops an incomplete last frame: 5 samples in stereo make 2 frames.
  const std::size_t in_frames = sound.samples.size() / in_channels;
  if (in_frames == 0) return {};

  // Channels first, at the sound's rate.
  std::vector<float> mapped(in_frames * channels);
  for (std::size_t f = 0; f < in_frames; ++f) {
    const float* in = &sound.samples[f * in_channels];
    float* out = &mapped[f * channels];
    // Mixing down to mono averages the input channels, so the sum cannot grow louder than its
    // loudest input.
    if (channels == 1 && in_channels > 1) {
      double sum = 0;
      for (std::size_t c = 0; c < in_channels; ++c) sum += in[c];
      out[0] = static_cast<float>(sum / static_cast<double>(in_channels));
      continue;
    }
    // Mono is copied to each output channel. Otherwise channels match by index: going from 6 to 2
    // keeps the first two, and from 2 to 6 leaves the last four silent.
    for (std::size_t c = 0; c < channels; ++c)
      out[c] = in_channels == 1 ? in[0] : (c < in_channels ? in[c] : 0.0f);
  }

  // Multiplying before dividing keeps the ratio exact: 441 frames from 44100 to 48000 Hz give 480.
  // The minimum of 1 keeps a sound so short that the division would yield 0.
  const std::uint64_t out_frames =
      std::max<std::uint64_t>(1, static_cast<std::uint64_t>(in_frames) * rate / sound.sample_rate);
  std::vector<float> result(out_frames * channels);
  const double step = static_cast<double>(sound.sample_rate) / rate;
  for (std::uint64_t f = 0; f < out_frames; ++f) {
    // The position is computed afresh from f, so rounding errors do not add up over a long sound.
    // At 44100 to 48000 Hz the step is 0.91875, and output frame 2 lies at 1.8375, between input
    // frames 1 and 2.
    const double at = static_cast<double>(f) * step;
    const auto i = std::min<std::size_t>(static_cast<std::size_t>(at), in_frames - 1);
    // At the last input frame i and j are the same, so a equals b and that frame is held, whatever
    // frac is.
    const std::size_t j = std::min(i + 1, in_frames - 1);
    const auto frac = static_cast<float>(at - static_cast<double>(i));
    for (std::size_t c = 0; c < channels; ++c) {
      const float a = mapped[i * channels + c];
      const float b = mapped[j * channels + c];
      // The gain may push samples past 1.0; encode_sample saturates them for integer formats.
      result[f * channels + c] = (a + (b - a) * frac) * gain;
    }
  }
  return result;
}

// On success the stream is already running. An early return destroys the partly built stream,
// whose destructor copes with members that were not yet set.
HostResult<RenderStream> RenderStream::open(const HostDevice& device) {
  return catching_faults([&]() -> HostResult<RenderStream> {
    ensure_com_initialized();
    ComPtr<IMMDevice> endpoint = resolve_endpoint(device);
    if (!endpoint)
      return tl::unexpected(
          HostError{"no output device available", HostErrorKind::DeviceNotAvailable});
    RenderStream stream;
    if (const HRESULT hr =
            endpoint->Activate(IID_IAudioClient, CLSCTX_ALL, nullptr, stream.client_.put_void());
        FAILED(hr) || !stream.client_)
      return tl::unexpected(failed("Failed to build audio client", hr));

    WAVEFORMATEX* raw = nullptr;
    const HRESULT mix_hr = stream.client_->GetMixFormat(&raw);
    // Ownership is taken before the result is checked, so the format block is freed on each return
    // below.
    std::unique_ptr<WAVEFORMATEX, TaskMemFree> mix(raw);
    if (FAILED(mix_hr) || !mix) return tl::unexpected(failed("Failed to get mix format", mix_hr));
    // Refusing zero channels here also protects play, which divides by channels_.
    const auto is_float = float_samples(*mix);
    if (!is_float || mix->nChannels == 0 || mix->nSamplesPerSec == 0)
      return tl::unexpected(
          HostError{"Device audio format could not be mapped to a supported format",
                    HostErrorKind::UnsupportedConfig});

    if (const HRESULT hr = stream.client_->Initialize(AUDCLNT_SHAREMODE_SHARED, 0,
                                                      kRenderBufferDuration, 0, mix.get(), nullptr);
        FAILED(hr))
      return tl::unexpected(failed("Failed to initialize audio client", hr));
    // The device may grant another size than the 100 ms asked for, so play works from this figure.
    UINT32 buffer_frames = 0;
    if (const HRESULT hr = stream.client_->GetBufferSize(&buffer_frames); FAILED(hr))
      return tl::unexpected(failed("Failed to get buffer size", hr));
    REFERENCE_TIME period = 0;
    // The fallback is a quarter of the requested buffer, 25 ms. The period just sets how long play
    // sleeps between polls.
    if (FAILED(stream.client_->GetDevicePeriod(&period, nullptr)) || period <= 0)
      period = kRenderBufferDuration / 4;
    const HRESULT render_hr =
        stream.client_->GetService(IID_IAudioRenderClient, stream.render_.put_void());
    if (FAILED(render_hr) || !stream.render_)
      return tl::unexpected(failed("Failed to get render client", render_hr));
    // Started before any frame is queued; play then writes while the device is reading.
    if (const HRESULT hr = stream.client_->Start(); FAILED(hr))
      return tl::unexpected(failed("Failed to start the stream", hr));

    stream.channels_ = mix->nChannels;
    stream.sample_rate_ = mix->nSamplesPerSec;
    // The accepted sizes are whole bytes, so 24 bits give 3, and play packs samples at that
    // stride.
    stream.container_bytes_ = static_cast<std::uint16_t>(mix->wBitsPerSample / 8);
    stream.is_float_ = *is_float;
    stream.buffer_frames_ = buffer_frames;
    stream.period_ = period;
    return stream;
  });
}

RenderStream::~RenderStream() {
  // The client is null when open returned before Activate gave one. The render service is then
  // released before the client it came from.
  if (client_) client_->Stop();
  render_.reset();
  client_.reset();
}

// Blocks until the device has consumed the whole sound. An error part way leaves the frames
// already handed over in the buffer.
HostResult<void> RenderStream::play(const Sound& sound, float gain, noru::Clock& clock) {
  const std::vector<float> samples = convert_sound(sound, channels_, sample_rate_, gain);
  const std::size_t total = samples.size() / channels_;
  // The period counts units of 100 ns: 100000 of them are 10 ms, or 10000000 ns.
  const auto pause = std::chrono::nanoseconds(period_ * 100);
  std::size_t written = 0;
  while (true) {
    UINT32 padding = 0;
    if (const HRESULT hr = client_->GetCurrentPadding(&padding); FAILED(hr))
      return tl::unexpected(failed("Failed to get the stream's padding", hr));
    // Having written everything is not enough: frames still queued would be cut off if the caller
    // destroyed the stream now, as its destructor stops the client.
    if (written == total && padding == 0) return {};
    // The comparison keeps the unsigned subtraction from wrapping. With a buffer of 4800 frames
    // and 4320 still queued, the room is 480.
    const std::size_t room = buffer_frames_ > padding ? buffer_frames_ - padding : 0;
    const std::size_t n = std::min(room, total - written);
    if (n > 0) {
      BYTE* data = nullptr;
      const auto frames = static_cast<UINT32>(n);
      if (const HRESULT hr = render_->GetBuffer(frames, &data); FAILED(hr) || data == nullptr)
        return tl::unexpected(failed("Failed to get the render buffer", hr));
      const float* in = &samples[written * channels_];
      for (std::size_t i = 0; i < n * channels_; ++i)
        encode_sample(in[i], container_bytes_, is_float_, data + i * container_bytes_);
      // Must hand back the same frame count that GetBuffer was asked for; nothing between the two
      // calls returns early.
      if (const HRESULT hr = render_->ReleaseBuffer(frames, 0); FAILED(hr))
        return tl::unexpected(failed("Failed to release the render buffer", hr));
      written += n;
      continue;  // the padding has changed: look again before waiting
    }
    // Reached when the buffer is full, or when everything is written and the rest is still
    // playing.
    clock.sleep_for(pause, {});
  }
}

}  // namespace zalto::audiohost
