// Closing the sessions on the way out: every table is emptied, the servers hear their goodbyes, and a
// connection that never comes back (a statement stuck on a server that no longer answers) does not hold
// the exit past its bound.

#include "app/setup.h"
#include "app/shutdown.h"
#include "db/pool.h"
#include "db/state.h"
#include "redisdb/state.h"
#include "sftp/state.h"
#include "ssh/state.h"
#include "test_app.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <optional>

namespace ostrel {
namespace {

using namespace std::chrono_literals;

// A database connection that only counts its goodbyes.
class CountingConnection final : public db::Connection {
 public:
  explicit CountingConnection(std::atomic<int>& goodbyes) : goodbyes_(goodbyes) {}
  std::expected<db::Table, std::string> fetch(const std::string&, const std::vector<json>&) override {
    return db::Table{};
  }
  std::expected<std::uint64_t, std::string> execute(const std::string&, const std::vector<json>&) override { return 0; }
  std::expected<std::uint64_t, std::string> script(const std::string&) override { return 0; }
  bool ping() override { return true; }
  bool make_clean() override { return true; }
  void goodbye() override { ++goodbyes_; }

 private:
  std::atomic<int>& goodbyes_;
};

class Shutdown : public ::testing::Test {
 protected:
  void SetUp() override { register_states(app); }
  // A database session under the id whose pool holds one idle connection.
  std::shared_ptr<db::Pool> database(const std::string& id) {
    auto pool = db::Pool::create([this](auto) -> std::expected<std::unique_ptr<db::Connection>, std::string> {
      return std::make_unique<CountingConnection>(goodbyes);
    });
    { auto first = pool->acquire(); }
    app.state<db::DbState>().sessions.put(id, db::Conn{db::Dialect::Postgres, pool});
    return pool;
  }
  std::size_t sessions_left() {
    return app.state<ssh::SshState>().sessions.size() + app.state<sftp::SftpState>().sessions.size() +
           app.state<db::DbState>().sessions.size() + app.state<redisdb::RedisState>().sessions.size();
  }

  testing::TestApp app;
  std::atomic<int> goodbyes{0};
};

TEST_F(Shutdown, EverySessionSaysGoodbyeWhenItsServerAnswers) {
  database("a");
  database("b");
  EXPECT_TRUE(close_sessions(app, 20s));
  EXPECT_EQ(goodbyes, 2);
  EXPECT_EQ(sessions_left(), 0u);
}

TEST_F(Shutdown, AConnectionThatNeverComesBackDoesNotHoldTheExit) {
  database("idle");
  auto stuck = database("stuck");
  std::optional<db::Lease> statement(*stuck->acquire());  // on loan, as to a statement a dead server never ends
  auto closing = std::async(std::launch::async, [&] { return close_sessions(app, 200ms); });
  const bool returned = closing.wait_for(20s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "the exit waited for a statement that does not end";
  if (!returned) statement.reset();
  EXPECT_FALSE(closing.get()) << "answered as if everything had closed";
  EXPECT_EQ(sessions_left(), 0u) << "no command reaches a session being closed";
  // The closing goes on behind the exit: once the statement does come back, its connection closes too.
  statement.reset();
  EXPECT_TRUE(testing::waited_for(
      "both goodbyes", [&] { return goodbyes == 2; }, 20s));
  EXPECT_TRUE(testing::waited_for(
      "the stuck pool to close", [&] { return stuck->open_count() == 0; }, 20s));
}

}  // namespace
}  // namespace ostrel
