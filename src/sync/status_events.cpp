#include "sync/status_events.h"

#include "base/record.h"

#include <glib.h>

#include <algorithm>

namespace ostrel::sync {

void note(const std::string& text) { g_info("%s", text.c_str()); }

void show_problems(SyncState& state) {
  session::Status& s = state.inner.status;
  Work& work = state.work;
  // What keeps the device out of step: the first file or folder that is, else changes not sent yet.
  const std::optional<std::string> reason = !work.problems.empty() ? std::optional(work.problems.front().text)
                                            : work.unsent          ? work.unsent
                                                                   : work.watch_notice;
  const bool showing = work.shown_problem && s.state == "error" && s.error == work.shown_problem;
  if (reason && (s.state == "idle" || showing)) {
    s.state = "error";
    s.error = reason;
    work.shown_problem = s.error;
    return;
  }
  if (!reason && showing) {
    s.state = "idle";
    s.error.reset();
  }
  if (!reason || s.error != work.shown_problem) work.shown_problem.reset();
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

void set_status(App& app, SyncState& state, const std::function<void(session::Status&)>& change) {
  session::Status copy;
  {
    std::lock_guard lock(state.mutex);
    change(state.inner.status);
    show_problems(state);
    // A pull of small files moves on to the next file hundreds of times a second, and every event runs
    // a script in the page: the file and progress of a transfer go out at most every tenth of a second.
    // Every other status goes out at once (an unchanged one too), so the transfer's start and end and
    // the final status are never held back.
    const auto now = std::chrono::steady_clock::now();
    Work& work = state.work;
    if (work.sent_status && only_progress(state.inner.status, *work.sent_status) &&
        now - work.sent_at < kProgressInterval)
      return;
    copy = state.inner.status;
    work.sent_status = copy;
    work.sent_at = now;
  }
  app.emit(kStatusEvent, to_json(copy));
}

void set_problems(App& app, SyncState& state, Problem::Side side, std::vector<Problem> found) {
  {
    std::lock_guard lock(state.mutex);
    auto& problems = state.work.problems;
    std::vector<Problem> before;
    std::vector<Problem> next;
    for (const auto& p : problems) (p.side == side ? before : next).push_back(p);
    if (before == found) return;
    for (auto& p : found) next.push_back(std::move(p));
    problems = std::move(next);
  }
  set_status(app, state, [](session::Status&) {});
}

void emit_changed(App& app) { app.emit(kChangedEvent, json::object()); }

void emit_conflict(App& app, const session::ConflictInfo& conflict) { app.emit(kConflictEvent, to_json(conflict)); }

json to_json(const ErrorEvent& event) {
  static const auto fields = std::tuple{record::required("message", &ErrorEvent::message)};
  return record::write(event, fields);
}

void emit_error(App& app, std::string_view message) {
  app.emit(kErrorEvent, to_json(ErrorEvent{std::string(message)}));
}

}  // namespace ostrel::sync
