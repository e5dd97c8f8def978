#pragma once
// An unbounded multi-producer, single-consumer channel. The receiver sees a disconnection
// once every sender is gone; a send fails once the receiver is gone. Timed receives wait on a
// Clock, so a fake clock drives them in tests. Safe from any thread.

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <utility>

#include "core/clock/clock.h"

namespace noru {

enum class RecvStatus { Ready, TimedOut, Disconnected };

// The payload of a channel whose only message is its disconnection.
struct Unit {};

template <class T>
struct Received {
  RecvStatus status = RecvStatus::Disconnected;
  std::optional<T> value;  // set when Ready
};

namespace detail {

template <class T>
struct ChannelState {
  std::mutex mutex;
  std::condition_variable_any changed;
  std::deque<T> queue;
  std::size_t senders = 1;
  bool receiver_alive = true;
};

}  // namespace detail

template <class T>
class Sender {
 public:
  Sender() = default;
  explicit Sender(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Sender(const Sender& other) : state_(other.state_) {
    if (state_) {
      std::lock_guard<std::mutex> lock(state_->mutex);
      ++state_->senders;
    }
  }
  Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
  Sender& operator=(Sender other) noexcept {
    std::swap(state_, other.state_);
    return *this;
  }
  ~Sender() { reset(); }

  // False (and the value dropped) when the receiver is gone or this sender is empty.
  bool send(T value) const { return !try_send(std::move(value)).has_value(); }

  // Like send, but a value that cannot be delivered comes back to the caller.
  std::optional<T> try_send(T value) const {
    if (!state_) return value;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      if (!state_->receiver_alive) return value;
      state_->queue.push_back(std::move(value));
    }
    state_->changed.notify_all();
    return std::nullopt;
  }

  // Drops this sender's share; the last one disconnects the receiver.
  void reset() {
    if (!state_) return;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      --state_->senders;
    }
    state_->changed.notify_all();
    state_.reset();
  }

 private:
  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<detail::ChannelState<T>> state) : state_(std::move(state)) {}
  Receiver(Receiver&&) noexcept = default;
  Receiver& operator=(Receiver&& other) noexcept {
    if (this != &other) {
      reset();
      state_ = std::move(other.state_);
    }
    return *this;
  }
  ~Receiver() { reset(); }

  // A queued value, else TimedOut while a sender lives, else Disconnected (also for an empty
  // receiver).
  Received<T> try_recv() {
    if (!state_) return {};
    std::lock_guard<std::mutex> lock(state_->mutex);
    return take();
  }

  // Waits until a value arrives or every sender is gone: Ready or Disconnected.
  Received<T> recv() {
    if (!state_) return {};
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take();
  }

  // Waits on `clock` until a value arrives, every sender is gone or `deadline` passes.
  Received<T> recv_until(Clock& clock, Clock::time_point deadline) {
    if (!state_) return {};
    std::unique_lock<std::mutex> lock(state_->mutex);
    clock.wait_until(lock, state_->changed, deadline, std::stop_token(),
                     [&] { return !state_->queue.empty() || state_->senders == 0; });
    return take();
  }

  // Drops what is queued; later sends fail.
  void reset() {
    if (!state_) return;
    std::deque<T> dropped;
    {
      std::lock_guard<std::mutex> lock(state_->mutex);
      state_->receiver_alive = false;
      dropped.swap(state_->queue);  // released outside the lock
    }
    state_.reset();
  }

 private:
  Received<T> take() {
    if (!state_->queue.empty()) {
      std::optional<T> value(std::move(state_->queue.front()));
      state_->queue.pop_front();
      return {RecvStatus::Ready, std::move(value)};
    }
    return {state_->senders == 0 ? RecvStatus::Disconnected : RecvStatus::TimedOut, {}};
  }

  std::shared_ptr<detail::ChannelState<T>> state_;
};

template <class T>
std::pair<Sender<T>, Receiver<T>> make_channel() {
  auto state = std::make_shared<detail::ChannelState<T>>();
  return {Sender<T>(state), Receiver<T>(state)};
}

}  // namespace noru
