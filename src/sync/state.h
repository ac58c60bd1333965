#pragma once
// The folder sync's state: the device session's state (session/state.h) with what only the engine and the
// sync commands keep beside it, in the one process-wide object. The setup hook registers it under both
// types, so that the clipboard sync and the agent, which know only the device session, reach the same
// object as the engine.
//
// `work` is guarded by the session's `mutex`, like `inner`, and under the same rules: short sections,
// never across a wait, a disk walk or a request. `engine` owns the engine task's thread.

#include "base/app.h"
#include "session/state.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::sync {

// A path waits in the dirty map this long after the last change seen for it before a scan takes it.
inline constexpr std::chrono::seconds kSettleAfter{3};

// A file the engine could not bring in step: a local file the scanner could not read (side Scan), or a
// change of the service that could not be written here (side Pull). Shown in the status until it
// clears; each pass that covers it tries it again.
struct Problem {
  enum class Side { Scan, Pull } side = Side::Scan;
  std::string path;  // the local path
  std::string text;  // what the status shows as its error
  bool operator==(const Problem&) const = default;
};

// The engine's working sets and the status events' memory.
struct Work {
  std::map<std::filesystem::path, std::chrono::steady_clock::time_point> dirty;  // paths waiting for a scan
  std::vector<std::string> ignore;                                               // ignore pattern lines from the server
  std::vector<Problem> problems;             // files out of step, in the order found
  std::optional<std::string> shown_problem;  // the problem text the status shows as its error, if any
  std::set<std::string> confirmed_roots;     // held-back folders the user confirmed as they are now
  // While changes a failed pass found wait to be sent: that failure's text, shown in place of "idle".
  std::optional<std::string> unsent;
  // While the watch limit leaves folders unwatched: what the status says of it in place of "idle".
  std::optional<std::string> watch_notice;
  std::optional<session::Status> sent_status;  // the status last emitted to the page
  std::chrono::steady_clock::time_point sent_at;
};

// The thread of the engine task, at most one. The engine's start hands its body here; whoever must be
// sure no engine touches the data folder (unlinking the device) stops it and works while it is gone.
class EngineSlot {
 public:
  // Starts the body on a thread of its own unless an engine is still running (one that has ended is
  // joined first); returns whether it started. The body must end soon after its stop token is requested
  // and must never call into this slot.
  bool start(std::function<void(std::stop_token)> body);
  // Whether an engine body is running now.
  bool running();
  // Requests the engine to stop, waits until its thread has ended, then runs the job while no engine can
  // start. The caller must not hold the state's mutex (the engine takes it while it ends its pass).
  void stop_then(const std::function<void()>& job);

 private:
  std::mutex mutex_;
  std::jthread thread_;
  std::shared_ptr<std::atomic<bool>> finished_;
};

struct SyncState : session::SyncState {
  Work work;  // guarded by mutex
  EngineSlot engine;
};

// Registers the state under its own type and under the device session's; a second registration of
// either is ignored, as App::manage ignores it.
void register_state(App& app, std::shared_ptr<SyncState> state);

}  // namespace ostrel::sync
