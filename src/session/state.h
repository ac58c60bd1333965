#pragma once
// The device session and folder sync: one process-wide object, registered by the setup hook and shared
// by the sync commands, the engine, the clipboard sync and the agent.
//
// `mutex` guards `inner`. It is an ordinary, non-re-entrant mutex held only for short sections: code that
// needs the server copies what it needs (or builds the server client) under it and sends after unlocking.
// `wake` and `pull_now` live outside it: commands fire `wake` after releasing the lock; only the engine
// waits on it and swaps `pull_now` back to false. `engine` owns the engine task's thread.

#include "platform/runtime.h"
#include "session/config.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::session {

struct Transfer {
  std::string name;
  float progress = 0;
  std::string dir;  // "up" or "down"
};

struct Status {
  std::string state = "idle";  // "idle", "syncing", "paused", "error" or "offline"
  std::uint64_t queued = 0;
  std::optional<Transfer> transferring;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> error;
  std::int64_t last_seq = 0;
};

// Keys in the order the page reads them; absent values are written as null.
json to_json(const Transfer& transfer);
json to_json(const Status& status);

// A conflict as this device recorded it; an id the service did not give is 0.
struct ConflictInfo {
  std::int64_t node_id = 0;
  std::string path;
  std::int64_t device_id = 0;  // the namespace of the file
  std::int64_t version_id = 0;
  std::int64_t head_version_id = 0;
  std::string at;
  // The feed position of the conflict: of the commit that made this device's side, or of the entry that
  // showed it. The node's entries up to it predate the conflict. Not shown to the page.
  std::int64_t since_seq = 0;
};

// Keys nodeId, path, deviceId, versionId, headVersionId, at.
json to_json(const ConflictInfo& conflict);

// A file the engine could not bring in step: a local file the scanner could not read (side Scan), or a
// change of the service that could not be written here (side Pull). Shown in the status until it
// clears; each pass that covers it tries it again.
struct Problem {
  enum class Side { Scan, Pull } side = Side::Scan;
  std::string path;  // the local path
  std::string text;  // what the status shows as its error
  bool operator==(const Problem&) const = default;
};

struct Inner {
  SyncConfig cfg;             // config.json is its saved copy
  std::string token;          // the user's bearer token; never saved
  std::string api;            // service origin without "/api" and without a trailing "/"
  std::filesystem::path dir;  // the sync data folder; empty until init_dir has run
  Status status;
  std::vector<ConflictInfo> conflicts;                                           // in recording order; never saved
  std::map<std::filesystem::path, std::chrono::steady_clock::time_point> dirty;  // paths waiting for a scan
  std::map<std::int64_t, std::string> slugs;                                     // device id -> slug, as last fetched
  std::map<std::int64_t, std::vector<RootCfg>> roots_cache;                      // device id -> that device's roots
  std::vector<std::string> ignore;                                               // ignore pattern lines from the server
  std::vector<Problem> problems;             // files out of step, in the order found
  std::optional<std::string> shown_problem;  // the problem text the status shows as its error, if any
  std::optional<Status> sent_status;         // the status last emitted to the page
  std::chrono::steady_clock::time_point sent_at;
  bool running = false;  // an engine task is wanted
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

struct SyncState {
  std::mutex mutex;
  Inner inner;  // guarded by mutex
  runtime::Signal wake;
  std::atomic<bool> pull_now{false};
  EngineSlot engine;
};

}  // namespace ostrel::session
