#pragma once
// Database sessions (connection pools), keyed by the session id that the page or the agent chooses.
// Guarded by `mutex`, held only to look a session up, insert or remove it.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostrel::db {

struct Conn;

struct DbState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Conn>> sessions;
};

}  // namespace ostrel::db
