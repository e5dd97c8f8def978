#include "audio_toolkit/audio/decode/decode.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/error.h>
#include <libavutil/mem.h>
}
#include <opus_multistream.h>

#include "core/files/unique_fd.h"
#include "core/log/log.h"
#include "zalto_recorder/fft_converter.h"

namespace noru::decode {
namespace {

constexpr std::string_view kTarget = "noru_app_lib::audio_toolkit::audio::decode";
constexpr int kReadAheadBytes = 64 * 1024;
// The demuxers we read: WAV, AIFF, ISO media, Matroska and WebM, Ogg, FLAC, MPEG audio, ADTS.
// Any other (a text file probes as ANSI art, say) is not an audio or video file to us.
constexpr const char* kContainers = "wav,aiff,mov,matroska,ogg,flac,mp3,aac";
constexpr std::size_t kSubChunkFrames = CONVERTER_CHUNK_FRAMES / CONVERTER_SUB_CHUNKS;
// The highest rate audio is recorded at. Above it a rate is only a claim, and one sharing few
// factors with 16 kHz makes transform blocks of millions of frames: seconds of work for a
// file of a few bytes.
constexpr std::uint32_t kMaxSourceRate = 768000;
static_assert(CONVERTER_CHUNK_FRAMES == zalto::recorder::kConverterBlockFrames);

std::string av_error_text(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, text, sizeof text);
  return text;
}

// avio may have swapped the read-ahead buffer for one of its own: free the one it holds.
struct AvioFree {
  void operator()(AVIOContext* p) const {
    av_freep(&p->buffer);
    avio_context_free(&p);
  }
};
struct InputClose {
  void operator()(AVFormatContext* p) const { avformat_close_input(&p); }
};
struct CodecFree {
  void operator()(AVCodecContext* p) const { avcodec_free_context(&p); }
};
struct PacketFree {
  void operator()(AVPacket* p) const { av_packet_free(&p); }
};
struct FrameFree {
  void operator()(AVFrame* p) const { av_frame_free(&p); }
};
struct OpusFree {
  void operator()(OpusMSDecoder* p) const { opus_multistream_decoder_destroy(p); }
};
using Avio = std::unique_ptr<AVIOContext, AvioFree>;
using InputFormat = std::unique_ptr<AVFormatContext, InputClose>;
using CodecContext = std::unique_ptr<AVCodecContext, CodecFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using OpusDecoder = std::unique_ptr<OpusMSDecoder, OpusFree>;

int read_file(void* opaque, std::uint8_t* buf, int size) {
  for (;;) {
    const ssize_t n =
        ::read(static_cast<const UniqueFd*>(opaque)->get(), buf, static_cast<std::size_t>(size));
    if (n > 0) return static_cast<int>(n);
    if (n == 0) return AVERROR_EOF;
    if (errno != EINTR) return AVERROR(errno);
  }
}

std::int64_t seek_file(void* opaque, std::int64_t offset, int whence) {
  const int fd = static_cast<const UniqueFd*>(opaque)->get();
  if (whence & AVSEEK_SIZE) {
    struct stat st {};
    return ::fstat(fd, &st) == 0 ? static_cast<std::int64_t>(st.st_size) : AVERROR(errno);
  }
  const off_t at = ::lseek(fd, static_cast<off_t>(offset), whence & ~AVSEEK_FORCE);
  return at < 0 ? AVERROR(errno) : static_cast<std::int64_t>(at);
}

// The text after the file name's last dot, unless that dot starts the name.
std::optional<std::string> extension_hint(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const std::size_t dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return std::nullopt;
  return name.substr(dot + 1);
}

// What one packet decoded to: a libavcodec frame in its own sample layout, or the
// interleaved floats of the Opus decoder.
struct DecodedAudio {
  std::uint32_t rate = 0;
  std::size_t channels = 1;
  std::size_t frames = 0;
  const AVFrame* frame = nullptr;
  const float* interleaved = nullptr;
};

// A packet that failed: malformed data is skipped, anything else ends the decoding. `handled`
// is an error of what the decoded audio was given to, passed on as it is.
struct PacketFailure {
  bool malformed = false;
  std::string text;
  std::optional<Error> handled;
};

template <class T>
float sample_to_float(T v) {
  if constexpr (std::is_same_v<T, std::uint8_t>) {
    return (static_cast<float>(v) - 128.0f) * (1.0f / 128.0f);
  } else if constexpr (std::is_same_v<T, std::int16_t>) {
    return audio::pcm16_to_float(v);
  } else if constexpr (std::is_same_v<T, std::int32_t>) {
    return static_cast<float>(static_cast<double>(v) * (1.0 / 2147483648.0));
  } else if constexpr (std::is_same_v<T, std::int64_t>) {
    return static_cast<float>(static_cast<double>(v) * (1.0 / 9223372036854775808.0));
  } else {
    return static_cast<float>(v);
  }
}

// Each mono value is the mean of its frame's channels, all weighted alike. Straight from the
// decoder's layout: the same values as an interleaved f32 copy would give, without the copy.
template <class T>
void mix_down(const std::uint8_t* const* planes, bool planar, std::size_t channels,
              std::size_t frames, float* out) {
  const auto c = static_cast<float>(channels);
  if (planar) {
    const T* first = reinterpret_cast<const T*>(planes[0]);
    for (std::size_t i = 0; i < frames; ++i) out[i] = sample_to_float(first[i]);
    for (std::size_t ch = 1; ch < channels; ++ch) {
      const T* p = reinterpret_cast<const T*>(planes[ch]);
      for (std::size_t i = 0; i < frames; ++i) out[i] += sample_to_float(p[i]);
    }
    if (channels > 1)
      for (std::size_t i = 0; i < frames; ++i) out[i] /= c;
    return;
  }
  const T* p = reinterpret_cast<const T*>(planes[0]);
  for (std::size_t i = 0; i < frames; ++i) {
    float sum = 0;
    for (std::size_t ch = 0; ch < channels; ++ch) sum += sample_to_float(p[i * channels + ch]);
    out[i] = channels > 1 ? sum / c : sum;
  }
}

Status mix_down(const DecodedAudio& audio, float* out) {
  if (audio.interleaved) {
    const auto* planes = reinterpret_cast<const std::uint8_t* const*>(&audio.interleaved);
    mix_down<float>(planes, false, audio.channels, audio.frames, out);
    return {};
  }
  const auto format = static_cast<AVSampleFormat>(audio.frame->format);
  const std::uint8_t* const* planes = audio.frame->extended_data;
  const bool planar = av_sample_fmt_is_planar(format) != 0;
  switch (av_get_packed_sample_fmt(format)) {
    case AV_SAMPLE_FMT_U8:
      mix_down<std::uint8_t>(planes, planar, audio.channels, audio.frames, out);
      break;
    case AV_SAMPLE_FMT_S16:
      mix_down<std::int16_t>(planes, planar, audio.channels, audio.frames, out);
      break;
    case AV_SAMPLE_FMT_S32:
      mix_down<std::int32_t>(planes, planar, audio.channels, audio.frames, out);
      break;
    case AV_SAMPLE_FMT_S64:
      mix_down<std::int64_t>(planes, planar, audio.channels, audio.frames, out);
      break;
    case AV_SAMPLE_FMT_FLT:
      mix_down<float>(planes, planar, audio.channels, audio.frames, out);
      break;
    case AV_SAMPLE_FMT_DBL:
      mix_down<double>(planes, planar, audio.channels, audio.frames, out);
      break;
    default:
      return fail(ErrorKind::Internal, "Failed to decode the file: unknown sample format {}",
                  static_cast<int>(format));
  }
  return {};
}

using OnAudio = std::function<Status(const DecodedAudio&)>;

// One track's decoder. `decode(nullptr)` drains what the decoder still holds.
class PacketDecoder {
 public:
  virtual ~PacketDecoder() = default;
  virtual tl::expected<void, PacketFailure> decode(const AVPacket* packet,
                                                   const OnAudio& on_audio) = 0;
};

// Every decoder of libavcodec, with the skip side data (encoder delay, padding) left to us,
// and ignored: no gapless trimming.
class LibavDecoder final : public PacketDecoder {
 public:
  static Result<std::unique_ptr<PacketDecoder>> open(const AVStream& stream) {
    const AVCodec* codec = avcodec_find_decoder(stream.codecpar->codec_id);
    if (!codec)
      return fail(ErrorKind::InvalidInput, "The file's audio format is not supported: {}",
                  fmt::format("no decoder for {}", avcodec_get_name(stream.codecpar->codec_id)));
    auto decoder = std::make_unique<LibavDecoder>();
    decoder->context_.reset(avcodec_alloc_context3(codec));
    decoder->frame_.reset(av_frame_alloc());
    if (!decoder->context_ || !decoder->frame_)
      return fail(ErrorKind::Internal, "The file's audio format is not supported: {}",
                  "out of memory");
    AVCodecContext* ctx = decoder->context_.get();
    int rc = avcodec_parameters_to_context(ctx, stream.codecpar);
    if (rc >= 0) {
      ctx->pkt_timebase = stream.time_base;
      ctx->flags2 |= AV_CODEC_FLAG2_SKIP_MANUAL;
      rc = avcodec_open2(ctx, codec, nullptr);
    }
    if (rc < 0)
      return fail(ErrorKind::InvalidInput, "The file's audio format is not supported: {}",
                  av_error_text(rc));
    return std::unique_ptr<PacketDecoder>(std::move(decoder));
  }

  tl::expected<void, PacketFailure> decode(const AVPacket* packet,
                                           const OnAudio& on_audio) override {
    AVCodecContext* ctx = context_.get();
    int rc = avcodec_send_packet(ctx, packet);
    if (rc < 0 && rc != AVERROR_EOF) return tl::unexpected(failure(rc));
    for (;;) {
      rc = avcodec_receive_frame(ctx, frame_.get());
      if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return {};
      if (rc < 0) return tl::unexpected(failure(rc));
      const AVFrame& f = *frame_;
      const DecodedAudio audio{static_cast<std::uint32_t>(std::max(f.sample_rate, 0)),
                               static_cast<std::size_t>(std::max(f.ch_layout.nb_channels, 1)),
                               static_cast<std::size_t>(std::max(f.nb_samples, 0)), &f, nullptr};
      Status handled = on_audio(audio);
      av_frame_unref(frame_.get());
      if (!handled) return tl::unexpected(PacketFailure{false, {}, std::move(handled.error())});
    }
  }

 private:
  static PacketFailure failure(int rc) {
    return PacketFailure{rc == AVERROR_INVALIDDATA, av_error_text(rc)};
  }

  CodecContext context_;
  Frame frame_;
};

// Opus on libopus, configured from the stream's identification header; the pre-skip it
// names is not applied (no gapless trimming).
class LibopusDecoder final : public PacketDecoder {
 public:
  static constexpr std::uint32_t kRate = 48000;
  static constexpr int kMaxFrames = 5760;  // 120 ms, the longest Opus packet

  static Result<std::unique_ptr<PacketDecoder>> open(const AVStream& stream) {
    const AVCodecParameters& par = *stream.codecpar;
    const std::uint8_t* head = par.extradata;
    const std::size_t head_size = par.extradata ? static_cast<std::size_t>(par.extradata_size) : 0;
    int channels = std::max(par.ch_layout.nb_channels, 1);
    int family = 0;
    std::int16_t gain = 0;
    if (head_size >= 19) {
      channels = head[9];
      gain = static_cast<std::int16_t>(head[16] | (head[17] << 8));
      family = head[18];
    }
    int streams = 1;
    int coupled = channels > 1 ? 1 : 0;
    std::uint8_t mapping[255] = {0, 1};
    if (family != 0) {
      if (head_size < 21u + static_cast<std::size_t>(channels))
        return unsupported("the Opus header's channel mapping is missing");
      streams = head[19];
      coupled = head[20];
      std::copy_n(head + 21, channels, mapping);
    } else if (channels > 2) {
      return unsupported(fmt::format("{} Opus channels without a channel mapping", channels));
    }
    if (channels < 1) return unsupported("an Opus stream without channels");
    int rc = OPUS_OK;
    auto decoder = std::make_unique<LibopusDecoder>();
    decoder->opus_.reset(
        opus_multistream_decoder_create(kRate, channels, streams, coupled, mapping, &rc));
    if (rc != OPUS_OK || !decoder->opus_) return unsupported(opus_strerror(rc));
    opus_multistream_decoder_ctl(decoder->opus_.get(), OPUS_SET_GAIN(gain));
    decoder->channels_ = static_cast<std::size_t>(channels);
    decoder->pcm_.resize(static_cast<std::size_t>(kMaxFrames) * decoder->channels_);
    return std::unique_ptr<PacketDecoder>(std::move(decoder));
  }

  tl::expected<void, PacketFailure> decode(const AVPacket* packet,
                                           const OnAudio& on_audio) override {
    if (!packet) return {};
    const int n = opus_multistream_decode_float(opus_.get(), packet->data, packet->size,
                                                pcm_.data(), kMaxFrames, 0);
    if (n < 0) return tl::unexpected(PacketFailure{n == OPUS_INVALID_PACKET, opus_strerror(n)});
    Status handled =
        on_audio(DecodedAudio{kRate, channels_, static_cast<std::size_t>(n), nullptr, pcm_.data()});
    if (!handled) return tl::unexpected(PacketFailure{false, {}, std::move(handled.error())});
    return {};
  }

 private:
  static tl::unexpected<Error> unsupported(std::string why) {
    return fail(ErrorKind::InvalidInput, "The file's audio format is not supported: {}", why);
  }

  OpusDecoder opus_;
  std::size_t channels_ = 1;
  std::vector<float> pcm_;
};

// The codec registry: libavcodec's own (a static table), with Opus served by libopus. The
// only process-wide set-up is the library's log level, done once: its messages would reach
// standard error beside ours, and every failure that matters comes back as an error value.
Result<std::unique_ptr<PacketDecoder>> open_decoder(const AVStream& stream) {
  static std::once_flag quiet;
  std::call_once(quiet, [] { av_log_set_level(AV_LOG_QUIET); });
  if (stream.codecpar->codec_id == AV_CODEC_ID_OPUS) return LibopusDecoder::open(stream);
  return LibavDecoder::open(stream);
}

// The decoding state, made when the first audio has been decoded.
struct DecodeState {
  std::vector<float> output;
  std::unique_ptr<zalto::recorder::Converter> converter;
  std::vector<float> pending;
  std::vector<float> scratch;
  std::size_t delay_left = 0;
  std::uint64_t total_frames = 0;
  std::uint32_t source_rate = 0;
};

Result<DecodeState> make_state(std::uint32_t rate) {
  DecodeState state;
  state.source_rate = rate;
  if (rate == TARGET_SAMPLE_RATE) return state;
  if (rate > kMaxSourceRate)
    return fail(ErrorKind::InvalidInput, "The file's audio format is not supported: {}",
                fmt::format("a sample rate of {} Hz", rate));
  // Short blocks need the steep filter: on them the smooth one cuts 48 kHz sources from 6 kHz.
  auto converter = zalto::recorder::make_fft_converter(
      rate, TARGET_SAMPLE_RATE, 1, zalto::recorder::ConverterRoute::Automatic, kSubChunkFrames,
      zalto::recorder::ConverterFilter::Steep);
  if (!converter)
    return fail(ErrorKind::InvalidInput, "Failed to set up resampling from {} Hz: {}", rate,
                converter.error().message);
  state.converter = std::move(*converter);
  state.scratch.resize(state.converter->max_output_frames());
  state.delay_left = state.converter->delay_frames();
  state.pending.reserve(2 * CONVERTER_CHUNK_FRAMES);
  return state;
}

// Gives the converter CONVERTER_CHUNK_FRAMES frames of `pending` from `offset`, or `partial`
// of them with silence after; its delay is dropped once, at the start of the output.
Result<std::size_t> resample_chunk(DecodeState& s, std::size_t offset,
                                   std::optional<std::size_t> partial) {
  const std::size_t frames = partial.value_or(CONVERTER_CHUNK_FRAMES);
  auto produced =
      s.converter->process(std::span(s.pending.data() + offset, frames), frames, s.scratch);
  if (!produced)
    return fail(ErrorKind::Internal, "Failed to resample: {}", produced.error().message);
  const std::size_t drop = std::min(s.delay_left, *produced);
  s.delay_left -= drop;
  s.output.insert(s.output.end(), s.scratch.begin() + static_cast<std::ptrdiff_t>(drop),
                  s.scratch.begin() + static_cast<std::ptrdiff_t>(*produced));
  return frames;
}

Status append_audio(std::optional<DecodeState>& state, const DecodedAudio& audio) {
  if (!state) {
    state = NORU_TRY(make_state(audio.rate));
  } else if (audio.rate != state->source_rate) {
    return fail(ErrorKind::InvalidInput, "The file's sample rate changes partway through");
  }
  DecodeState& s = *state;
  std::vector<float>& into = s.converter ? s.pending : s.output;
  const std::size_t at = into.size();
  into.resize(at + audio.frames);
  NORU_TRY(mix_down(audio, into.data() + at));
  s.total_frames += audio.frames;
  if (!s.converter) return {};
  std::size_t offset = 0;
  while (s.pending.size() - offset >= CONVERTER_CHUNK_FRAMES)
    offset += NORU_TRY(resample_chunk(s, offset, std::nullopt));
  s.pending.erase(s.pending.begin(), s.pending.begin() + static_cast<std::ptrdiff_t>(offset));
  return {};
}

// ceil(frames × (16000 / rate)) in double, the ratio first, saturated to 64 bits.
std::uint64_t expected_frames(std::uint64_t total_frames, std::uint32_t rate) {
  const double ratio = static_cast<double>(TARGET_SAMPLE_RATE) / static_cast<double>(rate);
  const double expected = std::ceil(static_cast<double>(total_frames) * ratio);
  if (expected >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(expected);
}

Result<std::vector<float>> finish_resampling(DecodeState& s) {
  const std::uint64_t expected = expected_frames(s.total_frames, s.source_rate);
  if (!s.pending.empty()) NORU_TRY(resample_chunk(s, 0, s.pending.size()));
  while (s.output.size() < expected) NORU_TRY(resample_chunk(s, 0, std::size_t{0}));
  s.output.resize(static_cast<std::size_t>(expected));
  return std::move(s.output);
}

Result<std::vector<float>> decode_file(const std::filesystem::path& path) {
  const auto open_failed = [&](int code) {
    const std::string cause = os_error_text(code, OsErrorForm::WordsOnly);
    return tl::unexpected(
        Error{ErrorKind::Io, fmt::format("Failed to open {}", path.string()), {cause}});
  };
  // Without O_NONBLOCK a pipe with no writer would hold the open until one came; once open,
  // reads block again, and such a pipe reads as empty.
  // Not moved while the stream reads it: the stream holds its address.
  UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!file) return open_failed(errno);
  const int fd = file.get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return open_failed(errno);
  if (S_ISDIR(st.st_mode)) return open_failed(EISDIR);
  if (::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK) != 0) return open_failed(errno);

  auto* buffer = static_cast<std::uint8_t*>(av_malloc(kReadAheadBytes));
  if (!buffer) return fail(ErrorKind::Internal, "Failed to open {}", path.string());
  AVIOContext* raw_io =
      avio_alloc_context(buffer, kReadAheadBytes, 0, &file, read_file, nullptr, seek_file);
  if (!raw_io) {
    av_free(buffer);
    return fail(ErrorKind::Internal, "Failed to open {}", path.string());
  }
  Avio io(raw_io);

  // Declared after the stream it reads: closed first.
  InputFormat input;
  {
    AVFormatContext* raw = avformat_alloc_context();
    if (!raw)
      return fail(ErrorKind::Internal, "Not a supported audio or video file: out of memory");
    raw->pb = io.get();
    raw->flags |= AVFMT_FLAG_CUSTOM_IO;
    // The probe's file name carries only the extension hint; recognition reads the content.
    const auto hint = extension_hint(path);
    const std::string probe_name = hint ? "media." + *hint : "media";
    AVDictionary* options = nullptr;
    av_dict_set(&options, "format_whitelist", kContainers, 0);
    av_dict_set(&options, "ignore_editlist", "1", 0);  // no gapless trimming in MP4
    const int rc = avformat_open_input(&raw, probe_name.c_str(), nullptr, &options);
    av_dict_free(&options);
    if (rc < 0)  // raw is freed on failure
      return fail(ErrorKind::InvalidInput, "Not a supported audio or video file: {}",
                  av_error_text(rc));
    input.reset(raw);
  }

  const AVStream* track = nullptr;
  for (unsigned i = 0; i < input->nb_streams; ++i) {
    AVStream* stream = input->streams[i];
    const bool audio = stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO &&
                       stream->codecpar->codec_id != AV_CODEC_ID_NONE;
    if (audio && !track) {
      track = stream;
    } else {
      stream->discard = AVDISCARD_ALL;
    }
  }
  if (!track) return fail(ErrorKind::InvalidInput, "The file has no audio track");
  std::unique_ptr<PacketDecoder> decoder = NORU_TRY(open_decoder(*track));

  Packet packet(av_packet_alloc());
  if (!packet) return fail(ErrorKind::Internal, "Failed to read the file: out of memory");
  std::optional<DecodeState> state;
  const OnAudio on_audio = [&](const DecodedAudio& audio) { return append_audio(state, audio); };
  const auto decode = [&](const AVPacket* p) -> Status {
    auto decoded = decoder->decode(p, on_audio);
    if (decoded) return {};
    if (decoded.error().handled) return tl::unexpected(std::move(*decoded.error().handled));
    if (!decoded.error().malformed)
      return fail(ErrorKind::InvalidInput, "Failed to decode the file: {}", decoded.error().text);
    NORU_LOG(log::Level::Warn, kTarget, "Skipping an undecodable packet: {}", decoded.error().text);
    return {};
  };
  for (;;) {
    const int rc = av_read_frame(input.get(), packet.get());
    if (rc == AVERROR_EOF) break;
    if (rc < 0) return fail(ErrorKind::Io, "Failed to read the file: {}", av_error_text(rc));
    const bool ours = packet->stream_index == track->index;
    Status decoded = ours ? decode(packet.get()) : Status{};
    av_packet_unref(packet.get());
    NORU_TRY(decoded);
  }
  NORU_TRY(decode(nullptr));  // what the decoder still holds

  if (!state) return fail(ErrorKind::InvalidInput, "The file has no audio");
  DecodeState& s = *state;
  NORU_LOG(log::Level::Debug, kTarget, "Decoded {:.1f}s of audio at {} Hz from {}",
           static_cast<double>(s.total_frames) / s.source_rate, s.source_rate, path.string());
  if (!s.converter) return std::move(s.output);
  return finish_resampling(s);
}

}  // namespace

Result<std::vector<float>> decode_audio_file(const std::filesystem::path& path) {
  // The result's length is the file's to choose: a 1 Hz file of a few kilobytes asks for
  // gigabytes. Every buffer is owned, so failing to get one leaves nothing behind.
  try {
    return decode_file(path);
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return fail(ErrorKind::Internal, "Failed to decode the file: out of memory");
}

}  // namespace noru::decode
