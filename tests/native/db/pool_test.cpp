// The connection pool with connections that only count what is done to them.

#include "db/pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

namespace ostrel::db {
namespace {

using namespace std::chrono_literals;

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
  std::this_thread::sleep_for(50ms);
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
    std::this_thread::sleep_for(30ms);  // each arrives after the one before
  }
  { Lease drop = std::move(*only); }
  for (auto& t : waiters) t.join();
  EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
}

TEST(Pool, ReapClosesConnectionsPastTheirIdleTime) {
  Counters c;
  auto pool = pool_of(c, {.idle = 50ms});
  { auto a = pool->acquire(); }
  pool->reap();
  EXPECT_EQ(pool->idle_count(), 1u);
  std::this_thread::sleep_for(80ms);
  pool->reap();
  EXPECT_EQ(pool->idle_count(), 0u);
  EXPECT_EQ(pool->open_count(), 0u);
  EXPECT_EQ(c.goodbyes, 1);
}

TEST(Pool, AConnectionPastItsLifetimeIsNotReused) {
  Counters c;
  auto pool = pool_of(c, {.lifetime = 50ms});
  { auto a = pool->acquire(); }
  std::this_thread::sleep_for(80ms);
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
  std::thread closer([&] {
    pool->close();
    closed = true;
  });
  std::this_thread::sleep_for(100ms);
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
