#pragma once
// What the models subsystem needs of the transcription manager: the file-transcription flag,
// the loading flag's test-and-set, a load, a waiting unload and the current model. The
// manager implements it and is managed under this type; tests fake it.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>

#include "core/error/error.h"

namespace noru {

class LoadingGuard;

// The `is_loading` flag: set while one model load runs; transcriptions wait for it to fall.
// Shared by the manager and its guards. Safe from any thread.
class LoadingFlag {
 public:
  // Sets the flag when it is clear: the guard clears it again. None while a load runs.
  static std::optional<LoadingGuard> try_begin(const std::shared_ptr<LoadingFlag>& flag);
  // The same, only when `should_begin`, asked under the flag's lock, agrees.
  static std::optional<LoadingGuard> try_begin_if(const std::shared_ptr<LoadingFlag>& flag,
                                                  const std::function<bool()>& should_begin);

  bool is_loading() const;
  // Blocks while the flag is set; false when `stop` ended the wait first.
  bool wait_while_loading(std::stop_token stop) const;

 private:
  friend class LoadingGuard;
  void clear();

  mutable std::mutex mutex_;
  mutable std::condition_variable_any changed_;
  bool is_loading_ = false;  // under mutex_
};

// Holds the loading flag set for one load; destroying it clears the flag and wakes every
// waiter. Movable.
class LoadingGuard {
 public:
  LoadingGuard(LoadingGuard&&) noexcept = default;
  LoadingGuard& operator=(LoadingGuard&&) = delete;
  ~LoadingGuard();

 private:
  friend class LoadingFlag;
  explicit LoadingGuard(std::shared_ptr<LoadingFlag> flag) : flag_(std::move(flag)) {}
  std::shared_ptr<LoadingFlag> flag_;
};

// The transcription manager as the model commands see it. Implementations are safe from any
// thread; `load_model` and `unload_model_timed` block until the engine has answered.
class TranscriptionControl {
 public:
  virtual ~TranscriptionControl() = default;

  // True while a background file transcription runs.
  virtual bool is_file_transcribing() const = 0;
  // The test-and-set of `is_loading`: a guard when no load ran, none otherwise.
  virtual std::optional<LoadingGuard> begin_loading() = 0;
  // Loads the model with `model_id` (a device index only from the command line); the error's
  // message is the text the page shows. Emits its own "model-state-changed" events.
  virtual Status load_model(std::string_view model_id,
                            std::optional<std::uint64_t> device_index) = 0;
  // Unloads and waits for the engine's acknowledgement.
  virtual void unload_model_timed() = 0;
  // The id of the model the manager considers loaded.
  virtual std::optional<std::string> get_current_model() const = 0;
};

}  // namespace noru
