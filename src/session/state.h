#pragma once
// The device session: one process-wide object, registered by the setup hook and shared by the sync
// commands, the engine, the clipboard sync and the agent. The folder sync keeps its engine's working sets
// beside it in one object (sync/state.h); this is the part every user of the session sees.
//
// `mutex` guards `inner`. It is an ordinary, non-re-entrant mutex held only for short sections: code that
// needs the server copies what it needs (or builds the server client) under it and sends after unlocking.
// `wake` and `pull_now` live outside it: commands fire `wake` after releasing the lock; only the engine
// waits on it and swaps `pull_now` back to false.

#include "platform/runtime.h"
#include "session/config.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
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

struct Inner {
  SyncConfig cfg;             // config.json is its saved copy
  std::string token;          // the user's bearer token; never saved
  std::string api;            // service origin without "/api" and without a trailing "/"
  std::filesystem::path dir;  // the sync data folder; empty until init_dir has run
  Status status;
  std::vector<ConflictInfo> conflicts;                       // in recording order; never saved
  std::map<std::int64_t, std::string> slugs;                 // device id -> slug, as last fetched
  std::map<std::int64_t, std::vector<RootCfg>> roots_cache;  // device id -> that device's roots
  bool running = false;                                      // an engine task is wanted
  // The account the token belongs to, once the sign-in has learned it (session/account.h); never saved.
  std::optional<std::int64_t> account;
};

// What an area does when an account's sign-in begins or ends (session/account.h).
struct AccountHooks {
  std::mutex mutex;
  std::vector<std::function<void()>> signed_in;
  std::vector<std::function<void()>> signed_out;
};

struct SyncState {
  std::mutex mutex;
  Inner inner;  // guarded by mutex
  runtime::Signal wake;
  std::atomic<bool> pull_now{false};
  AccountHooks hooks;
};

}  // namespace ostrel::session
