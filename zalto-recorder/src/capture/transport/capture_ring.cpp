/*
 * Passes samples from one thread to another through shared storage without locks. Each end keeps
 * its own position and a cached copy of the other's: the producer calls free_slots, fills a
 * write_region and publishes it, while the consumer calls ready_slots, reads a read_region and
 * releases it. An end that is destroyed or assigned over sets a flag the other end can poll.
 */
#include "capture/transport/capture_ring.h"

#include <algorithm>
#include <new>

namespace zalto::recorder {
namespace detail {

// Positions count samples since creation and never wrap in practice (64 bits); the storage
// index is the position modulo the capacity. Full and empty differ by write - read.
struct RingState {
  explicit RingState(std::size_t capacity)
      : capacity(capacity), storage(std::make_unique<float[]>(capacity)) {}

  const std::size_t capacity;
  const std::unique_ptr<float[]> storage;
  // Each position on its own cache line: one side writes it, the other polls it.
  alignas(64) std::atomic<std::size_t> write{0};
  alignas(64) std::atomic<std::size_t> read{0};
  std::atomic<bool> producer_gone{false};
  std::atomic<bool> consumer_gone{false};
};

// Splits a run where it meets the end of the storage: capacity 8, position 14 and n 5 start at
// index 6, giving two samples there and three from index 0. n must not exceed the capacity, which
// both callers check.
template <class T>
RingRegion<T> region_at(RingState& state, std::size_t position, std::size_t n) {
  if (n == 0) return {};
  const std::size_t start = position % state.capacity;
  const std::size_t first = std::min(n, state.capacity - start);
  float* base = state.storage.get();
  return {std::span<T>(base + start, first), std::span<T>(base, n - first)};
}

}  // namespace detail

std::pair<RingProducer, RingConsumer> make_ring(std::size_t capacity) {
  // At least one slot, since region_at takes positions modulo the capacity.
  auto state = std::make_shared<detail::RingState>(std::max<std::size_t>(capacity, 1));
  return {RingProducer(state), RingConsumer(state)};
}

RingProducer& RingProducer::operator=(RingProducer&& other) noexcept {
  if (this != &other) {
    // The ring being left loses its producer, so its consumer is told before the state is
    // replaced. A moved-from end has no state and marks nothing.
    if (state_) state_->producer_gone.store(true, std::memory_order_release);
    state_ = std::move(other.state_);
    write_ = other.write_;
    cached_read_ = other.cached_read_;
  }
  return *this;
}

RingProducer::~RingProducer() {
  if (state_) state_->producer_gone.store(true, std::memory_order_release);
}

std::size_t RingProducer::free_slots() {
  // Acquire pairs with the store in release(), so the consumer has finished reading the slots
  // before they are overwritten.
  cached_read_ = state_->read.load(std::memory_order_acquire);
  return state_->capacity - (write_ - cached_read_);
}

std::optional<RingRegion<float>> RingProducer::write_region(std::size_t n) {
  // Checks against the cached position without touching the atomic; after a refusal only
  // free_slots() can reveal more room.
  if (n > state_->capacity - (write_ - cached_read_)) return std::nullopt;
  return detail::region_at<float>(*state_, write_, n);
}

// The samples must be written before this call, because the release store makes them visible to
// the consumer. k is not checked against the region.
void RingProducer::publish(std::size_t k) {
  write_ += k;
  state_->write.store(write_, std::memory_order_release);
}

std::size_t RingProducer::capacity() const { return state_->capacity; }

bool RingProducer::is_consumer_abandoned() const {
  return state_->consumer_gone.load(std::memory_order_acquire);
}

RingConsumer& RingConsumer::operator=(RingConsumer&& other) noexcept {
  if (this != &other) {
    if (state_) state_->consumer_gone.store(true, std::memory_order_release);
    state_ = std::move(other.state_);
    read_ = other.read_;
    cached_write_ = other.cached_write_;
  }
  return *this;
}

RingConsumer::~RingConsumer() {
  if (state_) state_->consumer_gone.store(true, std::memory_order_release);
}

std::size_t RingConsumer::ready_slots() {
  cached_write_ = state_->write.load(std::memory_order_acquire);
  return cached_write_ - read_;
}

std::optional<RingRegion<const float>> RingConsumer::read_region(std::size_t n) {
  // cached_write_ starts at 0, so nothing can be read until ready_slots() has been called.
  if (n > cached_write_ - read_) return std::nullopt;
  return detail::region_at<const float>(*state_, read_, n);
}

// The producer may overwrite these samples from here on, so spans over them must no longer be
// used.
void RingConsumer::release(std::size_t n) {
  read_ += n;
  state_->read.store(read_, std::memory_order_release);
}

std::size_t RingConsumer::capacity() const { return state_->capacity; }

bool RingConsumer::is_producer_abandoned() const {
  // Once this returns true, a further ready_slots() sees everything the producer published before
  // it left.
  return state_->producer_gone.load(std::memory_order_acquire);
}

}  // namespace zalto::recorder
