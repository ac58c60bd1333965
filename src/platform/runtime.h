#pragma once
// Small concurrency primitives shared by every area.
//
// The task runtime is a pool of plain threads that grows when every worker is busy, so a task may
// block on I/O without starving the others. Long-running work (an engine, a terminal reader) runs on
// a thread of its own and honours a std::stop_token. Nothing here touches GTK; the one way back to the
// GUI thread is post_to_main.

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <stop_token>

namespace ostrel::runtime {

// Runs the task on a worker of the shared pool. Never blocks; a new worker is started unless an idle one
// is free to take the task.
void spawn(std::function<void()> task);

// Number of workers alive right now, and of those waiting for work (for tests and diagnostics).
std::size_t worker_count();
std::size_t idle_workers();

// Hands the job to the thread that runs the GLib main loop (the GTK thread in the window, the loop of the
// headless runner). Safe from any thread; jobs run in the order they were posted.
void post_to_main(std::function<void()> job);

// Sleeps for the duration unless stop is requested first. Returns false when it was stopped.
bool sleep_for(std::chrono::milliseconds duration, std::stop_token stop);

// A wake-up signal that stores at most one permit: notify() before wait() makes the next wait return at
// once; several notify() calls before a wait still wake it only once.
class Signal {
 public:
  void notify();
  // Waits for a permit. Returns false when stop was requested instead.
  bool wait(std::stop_token stop);
  // Waits for a permit or the timeout. Returns true when a permit was taken.
  bool wait_for(std::chrono::milliseconds timeout, std::stop_token stop);

 private:
  std::mutex mutex_;
  std::condition_variable_any cv_;
  bool permit_ = false;
};

// An unbounded multi-producer channel. send() never blocks; receivers wait.
template <class T>
class Channel {
 public:
  void send(T value) {
    {
      std::lock_guard lock(mutex_);
      queue_.push_back(std::move(value));
    }
    cv_.notify_one();
  }
  // Waits for a value; empty when stop was requested.
  std::optional<T> recv(std::stop_token stop) {
    std::unique_lock lock(mutex_);
    if (!cv_.wait(lock, stop, [&] { return !queue_.empty(); })) return std::nullopt;
    return pop(lock);
  }
  std::optional<T> try_recv() {
    std::unique_lock lock(mutex_);
    if (queue_.empty()) return std::nullopt;
    return pop(lock);
  }

 private:
  std::optional<T> pop(std::unique_lock<std::mutex>&) {
    T value = std::move(queue_.front());
    queue_.pop_front();
    return value;
  }
  std::mutex mutex_;
  std::condition_variable_any cv_;
  std::deque<T> queue_;
};

}  // namespace ostrel::runtime
