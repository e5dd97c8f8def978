/*
 * Drives the input side of the Windows simulation: it registers a capture endpoint, puts a target
 * window in front, injects keys and feeds audio packets, all through win32sim calls. Speech takes
 * the longest path. speak() appends samples to a guarded queue, and deliver(), on the microphone's
 * thread, drains that queue packet by packet into the endpoint registered under kMicrophoneId, so
 * install_microphone() has to come first. LogFlood stands apart from this path. Both classes keep
 * their thread in a guarded optional, and resetting it ends the thread.
 */
#include "testhost/simulated_input.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <utility>
#include <vector>

#include "core/log/log.h"
#include "speech_signal/speech_signal.h"
#include "win32/testing/core_audio.h"
#include "win32/testing/input.h"
#include "win32/testing/target.h"

namespace noru::testhost {
namespace {

constexpr std::uint16_t kChannels = 2;
constexpr std::size_t kMaxBacklogPackets = 50;

// One packet of `frames` stereo frames from `mono` at `at`, the same sample in both channels.
win32sim::Packet packet_of(const std::vector<float>& mono, std::size_t at, UINT64 position) {
  win32sim::Packet packet;
  packet.frames = kPacketFrames;
  packet.device_position = position;
  // Zero-filled at full packet size, so frames past the end of `mono` stay silent and the packet
  // never comes out short.
  std::vector<float> stereo(std::size_t{kPacketFrames} * kChannels, 0.0f);
  for (std::size_t i = 0; i < kPacketFrames && at + i < mono.size(); ++i)
    stereo[2 * i] = stereo[2 * i + 1] = mono[at + i];
  const auto* bytes = reinterpret_cast<const BYTE*>(stereo.data());
  // The samples are copied as raw bytes, 480 frames * 2 channels * 4 bytes = 3840, because
  // `stereo` dies with this call.
  packet.bytes.assign(bytes, bytes + stereo.size() * sizeof(float));
  return packet;
}

}  // namespace

void install_microphone() {
  win32sim::EndpointConfig mic;
  mic.id = std::u16string(kMicrophoneId);
  mic.flow = eCapture;
  mic.friendly_name = std::u16string(u"Test host microphone");
  // Must agree with packet_of(), which writes interleaved 32-bit floats for kChannels; a change to
  // one needs the same change in the other.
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
  // Waiting comes before reading, so the counts are not taken while input is still on its way.
  // After ten seconds without settling the snapshot is still returned, with `settled` false.
  const bool settled = win32sim::wait_for_target(std::chrono::seconds(10));
  const win32sim::TargetReceived received = win32sim::target_received();
  return {{"text", received.text},           {"chords", received.chords},
          {"pastes", received.pastes},       {"clipboard_reads", received.clipboard_reads},
          {"keys_down", received.keys_down}, {"settled", settled}};
}

KeyOutcome inject_key_event(std::uint32_t vk, bool pressed) {
  win32sim::KeyInput input;
  // Alt combinations also go out as these two messages; the WM_SYSKEY variants are not used.
  input.message = pressed ? WM_KEYDOWN : WM_KEYUP;
  input.vk = vk;
  const win32sim::InputOutcome outcome = win32sim::inject_key(input);
  return KeyOutcome{outcome.swallowed, outcome.hooks_called};
}

Speaker::~Speaker() {
  // The Thread asks the microphone to stop and joins it.
  microphone_.with([](std::optional<Thread>& thread) { thread.reset(); }, OnPoison::recover());
}

// Returns once the samples are queued, without waiting for them to be sent. The length covers this
// text alone, not speech still ahead of it: 72,000 samples at 48 kHz give 1.5.
Result<double> Speaker::speak(std::string_view text, std::string_view language) {
  std::vector<float> mono = speech_signal::encode_speech(text, language, kMicrophoneRate);
  const double seconds = static_cast<double>(mono.size()) / kMicrophoneRate;
  // Speeches queue behind each other, so two never mix.
  pending_->with(
      [&](std::deque<float>& pending) { pending.insert(pending.end(), mono.begin(), mono.end()); },
      OnPoison::recover());
  // The queue is filled before the thread starts, so the first packet can already hold speech.
  // Testing and setting the slot under one lock lets concurrent first calls start a single thread.
  Status started = microphone_.with(
      [&](std::optional<Thread>& thread) -> Status {
        if (thread) return {};
        // The thread holds its own share of the queue but only a reference to the clock, which
        // must therefore outlive it.
        auto made = start_thread(threads_, "microphone",
                                 [&clock = clock_, pending = pending_](std::stop_token stop) {
                                   deliver(clock, *pending, stop);
                                 });
        if (!made) return tl::unexpected(made.error());
        thread = std::move(*made);
        return {};
      },
      OnPoison::recover());
  if (!started) return tl::unexpected(started.error());
  return seconds;
}

// A microphone never stops sending: each 10 ms packet holds the speech queued, or silence.
void Speaker::deliver(Clock& clock, Guarded<std::deque<float>>& pending, std::stop_token stop) {
  const std::u16string mic(kMicrophoneId);
  const Clock::time_point start = clock.now();
  std::vector<float> mono(kPacketFrames, 0.0f);
  // `n` also counts packets that are dropped, so the device position (n * 480) jumps over lost
  // audio instead of closing the gap.
  for (std::uint64_t n = 0;; ++n) {
    // Each packet at its own moment from the start: the pace does not drift.
    const auto due = start + std::chrono::milliseconds(10 * n);
    // A late thread skips the sleep and catches up: reaching n = 2 (due at 20 ms) at 35 ms, it
    // sends packets 2 and 3 at once, then sleeps until 40 ms for packet 4.
    if (const auto now = clock.now(); due > now && clock.sleep_for(due - now, stop)) return;
    // Needed while catching up, when no sleep is there to notice the stop.
    if (stop.stop_requested()) return;
    pending.with(
        [&](std::deque<float>& queued) {
          // Samples leave the queue whether or not the packet is later accepted, so speech during
          // an overrun is lost, not delayed. With 600 queued, one round takes 480 and the next
          // 120.
          const std::size_t take = std::min<std::size_t>(queued.size(), kPacketFrames);
          std::copy_n(queued.begin(), take, mono.begin());
          // `mono` is reused between rounds; without the fill, the tail of the previous packet
          // would sound again.
          std::fill(mono.begin() + static_cast<std::ptrdiff_t>(take), mono.end(), 0.0f);
          queued.erase(queued.begin(), queued.begin() + static_cast<std::ptrdiff_t>(take));
        },
        OnPoison::recover());
    // Nobody reads while the stream is closed: past half a second of backlog the packet is
    // lost, as a device's buffer overruns.
    if (win32sim::queued_packets(mic) < kMaxBacklogPackets)
      win32sim::queue_packet(mic, packet_of(mono, 0, n * kPacketFrames));
  }
}

LogFlood::~LogFlood() {
  thread_.with([](std::optional<Thread>& thread) { thread.reset(); }, OnPoison::recover());
}

Status LogFlood::start(std::uint32_t rate, double seconds) {
  using namespace std::chrono;
  return thread_.with(
      [&](std::optional<Thread>& slot) -> Status {
        // The old flood is stopped before the new thread is made, so two never overlap; if the new
        // one fails to start, the slot stays empty.
        slot.reset();
        auto made = start_thread(threads_, "log-flood", [rate, seconds](std::stop_token stop) {
          // Local to the thread and never notified: the pair exists only to give a sleep that a
          // stop request can cut short.
          std::mutex mutex;
          std::condition_variable_any wake;
          const auto start = steady_clock::now();
          const auto end = start + duration_cast<steady_clock::duration>(duration<double>(seconds));
          std::uint64_t written = 0;
          for (auto now = start; now < end && !stop.stop_requested(); now = steady_clock::now()) {
            // Every record due by now, so the rate holds however the thread is scheduled.
            const auto due = static_cast<std::uint64_t>(duration<double>(now - start).count() *
                                                        static_cast<double>(rate));
            // At a rate of 1000, a pass at 5 ms writes records 1 to 5, and a next pass at 12 ms
            // writes the seven missed since.
            for (; written < due; ++written)
              NORU_INFO("noru_app_lib::testhost", "Flood record {} of the live log", written + 1);
            std::unique_lock lock(mutex);
            // The predicate is always false, so the wait ends only on the timeout or a stop, never
            // on a spurious wake-up.
            wake.wait_for(lock, stop, milliseconds(5), [] { return false; });
          }
        });
        if (!made) return tl::unexpected(made.error());
        slot = std::move(*made);
        return {};
      },
      OnPoison::recover());
}

}  // namespace noru::testhost
