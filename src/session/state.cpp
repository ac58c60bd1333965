#include "session/state.h"

namespace ostrel::sync {

json to_json(const Status& s) {
  json j;
  j["state"] = s.state;
  j["queued"] = s.queued;
  if (s.transferring) {
    json t;
    t["name"] = s.transferring->name;
    t["progress"] = s.transferring->progress;
    t["dir"] = s.transferring->dir;
    j["transferring"] = std::move(t);
  } else {
    j["transferring"] = nullptr;
  }
  j["lastSyncAt"] = s.last_sync_at ? json(*s.last_sync_at) : json();
  j["error"] = s.error ? json(*s.error) : json();
  j["lastSeq"] = s.last_seq;
  return j;
}

json to_json(const ConflictInfo& c) {
  json j;
  j["nodeId"] = c.node_id;
  j["path"] = c.path;
  j["deviceId"] = c.device_id;
  j["versionId"] = c.version_id;
  j["headVersionId"] = c.head_version_id;
  j["at"] = c.at;
  return j;
}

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

}  // namespace ostrel::sync
