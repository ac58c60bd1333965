#include "db/session.h"

#include "db/my_connection.h"
#include "db/options.h"
#include "db/pg_connection.h"
#include "db/pin.h"
#include "db/socket_deadline.h"

namespace ostrel::db {

std::optional<Dialect> dialect_of(const std::optional<std::string>& db_type) {
  const std::string type = db_type.value_or("postgresql");
  if (type == "mysql" || type == "mariadb") return Dialect::MySql;
  if (type == "mssql" || type == "sqlserver") return std::nullopt;
  return Dialect::Postgres;
}

std::expected<void, std::string> db_connect(DbState& state, const std::string& session_id,
                                            const std::optional<std::string>& db_type, const std::string& host,
                                            std::uint16_t port, const std::string& database,
                                            const std::string& username, const std::optional<std::string>& password,
                                            PoolSettings settings, SessionSetup setup) {
  auto dialect = dialect_of(db_type);
  if (!dialect) return std::unexpected(kSqlServerRefused);
  auto options = std::make_shared<ConnectOptions>();
  options->host = host;
  options->port = port;
  options->database = database;
  options->username = username;
  options->password = password.value_or("");
  Opener opener =
      [options, d = *dialect, setup = std::move(setup)](
          std::chrono::steady_clock::time_point deadline) -> std::expected<std::unique_ptr<Connection>, std::string> {
    auto opened = d == Dialect::MySql ? open_mysql(options, deadline) : open_pg(*options, deadline);
    if (!opened) return opened;
    // The set-up and the look at the fresh state are round trips of the open, bounded by its deadline.
    SocketDeadline limit((*opened)->socket(), deadline);
    if (setup)
      if (auto ready = setup(**opened, d); !ready) {
        (*opened)->goodbye();
        return std::unexpected(ready.error());
      }
    // What the set-up made is the fresh state: only what a statement changes later pins the connection.
    (*opened)->mark_baseline();
    if (limit.fired() || (*opened)->broken()) {
      (*opened)->goodbye();
      return std::unexpected(kNoAnswer);
    }
    return opened;
  };
  Conn conn{*dialect, Pool::create(std::move(opener), settings)};
  {
    auto first = conn.pool->acquire();
    if (!first) return std::unexpected("Bağlantı hatası: " + first.error());
  }  // the first connection goes back to the pool as an idle one
  // The replaced session is released here, outside the lock; its connections close when its last user
  // lets go.
  auto previous = state.sessions.put(session_id, std::move(conn));
  return {};
}

std::expected<Conn, std::string> get_conn(DbState& state, const std::string& session_id) {
  return state.sessions.find(session_id);
}

void db_close(DbState& state, const std::string& session_id) {
  auto conn = state.sessions.take(session_id);
  if (conn) close_session(*conn);
}

void close_session(const Conn& conn) {
  if (!conn.pool) return;
  end_pin(conn);
  conn.pool->close();
}

}  // namespace ostrel::db
