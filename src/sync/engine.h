#pragma once
// The engine task of the folder sync: the one long-running task that owns the change watcher, turns its
// reports into settled dirty paths, and on each pass decides whether to scan, to send the heartbeat and
// to pull. The scanning, uploading and downloading are done by scan_and_commit and pull.
//
// Threads: the engine runs on its own thread (the state's EngineSlot); the watcher on another, handing
// paths over an unbounded channel. The state's mutex is taken only for short sections, never across a
// wait, a disk walk or a request.

#include "base/app.h"
#include "platform/runtime.h"
#include "sync/state.h"
#include "sync/watcher.h"

#include <chrono>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <stop_token>
#include <string>
#include <vector>

namespace ostrel::sync {

using SteadyClock = std::chrono::steady_clock;

inline constexpr std::chrono::seconds kClockHeadStart{3600};
inline constexpr std::chrono::seconds kFullScanEvery{600};
inline constexpr std::chrono::seconds kHeartbeatEvery{60};
inline constexpr std::chrono::seconds kPullEvery{60};
// Files the scanner could not read are tried again at least this often, whatever else changes.
inline constexpr std::chrono::seconds kRetryEvery{60};
// A pass whose commit failed is tried again after the first wait, then after twice as long each time,
// up to the longest wait.
inline constexpr std::chrono::seconds kUnsentFirstWait{2};
inline constexpr std::chrono::seconds kUnsentLongestWait{60};
inline constexpr std::chrono::milliseconds kPassWait{1000};
// Folders left unwatched for the system's watch limit are scanned (and their watch tried again) this often.
inline constexpr std::chrono::seconds kUnwatchedScanEvery{30};
inline constexpr std::chrono::milliseconds kPausedWait{5000};

struct EngineOptions {
  // The engine's monotonic clock; tests pass one they move by hand.
  std::function<SteadyClock::time_point()> now = [] { return SteadyClock::now(); };
  bool watch = true;            // false runs without a change watcher
  Watcher::AddWatch add_watch;  // how the watcher adds a watch; empty: inotify_add_watch
};

class Engine {
 public:
  Engine(App& app, SyncState& state, EngineOptions options = {});
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  enum class Next { End, Wait, PausedWait };
  // One pass: running check, snapshot, watches, drain, pause check, settle, first pull, scan, heartbeat,
  // pull. Answers how to go on.
  Next pass(std::stop_token stop);
  // Passes until the running flag is cleared or stop is requested, waiting between them.
  void run(std::stop_token stop);

 private:
  void try_watch(const std::string& path, bool report_inside = false);
  // Watches the roots, the shared-folder mirrors and every mirrored folder that is there and known.
  void watch_all(const std::vector<session::RootCfg>& roots, const std::vector<std::string>& share_folders);
  // Folders the watch limit left unwatched: shown in the status, and scanned on an interval of their own.
  void look_at_unwatched();
  void heartbeat();
  // Pulls and reports a failure in the status; whether the pull succeeded.
  bool run_pull(std::stop_token stop);
  // After a scan: a failed one keeps its paths (or the full scan) for a later pass and shows that
  // changes wait; one that covered every waiting path clears that.
  void note_unsent(const std::expected<void, std::string>& scanned, bool full, bool unsent_due,
                   const std::vector<std::filesystem::path>& paths);
  // Whether the index carries a mark of work whose rows were not written (see index_state.h).
  bool index_unsettled();

  App& app_;
  SyncState& state_;
  EngineOptions options_;
  std::shared_ptr<runtime::Channel<std::filesystem::path>> changes_;
  std::unique_ptr<Watcher> watcher_;
  std::set<std::string> watched_;
  // The folder each watched path named when it was watched (device, inode).
  std::map<std::string, std::pair<dev_t, ino_t>> watched_ids_;
  SteadyClock::time_point scan_clock_;
  SteadyClock::time_point pull_clock_;
  SteadyClock::time_point heartbeat_clock_;
  SteadyClock::time_point retry_clock_;  // the last scan, which tried the unreadable files again
  // What failed passes found and did not send: their paths, and whether a full pass failed.
  std::set<std::filesystem::path> unsent_;
  bool full_unsent_ = false;
  int failures_ = 0;  // failed passes in a row
  SteadyClock::time_point unsent_retry_at_;
  SteadyClock::time_point unwatched_clock_;  // the last scan of the folders left unwatched
  bool watch_notice_shown_ = false;
  // The run began with an index that may lag behind what an earlier run placed or committed (it ended
  // mid-work): scans wait until a pull has brought the index up to date.
  bool catch_up_ = false;
};

// How many engines exist in this process right now (for the one-engine-at-a-time checks).
std::size_t live_engines();

// Spawns the engine task on the state's engine slot. A stopped engine still finishing its pass is
// stopped and waited for first, so that two engines never run side by side. The state must outlive the
// slot's thread (it owns it).
void launch_engine(App& app, SyncState& state);

// The engine commands. `start_engine` stores the token and API base, refreshes the ignore patterns and
// the mirror list from the service, and starts the engine unless one runs (then it asks that one for a
// pull); it answers the status, or the server client's error. Without a registration it only answers
// the status.
std::expected<session::Status, std::string> start_engine(App& app, SyncState& state, std::string token,
                                                         std::string api);
// Clears the running flag, forgets the sign-in token (the user signed out) and wakes the engine, which
// ends at the start of its next pass, or sooner and without reporting failures if its pass is under way.
void stop_engine(SyncState& state);
// Stores and saves the pause switch (resuming also sets the state "idle"), wakes the engine and emits
// `sync:status` with the status as it stands, before the engine's own change.
void pause_engine(App& app, SyncState& state, bool paused);
// Marks every configured root's folder dirty, already settled, and wakes the engine.
void rescan(SyncState& state);
// Forgets the registration on this device: stops a running engine and waits for it, saves the fresh
// configuration and deletes the index (with its write-ahead log and shared-memory file). Token, API
// base, status, conflicts and caches stay; nothing is sent to the service.
void unlink(const App& app, SyncState& state);
// Asks the engine for a pull on its next pass.
void request_pull(SyncState& state);

}  // namespace ostrel::sync
