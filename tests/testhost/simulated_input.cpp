#include "testhost/simulated_input.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "speech_signal/speech_signal.h"
#include "win32/testing/core_audio.h"
#include "win32/testing/input.h"
#include "win32/testing/target.h"

namespace noru::testhost {
namespace {

constexpr std::uint16_t kChannels = 2;

// One packet of `frames` stereo frames from `mono` at `at`, the same sample in both channels.
win32sim::Packet packet_of(const std::vector<float>& mono, std::size_t at, UINT64 position) {
  win32sim::Packet packet;
  packet.frames = kPacketFrames;
  packet.device_position = position;
  std::vector<float> stereo(std::size_t{kPacketFrames} * kChannels, 0.0f);
  for (std::size_t i = 0; i < kPacketFrames && at + i < mono.size(); ++i)
    stereo[2 * i] = stereo[2 * i + 1] = mono[at + i];
  const auto* bytes = reinterpret_cast<const BYTE*>(stereo.data());
  packet.bytes.assign(bytes, bytes + stereo.size() * sizeof(float));
  return packet;
}

}  // namespace

void install_microphone() {
  win32sim::EndpointConfig mic;
  mic.id = std::u16string(kMicrophoneId);
  mic.flow = eCapture;
  mic.friendly_name = std::u16string(u"Test host microphone");
  mic.mix_format = win32sim::extensible_format(KSDATAFORMAT_SUBTYPE_IEEE_FLOAT, kMicrophoneRate,
                                               kChannels, 32, 32);
  win32sim::add_endpoint(std::move(mic));
  win32sim::set_default_endpoint(eCapture, std::u16string(kMicrophoneId));
}

void focus_target(bool elevated) {
  win32sim::TargetOptions options;
  // High integrity, above the host's medium.
  if (elevated) options.token.integrity_sid = {0x3000};
  win32sim::focus_target(std::move(options));
}

nlohmann::json target_snapshot() {
  const bool settled = win32sim::wait_for_target(std::chrono::seconds(10));
  const win32sim::TargetReceived received = win32sim::target_received();
  return {{"text", received.text},           {"chords", received.chords},
          {"pastes", received.pastes},       {"clipboard_reads", received.clipboard_reads},
          {"keys_down", received.keys_down}, {"settled", settled}};
}

KeyOutcome inject_key_event(std::uint32_t vk, bool pressed) {
  win32sim::KeyInput input;
  input.message = pressed ? WM_KEYDOWN : WM_KEYUP;
  input.vk = vk;
  const win32sim::InputOutcome outcome = win32sim::inject_key(input);
  return KeyOutcome{outcome.swallowed, outcome.hooks_called};
}

Speaker::~Speaker() {
  // Each Thread asks its speech to stop and joins it.
  speeches_.with([](std::vector<Thread>& speeches) { speeches.clear(); }, OnPoison::recover());
}

Result<double> Speaker::speak(std::string_view text, std::string_view language) {
  std::vector<float> mono = speech_signal::encode_speech(text, language, kMicrophoneRate);
  const double seconds = static_cast<double>(mono.size()) / kMicrophoneRate;
  // A speech starts where the one before it ends, so two never mix.
  const Clock::time_point start = free_at_->with(
      [&](Clock::time_point& free_at) {
        const Clock::time_point begins = std::max(free_at, clock_.now());
        free_at = begins + std::chrono::duration_cast<Clock::duration>(
                               std::chrono::duration<double>(seconds));
        return begins;
      },
      OnPoison::recover());
  auto thread =
      start_thread(threads_, "speak", [this, mono = std::move(mono), start](std::stop_token stop) {
        const std::u16string mic(kMicrophoneId);
        const std::size_t packets = (mono.size() + kPacketFrames - 1) / kPacketFrames;
        for (std::size_t n = 0; n < packets; ++n) {
          // Each packet at its own moment from the start: the pace does not drift.
          const auto due = start + std::chrono::milliseconds(10 * n);
          if (const auto now = clock_.now(); due > now && clock_.sleep_for(due - now, stop)) return;
          win32sim::queue_packet(mic, packet_of(mono, n * kPacketFrames, n * kPacketFrames));
        }
      });
  if (!thread) return tl::unexpected(thread.error());
  speeches_.with([&](std::vector<Thread>& speeches) { speeches.push_back(std::move(*thread)); },
                 OnPoison::recover());
  return seconds;
}

}  // namespace noru::testhost
