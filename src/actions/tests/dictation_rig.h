#pragma once
// A dictation's world in one application (manual mode): the recording manager over the
// scripted capture library, the transcription manager and model registry over the tone model,
// the history, the notice store, the tray and overlay flags and a coordinator inbox. The steps
// other modules own (post-processing, the hook, the paste, the cue player) are scripted
// through DictationServices; the live preview's reply through a session opened in the tap.

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "actions/action_hooks.h"
#include "actions/dictation_events.h"
#include "actions/transcribe_action.h"
#include "coordinator_inbox.h"
#include "core/log/log.h"
#include "core/thread/test_thread_factory.h"
#include "gguf_writer/gguf_writer.h"
#include "managers/audio/tests/fake_capture.h"
#include "managers/transcription/transcription_manager.h"
#include "noru_test/counting_threads.h"
#include "noru_test/eventually.h"
#include "noru_test/log_capture.h"
#include "notices/notice_store.h"
#include "overlay/mic_level.h"
#include "overlay/overlay.h"
#include "settings/settings_store.h"
#include "transcription_app.h"
#include "transcription_coordinator/transcription_coordinator.h"
#include "tray/tray.h"
#include "typed_events.h"

namespace noru::dictation_test {

using namespace std::chrono_literals;
using test_support::eventually;
namespace fs = std::filesystem;

// How a scripted step (post-processing or the hook) behaves.
enum class Step {
  Answer,            // answers at once
  CancelThenWait,    // cancels the dictation, then waits for its stop request
  CancelThenAnswer,  // cancels the dictation, then answers at once
};

// A gate a scripted step waits at until the test opens it.
class Gate {
 public:
  void open() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    changed_.wait(lock, [&] { return open_; });
  }
  bool entered() {
    std::lock_guard<std::mutex> lock(mutex_);
    return entered_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
  bool entered_ = false;
};

struct DictationRig {
  // `streaming_model`: the tone model streams. `with_overlay_window`: the hidden overlay
  // window exists, so showings send "show-overlay" (a hide would leave a thread sleeping on
  // the clock: only for tests whose dictations end in the paste). `manager_options` changes
  // the transcription manager's before it is made.
  explicit DictationRig(std::function<void(AppSettings&)> settings = {},
                        bool streaming_model = false, bool with_overlay_window = false,
                        std::function<void(TranscriptionManagerOptions&)> manager_options = {}) {
    test_support::mount_test_typed_events<StreamPhaseEvent, RecordingStateEvent,
                                          TranscriptionCompleteEvent>(handle());
    update_settings(handle(), [](AppSettings& s) {
      s.long_form_chunking = false;
      s.vad_enabled = false;
      s.overlay_style = OverlayStyle::Minimal;
    });
    handle().manage(overlay);
    handle().manage(tray);
    handle().manage(inbox.coordinator);
    handle().manage(std::make_shared<ActionHooks>(ActionHooks{
        .spawn_shortcut_task = [this](const shell::AppHandle&) { on_shortcut_task(); },
        .cancel_current_operation = [this](const shell::AppHandle&) { ++cancellations; },
    }));
    audio::AudioManagerDeps deps;
    deps.capture = capture;
    deps.make_vad = vads.factory();
    deps.mute = mute;
    deps.threads = &control().threads();
    recorder = audio::AudioRecordingManager::create(handle(), tone.app.load(), std::move(deps));
    handle().manage(recorder);
    if (streaming_model) {
      EXPECT_TRUE(tone.write_model(gguf::speech_model("Tone", "canary", {"en"}, true)));
    }
    tone.adjust_manager = std::move(manager_options);
    transcription = tone.start_manager();
    // After the registry's start, which may drop a selection it does not know.
    if (settings) update_settings(handle(), settings);
    if (with_overlay_window) {
      shell::WindowOptions options;
      options.label = std::string(kOverlayWindowLabel);
      options.visible = false;
      EXPECT_TRUE(handle().build_window(options));
    }
    cancel_shortcut_armed().store(false);
    services = scripted_services();
  }
  ~DictationRig() {
    // A waiter still waiting ends with its recording; then every thread the dictation left
    // behind lets go of the application before it goes.
    recorder->cancel_recording();
    transcription->live_tap().close();
    if (responder.joinable()) responder.join();
    EXPECT_TRUE(eventually([&] { return counting.running() == 0; }));
    cancel_shortcut_armed().store(false);
  }
  DictationRig(const DictationRig&) = delete;
  DictationRig& operator=(const DictationRig&) = delete;

  const shell::AppHandle& handle() { return *tone.app.handle; }
  shell::testing::Control& control() { return tone.app.control; }
  FakeClock& clock() { return control().clock(); }

  // ---- The recording ----

  std::uint64_t start_recording(std::string binding = "transcribe") {
    auto started =
        recorder->try_start_recording(binding, std::promise<void>(), audio::GatingMode::Off);
    EXPECT_TRUE(started) << (started ? "" : started.error().message);
    return started.value_or(0);
  }
  void deliver(const std::vector<float>& samples, std::size_t block = 1600) {
    for (std::size_t at = 0; at < samples.size(); at += block)
      ASSERT_TRUE(capture->deliver(std::vector<float>(
          samples.begin() + static_cast<std::ptrdiff_t>(at),
          samples.begin() + static_cast<std::ptrdiff_t>(std::min(samples.size(), at + block)))));
  }

  // ---- The transcript: a live session whose reply to Finish is `reply` ----

  void reply_with(LiveReply reply) {
    auto [sender, receiver] = make_channel<LiveMessage>();
    transcription->live_tap().open(
        LiveSessionDoor{std::move(sender), std::make_shared<std::atomic<bool>>(false)});
    responder = std::thread([this, receiver = std::move(receiver), reply]() mutable {
      for (auto got = receiver.recv(); got.status == RecvStatus::Ready; got = receiver.recv()) {
        if (auto* finish = std::get_if<LiveMessage::Finish>(&got.value->value))
          finish->reply.send(reply);
        else if (std::holds_alternative<LiveMessage::Cancel>(got.value->value))
          live_cancelled = true;
      }
    });
  }
  void transcript(std::string text) {
    reply_with(LiveReply{LiveReply::Decoded{FinishedStream{RunPlan{}, std::move(text), "en"}}});
  }

  // ---- The task ----

  // The task as the stop hands it over, on a thread of its own while this thread plays the
  // runtime (the WAV job) and, with `tick`, moves the clock on by the cancellation poll.
  void run_task(std::string binding = "transcribe", bool post_process = false, bool tick = false,
                bool live_overlay = false) {
    DictationTaskInput input{handle(),
                             std::move(binding),
                             clock().now(),
                             transcription,
                             recorder,
                             tone.history,
                             recorder->cancel_generation(),
                             post_process,
                             live_overlay};
    std::atomic<bool> done{false};
    std::thread task([&] {
      run_dictation_task(std::move(input), services);
      done.store(true);
    });
    EXPECT_TRUE(eventually([&] {
      control().run_runtime();
      if (tick) clock().advance(kCancelPollInterval);
      return done.load();
    }));
    task.join();
  }
  void cancel() { recorder->cancel_recording(); }

  // ---- What happened ----

  TrayActivity tray_activity() { return lock_tray_state(*tray)->activity; }
  std::vector<Notice> notices() { return handle().state<NoticeStore>().active(); }
  std::vector<nlohmann::json> events(std::string_view name) {
    std::vector<nlohmann::json> out;
    for (const auto& e : control().emitted())
      if (e.event == name) out.push_back(nlohmann::json::parse(e.payload));
    return out;
  }
  std::vector<HistoryEntry> rows() { return tone.history->get_history_entries({}, {})->entries; }
  std::vector<std::string> recordings() {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(tone.history->recordings_dir()))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  std::vector<PasteRequest> pastes() {
    std::lock_guard<std::mutex> lock(mutex);
    return pasted;
  }
  std::vector<std::string> sound_names() {
    std::lock_guard<std::mutex> lock(mutex);
    return sounds;
  }
  std::vector<std::string> thread_names() {
    std::vector<std::string> names;
    for (const auto& r : threads.requests()) names.push_back(r.name);
    return names;
  }

  // ---- The scripted steps ----

  DictationServices scripted_services() {
    DictationServices s;
    s.post_process = [this](const shell::AppHandle&, std::string text, bool requested,
                            std::stop_token stop) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        post_processed.emplace_back(text, requested);
      }
      PostProcessOutput out{text, std::nullopt, std::nullopt, false};
      if (requested && processed_text) out = {*processed_text, *processed_text, "Polish", false};
      act(post_process_step, stop);
      return out;
    };
    s.run_hook = [this](const shell::AppHandle&, std::string text, std::stop_token stop) {
      act(hook_step, stop);
      return hook_output.value_or(text);
    };
    s.paste = [this](PasteRequest request) {
      std::lock_guard<std::mutex> lock(mutex);
      pasted.push_back(std::move(request));
    };
    s.play_sound = [this](const shell::AppHandle&, const fs::path& path) {
      {
        std::lock_guard<std::mutex> lock(mutex);
        sounds.push_back(path.filename().string());
        std::lock_guard<std::mutex> mute_lock(mute->mutex_);
        mute_at_sound.push_back(mute->sets);
      }
      if (sound_gate) sound_gate->wait();
    };
    s.threads = &threads;
    return s;
  }
  void act(Step step, std::stop_token stop) {
    if (step == Step::Answer) return;
    cancel();
    if (step == Step::CancelThenWait) {
      std::mutex m;
      std::condition_variable_any cv;
      std::unique_lock<std::mutex> lock(m);
      cv.wait(lock, stop, [] { return false; });
    }
  }
  void on_shortcut_task() {
    ShortcutTask seen{cancel_shortcut_armed().load(), tray_activity(),
                      recorder->recording_session()};
    std::lock_guard<std::mutex> lock(mutex);
    shortcut_tasks.push_back(seen);
  }
  // Waits for the coordinator to hear that the pipeline is free.
  bool pipeline_freed() {
    return eventually([&] {
      for (const auto& text : inbox.take_texts())
        if (text == "finished") return true;
      return false;
    });
  }

  test_support::LogCapture log;  // first: installed before anything logs, gone after everything
  // The dictation's threads: named as asked, counted while they run.
  test_support::CountingThreads counting;
  noru::testing::TestThreadFactory threads{counting};
  test_support::TranscriptionApp tone;
  test_support::CoordinatorInbox inbox{control().clock()};
  std::shared_ptr<OverlayState> overlay = std::make_shared<OverlayState>();
  std::shared_ptr<TrayState> tray = std::make_shared<TrayState>();
  std::shared_ptr<audio::testing::FakeCapture> capture =
      std::make_shared<audio::testing::FakeCapture>();
  std::shared_ptr<audio::testing::FakeMute> mute = std::make_shared<audio::testing::FakeMute>();
  audio::testing::ScriptedVadFactory vads;
  std::shared_ptr<audio::AudioRecordingManager> recorder;
  std::shared_ptr<TranscriptionManager> transcription;
  DictationServices services;

  Step post_process_step = Step::Answer;
  Step hook_step = Step::Answer;
  std::optional<std::string> processed_text;  // post-processing's answer when it was asked for
  std::optional<std::string> hook_output;     // the hook's, else its input
  bool transcript_reply = true;               // for tests that script the transcript later
  std::shared_ptr<Gate> sound_gate;           // a cue plays until it opens

  std::mutex mutex;
  std::vector<std::pair<std::string, bool>> post_processed;
  std::vector<PasteRequest> pasted;
  std::vector<std::string> sounds;
  std::vector<std::vector<bool>> mute_at_sound;  // the mute's calls so far at each cue
  // What each call of the shortcut task saw.
  struct ShortcutTask {
    bool armed;
    TrayActivity tray;
    std::uint64_t recording_session;
  };
  std::vector<ShortcutTask> shortcut_tasks;
  std::atomic<int> cancellations{0};
  std::atomic<bool> live_cancelled{false};
  std::thread responder;
};

}  // namespace noru::dictation_test
