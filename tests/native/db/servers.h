#pragma once
// The real database servers of the tests (started by scripts/test through scripts/lib/servers.sh) and
// sessions on them.

#include "db/session.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace ostrel::db_testing {

struct Server {
  std::string type;  // "postgresql" or "mariadb"
  std::string host;
  std::uint16_t port = 0;
  std::string user;
  std::string password;
  std::string database;
};

// The server of that type from the OSTREL_PG_* or OSTREL_MYSQL_* variables; fails the test with a
// clear message when they are missing.
std::optional<Server> server(const std::string& type);

// A session under a fresh id on the server, closed when the object goes.
class Session {
 public:
  explicit Session(const Server& s, db::PoolSettings settings = {});
  ~Session();
  db::DbState state;
  std::string id;
  bool open = false;
  bool mysql = false;
  // Runs a script that the test needs to succeed.
  void script(const std::string& sql);
};

// Both dialects, for parameterised tests.
class BothServers : public ::testing::TestWithParam<std::string> {};

}  // namespace ostrel::db_testing
