/*
 * Carries a stop to its transfer whichever comes first: the table finds the shared stop object by
 * id, and that object sets a flag, shuts the attached socket down and calls the wake.
 */
#include "sftp/stop.h"

#include <algorithm>
#include <sys/socket.h>

namespace ostrel::sftp {

namespace {

constexpr std::size_t kEarlyStopsKept = 64;

}  // namespace

void TransferStop::stop() {
  std::function<void()> wake;
  {
    std::lock_guard lock(mutex_);
    // Set under the lock that attach takes, so whichever of the two runs second shuts the socket
    // down.
    stopped_ = true;
    if (socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
    wake = wake_;
  }
  // Runs from a copy, possibly after on_stop replaced it, so its captures must outlive that call.
  if (wake) wake();
}

void TransferStop::attach(int socket) {
  std::lock_guard lock(mutex_);
  socket_ = socket;
  if (stopped_ && socket_ >= 0) ::shutdown(socket_, SHUT_RDWR);
}

void TransferStop::detach() {
  std::lock_guard lock(mutex_);
  socket_ = -1;
}

void TransferStop::on_stop(std::function<void()> wake) {
  std::lock_guard lock(mutex_);
  wake_ = std::move(wake);
}

std::shared_ptr<TransferStop> TransferStops::begin(const std::string& id) {
  auto stop = std::make_shared<TransferStop>();
  std::lock_guard lock(mutex_);
  if (auto early = std::find(early_.begin(), early_.end(), id); early != early_.end()) {
    early_.erase(early);
    stop->stop();
  }
  running_[id] = stop;
  return stop;
}

void TransferStops::end(const std::string& id, const std::shared_ptr<TransferStop>& stop) {
  std::lock_guard lock(mutex_);
  if (auto it = running_.find(id); it != running_.end() && it->second == stop) running_.erase(it);
}

void TransferStops::stop(const std::string& id) {
  std::shared_ptr<TransferStop> running;
  {
    std::lock_guard lock(mutex_);
    if (auto it = running_.find(id); it != running_.end()) {
      running = it->second;
    } else {
      early_.push_back(id);
      // A 65th id pushes out the oldest; an id stopped twice early takes two places, and begin
      // removes one.
      if (early_.size() > kEarlyStopsKept) early_.pop_front();
    }
  }
  if (running) running->stop();
}

}  // namespace ostrel::sftp
