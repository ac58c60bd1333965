#include "sync/status_events.h"

namespace ostrel::sync {

void set_status(App& app, SyncState& state, const std::function<void(Status&)>& change) {
  Status copy;
  {
    std::lock_guard lock(state.mutex);
    change(state.inner.status);
    copy = state.inner.status;
  }
  app.emit(kStatusEvent, to_json(copy));
}

void emit_changed(App& app) { app.emit(kChangedEvent, json::object()); }

void emit_conflict(App& app, const ConflictInfo& conflict) { app.emit(kConflictEvent, to_json(conflict)); }

void emit_error(App& app, std::string_view message) {
  json payload = json::object();
  payload["message"] = std::string(message);
  app.emit(kErrorEvent, payload);
}

}  // namespace ostrel::sync
