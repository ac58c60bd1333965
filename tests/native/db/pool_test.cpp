// The connection pool with connections that only count what is done to them.

#include "db/pool.h"

#include "wait.h"

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace ostrel::db {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::thread_asleep;
using ostrel::testing::waited_for;

// A clock that runs ahead of the steady clock by what a test moves it on, so that idle and life times
// pass without waiting for them.
std::atomic<std::int64_t> ahead_ms{0};
// Has the plain function form that PoolSettings::now takes, so what it reads has to be a global.
// That offset is shared by the tests of this binary: a test that uses this clock sets ahead_ms to
// 0 before it creates its pool.
std::chrono::steady_clock::time_point moved_clock() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead_ms.load());
}

// The connections keep a reference to this, so each test declares it before its pool and it goes
// after the pool does. The fields are atomic because leases are taken and given back on several
// threads. ping_ok and clean_ok are read at each call, so a test can turn the answers of
// connections that are already open.
struct Counters {
  std::atomic<int> opened{0}, goodbyes{0}, pings{0}, cleans{0}, cancels{0};
  std::atomic<bool> ping_ok{true}, clean_ok{true};
};

class FakeConnection final : public Connection {
 public:
  explicit FakeConnection(Counters& c) : c_(c) {}
  std::expected<Table, std::string> fetch(const std::string&, const std::vector<json>&) override { return Table{}; }
  std::expected<std::uint64_t, std::string> execute(const std::string&, const std::vector<json>&) override { return 0; }
  std::expected<std::uint64_t, std::string> script(const std::string&) override { return 0; }
  bool ping() override {
    ++c_.pings;
    return c_.ping_ok;
  }
  bool make_clean() override {
    ++c_.cleans;
    return c_.clean_ok;
  }
  void goodbye() override { ++c_.goodbyes; }
  void cancel() override { ++c_.cancels; }

 private:
  Counters& c_;
};

// A connection to a server that stopped answering: the system takes what is sent, and nothing comes back.
// Its ping and its statement wait for an answer on one end of a socket pair, the other end held silent.
class SilentConnection final : public Connection {
 public:
  explicit SilentConnection(Counters& c) : c_(c) {
    int pair[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
    fd_ = pair[0];
    // Kept open although nothing is ever written to it: with this end closed, recv on the other
    // would return 0 at once and the connection would look ended instead of silent.
    peer_ = pair[1];
  }
  ~SilentConnection() override {
    ::close(fd_);
    ::close(peer_);
  }
  std::expected<Table, std::string> fetch(const std::string&, const std::vector<json>&) override { return Table{}; }
  std::expected<std::uint64_t, std::string> execute(const std::string&, const std::vector<json>&) override {
    if (!answer()) return std::unexpected("the connection was shut down");
    return 0;
  }
  std::expected<std::uint64_t, std::string> script(const std::string&) override { return 0; }
  bool ping() override {
    ++c_.pings;
    return answer();
  }
  bool make_clean() override { return true; }
  void goodbye() override { ++c_.goodbyes; }
  void cancel() override { ++c_.cancels; }
  // What the pool needs to end a blocked recv from another thread; FakeConnection never blocks and
  // leaves this out.
  int socket() const override { return fd_; }

 private:
  // Waits for a byte of answer; false when the socket was shut down instead.
  bool answer() {
    char byte;
    // A shutdown makes recv return 0 and an error makes it return -1, so both count as no answer.
    return ::recv(fd_, &byte, 1, 0) == 1;
  }
  Counters& c_;
  int fd_ = -1, peer_ = -1;
};

// The opener keeps `c` by reference for as long as the pool may open connections, so the counters
// must outlive the returned pool.
std::shared_ptr<Pool> pool_of(Counters& c, PoolSettings s = {}) {
  return Pool::create(
      [&c](auto) -> std::expected<std::unique_ptr<Connection>, std::string> {
        ++c.opened;
        return std::make_unique<FakeConnection>(c);
      },
      s);
}

TEST(Pool, ReusesAnIdleConnectionAfterAPingAndCleansWhatComesBack) {
  Counters c;
  auto pool = pool_of(c);
  {
    auto a = pool->acquire();
    ASSERT_TRUE(a);
  }
  // The cleaning happens while the lease is being destroyed, so it can be counted right after the
  // block.
  EXPECT_EQ(c.cleans, 1);
  {
    auto b = pool->acquire();
    ASSERT_TRUE(b);
  }
  EXPECT_EQ(c.opened, 1);
  // One ping for two leases: the freshly opened connection was handed out without one.
  EXPECT_EQ(c.pings, 1);
  EXPECT_EQ(pool->open_count(), 1u);
}

TEST(Pool, AFailedPingOrCleanDropsTheConnectionAndOpensAnother) {
  Counters c;
  auto pool = pool_of(c);
  { auto a = pool->acquire(); }
  c.ping_ok = false;
  {
    auto b = pool->acquire();
    ASSERT_TRUE(b);
  }
  // The replacement was handed out while ping_ok was false, so a fresh connection is not put to
  // the ping that the reused one failed.
  EXPECT_EQ(c.opened, 2);
  EXPECT_EQ(c.goodbyes, 1);
  // ping_ok is still false, so the next request drops the idle second connection too and opens a
  // third; it is this third one that fails its cleaning on return, which leaves nothing idle and
  // nothing open.
  c.clean_ok = false;
  { auto d = pool->acquire(); }
  EXPECT_EQ(pool->idle_count(), 0u);
  EXPECT_EQ(pool->open_count(), 0u);
}

TEST(Pool, AFourthRequestWaitsForAFreeConnectionAndTimesOutWhenNoneComes) {
  Counters c;
  auto pool = pool_of(c, {.max_open = 3, .acquire = 300ms});
  std::vector<Lease> held;
  for (int i = 0; i < 3; ++i) {
    auto l = pool->acquire();
    ASSERT_TRUE(l);
    held.push_back(std::move(*l));
  }
  auto start = std::chrono::steady_clock::now();
  auto fourth = pool->acquire();
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(), kPoolTimedOut);
  // The limit is 300 ms; the 10 ms below it leave room for the rounding of timers.
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  EXPECT_EQ(c.opened, 3);

  auto waiting = std::async(std::launch::async, [&] { return pool->acquire().has_value(); });
  // Without this the lease below could come back before the other thread has asked, and the
  // request would find a free connection without having waited.
  ASSERT_TRUE(waited_for(
      "the request to wait", [&] { return pool->waiting_count() == 1; }, 10s));
  held.pop_back();  // gives one back
  EXPECT_TRUE(waiting.get());
  // Still three: the waiter got the connection that was given back, not a new one.
  EXPECT_EQ(c.opened, 3);
}

TEST(Pool, WaitersAreServedInArrivalOrder) {
  Counters c;
  // With a single connection the waiters can only be served one after another, each when the lease
  // before it ends.
  auto pool = pool_of(c, {.max_open = 1, .acquire = 5s});
  auto only = pool->acquire();
  ASSERT_TRUE(only);
  std::mutex m;
  std::vector<int> order;
  std::vector<std::thread> waiters;
  for (int i = 0; i < 4; ++i) {
    waiters.emplace_back([&, i] {
      auto l = pool->acquire();
      ASSERT_TRUE(l);
      // Declared after the lease, so it is released first: the index is recorded while the
      // connection is still held, and the next waiter cannot get in before it.
      std::lock_guard lock(m);
      order.push_back(i);
    });
    // Each arrives after the one before.
    EXPECT_TRUE(waited_for(
        "waiter " + std::to_string(i), [&] { return pool->waiting_count() == std::size_t(i) + 1; }, 10s));
  }
  { Lease drop = std::move(*only); }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Pool, ReapClosesConnectionsPastTheirIdleTime) {
  Counters c;
  ahead_ms = 0;
  auto pool = pool_of(c, {.idle = 1h, .lifetime = 10h, .now = moved_clock});
  { auto a = pool->acquire(); }
  // 30 × 60,000 ms is half of the idle hour, so the first reap must leave the connection; the
  // second step brings it to 3,600,000 ms, and reaching the limit is enough to be closed.
  ahead_ms += 30 * 60'000;
  pool->reap();
  EXPECT_EQ(pool->idle_count(), 1u);
  ahead_ms += 30 * 60'000;
  pool->reap();
  EXPECT_EQ(pool->idle_count(), 0u);
  EXPECT_EQ(pool->open_count(), 0u);
  EXPECT_EQ(c.goodbyes, 1);
}

TEST(Pool, AConnectionPastItsLifetimeIsNotReused) {
  Counters c;
  ahead_ms = 0;
  auto pool = pool_of(c, {.lifetime = 1h, .now = moved_clock});
  { auto a = pool->acquire(); }
  {
    auto again = pool->acquire();
    ASSERT_TRUE(again);
  }
  EXPECT_EQ(c.opened, 1) << "reused within its lifetime";
  // Moves the clock on by 60 × 60,000 ms, the whole lifetime. The test does not call reap, so the
  // second opening has to come out of acquire alone.
  ahead_ms += 60 * 60'000;
  {
    auto b = pool->acquire();
    ASSERT_TRUE(b);
  }
  EXPECT_EQ(c.opened, 2);
}

TEST(Pool, CloseCancelsWhatRunsAndAnswersWithoutWaitingForIt) {
  Counters c;
  auto pool = pool_of(c);
  { auto idle = pool->acquire(); }
  auto busy = pool->acquire();  // takes the idle one
  auto other = pool->acquire();
  ASSERT_TRUE(busy && other);
  { Lease back = std::move(*other); }  // one idle, one on loan
  pool->close();
  EXPECT_EQ(c.goodbyes, 1) << "the idle one said goodbye at once";
  // Just one of the two connections is cancelled: the idle one runs nothing and gets only its
  // goodbye.
  EXPECT_EQ(c.cancels, 1) << "the statement on loan is cancelled on the server";
  auto refused = pool->acquire();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kPoolClosed);
  { Lease done = std::move(*busy); }
  EXPECT_EQ(c.goodbyes, 2) << "the one on loan is closed when it comes back";
  EXPECT_EQ(pool->open_count(), 0u);
}

// A server that stopped answering holds neither the ping before reuse nor, after a close, a statement
// that its cancel cannot reach: each ends by its socket being shut down at the check limit.
TEST(Pool, ASilentServerHoldsNoPingAndNoClosedStatement) {
  Counters c;
  std::atomic<bool> silent{true};
  auto pool = Pool::create(
      [&](auto) -> std::expected<std::unique_ptr<Connection>, std::string> {
        ++c.opened;
        // exchange returns the old value, so the first opening gets the silent connection and each
        // later one a connection that answers.
        if (silent.exchange(false)) return std::make_unique<SilentConnection>(c);
        return std::make_unique<FakeConnection>(c);
      },
      {.max_open = 1, .acquire = 20s, .check = 100ms});
  { auto first = pool->acquire(); }  // the silent one, now idle
  // With max_open at 1 the silent connection must give up its slot before another can be opened.
  // The ping may take the 100 ms of the check limit, far below the 20 s this request may wait.
  auto next = pool->acquire();
  ASSERT_TRUE(next) << next.error();
  EXPECT_EQ(c.pings, 1);
  EXPECT_EQ(c.opened, 2) << "the connection whose ping went unanswered was replaced";
  EXPECT_EQ(c.goodbyes, 1);
  { Lease back = std::move(*next); }

  // Counters of their own, as the first pool is still alive and counts into `c`.
  Counters s;
  auto stuck = Pool::create(
      [&](auto) -> std::expected<std::unique_ptr<Connection>, std::string> {
        return std::make_unique<SilentConnection>(s);
      },
      {.check = 100ms});
  auto lease = stuck->acquire();
  ASSERT_TRUE(lease);
  std::atomic<bool> ended{false};
  // The statement may start before or after the close below; the outcome is the same, because recv
  // also returns at once on a socket that is already shut down.
  std::thread statement([&] {
    EXPECT_FALSE((*lease)->execute("SELECT 1", {})) << "a statement without its answer is no success";
    ended = true;
  });
  stuck->close();
  // Read right after close returns, so the cancel is sent within close and not left for later.
  EXPECT_EQ(s.cancels, 1);
  EXPECT_TRUE(waited_for(
      "the statement to end", [&] { return ended.load(); }, 20s));
  statement.join();
  { Lease done = std::move(*lease); }
  EXPECT_EQ(s.goodbyes, 1);
}

// If a failed open kept its slot, the single one would be gone after the first try, and the second
// request would wait and end with kPoolTimedOut instead of the opener's own "refused".
TEST(Pool, AFailedOpenGivesItsSlotBack) {
  std::atomic<int> tries{0};
  auto pool = Pool::create(
      [&](auto) -> std::expected<std::unique_ptr<Connection>, std::string> {
        ++tries;
        return std::unexpected("refused");
      },
      {.max_open = 1});
  for (int i = 0; i < 3; ++i) {
    auto l = pool->acquire();
    ASSERT_FALSE(l);
    EXPECT_EQ(l.error(), "refused");
  }
  EXPECT_EQ(tries, 3);
  EXPECT_EQ(pool->open_count(), 0u);
}

}  // namespace
}  // namespace ostrel::db
