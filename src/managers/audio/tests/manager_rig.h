#pragma once
// A recording manager over the scripted capture library, in an application with a temporary
// settings store (manual mode: the test thread drives everything).

#include <future>
#include <memory>
#include <vector>

#include "managers/audio/tests/fake_capture.h"
#include "settings/settings_store.h"
#include "settings_app.h"

namespace noru::audio::testing {

struct ManagerRig {
  // `with_folders`: the shell's folders as the program sets them (SettingsApp's).
  explicit ManagerRig(std::function<void(AppSettings&)> settings = {}, bool with_folders = false)
      : app(shell::testing::Control::Mode::Manual, with_folders) {
    if (settings) update_settings(handle(), settings);
  }
  ~ManagerRig() { manager.reset(); }

  const shell::AppHandle& handle() { return *app.handle; }
  FakeClock& clock() { return app.control.clock(); }

  AudioRecordingManager& make() {
    AudioManagerDeps deps;
    deps.capture = capture;
    deps.make_vad = vads.factory();
    deps.mute = mute;
    deps.level_callback = [this](std::vector<float> bars) {
      std::lock_guard<std::mutex> lock(mutex);
      levels.push_back(std::move(bars));
    };
    deps.live_tap = [this](std::span<const float> block) {
      std::lock_guard<std::mutex> lock(mutex);
      tapped += block.size();
    };
    deps.threads = &app.control.threads();
    manager = AudioRecordingManager::create(handle(), app.load(), std::move(deps));
    return *manager;
  }
  void change(std::function<void(AppSettings&)> f) { update_settings(handle(), f); }

  // Starts a recording of "transcribe"; fails the test when it does not start.
  std::uint64_t start(GatingMode gating = GatingMode::Off) {
    auto started = manager->try_start_recording("transcribe", std::promise<void>(), gating);
    EXPECT_TRUE(started.has_value()) << (started ? "" : started.error().message);
    return started.value_or(0);
  }
  std::optional<std::vector<float>> stop() {
    return manager->stop_recording("transcribe", manager->cancel_generation());
  }
  // A chunk of one detector frame (512 samples for the default back end).
  static std::vector<float> chunk(float value, std::size_t frames = 512) {
    return std::vector<float>(frames, value);
  }

  test_support::SettingsApp app;
  std::shared_ptr<FakeCapture> capture = std::make_shared<FakeCapture>();
  std::shared_ptr<FakeMute> mute = std::make_shared<FakeMute>();
  ScriptedVadFactory vads;
  std::mutex mutex;
  std::vector<std::vector<float>> levels;
  std::size_t tapped = 0;
  std::shared_ptr<AudioRecordingManager> manager;  // last: dropped first
};

}  // namespace noru::audio::testing
