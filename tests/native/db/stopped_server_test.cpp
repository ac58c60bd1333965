// A server that stops answering holds no session for good. The test freezes a server of its own
// (SIGSTOP): its connections stay open and the system still acknowledges what is sent, but no answer
// comes, as when a server hangs or its machine is paused. A statement then ends with a text within the
// acquire limit, closing the session answers at once, and a statement that was running ends too.

#include "db/pool.h"
#include "db/query.h"
#include "servers.h"
#include "wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <unistd.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <atomic>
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
  {
    // Three idle connections, as the page's first loads leave them: each is checked in turn, and the
    // checks together must not outlast the acquire limit.
    const std::string short_sleep = mysql ? "SELECT SLEEP(0.5) AS z" : "SELECT pg_sleep(0.5) AS z";
    std::vector<std::unique_ptr<Background<Answer>>> loads;
    for (int i = 0; i < 3; ++i)
      loads.push_back(std::make_unique<Background<Answer>>(
          [state, short_sleep] { return db::db_query(*state, "idle", short_sleep); }));
    for (auto& load : loads)
      ASSERT_TRUE(waited_for(
          "the first loads", [&] { return load->done(); }, 20s));
  }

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

namespace ostrel::db_testing {
namespace {

// A server that lets the client sign in and then stops answering, as one that hangs on a full disk or a
// stuck lock does: a proxy to the real server that passes everything until the client's first statement
// (on MySQL the set-up sent right after the sign-in, on PostgreSQL the client's first message), which it
// holds back, and nothing after.
class StallingProxy {
 public:
  StallingProxy(const Server& upstream, bool mysql) : upstream_(upstream), mysql_(mysql) {
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof at;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0 || ::listen(listener_, 16) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&at), &size) != 0)
      return;
    port = ntohs(at.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int client = ::accept(listener_, nullptr, nullptr);
        if (client < 0) return;
        std::lock_guard lock(mutex_);
        held_.push_back(client);
        pipes_.emplace_back([this, client] { pass(client); });
      }
    });
  }
  ~StallingProxy() {
    stop_ = true;
    ::shutdown(listener_, SHUT_RDWR);
    ::close(listener_);
    if (thread_.joinable()) thread_.join();
    for (auto& p : pipes_) p.join();
    for (int fd : held_) ::close(fd);
  }
  std::uint16_t port = 0;

 private:
  // Passes bytes both ways until the client's first statement.
  void pass(int client) {
    const int server = ::socket(AF_INET, SOCK_STREAM, 0);
    {
      std::lock_guard lock(mutex_);
      held_.push_back(server);
    }
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(upstream_.port);
    ::inet_pton(AF_INET, upstream_.host.c_str(), &at.sin_addr);
    if (::connect(server, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) return;
    std::string from_client;
    bool stalled = false;
    while (!stop_) {
      pollfd fds[] = {{client, POLLIN, 0}, {server, POLLIN, 0}};
      if (::poll(fds, 2, 100) <= 0) continue;
      char buffer[4096];
      if (fds[1].revents & POLLIN) {
        const auto n = ::recv(server, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (!stalled) (void)::send(client, buffer, static_cast<std::size_t>(n), MSG_NOSIGNAL);
      }
      if (fds[0].revents & POLLIN) {
        const auto n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) return;
        if (stalled) continue;
        from_client.append(buffer, static_cast<std::size_t>(n));
        stalled = first_statement(from_client);
        if (!stalled) {
          (void)::send(server, from_client.data(), from_client.size(), MSG_NOSIGNAL);
          from_client.clear();
        }
      }
    }
  }

  // Whether the client's bytes hold its first statement: on MySQL a query packet that opens a new
  // exchange (sequence 0, command 3); on PostgreSQL the client's first message after the start-up.
  bool first_statement(const std::string& bytes) {
    if (!mysql_) return ++pg_messages_ > 1 || bytes.size() > 4096;
    return bytes.size() > 4 && static_cast<unsigned char>(bytes[3]) == 0 && bytes[4] == 3 && ++my_queries_ > 1;
  }

  Server upstream_;
  bool mysql_;
  int pg_messages_ = 0;
  int my_queries_ = 0;
  std::atomic<bool> stop_{false};
  int listener_ = -1;
  std::thread thread_;
  std::mutex mutex_;
  std::vector<std::thread> pipes_;
  std::vector<int> held_;
};

TEST_P(BothServers, ConnectingToAServerThatStopsAnsweringAfterTheSignInEndsWithAText) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  // The proxy outlives the test's frame: a connect the fault keeps hanging still talks to it.
  auto proxy = std::make_shared<StallingProxy>(*srv, srv->type != "postgresql");
  ASSERT_NE(proxy->port, 0);
  auto state = std::make_shared<db::DbState>();
  Background<std::expected<void, std::string>> connecting([state, proxy, srv = *srv] {
    return db::db_connect(*state, "stalled", srv.type, "127.0.0.1", proxy->port, srv.database, srv.user, srv.password,
                          {.acquire = 5s});
  });
  ASSERT_TRUE(waited_for(
      "the connect to answer", [&] { return connecting.done(); }, 120s))
      << "connecting to a server that stopped answering after the sign-in hangs";
  ASSERT_FALSE(connecting.value());
  EXPECT_TRUE(connecting.value().error().starts_with("Bağlantı hatası: ")) << connecting.value().error();
}

}  // namespace
}  // namespace ostrel::db_testing
