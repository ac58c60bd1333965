#pragma once
// The real database servers of the tests (started by scripts/test through scripts/lib/servers.sh) and
// sessions on them.

#include "db/session.h"

#include <gtest/gtest.h>

#include <sys/types.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>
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

// A server of the test's own (tests/native/db/private_server.sh), which the test may stop: stopping
// the shared one would stall every other suite. Stopped when the object goes (woken first).
class PrivateServer {
 public:
  // "postgres" or "mariadb"; fails the test when the server does not start.
  explicit PrivateServer(const std::string& kind);
  ~PrivateServer();
  // The settings to connect with; empty when it did not start.
  std::optional<Server> server;
  // Freezes every process of the server (SIGSTOP): connections stay open and the system still accepts
  // and acknowledges what is sent, but nothing answers. wake() undoes it.
  void freeze();
  void wake();

 private:
  std::vector<pid_t> processes() const;
  struct Child;
  std::unique_ptr<Child> child_;
  pid_t pid_ = 0;
};

// Work on a thread of its own that the test only polls, so that a call that never returns fails the test
// instead of hanging it.
template <class T>
class Background {
 public:
  explicit Background(std::function<T()> work) : shared_(std::make_shared<Shared>()) {
    std::thread([shared = shared_, work = std::move(work)] {
      T value = work();
      std::lock_guard lock(shared->mutex);
      shared->value = std::move(value);
    }).detach();
  }
  bool done() const {
    std::lock_guard lock(shared_->mutex);
    return shared_->value.has_value();
  }
  T value() const {
    std::lock_guard lock(shared_->mutex);
    return *shared_->value;
  }

 private:
  struct Shared {
    std::mutex mutex;
    std::optional<T> value;
  };
  std::shared_ptr<Shared> shared_;
};

// Both dialects, for parameterised tests.
class BothServers : public ::testing::TestWithParam<std::string> {};

}  // namespace ostrel::db_testing
