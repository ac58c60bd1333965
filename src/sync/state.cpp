/*
 * Keeps at most one engine thread per slot: the slot's mutex serialises starting, asking and
 * stopping, and a flag shared with the thread tells a body that has returned from one still at
 * work.
 */
#include "sync/state.h"

namespace ostrel::sync {

bool EngineSlot::start(std::function<void(std::stop_token)> body) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) {
    if (!finished_->load()) return false;
    thread_.join();
  }
  finished_ = std::make_shared<std::atomic<bool>>(false);
  thread_ = std::jthread([body = std::move(body), finished = finished_](std::stop_token stop) {
    body(stop);
    finished->store(true);
  });
  return true;
}

bool EngineSlot::running() {
  std::lock_guard lock(mutex_);
  return thread_.joinable() && !finished_->load();
}

void EngineSlot::stop_then(const std::function<void()>& job) {
  std::lock_guard lock(mutex_);
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
    thread_ = std::jthread();
  }
  job();
}

void register_state(App& app, std::shared_ptr<SyncState> state) {
  // The copy is handed over first, since the next call moves the pointer away.
  app.manage(std::shared_ptr<session::SyncState>(state));
  app.manage(std::move(state));
}

}  // namespace ostrel::sync
