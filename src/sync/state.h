#pragma once
// The device session and folder sync: one process-wide object. `mutex` guards `inner` and is never held
// across a network call; `wake` nudges the engine task (one stored permit); `pull_now` asks it to pull.

#include "platform/runtime.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::sync {

struct Transfer {
  std::string name;
  float progress = 0;
  std::string dir;  // "up" or "down"
};

struct Status {
  std::string state = "idle";
  std::uint64_t queued = 0;
  std::optional<Transfer> transferring;
  std::optional<std::string> last_sync_at;
  std::optional<std::string> error;
  std::int64_t last_seq = 0;
};

// Keys in the order the page reads them; absent values are written as null.
nlohmann::ordered_json to_json(const Status& status);

struct Inner {
  std::string token;  // never saved
  std::string api;    // service origin without "/api" and without a trailing "/"
  std::filesystem::path dir;
  Status status;
  std::map<std::filesystem::path, std::chrono::steady_clock::time_point> dirty;
  std::map<std::int64_t, std::string> slugs;
  std::vector<std::string> ignore;
  bool running = false;
};

struct SyncState {
  std::mutex mutex;
  Inner inner;
  runtime::Signal wake;
  std::atomic<bool> pull_now{false};
};

}  // namespace ostrel::sync
