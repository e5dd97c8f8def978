#pragma once
// What the dictation benchmarks share: the dictation rig (the real recording manager over the
// scripted capture library, the transcription manager over the stand-in engine's worker, the
// history) with the program's own post-processing, hook, paste and key synthesis over the
// win32 simulation and a focused target; the application's clock moving with real time; and
// one take from the press to the end of its dictation's threads. The including program
// defines NORU_TEST_WORKER, the worker's path.

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "actions/key_synthesis.h"
#include "core/env/env.h"
#include "dictation_rig.h"
#include "speech_signal/speech_signal.h"
#include "win32/testing/clipboard.h"
#include "win32/testing/input.h"
#include "win32/testing/messages.h"
#include "win32/testing/target.h"

namespace noru::bench {

// NORU_BENCH_TAKES when it holds a positive count, else `fallback`.
inline int takes_from_environment(int fallback) {
  const auto value = process_environment().get("NORU_BENCH_TAKES");
  if (!value) return fallback;
  int n = 0;
  const auto [end, error] = std::from_chars(value->data(), value->data() + value->size(), n);
  return error == std::errc{} && end == value->data() + value->size() && n > 0 ? n : fallback;
}

// The nearest-rank percentile `p` (0..1] of `values`, in milliseconds.
inline double percentile_ms(std::vector<std::chrono::nanoseconds> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const auto rank = static_cast<std::size_t>(std::ceil(p * static_cast<double>(values.size())));
  return std::chrono::duration<double, std::milli>(values[std::max<std::size_t>(rank, 1) - 1])
      .count();
}

// `text`'s tone speech padded with silence to `seconds`.
inline std::vector<float> padded_speech(const std::string& text, int seconds) {
  std::vector<float> samples = speech_signal::encode_speech(text, "", 16000);
  samples.resize(std::max(samples.size(), static_cast<std::size_t>(seconds) * 16000), 0.0f);
  return samples;
}

// Plays the application's main thread and runtime on one thread, and moves its fake clock on
// with the steady clock on another (a main-thread task may sleep on it), as the program's
// event loop and clock would.
class RealTimePump {
 public:
  explicit RealTimePump(shell::testing::Control& control)
      : control_(control),
        ticker_([this](std::stop_token stop) { tick(stop); }),
        runner_([this](std::stop_token stop) { run(stop); }) {}

 private:
  void tick(const std::stop_token& stop) {
    auto last = std::chrono::steady_clock::now();
    while (!stop.stop_requested()) {
      const auto now = std::chrono::steady_clock::now();
      control_.clock().advance(now - last);
      last = now;
      std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }
  void run(const std::stop_token& stop) {
    while (!stop.stop_requested()) {
      if (control_.run_until_idle() == 0)
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
  }

  shell::testing::Control& control_;
  // Last: they run over the member above. The runner stops first.
  std::jthread ticker_;
  std::jthread runner_;
};

// The dictation rig with the program's own steps but the cues (none play), the key synthesis
// state and the simulated clipboard and target on the application's clock.
class BenchDictation {
 public:
  explicit BenchDictation(std::function<void(AppSettings&)> settings,
                          std::function<void(TranscriptionManagerOptions&)> manager_options = {})
      : rig_(std::make_unique<dictation_test::DictationRig>(
            [settings = std::move(settings)](AppSettings& s) {
              s.model_unload_timeout = ModelUnloadTimeout::Never;
              s.paste_delay_ms = 0;
              s.paste_delay_after_ms = 0;
              s.auto_submit = false;
              s.audio_feedback = false;
              if (settings) settings(s);
            },
            false, false, std::move(manager_options))) {
    win32sim::reset_clipboard();
    win32sim::reset_input();
    win32sim::use_clock(rig_->clock());
    rig_->handle().manage(std::make_shared<KeySynthesisState>(KeySynthesizer(rig_->clock())));
    DictationServices services;
    services.play_sound = [](const shell::AppHandle&, const std::filesystem::path&) {};
    services.threads = &rig_->threads;
    services.paste = [this, paste = services.paste](PasteRequest request) {
      paste(std::move(request));
      pasted_at_ = std::chrono::steady_clock::now().time_since_epoch().count();
      ++pastes_;
    };
    action_ = std::make_unique<TranscribeAction>(false, std::move(services));
    pump_.emplace(rig_->control());
  }
  ~BenchDictation() {
    pump_.reset();
    win32sim::focus_nothing();
    rig_.reset();
    win32sim::use_system_clock();
    win32sim::reset_clipboard();
    win32sim::reset_input();
  }
  BenchDictation(const BenchDictation&) = delete;
  BenchDictation& operator=(const BenchDictation&) = delete;

  dictation_test::DictationRig& rig() { return *rig_; }
  const shell::AppHandle& handle() { return rig_->handle(); }
  TranscriptionManager& transcription() { return *rig_->transcription; }
  void update(const std::function<void(AppSettings&)>& change) {
    update_settings(handle(), change);
  }

  // The press and the samples. False when the recording did not start.
  bool record(const std::vector<float>& samples) {
    win32sim::focus_target();  // a new target: it has received nothing
    action_->start(handle(), "transcribe", "ctrl+space");
    if (!rig_->recorder->is_recording()) return false;
    rig_->deliver(samples);
    return true;
  }
  // The release.
  void stop() { action_->stop(handle(), "transcribe", "ctrl+space"); }
  // Pastes whose call returned so far, and when the last one did.
  int pastes() const { return pastes_.load(); }
  std::chrono::steady_clock::time_point pasted_at() const {
    return std::chrono::steady_clock::time_point(
        std::chrono::steady_clock::duration(pasted_at_.load()));
  }
  // Waits until the take's task told the coordinator it is done, every thread the dictation
  // started has ended and the target has handled its input. False after `limit`.
  bool settle(std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto until = std::chrono::steady_clock::now() + limit;
    auto finished = [&] {
      for (const auto& text : rig_->inbox.take_texts())
        if (text == "finished") return true;
      return false;
    };
    while (!finished())
      if (!sleep_until_before(until)) return false;
    while (rig_->counting.running() != 0)
      if (!sleep_until_before(until)) return false;
    return win32sim::wait_for_target();
  }

 private:
  static bool sleep_until_before(std::chrono::steady_clock::time_point until) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    return true;
  }

  std::unique_ptr<dictation_test::DictationRig> rig_;
  std::unique_ptr<TranscribeAction> action_;
  std::atomic<int> pastes_{0};
  std::atomic<std::chrono::steady_clock::rep> pasted_at_{0};
  std::optional<RealTimePump> pump_;  // last: it plays the application above
};

}  // namespace noru::bench
