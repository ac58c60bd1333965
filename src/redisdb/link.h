#pragma once
// One TCP connection to one Redis server. Requests from any number of threads are pipelined on it:
// each is written whole, in turn, and a reader thread hands every reply to the request that waits for
// it, in the order the requests were written.

#include "redisdb/resp.h"

#include <atomic>
#include <cstdint>
#include <deque>
#include <expected>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace ostrel::redisdb {

// What opening a connection sends before it is handed out.
struct Handshake {
  std::optional<std::string> username;  // sent only together with a password
  std::optional<std::string> password;
  std::int64_t db = 0;  // SELECT when not 0
};

class Link {
 public:
  using Reply = std::expected<Value, std::string>;

  // Connects (no time-out: the system's own connect behaviour) and performs the handshake.
  static std::expected<std::shared_ptr<Link>, std::string> open(const std::string& host, std::uint16_t port,
                                                                const Handshake& handshake);
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  // Sends one command and waits for its reply. Error replies are returned as values (kind Error);
  // a failure of the connection or of the protocol is the error text.
  Reply call(const Command& cmd);
  // Sends the commands in one write and waits for all replies, in order.
  std::expected<std::vector<Value>, std::string> pipeline(const std::vector<Command>& cmds);

  // Whether the connection has failed; every later request fails at once.
  bool broken();
  // Ends the connection now, from any thread: the waiting requests and every later one fail, and the
  // server drops the command the connection is blocked in (BLPOP and the like) with it.
  void close();

  const std::string& host() const { return host_; }
  std::uint16_t port() const { return port_; }
  std::string address() const;  // "host:port"

 private:
  Link(int fd, std::string host, std::uint16_t port);
  std::vector<std::future<Reply>> send(const std::vector<Command>& cmds);
  void read_loop();
  void fail_all(const std::string& text);

  int fd_;
  std::string host_;
  std::uint16_t port_;
  std::mutex write_mutex_;  // one request at a time is written and queued
  std::mutex queue_mutex_;
  std::deque<std::promise<Reply>> waiting_;
  std::string broken_;  // set once the connection has failed; guarded by queue_mutex_
  std::thread reader_;
};

}  // namespace ostrel::redisdb
