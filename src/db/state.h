#pragma once
// Database sessions, keyed by the session id that the page or the agent chooses.
//
// The table is locked only to look a session up, put or remove it: never while connecting, running a
// statement or closing a pool, so one slow server delays only its own session.

#include "base/session_table.h"

#include <memory>

namespace ostrel::db {

class Pin;
class Pool;

inline constexpr const char* kNoSession = "Veritabanı oturumu bulunamadı";

enum class Dialect { Postgres, MySql };

std::shared_ptr<Pin> new_pin();

// One session: a handle on the connection pool of one server, and on the connection pinned to the
// session while it holds a transaction or session state (see pin.h). Copies share both, which live
// until the last copy is dropped.
struct Conn {
  Dialect dialect = Dialect::Postgres;
  std::shared_ptr<Pool> pool;
  std::shared_ptr<Pin> pin = new_pin();

  bool is_mysql() const { return dialect == Dialect::MySql; }
};

struct DbState {
  SessionTable<Conn> sessions{kNoSession};
};

}  // namespace ostrel::db
