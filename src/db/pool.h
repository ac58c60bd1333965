#pragma once
// A small pool of database connections: at most `max_open` at once, opened on demand, handed out in
// the order the requests arrived, checked with a ping before reuse, closed after `idle` without use or
// `lifetime` after opening. What must answer at once (the ping, the clean-up of a connection that comes
// back, a statement cancelled by close) is bounded by `check`: past it the connection's socket is shut
// down and the connection dropped. Safe to use from any thread.

#include "db/connection.h"
#include "db/socket_deadline.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace ostrel::db {

struct PoolSettings {
  std::size_t max_open = 3;
  std::chrono::milliseconds acquire{30'000};
  std::chrono::milliseconds idle{600'000};
  std::chrono::milliseconds lifetime{1'800'000};
  // The longest wait for an answer that must come at once (see above); the ping's is also bounded by
  // what is left of the acquire time-out.
  std::chrono::milliseconds check{10'000};
  // The clock that idle and life times are measured by (a connection's `opened_at` is a steady-clock time):
  // tests put one that they move ahead of the steady clock. The acquire time-out always runs on the latter.
  std::chrono::steady_clock::time_point (*now)() = std::chrono::steady_clock::now;
};

// Opens one connection; must give up by the deadline.
using Opener = std::function<std::expected<std::unique_ptr<Connection>, std::string>(
    std::chrono::steady_clock::time_point deadline)>;

inline constexpr const char* kPoolTimedOut = "pool timed out while waiting for an open connection";
inline constexpr const char* kPoolClosed = "attempted to acquire a connection on a closed pool";
// A round trip of this layer's own (a connection's set-up, the look at its session state) that a server
// did not answer within its bound.
inline constexpr const char* kNoAnswer = "the server did not answer within the time limit";

class Pool;

// A connection on loan; going out of scope gives it back clean (or drops it when it cannot be cleaned).
class Lease {
 public:
  Lease(std::shared_ptr<Pool> pool, std::unique_ptr<Connection> conn);
  Lease(Lease&&) noexcept = default;
  Lease& operator=(Lease&&) = delete;
  ~Lease();
  Connection* operator->() const { return conn_.get(); }
  Connection& operator*() const { return *conn_; }
  // The connection is closed instead of going back: it holds what another statement must not inherit.
  void discard() { discard_ = true; }

 private:
  std::shared_ptr<Pool> pool_;
  std::unique_ptr<Connection> conn_;
  bool discard_ = false;
};

class Pool : public std::enable_shared_from_this<Pool> {
 public:
  static std::shared_ptr<Pool> create(Opener opener, PoolSettings settings = {});
  ~Pool();

  // Waits, first come first served, until a connection is free or may be opened, for at most the acquire
  // time-out (opening included). Fails with the opener's text, kPoolTimedOut or kPoolClosed.
  std::expected<Lease, std::string> acquire();

  // Hands out nothing more and says goodbye to the idle connections. The statements running on
  // connections on loan are cancelled, and a connection whose statement has not ended `check` later has
  // its socket shut down; each is closed when it comes back. Returns without waiting for them.
  void close();
  // Waits until every connection of a closed pool has come back and been closed.
  void wait_closed();

  // Closes idle connections past their idle or life time. A background reaper calls it regularly.
  void reap();

  const PoolSettings& settings() const { return settings_; }
  std::size_t open_count() const;
  std::size_t idle_count() const;
  // Requests waiting in acquire for their turn or a free connection.
  std::size_t waiting_count() const;

 private:
  friend class Lease;
  struct Idle {
    std::unique_ptr<Connection> conn;
    std::chrono::steady_clock::time_point since;
  };
  // A connection on loan, with the deadline that ends its statement after a close.
  struct Loan {
    Connection* conn;
    std::unique_ptr<SocketDeadline> ending;
  };
  Pool(Opener opener, PoolSettings settings);
  // Lends a connection that was opened or checked outside the lock; kPoolClosed when the pool closed
  // meanwhile (the connection is then closed). Called with the lock held.
  std::expected<Lease, std::string> lend(std::unique_ptr<Connection> conn, std::unique_lock<std::mutex>& lock);
  void give_back(std::unique_ptr<Connection> conn, bool discard);
  bool expired(const Idle& idle, std::chrono::steady_clock::time_point now) const;

  Opener opener_;
  PoolSettings settings_;
  mutable std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Idle> idle_;  // most recently returned at the back
  std::vector<Loan> loans_;
  std::size_t open_ = 0;  // idle + on loan + being opened
  std::deque<std::uint64_t> waiters_;
  std::uint64_t next_ticket_ = 0;
  bool closed_ = false;
};

}  // namespace ostrel::db
