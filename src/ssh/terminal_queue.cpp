/*
 * Pairs a mutex-guarded command queue with an eventfd: callers change the state under the lock,
 * then write the eventfd to end the session thread's poll. That thread clears the eventfd first
 * and then drains the queue.
 */
#include "ssh/terminal.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <utility>

namespace ostrel::ssh {

TerminalSession::TerminalSession() : wake_fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

TerminalSession::~TerminalSession() {
  if (wake_fd_ >= 0) ::close(wake_fd_);
}

namespace {
void wake(int fd) {
  std::uint64_t one = 1;
  [[maybe_unused]] auto n = ::write(fd, &one, sizeof one);
}
}  // namespace

bool TerminalSession::send(Cmd cmd) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return false;
    queue_.push_back(std::move(cmd));
  }
  wake(wake_fd_);
  return true;
}

void TerminalSession::drop_sender() {
  {
    std::lock_guard lock(mutex_);
    sender_dropped_ = true;
  }
  wake(wake_fd_);
}

void TerminalSession::acknowledge(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    if (receiver_gone_) return;
    acknowledged_ += bytes;
    paced_ = true;
  }
  wake(wake_fd_);
}

std::uint64_t TerminalSession::take_acknowledged() {
  std::lock_guard lock(mutex_);
  // Acknowledgements of 100 and 50 between two calls come out once, as 150.
  return std::exchange(acknowledged_, 0);
}

bool TerminalSession::paced() {
  std::lock_guard lock(mutex_);
  return paced_;
}

TerminalSession::Next TerminalSession::take(Cmd& out) {
  std::lock_guard lock(mutex_);
  if (!queue_.empty()) {
    out = std::move(queue_.front());
    queue_.pop_front();
    return Next::Command;
  }
  // Reached only with an empty queue, so commands sent before drop_sender are still delivered.
  return sender_dropped_ ? Next::Closed : Next::Empty;
}

void TerminalSession::receiver_gone() {
  std::lock_guard lock(mutex_);
  receiver_gone_ = true;
  queue_.clear();
}

void TerminalSession::clear_wake() {
  std::uint64_t count;
  // One read resets the counter however many wakes came; EFD_NONBLOCK keeps it from blocking at
  // zero.
  [[maybe_unused]] auto n = ::read(wake_fd_, &count, sizeof count);
}

}  // namespace ostrel::ssh
