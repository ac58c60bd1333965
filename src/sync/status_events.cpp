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

namespace {

// Whether the status differs from the one last sent only in the file or progress of the same transfer.
bool only_progress(const session::Status& now, const session::Status& sent) {
  if (!now.transferring || !sent.transferring || now.transferring->dir != sent.transferring->dir) return false;
  if (now.state != sent.state || now.queued != sent.queued || now.last_sync_at != sent.last_sync_at ||
      now.error != sent.error || now.last_seq != sent.last_seq)
    return false;
  return now.transferring->name != sent.transferring->name || now.transferring->progress != sent.transferring->progress;
}

}  // namespace

void set_status(App& app, session::SyncState& state, const std::function<void(session::Status&)>& change) {
  session::Status copy;
  {
    std::lock_guard lock(state.mutex);
    session::Inner& inner = state.inner;
    change(inner.status);
    show_problems(inner);
    // A pull of small files moves on to the next file hundreds of times a second, and every event runs
    // a script in the page: the file and progress of a transfer go out at most every tenth of a second.
    // Every other status goes out at once (an unchanged one too), so the transfer's start and end and
    // the final status are never held back.
    const auto now = std::chrono::steady_clock::now();
    if (inner.sent_status && only_progress(inner.status, *inner.sent_status) && now - inner.sent_at < kProgressInterval)
      return;
    copy = inner.status;
    inner.sent_status = copy;
    inner.sent_at = now;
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
