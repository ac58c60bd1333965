#include "sync/status_events.h"

#include <algorithm>

namespace ostrel::sync {

void show_problems(session::Inner& inner) {
  session::Status& s = inner.status;
  const bool showing = inner.shown_problem && s.state == "error" && s.error == inner.shown_problem;
  if (!inner.problems.empty() && (s.state == "idle" || showing)) {
    s.state = "error";
    s.error = inner.problems.front().text;
    inner.shown_problem = s.error;
    return;
  }
  if (inner.problems.empty() && showing) {
    s.state = "idle";
    s.error.reset();
  }
  if (inner.problems.empty() || s.error != inner.shown_problem) inner.shown_problem.reset();
}

void set_status(App& app, session::SyncState& state, const std::function<void(session::Status&)>& change) {
  session::Status copy;
  {
    std::lock_guard lock(state.mutex);
    change(state.inner.status);
    show_problems(state.inner);
    copy = state.inner.status;
  }
  app.emit(kStatusEvent, to_json(copy));
}

void set_problems(App& app, session::SyncState& state, session::Problem::Side side,
                  std::vector<session::Problem> found) {
  {
    std::lock_guard lock(state.mutex);
    auto& problems = state.inner.problems;
    std::vector<session::Problem> before;
    std::vector<session::Problem> next;
    for (const auto& p : problems) (p.side == side ? before : next).push_back(p);
    if (before == found) return;
    for (auto& p : found) next.push_back(std::move(p));
    problems = std::move(next);
  }
  set_status(app, state, [](session::Status&) {});
}

void emit_changed(App& app) { app.emit(kChangedEvent, json::object()); }

void emit_conflict(App& app, const session::ConflictInfo& conflict) { app.emit(kConflictEvent, to_json(conflict)); }

void emit_error(App& app, std::string_view message) {
  json payload = json::object();
  payload["message"] = std::string(message);
  app.emit(kErrorEvent, payload);
}

}  // namespace ostrel::sync
