#pragma once
// A fixed-capacity ring of samples: the queue of one remote speaker. Its storage is allocated once, so the
// receive task and the playback callback never allocate while they append and take samples.

#include <cstddef>
#include <memory>

namespace ostrel::voice {

class SampleRing {
 public:
  // Holds up to `capacity` samples; appending to a full ring drops the oldest sample.
  explicit SampleRing(std::size_t capacity = 48000) : data_(std::make_unique<float[]>(capacity)), capacity_(capacity) {}
  SampleRing(SampleRing&&) noexcept = default;
  SampleRing& operator=(SampleRing&&) noexcept = default;

  std::size_t size() const { return size_; }
  std::size_t capacity() const { return capacity_; }
  bool empty() const { return size_ == 0; }

  void push_back(float sample) {
    if (size_ == capacity_) pop_front();
    data_[wrap(head_ + size_)] = sample;
    ++size_;
  }
  // Removes the oldest sample; the ring must not be empty.
  void pop_front() {
    head_ = wrap(head_ + 1);
    --size_;
  }
  // Removes the oldest samples until at most `count` remain.
  void keep_newest(std::size_t count) {
    if (size_ <= count) return;
    head_ = wrap(head_ + (size_ - count));
    size_ = count;
  }
  void clear() { head_ = size_ = 0; }
  // Puts `count` samples, sample(0) to sample(count - 1), before sample `at` (counted from the oldest),
  // moving the newer ones back; the ring must have room for them.
  template <class F>
  void insert(std::size_t at, std::size_t count, F sample) {
    std::size_t old = size_;
    size_ += count;
    for (std::size_t i = old; i-- > at;) data_[wrap(head_ + i + count)] = data_[wrap(head_ + i)];
    for (std::size_t i = 0; i < count; ++i) data_[wrap(head_ + at + i)] = sample(i);
  }

  // Sample `i`, counted from the oldest.
  float operator[](std::size_t i) const { return data_[wrap(head_ + i)]; }
  void set(std::size_t i, float sample) { data_[wrap(head_ + i)] = sample; }
  float front() const { return data_[head_]; }
  float back() const { return data_[wrap(head_ + size_ - 1)]; }

 private:
  std::size_t wrap(std::size_t i) const { return i >= capacity_ ? i - capacity_ : i; }
  std::unique_ptr<float[]> data_;
  std::size_t capacity_ = 0;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
};

}  // namespace ostrel::voice
