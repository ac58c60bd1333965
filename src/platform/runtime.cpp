#include "platform/runtime.h"

#include <glib.h>

#include <thread>
#include <vector>

namespace ostrel::runtime {
namespace {

// The pool keeps a few idle workers around; extra ones leave after a while without work.
constexpr std::size_t kResidentWorkers = 4;
constexpr auto kIdleExit = std::chrono::seconds(30);

class Pool {
 public:
  void submit(std::function<void()> task) {
    std::unique_lock lock(mutex_);
    queue_.push_back(std::move(task));
    // A worker that was woken counts as idle until it takes its task, so a burst of tasks would all
    // queue behind the few idle workers (one waiting for another would never run): every queued task
    // beyond the idle workers gets a new one.
    if (queue_.size() > idle_) {
      ++workers_;
      std::thread([this] { work(); }).detach();
    } else {
      cv_.notify_one();
    }
  }
  std::size_t workers() {
    std::lock_guard lock(mutex_);
    return workers_;
  }
  std::size_t idle() {
    std::lock_guard lock(mutex_);
    return idle_;
  }

 private:
  void work() {
    std::unique_lock lock(mutex_);
    for (;;) {
      while (queue_.empty()) {
        ++idle_;
        bool woke = cv_.wait_for(lock, kIdleExit, [&] { return !queue_.empty(); });
        --idle_;
        if (!woke && workers_ > kResidentWorkers) {
          --workers_;
          return;
        }
      }
      auto task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
        // A task must not take the worker down with it; handlers report their own errors.
      }
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
  std::size_t workers_ = 0;
  std::size_t idle_ = 0;
};

Pool& pool() {
  // Never destroyed: detached workers may still reference it while the process exits.
  static Pool* instance = new Pool;
  return *instance;
}

gboolean run_posted(gpointer data) {
  auto* job = static_cast<std::function<void()>*>(data);
  try {
    (*job)();
  } catch (...) {}
  delete job;
  return G_SOURCE_REMOVE;
}

}  // namespace

void spawn(std::function<void()> task) { pool().submit(std::move(task)); }

std::size_t worker_count() { return pool().workers(); }

std::size_t idle_workers() { return pool().idle(); }

void post_to_main(std::function<void()> job) {
  auto* heap = new std::function<void()>(std::move(job));
  // g_idle_add_full targets the default main context, which the GUI loop (or the runner's loop) iterates.
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, heap, nullptr);
}

bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  return !cv.wait_for(lock, stop, duration, [] { return false; }) && !stop.stop_requested();
}

void Signal::notify() {
  {
    std::lock_guard lock(mutex_);
    permit_ = true;
  }
  cv_.notify_one();
}

bool Signal::wait(std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait(lock, stop, [&] { return permit_; })) return false;
  permit_ = false;
  return true;
}

bool Signal::wait_for(std::chrono::milliseconds timeout, std::stop_token stop) {
  std::unique_lock lock(mutex_);
  if (!cv_.wait_for(lock, stop, timeout, [&] { return permit_; })) return false;
  permit_ = false;
  return true;
}

}  // namespace ostrel::runtime
