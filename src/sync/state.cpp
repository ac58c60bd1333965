#include "sync/state.h"

namespace ostrel::sync {

nlohmann::ordered_json to_json(const Status& s) {
  nlohmann::ordered_json j;
  j["state"] = s.state;
  j["queued"] = s.queued;
  if (s.transferring) {
    nlohmann::ordered_json t;
    t["name"] = s.transferring->name;
    t["progress"] = s.transferring->progress;
    t["dir"] = s.transferring->dir;
    j["transferring"] = std::move(t);
  } else {
    j["transferring"] = nullptr;
  }
  j["lastSyncAt"] = s.last_sync_at ? nlohmann::ordered_json(*s.last_sync_at) : nlohmann::ordered_json();
  j["error"] = s.error ? nlohmann::ordered_json(*s.error) : nlohmann::ordered_json();
  j["lastSeq"] = s.last_seq;
  return j;
}

}  // namespace ostrel::sync
