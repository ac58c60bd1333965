#include "voice/shared.h"

namespace ostrel::voice {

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
