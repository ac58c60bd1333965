// The connection pool with connections that only count what is done to them.

#include "db/pool.h"

#include "wait.h"

#include <gtest/gtest.h>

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
std::chrono::steady_clock::time_point moved_clock() {
  return std::chrono::steady_clock::now() + std::chrono::milliseconds(ahead_ms.load());
}

struct Counters {
  std::atomic<int> opened{0}, goodbyes{0}, pings{0}, cleans{0};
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

 private:
  Counters& c_;
};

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
  EXPECT_EQ(c.cleans, 1);
  {
    auto b = pool->acquire();
    ASSERT_TRUE(b);
  }
  EXPECT_EQ(c.opened, 1);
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
  EXPECT_EQ(c.opened, 2);
  EXPECT_EQ(c.goodbyes, 1);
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
  EXPECT_GE(std::chrono::steady_clock::now() - start, 290ms);
  EXPECT_EQ(c.opened, 3);

  auto waiting = std::async(std::launch::async, [&] { return pool->acquire().has_value(); });
  ASSERT_TRUE(waited_for(
      "the request to wait", [&] { return pool->waiting_count() == 1; }, 10s));
  held.pop_back();  // gives one back
  EXPECT_TRUE(waiting.get());
  EXPECT_EQ(c.opened, 3);
}

TEST(Pool, WaitersAreServedInArrivalOrder) {
  Counters c;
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
  ahead_ms += 60 * 60'000;
  {
    auto b = pool->acquire();
    ASSERT_TRUE(b);
  }
  EXPECT_EQ(c.opened, 2);
}

TEST(Pool, CloseWaitsForConnectionsOnLoanAndRefusesNewRequests) {
  Counters c;
  auto pool = pool_of(c);
  { auto idle = pool->acquire(); }
  auto busy = pool->acquire();  // takes the idle one
  auto other = pool->acquire();
  ASSERT_TRUE(busy && other);
  { Lease back = std::move(*other); }  // one idle, one on loan
  std::atomic<bool> closed{false};
  std::atomic<pid_t> closer_id{0};
  std::thread closer([&] {
    closer_id = static_cast<pid_t>(::syscall(SYS_gettid));
    pool->close();
    closed = true;
  });
  // Once the idle one is counted out, the close either waits for the one on loan (asleep) or has
  // wrongly come back.
  ASSERT_TRUE(waited_for(
      "the close to wait or end",
      [&] { return pool->open_count() == 1 && (closed || (closer_id != 0 && thread_asleep(closer_id))); }, 10s, 1ms));
  EXPECT_FALSE(closed);
  EXPECT_EQ(c.goodbyes, 1);  // the idle one said goodbye at once
  auto refused = pool->acquire();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kPoolClosed);
  { Lease done = std::move(*busy); }
  closer.join();
  EXPECT_TRUE(closed);
  EXPECT_EQ(c.goodbyes, 2);
}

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
