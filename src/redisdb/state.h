#pragma once
// Redis sessions, keyed by the session id that the page or the agent chooses; any thread may use the
// table.

#include "base/session_table.h"

#include <memory>

namespace ostrel::redisdb {

struct Conn;

struct RedisState {
  SessionTable<std::shared_ptr<Conn>> sessions{"Redis oturumu bulunamadı"};
};

}  // namespace ostrel::redisdb
