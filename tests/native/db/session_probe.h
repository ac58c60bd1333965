#pragma once
// Short statements the session tests run to see what a session and the server hold: the rows of a
// query, a count, which server connection a session's next statement runs on, and what another
// session sees of it.

#include "base/json.h"
#include "servers.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::db_testing {

// The rows of a query that the test needs to succeed (null, and the test failed, when it did not).
json rows(Session& s, const std::string& sql);
// Runs a statement that the test needs to succeed.
void run(Session& s, const std::string& sql);
// The row count of a table; -1 when it could not be read.
std::int64_t count(Session& s, const std::string& table);
// The server's id of the connection a session's next statement runs on.
std::int64_t backend(Session& s);
// Whether the server still has a connection of that id, as another session sees it.
bool backend_alive(Session& watcher, std::int64_t id);
// Whether a statement holding `marker` in its text is running on the server, as another session sees it.
bool running(Session& watcher, const std::string& marker);

// Both dialects, each with a session under test and a second one that watches what the server holds, and
// a table of the test's own (created by the watcher from `table_sql`, dropped at the end).
class WatchedSession : public BothServers {
 protected:
  WatchedSession(std::string table, std::string table_sql)
      : table_(std::move(table)), table_sql_(std::move(table_sql)) {}
  void SetUp() override;
  void TearDown() override;

  std::optional<Server> srv;
  std::optional<Session> s, watcher;
  bool mysql = false;
  std::string begin;  // the dialect's statement that opens a transaction

 private:
  std::string table_, table_sql_;
};

}  // namespace ostrel::db_testing
