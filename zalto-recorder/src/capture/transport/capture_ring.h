#pragma once
// CaptureRing: a bounded lock-free single-producer single-consumer ring of f32 samples
// between the platform's capture thread (the producer end) and the delivery thread (the
// consumer end). Each end is used by one thread at a time; the ends may move between threads.
// Publish and release are release stores of a position, read by the other side with acquire.

#include <atomic>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace zalto::recorder {

namespace detail {
struct RingState;
}

// A region of the storage, in order: `first` runs to the end of the storage at most, `second`
// continues at its start (empty unless the region wraps).
template <class T>
struct RingRegion {
  std::span<T> first;
  std::span<T> second;
  std::size_t size() const { return first.size() + second.size(); }
};

class RingProducer {
 public:
  RingProducer(RingProducer&&) noexcept = default;
  RingProducer& operator=(RingProducer&&) noexcept;
  ~RingProducer();  // marks the ring abandoned by the producer

  // Room for this many samples, from the consumer's position read afresh.
  std::size_t free_slots();
  // The next `n` samples to write; none when fewer are free than the last free_slots() said.
  std::optional<RingRegion<float>> write_region(std::size_t n);
  // Hands the next `k` written samples to the consumer.
  void publish(std::size_t k);

  std::size_t capacity() const;
  bool is_consumer_abandoned() const;

 private:
  friend std::pair<RingProducer, class RingConsumer> make_ring(std::size_t capacity);
  explicit RingProducer(std::shared_ptr<detail::RingState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::RingState> state_;
  std::size_t write_ = 0;        // own position, the source of truth
  std::size_t cached_read_ = 0;  // the consumer's position as last read
};

class RingConsumer {
 public:
  RingConsumer(RingConsumer&&) noexcept = default;
  RingConsumer& operator=(RingConsumer&&) noexcept;
  ~RingConsumer();  // marks the ring abandoned by the consumer

  // Samples published and not yet released, from the producer's position read afresh.
  std::size_t ready_slots();
  // The next `n` samples to read; none when fewer are ready than the last ready_slots() said.
  std::optional<RingRegion<const float>> read_region(std::size_t n);
  // Gives the next `n` read samples back to the producer.
  void release(std::size_t n);

  std::size_t capacity() const;
  bool is_producer_abandoned() const;

 private:
  friend std::pair<RingProducer, RingConsumer> make_ring(std::size_t capacity);
  explicit RingConsumer(std::shared_ptr<detail::RingState> state) : state_(std::move(state)) {}

  std::shared_ptr<detail::RingState> state_;
  std::size_t read_ = 0;
  std::size_t cached_write_ = 0;
};

// A ring of `capacity` samples (at least 1). The end released last frees the storage.
std::pair<RingProducer, RingConsumer> make_ring(std::size_t capacity);

}  // namespace zalto::recorder
