// A server that stops answering holds no session for good. The test freezes a server of its own
// (SIGSTOP): its connections stay open and the system still acknowledges what is sent, but no answer
// comes, as when a server hangs or its machine is paused. A statement then ends with a text within the
// acquire limit, closing the session answers at once, and a statement that was running ends too.

#include "db/pool.h"
#include "db/query.h"
#include "servers.h"
#include "wait.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <mutex>
#include <thread>

namespace ostrel::db_testing {
namespace {

using namespace std::chrono_literals;
using ostrel::testing::waited_for;

using Answer = std::expected<db::QueryResult, std::string>;

class FrozenServer : public ::testing::TestWithParam<std::string> {};

TEST_P(FrozenServer, StatementsEndWithATextAndCloseAnswersAtOnce) {
  PrivateServer priv(GetParam());
  ASSERT_TRUE(priv.server);
  const Server srv = *priv.server;
  const bool mysql = srv.type != "postgresql";
  // The state outlives the test's frame: a call the fault keeps hanging still uses it.
  auto state = std::make_shared<db::DbState>();
  const db::PoolSettings limits{.acquire = 4s, .check = 1s};
  for (auto id : {"idle", "busy"})
    ASSERT_TRUE(db::db_connect(*state, id, srv.type, srv.host, srv.port, srv.database, srv.user, srv.password, limits));
  ASSERT_TRUE(db::db_query(*state, "idle", "SELECT 1 AS one")) << "the session answers before the freeze";

  const std::string sleep = mysql ? "SELECT SLEEP(3) AS z" : "SELECT pg_sleep(3) AS z";
  Background<Answer> sleeping([state, sleep] { return db::db_query(*state, "busy", sleep); });
  auto busy = db::get_conn(*state, "busy");
  ASSERT_TRUE(busy);
  ASSERT_TRUE(waited_for(
      "the statement to take its connection", [&] { return busy->pool->idle_count() == 0; }, 20s));
  priv.freeze();

  // The idle connection's check goes unanswered, and no new connection can be opened either.
  Background<Answer> next([state] { return db::db_query(*state, "idle", "SELECT 2 AS two"); });
  ASSERT_TRUE(waited_for(
      "the statement on the frozen server to answer", [&] { return next.done(); }, 60s))
      << "a statement on a server that stopped answering hangs";
  ASSERT_FALSE(next.value());
  EXPECT_FALSE(next.value().error().empty());

  Background<bool> closing([state] {
    db::db_close(*state, "busy");
    return true;
  });
  ASSERT_TRUE(waited_for(
      "the close to answer", [&] { return closing.done(); }, 20s))
      << "closing a session on a frozen server hangs";
  ASSERT_TRUE(waited_for(
      "the running statement to end", [&] { return sleeping.done(); }, 30s))
      << "the statement that ran when the server froze is still waiting after its session closed";
  EXPECT_FALSE(sleeping.value()) << "a statement ended without its answer is not answered as done";

  Background<bool> closing_idle([state] {
    db::db_close(*state, "idle");
    return true;
  });
  EXPECT_TRUE(waited_for(
      "the idle session's close to answer", [&] { return closing_idle.done(); }, 20s));
  priv.wake();
}

INSTANTIATE_TEST_SUITE_P(Dialects, FrozenServer, ::testing::Values("postgres", "mariadb"));

// A path that dies without a word (a cable, a sleeping laptop, a router that forgets the connection) is
// found by the system: connections ask it to probe an idle path and to give up on data left
// unacknowledged.
TEST_P(BothServers, ConnectionsAskTheSystemToWatchTheirPath) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  auto conn = db::get_conn(s.state, s.id);
  ASSERT_TRUE(conn);
  auto lease = conn->pool->acquire();
  ASSERT_TRUE(lease) << lease.error();
  const int fd = (*lease)->socket();
  ASSERT_GE(fd, 0);
  auto option = [&](int level, int name) {
    int value = -1;
    socklen_t size = sizeof value;
    EXPECT_EQ(::getsockopt(fd, level, name, &value, &size), 0);
    return value;
  };
  EXPECT_EQ(option(SOL_SOCKET, SO_KEEPALIVE), 1);
  EXPECT_GT(option(IPPROTO_TCP, TCP_KEEPIDLE), 0);
  EXPECT_LE(option(IPPROTO_TCP, TCP_KEEPIDLE), 60) << "seconds of silence before the first probe";
  EXPECT_GT(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 0);
  EXPECT_LE(option(IPPROTO_TCP, TCP_USER_TIMEOUT), 60'000) << "milliseconds data may stay unacknowledged";
}

}  // namespace
}  // namespace ostrel::db_testing
