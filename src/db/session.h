#pragma once
// Opening, finding and closing database sessions. The commands and the device agent call these same
// functions with their own session ids.

#include "db/pool.h"
#include "db/state.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>

namespace ostrel::db {

inline constexpr const char* kSqlServerRefused = "SQL Server henüz desteklenmiyor (yakında)";

// The dialect of a database type: "mysql" and "mariadb" are MySQL, everything else (also none) is
// PostgreSQL; empty for the SQL Server names, which are refused.
std::optional<Dialect> dialect_of(const std::optional<std::string>& db_type);

// Runs on every connection the session's pool opens, before the connection is handed out (the agent
// makes its sessions read-only and bounds their statements in time this way); a failure fails the open.
using SessionSetup = std::function<std::expected<void, std::string>(Connection& connection, Dialect dialect)>;

// Opens a pool and its first connection within the acquire time-out, then registers it under the id,
// replacing (and releasing) a session registered there before. On failure the map is left as it was.
std::expected<void, std::string> db_connect(DbState& state, const std::string& session_id,
                                            const std::optional<std::string>& db_type, const std::string& host,
                                            std::uint16_t port, const std::string& database,
                                            const std::string& username, const std::optional<std::string>& password,
                                            PoolSettings settings = {}, SessionSetup setup = {});

// A handle on the session's pool, or kNoSession.
std::expected<Conn, std::string> get_conn(DbState& state, const std::string& session_id);

// Removes the session from the map, then (outside the map's lock) ends its pin and closes its pool:
// statements still running on it are cancelled on the server, and the close answers without waiting
// for them. An id that is not open is not an error.
void db_close(DbState& state, const std::string& session_id);
// The same for a session already taken out of the map (the program's exit): ends its pin and closes its
// pool without waiting; its pool's wait_closed then waits for the connections.
void close_session(const Conn& conn);

}  // namespace ostrel::db
