#include "db/socket_deadline.h"

#include <sys/socket.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace ostrel::db {

struct SocketDeadline::Entry {
  int fd = -1;
  std::chrono::steady_clock::time_point at;
  bool fired = false;  // guarded by the watcher's mutex
};

namespace {

using Clock = std::chrono::steady_clock;

// The armed deadlines and the thread that fires them. A deadline is fired and disarmed under one mutex,
// so a socket is never shut down after its deadline was disarmed (and the socket perhaps closed and its
// number given to another file).
struct Watcher {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::shared_ptr<SocketDeadline::Entry>> armed;
  bool started = false;

  void arm(std::shared_ptr<SocketDeadline::Entry> e) {
    std::lock_guard lock(mutex);
    armed.push_back(std::move(e));
    if (!started) {
      started = true;
      std::thread([this] { run(); }).detach();
    }
    changed.notify_all();
  }

  void disarm(const std::shared_ptr<SocketDeadline::Entry>& e) {
    std::lock_guard lock(mutex);
    std::erase(armed, e);
  }

  bool fired(const SocketDeadline::Entry& e) {
    std::lock_guard lock(mutex);
    return e.fired;
  }

  void run() {
    std::unique_lock lock(mutex);
    for (;;) {
      auto next = Clock::time_point::max();
      const auto now = Clock::now();
      for (auto it = armed.begin(); it != armed.end();) {
        if ((*it)->at <= now) {
          (*it)->fired = true;
          ::shutdown((*it)->fd, SHUT_RDWR);
          it = armed.erase(it);
        } else {
          next = std::min(next, (*it)->at);
          ++it;
        }
      }
      if (next == Clock::time_point::max()) changed.wait(lock);
      else changed.wait_until(lock, next);
    }
  }
};

Watcher& watcher() {
  static auto* w = new Watcher;  // never destroyed: its thread outlives static destruction
  return *w;
}

}  // namespace

SocketDeadline::SocketDeadline(int fd, std::chrono::steady_clock::time_point at) {
  if (fd < 0) return;
  entry_ = std::make_shared<Entry>();
  entry_->fd = fd;
  entry_->at = at;
  watcher().arm(entry_);
}

SocketDeadline::~SocketDeadline() {
  if (entry_) watcher().disarm(entry_);
}

bool SocketDeadline::fired() const { return entry_ && watcher().fired(*entry_); }

}  // namespace ostrel::db
