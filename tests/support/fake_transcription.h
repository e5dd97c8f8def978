/*
 * Plays the manager in memory, without an engine or a model file. A load is recorded, takes the
 * front of the answer queue and on success sets the current model, which an unload clears. A test
 * queues answers before it runs a command and reads copies of the records afterwards. One mutex
 * guards this state, so the two may be on different threads; the loading flag is kept apart from
 * it.
 */
#pragma once
// A transcription manager for the model commands' tests: its loads answer what the test
// scripted, and it records what it was asked.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "managers/model/transcription_control.h"

namespace noru::test_support {

class FakeTranscription final : public TranscriptionControl {
 public:
  bool is_file_transcribing() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return is_file_transcribing_;
  }
  std::optional<LoadingGuard> begin_loading() override { return LoadingFlag::try_begin(flag_); }
  // The next scripted answer (success when none is left); a success makes the model current.
  Status load_model(std::string_view model_id, std::optional<std::uint64_t> device_index) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the answer is known, so failed loads are listed too.
    loads_.push_back({std::string(model_id), device_index});
    Status answer;
    if (!load_answers_.empty()) {
      answer = std::move(load_answers_.front());
      load_answers_.pop_front();
    }
    // A failure keeps the earlier model: after a good load of "a" and a failed one of "b", loads()
    // has two entries and the current model is still "a".
    if (answer) current_ = std::string(model_id);
    return answer;
  }
  void unload_model_timed() override {
    std::lock_guard<std::mutex> lock(mutex_);
    // Counts the call even when no model is current.
    ++unloads_;
    current_.reset();
  }
  std::optional<std::string> get_current_model() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return current_;
  }

  // Control.
  struct Load {
    std::string model_id;
    std::optional<std::uint64_t> device_index;
    friend bool operator==(const Load&, const Load&) = default;
  };
  void set_file_transcribing(bool value) {
    std::lock_guard<std::mutex> lock(mutex_);
    is_file_transcribing_ = value;
  }
  void set_current_model(std::optional<std::string> id) {
    std::lock_guard<std::mutex> lock(mutex_);
    current_ = std::move(id);
  }
  void answer_next_load(Status answer) {
    std::lock_guard<std::mutex> lock(mutex_);
    load_answers_.push_back(std::move(answer));
  }
  std::vector<Load> loads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // A copy, since a reference would be read after the lock is gone.
    return loads_;
  }
  int unloads() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return unloads_;
  }
  const LoadingFlag& loading_flag() const { return *flag_; }

 private:
  std::shared_ptr<LoadingFlag> flag_ = std::make_shared<LoadingFlag>();
  mutable std::mutex mutex_;
  bool is_file_transcribing_ = false;
  std::optional<std::string> current_;
  std::deque<Status> load_answers_;
  std::vector<Load> loads_;
  int unloads_ = 0;
};

}  // namespace noru::test_support
