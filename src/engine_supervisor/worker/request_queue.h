#pragma once
// The unbounded queue between the worker's request reader (the only sender) and its main
// loop (the only receiver). Either side may go away; the other then sees it. Safe from any
// thread.

#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>

#include "engine_supervisor/protocol/frames.h"

namespace noru::engine_supervisor::worker {

class RequestQueue {
 public:
  // False, with the item dropped, once the receiver is gone.
  bool push(protocol::RequestFrame&& item) {
    {
      std::lock_guard lock(mutex_);
      if (receiver_gone_) return false;
      items_.push_back(std::move(item));
    }
    ready_.notify_one();
    return true;
  }

  // The next item, blocking; none once the sender is gone and every item was taken.
  std::optional<protocol::RequestFrame> pop() {
    std::unique_lock lock(mutex_);
    ready_.wait(lock, [&] { return !items_.empty() || sender_gone_; });
    if (items_.empty()) return std::nullopt;
    auto item = std::move(items_.front());
    items_.pop_front();
    return item;
  }

  void close_sender() {
    {
      std::lock_guard lock(mutex_);
      sender_gone_ = true;
    }
    ready_.notify_all();
  }

  void close_receiver() {
    std::lock_guard lock(mutex_);
    receiver_gone_ = true;
    items_.clear();
  }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<protocol::RequestFrame> items_;
  bool sender_gone_ = false;
  bool receiver_gone_ = false;
};

}  // namespace noru::engine_supervisor::worker
