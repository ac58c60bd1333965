#pragma once
// A small RESP server on 127.0.0.1 for the replies that real servers will not give on demand (RESP3
// kinds, nested errors, odd SCAN shapes, redirections): each command is answered by the handler with
// raw reply bytes, and every command is recorded with the number of the connection it came on.

#include "redisdb/resp.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace ostrel::redisdb::testing {

class FakeRedis {
 public:
  // Returns the bytes to send back; the empty text sends nothing (the client then waits).
  using Handler = std::function<std::string(const Command& cmd, int connection)>;

  explicit FakeRedis(Handler handler);
  ~FakeRedis();
  FakeRedis(const FakeRedis&) = delete;
  FakeRedis& operator=(const FakeRedis&) = delete;

  std::uint16_t port() const { return port_; }
  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }
  std::vector<std::pair<int, Command>> log() const;
  // The commands received so far, each joined with blanks ("SET k v").
  std::vector<std::string> lines() const;
  int connections() const { return next_id_.load(); }

 private:
  void serve(int fd, int id);

  Handler handler_;
  int listen_fd_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> next_id_{0};
  mutable std::mutex mutex_;
  std::vector<std::pair<int, Command>> log_;
  std::vector<int> fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// Reply builders.
std::string simple(const std::string& s);
std::string bulk(const std::string& s);
std::string error(const std::string& s);
std::string integer(long long i);
std::string array(const std::vector<std::string>& items);
std::string nil();

// Upper-cased command name.
std::string upper(std::string s);

}  // namespace ostrel::redisdb::testing
