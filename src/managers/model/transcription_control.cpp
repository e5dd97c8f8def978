/*
 * Implements the flag that lets one model load run at a time. Beginning a load tests and sets the
 * flag under one lock, and the guard's destructor clears it and wakes the waiters.
 */
#include "managers/model/transcription_control.h"

#include <utility>

namespace noru {

std::optional<LoadingGuard> LoadingFlag::try_begin(const std::shared_ptr<LoadingFlag>& flag) {
  return try_begin_if(flag, [] { return true; });
}

std::optional<LoadingGuard> LoadingFlag::try_begin_if(const std::shared_ptr<LoadingFlag>& flag,
                                                      const std::function<bool()>& should_begin) {
  std::lock_guard<std::mutex> lock(flag->mutex_);
  // `should_begin` is not asked while a load runs. It must not call back into this flag, whose
  // mutex is held and not recursive.
  if (flag->is_loading_ || !should_begin()) return std::nullopt;
  flag->is_loading_ = true;
  return LoadingGuard(flag);
}

bool LoadingFlag::is_loading() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return is_loading_;
}

bool LoadingFlag::wait_while_loading(std::stop_token stop) const {
  std::unique_lock<std::mutex> lock(mutex_);
  return changed_.wait(lock, stop, [this] { return !is_loading_; });
}

void LoadingFlag::clear() {
  {
    // Changing the flag under the lock keeps a waiter from missing the wake-up between its test
    // and its sleep.
    std::lock_guard<std::mutex> lock(mutex_);
    is_loading_ = false;
  }
  changed_.notify_all();
}

LoadingGuard::~LoadingGuard() {
  // A moved-from guard holds null and clears nothing.
  if (flag_) flag_->clear();
}

}  // namespace noru
