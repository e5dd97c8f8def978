#pragma once
// An unbounded first-in-first-out queue between the worker's pipe threads and the handle:
// any number of senders, one receiver. The receiver sees the queue closed once every sender is
// gone and the queue is drained; a sender sees it closed once the receiver is gone. Senders
// may be copied and used from any thread; the receiver is used by one thread at a time.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>
#include <variant>

#include "core/clock/clock.h"

namespace noru::engine_supervisor {

namespace channel_detail {
template <class T>
struct State {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<T> items;
  std::size_t senders = 0;
  bool has_receiver = true;
};
}  // namespace channel_detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {
    if (!state_) return;
    std::lock_guard<std::mutex> lock(state_->mutex);
    ++state_->senders;
  }
  Sender(const Sender& other) : Sender(other.state_) {}
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // False when the receiver is gone (the item is dropped) or this sender was reset.
  bool send(T item) {
    if (!state_) return false;
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (!state_->has_receiver) return false;
    state_->items.push_back(std::move(item));
    state_->changed.notify_all();
    return true;
  }

  void reset() {
    if (!state_) return;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (--state_->senders == 0) state_->changed.notify_all();
    }
    state_.reset();
  }

 private:
  std::shared_ptr<channel_detail::State<T>> state_;
};

// How a receive ended without an item.
enum class ReceiveEnd { Closed, TimedOut };

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<channel_detail::State<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;
  ~Receiver() { reset(); }

  // The next item; Closed when every sender is gone and nothing is left.
  std::variant<T, ReceiveEnd> receive() {
    return receive_until(nullptr, Clock::time_point::max());
  }

  // The next item, waiting at most until `deadline` on `clock`.
  std::variant<T, ReceiveEnd> receive_until(Clock& clock, Clock::time_point deadline) {
    return receive_until(&clock, deadline);
  }

  // Drops what is queued; later sends fail.
  void reset() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->has_receiver = false;
      dropped.swap(state_->items);
    }
    state_.reset();
  }

 private:
  std::variant<T, ReceiveEnd> receive_until(Clock* clock, Clock::time_point deadline) {
    if (!state_) return ReceiveEnd::Closed;
    std::unique_lock<std::mutex> lock(state_->mutex);
    auto ready = [&] { return !state_->items.empty() || state_->senders == 0; };
    if (clock == nullptr || deadline == Clock::time_point::max()) {
      state_->changed.wait(lock, ready);
    } else if (clock->wait_until(lock, state_->changed, deadline, {}, ready) !=
               WaitResult::Ready) {
      return ReceiveEnd::TimedOut;
    }
    if (state_->items.empty()) return ReceiveEnd::Closed;
    T item = std::move(state_->items.front());
    state_->items.pop_front();
    return item;
  }

  std::shared_ptr<channel_detail::State<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<channel_detail::State<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace noru::engine_supervisor
