#pragma once
// Database sessions, keyed by the session id that the page or the agent chooses.
//
// `mutex` guards `sessions` and is held only to look a session up, insert or remove it: never while
// connecting, running a statement or closing a pool, so one slow server delays only its own session.

#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace ostrel::db {

class Pool;

enum class Dialect { Postgres, MySql };

// One session: a handle on the connection pool of one server. Copies share the pool, which lives until
// the last copy is dropped.
struct Conn {
  Dialect dialect = Dialect::Postgres;
  std::shared_ptr<Pool> pool;

  bool is_mysql() const { return dialect == Dialect::MySql; }
};

struct DbState {
  std::mutex mutex;
  std::map<std::string, Conn> sessions;
};

}  // namespace ostrel::db
