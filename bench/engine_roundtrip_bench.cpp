// A Transcribe round trip supervisor -> worker -> supervisor, with the shipped engine's
// compute time fixed through the model's kelvano.compute_ms: the time above that value over
// 200 runs of 10 s of the test speech signal (16 kHz), against the same frames answered by a
// trivial echo child (bench/engine_echo_worker.cpp) over the same pipes after the same delay,
// with the worker's own reply pre-encoded. Prints median and p99 of each and the ratios.
// Reported goal: at most 5 ms above the compute time for 10 s of audio.

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "engine_supervisor/protocol/frames.h"
#include "engine_supervisor/protocol/text_forms.h"
#include "engine_supervisor/supervisor.h"
#include "gguf_writer/gguf_writer.h"
#include "speech_signal/speech_signal.h"

namespace {

namespace es = noru::engine_supervisor;
namespace pr = es::protocol;
using Ms = std::chrono::duration<double, std::milli>;

// The same value goes into the model's metadata, into the echo child's --delay-ms and into the
// subtraction in time_runs, so the two overheads stay comparable only while all three use this
// constant.
constexpr std::uint32_t kComputeMs = 100;
constexpr int kRuns = 200;
constexpr int kWarmUp = 5;
constexpr std::uint32_t kRate = 16000;
constexpr std::size_t kSamples = 10 * kRate;

struct Figures {
  double median_ms = 0;
  double p99_ms = 0;
};

// Words of the signal up to 10 s, then silence to exactly 10 s.
struct Speech {
  std::string text;
  std::vector<float> samples;
};

// Grows the text one word at a time, cycling through the nine words, until the estimated duration
// of the next candidate passes 10 s. The text is kept because time_runs compares each transcript
// with it.
Speech ten_seconds() {
  const std::string words[] = {"the",  "quick", "brown", "fox", "jumps",
                               "over", "a",     "lazy",  "dog."};
  Speech s;
  for (std::size_t i = 0;; ++i) {
    // The first pass has no leading space; at i = 9 the modulo wraps round to "the" again.
    const std::string next = s.text.empty() ? words[0] : s.text + " " + words[i % std::size(words)];
    // The candidate is tested before it is stored, so s.text stays at the last version that fits.
    if (noru::speech_signal::speech_duration_seconds(next, "en") > 10.0) break;
    s.text = next;
  }
  s.samples = noru::speech_signal::encode_speech(s.text, "en", kRate);
  s.samples.resize(kSamples, 0.0f);
  return s;
}

std::unique_ptr<es::EngineSupervisor> supervisor(es::WorkerCommandForTests command) {
  es::SupervisorOptions options;
  options.log_level = [] { return std::uint8_t{0}; };
  options.worker_command_for_tests = std::move(command);
  return std::make_unique<es::EngineSupervisor>(std::move(options));
}

// Encoding, queueing and waiting failures all come back as a WorkerError, so callers have one
// result to test. The call blocks until await_reply returns, which keeps one request in flight at
// a time.
es::WorkerResult<es::ReplyFrame> ask(es::WorkerHandle& worker, const pr::Request& request,
                                     std::span<const float> samples) {
  auto frame = pr::encode_request_frame(request, samples);
  if (!frame)
    return tl::unexpected(es::WorkerError{es::WorkerError::Message{frame.error().message}});
  if (!worker.queue_request(std::move(*frame)))
    return tl::unexpected(es::WorkerError{es::WorkerError::Message{"the worker is gone"}});
  return es::await_reply(worker, request, std::chrono::seconds(60));
}

// Times `kRuns` Run round trips after a warm-up; every reply must carry `text`. The last
// reply is left in `last`.
bool time_runs(es::WorkerHandle& worker, const Speech& speech, std::vector<double>& overhead_ms,
               std::optional<pr::Response>& last) {
  const pr::Request run{pr::Request::Run{}};
  for (int i = 0; i < kWarmUp + kRuns; ++i) {
    // The timed span includes encoding the request frame, for the real worker and the echo child
    // alike.
    const auto start = std::chrono::steady_clock::now();
    auto reply = ask(worker, run, speech.samples);
    const auto took = Ms(std::chrono::steady_clock::now() - start).count();
    if (!reply) {
      std::fprintf(stderr, "run failed: %s\n", reply.error().text().c_str());
      return false;
    }
    // get_if gives null when the reply holds another alternative. The echo child passes the same
    // check because its reply is a transcript saved from the real worker.
    const auto* transcript = std::get_if<pr::Response::Transcript>(&reply->response.value);
    if (transcript == nullptr || transcript->transcript.text != speech.text) {
      std::fprintf(stderr, "unexpected reply: %s\n", pr::text_form(reply->response).c_str());
      return false;
    }
    // A round trip of 103.2 ms is stored as 3.2; warm-up runs are checked but not stored.
    if (i >= kWarmUp) overhead_ms.push_back(took - kComputeMs);
    // This move comes last because transcript points into reply->response.
    last = std::move(reply->response);
  }
  return true;
}

// Needs at least one value. With 200 sorted values the median is index 100, the upper of the two
// middle ones, and p99 is index 198, the second largest.
Figures figures(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const auto at = [&](double q) {
    return values[std::min(values.size() - 1, static_cast<std::size_t>(q * values.size()))];
  };
  return {at(0.5), at(0.99)};
}

}  // namespace

int main() {
  // The process id keeps benches running at the same time out of each other's files.
  const auto dir = std::filesystem::temp_directory_path() /
                   ("noru-roundtrip-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto model = dir / "tone.gguf";
  const auto reply_file = dir / "reply.bin";
  auto file = noru::gguf::speech_model("Bench", "whisper", {"en"});
  file.metadata.emplace_back("kelvano.compute_ms", noru::gguf::Value::u32(kComputeMs));
  if (!noru::gguf::write_gguf(model, file)) return 1;
  const Speech speech = ten_seconds();

  // Stays 1 unless the lambda reaches its last line, so each early return inside it ends in a
  // failing exit code.
  int status = 1;
  Figures ours;
  Figures echo;
  // A lambda lets a failed step return early and still reach remove_all, after the engine and
  // worker locals are destroyed.
  [&] {
    std::optional<pr::Response> last;
    {
      // The inner scope destroys the real worker and its supervisor before the echo child starts;
      // only last and ours outlive it.
      auto engine = supervisor({NORU_EXE, {}});
      auto worker = engine->spawn_worker(true, false);
      if (!worker) {
        std::fprintf(stderr, "worker failed: %s\n", worker.error().text().c_str());
        return;
      }
      auto loaded =
          ask(*worker, pr::Request{pr::Request::Load{model.string(), pr::Backend::Cpu, {}}}, {});
      if (!loaded || !std::holds_alternative<pr::Response::Loaded>(loaded->response.value)) {
        std::fprintf(stderr, "the model did not load\n");
        return;
      }
      std::vector<double> overhead;
      if (!time_runs(*worker, speech, overhead, last)) return;
      ours = figures(std::move(overhead));
    }

    // last holds a value here, since time_runs returned true after at least one run.
    auto reply = pr::encode_response_frame(*last);
    if (!reply) return;
    // The temporary stream closes at the end of this statement, so the reply is written out before
    // the echo child opens the file.
    std::ofstream(reply_file, std::ios::binary)
        .write(reinterpret_cast<const char*>(reply->data()),
               static_cast<std::streamsize>(reply->size()));
    auto engine = supervisor(
        {NORU_ECHO_WORKER,
         {"--reply=" + reply_file.string(), "--delay-ms=" + std::to_string(kComputeMs)}});
    // No Load request follows, because the echo child answers each frame after the handshake with
    // the saved transcript.
    auto worker = engine->spawn_worker(true, false);
    if (!worker) {
      std::fprintf(stderr, "echo child failed: %s\n", worker.error().text().c_str());
      return;
    }
    std::vector<double> overhead;
    if (!time_runs(*worker, speech, overhead, last)) return;
    echo = figures(std::move(overhead));

    std::printf(
        "Transcribe round trip, 10 s of audio (%zu samples, reply frame %zu bytes), "
        "%u ms compute, %d runs:\n",
        speech.samples.size(), reply->size(), kComputeMs, kRuns);
    std::printf("  worker overhead: median %.3f ms, p99 %.3f ms\n", ours.median_ms, ours.p99_ms);
    std::printf("  echo child overhead: median %.3f ms, p99 %.3f ms\n", echo.median_ms,
                echo.p99_ms);
    // The ratio compares overheads, with the compute time already taken off both: 3 ms against 1.5
    // ms prints 2.00.
    std::printf("  ratio worker/echo: median %.2f, p99 %.2f (goal: worker overhead <= 5 ms)\n",
                ours.median_ms / echo.median_ms, ours.p99_ms / echo.p99_ms);
    status = 0;
  }();
  std::filesystem::remove_all(dir);
  return status;
}
