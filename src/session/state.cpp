#include "session/state.h"

#include "base/record.h"

#include <tuple>

namespace ostrel::session {
namespace {

const auto& transfer_fields() {
  static const auto fields =
      std::tuple{record::required("name", &Transfer::name), record::required("progress", &Transfer::progress),
                 record::required("dir", &Transfer::dir)};
  return fields;
}

const auto& status_fields() {
  static const auto fields = std::tuple{record::required("state", &Status::state),
                                        record::required("queued", &Status::queued),
                                        record::required("transferring", &Status::transferring),
                                        record::required("lastSyncAt", &Status::last_sync_at),
                                        record::required("error", &Status::error),
                                        record::required("lastSeq", &Status::last_seq)};
  return fields;
}

const auto& conflict_fields() {
  static const auto fields = std::tuple{record::required("nodeId", &ConflictInfo::node_id),
                                        record::required("path", &ConflictInfo::path),
                                        record::required("deviceId", &ConflictInfo::device_id),
                                        record::required("versionId", &ConflictInfo::version_id),
                                        record::required("headVersionId", &ConflictInfo::head_version_id),
                                        record::required("at", &ConflictInfo::at)};
  return fields;
}

}  // namespace

json to_json(const Transfer& t) { return record::write(t, transfer_fields()); }
json to_json(const Status& s) { return record::write(s, status_fields()); }
json to_json(const ConflictInfo& c) { return record::write(c, conflict_fields()); }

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

}  // namespace ostrel::session
