#pragma once
// Redis sessions, keyed by the session id that the page or the agent chooses.
// Guarded by `mutex`, held only to look a session up, insert or remove it.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostrel::redisdb {

struct Conn;

struct RedisState {
  std::mutex mutex;
  std::map<std::string, std::shared_ptr<Conn>> sessions;
};

}  // namespace ostrel::redisdb
