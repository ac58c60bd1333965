#include "voice/shared.h"

#include <algorithm>
#include <cmath>

namespace ostrel::voice {

namespace {

constexpr std::size_t kMaxAllowance = 4800;  // 100 ms: the most the jitter adds to it
constexpr double kLongestDeviation = 4800;   // a longer gap is a pause in speech or a stall, not jitter
constexpr std::size_t kWindow = 24000;       // 500 ms of playback over which the queue's low point is taken
constexpr std::size_t kSlack = 1920;         // 40 ms: a low point this far above a fresh start's is cut back

}  // namespace

bool JitterBuffer::admit(std::uint16_t seq) {
  if (played_) {
    auto after = static_cast<std::int16_t>(static_cast<std::uint16_t>(seq - *played_));
    if (after <= 0 && after > -64) return false;
    if (after >= 64) played_.reset();  // far past it: the counter may come round to it again
  }
  if (newest_) {
    auto ahead = static_cast<std::int16_t>(static_cast<std::uint16_t>(seq - *newest_));
    if (ahead <= 0 && ahead > -64) {
      std::uint64_t bit = std::uint64_t{1} << -ahead;
      if (seen_ & bit) return false;
      seen_ |= bit;
      return true;
    }
    if (ahead > 0 && ahead < 64) {
      seen_ = (seen_ << ahead) | 1;
      newest_ = seq;
      return true;
    }
  }
  // The first frame, one far ahead, or one far behind (the speaker's counter started again).
  newest_ = seq;
  seen_ = 1;
  return true;
}

void JitterBuffer::arrived(std::uint16_t seq, std::uint64_t now) {
  if (last_seq_) {
    auto frames = static_cast<std::int16_t>(static_cast<std::uint16_t>(seq - *last_seq_));
    double deviation = std::abs(static_cast<double>(now) - static_cast<double>(last_arrival_) -
                                static_cast<double>(frames) * static_cast<double>(kFrameSamples));
    // After a long gap, the frames that come in the same block are the backlog of a stall, not jitter.
    if (deviation > kLongestDeviation) backlog_ = true;
    else if (backlog_ && now == last_arrival_) {
    } else {
      backlog_ = false;
      jitter_ += (deviation - jitter_) / 16.0;
    }
  }
  last_seq_ = seq;
  last_arrival_ = now;
}

std::size_t JitterBuffer::allowance() const { return std::min(kMaxAllowance, static_cast<std::size_t>(3.0 * jitter_)); }

std::size_t JitterBuffer::start_samples() const { return kStartSamples + allowance(); }

std::size_t JitterBuffer::after_block(std::size_t level, std::size_t played) {
  window_min_ = std::min(window_min_, level);
  window_played_ += played;
  if (window_played_ < kWindow) return 0;
  // A queue that started at start_samples() on an even network dips to one frame less just before each
  // frame arrives; cutting to that low point gives back the delay of a fresh start, not a frame more.
  std::size_t floor = start_samples() - kFrameSamples;
  std::size_t low = window_min_;
  restart_window();
  return low > floor + kSlack ? low - floor : 0;
}

void JitterBuffer::ran_dry() { played_ = newest_; }

void JitterBuffer::restart_window() {
  window_min_ = SIZE_MAX;
  window_played_ = 0;
}

namespace {

// Whether frame number `a` comes after `b`, across the counter's wrap.
bool newer(std::uint16_t a, std::uint16_t b) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(a - b)) > 0;
}

}  // namespace

void FrameIndex::appended(std::uint16_t seq, std::size_t length) {
  if (count_ == kEntries) {
    uncovered_ += at(0).length;
    covered_ -= at(0).length;
    head_ = (head_ + 1) % kEntries;
    --count_;
  }
  entries_[(head_ + count_) % kEntries] = {seq, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(length)};
  ++count_;
  covered_ += length;
}

void FrameIndex::trimmed(std::size_t size) {
  std::size_t gone = covered_ + uncovered_ > size ? covered_ + uncovered_ - size : 0;
  std::size_t from_uncovered = std::min(gone, uncovered_);
  uncovered_ -= from_uncovered;
  gone -= from_uncovered;
  while (gone > 0 && count_ > 0) {
    Entry& front = at(0);
    std::size_t take = std::min<std::size_t>(gone, front.length);
    front.length -= static_cast<std::uint32_t>(take);
    covered_ -= take;
    gone -= take;
    if (front.length == 0) {
      head_ = (head_ + 1) % kEntries;
      --count_;
    }
  }
}

bool FrameIndex::overtaken(std::uint16_t seq) const {
  if (count_ == 0) return false;
  // Far behind is a counter that started again, not a late frame.
  auto behind = static_cast<std::uint16_t>(at(count_ - 1).seq - seq);
  return behind > 0 && behind < 64;
}

std::optional<std::size_t> FrameIndex::place(std::uint16_t seq, std::size_t length) {
  std::size_t offset = uncovered_;
  std::size_t i = 0;
  while (i < count_ && !newer(at(i).seq, seq)) offset += at(i++).length;
  if (i == count_ || count_ == kEntries) return std::nullopt;
  // Once the first newer frame has begun to play, the late frame's place is past.
  if (at(i).length != at(i).whole) return std::nullopt;
  for (std::size_t j = count_; j > i; --j) at(j) = at(j - 1);
  at(i) = {seq, static_cast<std::uint32_t>(length), static_cast<std::uint32_t>(length)};
  ++count_;
  covered_ += length;
  return offset;
}

std::optional<RoomWatch::Value> RoomWatch::current() const {
  std::lock_guard lock(mutex_);
  return value_;
}

std::uint64_t RoomWatch::version() const {
  std::lock_guard lock(mutex_);
  return version_;
}

bool RoomWatch::offer(const Value& value) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    bool wanted = (pending_ && *pending_ == value.room_id) || (joined_ && *joined_ == value.room_id);
    if (!wanted) return false;
    joined_ = value.room_id;
    pending_.reset();
    value_ = value;
    ++version_;
  }
  cv_.notify_all();
  return true;
}

void RoomWatch::clear() {
  {
    std::lock_guard lock(mutex_);
    value_.reset();
    pending_.reset();
    joined_.reset();
    ++version_;
  }
  cv_.notify_all();
}

void RoomWatch::close() {
  {
    std::lock_guard lock(mutex_);
    closed_ = true;
  }
  cv_.notify_all();
}

void RoomWatch::expect(const std::string& room_id) {
  std::lock_guard lock(mutex_);
  pending_ = read_fixed_text(std::span(reinterpret_cast<const std::uint8_t*>(pad(room_id, 64).data()), 64));
}

bool RoomWatch::wait_joined(std::uint64_t since, std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(mutex_);
  bool joined = cv_.wait_until(lock, deadline, [&] { return closed_ || (version_ != since && value_); });
  joined = joined && !closed_;
  if (!joined) pending_.reset();
  return joined;
}

void PacketQueue::push(Datagram d) {
  {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(d));
  }
  cv_.notify_one();
}

std::optional<Datagram> PacketQueue::pop(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait(lock, stop, [&] { return !queue_.empty() || senders_ == 0; })) return std::nullopt;
  if (queue_.empty()) return std::nullopt;
  Datagram d = std::move(queue_.front());
  queue_.pop_front();
  return d;
}

PacketSender::PacketSender(std::shared_ptr<PacketQueue> queue) : queue_(std::move(queue)) {
  std::lock_guard lock(queue_->mutex_);
  ++queue_->senders_;
}

PacketSender::PacketSender(const PacketSender& other) : PacketSender(other.queue_) {}

PacketSender::~PacketSender() {
  {
    std::lock_guard lock(queue_->mutex_);
    --queue_->senders_;
  }
  queue_->cv_.notify_all();
}

}  // namespace ostrel::voice
