// Opening, replacing and closing sessions against the real servers.

#include "db/catalog.h"
#include "db/query.h"
#include "servers.h"
#include "wait.h"

#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace ostrel::db_testing {
namespace {

using namespace std::chrono_literals;

// The type is matched by exact spelling: "mysql" gives MySql, while "MySQL" falls through to
// Postgres just as a missing or empty type does. An empty expected dialect means the name is
// refused, as for "mssql".
TEST(DbTypes, NamesChooseTheDialect) {
  struct Case {
    std::optional<std::string> type;
    std::optional<db::Dialect> dialect;
  };
  for (const auto& c : std::vector<Case>{{std::nullopt, db::Dialect::Postgres},
                                         {"", db::Dialect::Postgres},
                                         {"postgres", db::Dialect::Postgres},
                                         {"MySQL", db::Dialect::Postgres},
                                         {"mysql", db::Dialect::MySql},
                                         {"mariadb", db::Dialect::MySql},
                                         {"mssql", std::nullopt},
                                         {"sqlserver", std::nullopt}})
    EXPECT_EQ(db::dialect_of(c.type), c.dialect) << c.type.value_or("<none>");
}

// Every attempt reuses the id "s" of the session already open, so a refused connect that dropped
// or replaced the map's entry before succeeding would make the last query fail.
TEST(Sessions, ConnectRefusalsLeaveTheOpenSessionUsable) {
  auto pg = server("postgresql");
  ASSERT_TRUE(pg);
  db::DbState state;
  ASSERT_TRUE(db::db_connect(state, "s", std::nullopt, pg->host, pg->port, pg->database, pg->user, pg->password));

  // The address and credentials are those of the working server, so only the type name can cause
  // this refusal.
  auto sqlserver = db::db_connect(state, "s", "sqlserver", pg->host, pg->port, pg->database, pg->user, pg->password);
  ASSERT_FALSE(sqlserver);
  EXPECT_EQ(sqlserver.error(), "SQL Server henüz desteklenmiyor (yakında)");

  // Only the password differs from the first connect, and the server's own words must survive
  // behind the prefix.
  auto wrong = db::db_connect(state, "s", "postgresql", pg->host, pg->port, pg->database, pg->user, "wrong");
  ASSERT_FALSE(wrong);
  EXPECT_TRUE(wrong.error().starts_with("Bağlantı hatası: ")) << wrong.error();
  EXPECT_NE(wrong.error().find("password authentication failed"), std::string::npos) << wrong.error();

  // A MySQL name differing only in case picks PostgreSQL, which cannot speak to MariaDB.
  if (auto my = server("mariadb")) {
    auto mixed = db::db_connect(state, "s", "MySQL", my->host, my->port, my->database, my->user, my->password);
    ASSERT_FALSE(mixed);
    EXPECT_TRUE(mixed.error().starts_with("Bağlantı hatası: ")) << mixed.error();
  }
  EXPECT_TRUE(db::db_query(state, "s", "SELECT 1 AS one")) << "the first session still answers";
  db::db_close(state, "s");
}

TEST(Sessions, SettingsReachTheDriverAsSeparateKeywords) {
  auto pg = server("postgresql");
  ASSERT_TRUE(pg);
  db::DbState state;
  // Read as one connection text, this host would turn TLS off and connect; as a host name it is unknown.
  auto r = db::db_connect(state, "s", "postgresql", pg->host + " sslmode=disable", pg->port, pg->database, pg->user,
                          pg->password);
  ASSERT_FALSE(r);
  EXPECT_TRUE(r.error().starts_with("Bağlantı hatası: "));
  // Taken apart as a connection text, this value would name the database postgres; finding it
  // whole in the error shows that it was used as one name.
  auto db_text =
      db::db_connect(state, "s", "postgresql", pg->host, pg->port, "dbname=postgres", pg->user, pg->password);
  ASSERT_FALSE(db_text) << "a database named like a connection text is a database name";
  EXPECT_NE(db_text.error().find("dbname=postgres"), std::string::npos) << db_text.error();
}

TEST_P(BothServers, ReplaceAndCloseFollowTheSessionMap) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  db::DbState state;
  auto connect = [&] {
    return db::db_connect(state, "x", srv->type, srv->host, srv->port, srv->database, srv->user, srv->password);
  };
  ASSERT_TRUE(connect());
  // The first connection's handle is kept across the second connect, so the two pools can be
  // compared.
  auto first = db::get_conn(state, "x");
  ASSERT_TRUE(first);
  ASSERT_TRUE(connect());
  auto second = db::get_conn(state, "x");
  ASSERT_TRUE(second);
  EXPECT_NE(first->pool, second->pool) << "commands use the second pool";
  // A count of 1 right after connecting means the connection is opened by the connect itself, not
  // by the first statement.
  EXPECT_EQ(second->pool->open_count(), 1u) << "the session starts with one open connection";

  // Closing an id that was never opened has to be harmless; the close of "x" after it must still
  // work.
  db::db_close(state, "never-opened");
  db::db_close(state, "x");
  auto gone = db::db_query(state, "x", "SELECT 1");
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error(), "Veritabanı oturumu bulunamadı");
  // Catalog reads and scripts must report the missing session with the same text as a plain query.
  for (auto err : {db::db_tables(state, "x").error(), db::db_run_script(state, "x", "SELECT 1").error()})
    EXPECT_EQ(err, "Veritabanı oturumu bulunamadı");
}

TEST_P(BothServers, AFourthStatementWaitsForAFreeConnectionAndTimesOut) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  // The acquire limit must be shorter than the three-second sleeps: a fourth statement asked for
  // 0.2 s into them gives up at about 1.7 s, before a connection comes free at 3 s.
  Session s(*srv, {.acquire = 1500ms});
  ASSERT_TRUE(s.open);
  // Statements that hold their connections on the server past the acquire time-out under test.
  const std::string sleep = s.mysql ? "SELECT SLEEP(3) AS z" : "SELECT pg_sleep(3) AS z";
  // Futures from std::async wait for their threads when destroyed, and this vector is declared
  // after the session, so an early return from a failed assertion still joins the threads before
  // the session they use goes away.
  std::vector<std::future<bool>> busy;
  for (int i = 0; i < 3; ++i)
    busy.push_back(std::async(std::launch::async, [&] { return db::db_query(s.state, s.id, sleep).has_value(); }));
  // The pool is looked up directly so that its counters can be watched without a statement that
  // would itself compete for a connection.
  auto pool = s.state.sessions.find(s.id);
  ASSERT_TRUE(pool);
  // Three open, none idle and none waiting means each sleep holds its own connection. Asked for
  // earlier, the fourth statement could take a connection before one of the sleeps and succeed.
  ASSERT_TRUE(ostrel::testing::waited_for(
      "the three statements to hold every connection",
      [&] {
        return pool->pool->open_count() == 3 && pool->pool->idle_count() == 0 && pool->pool->waiting_count() == 0;
      },
      20s));
  auto fourth = db::db_query(s.state, s.id, "SELECT 1 AS one");
  ASSERT_FALSE(fourth);
  EXPECT_EQ(fourth.error(), db::kPoolTimedOut);
  // Waiting for the sleeps here also ensures they have finished before the last query asks for a
  // connection.
  for (auto& f : busy) EXPECT_TRUE(f.get());
  EXPECT_TRUE(db::db_query(s.state, s.id, "SELECT 1 AS one")) << "free again";
}

// Whether a statement holding `marker` in its text runs on the server, as another session sees it.
bool statement_running(Session& watcher, const std::string& marker) {
  // The watcher's query contains the marker too, so its own connection is excluded. PostgreSQL
  // keeps showing the last query of an idle connection, hence the test for the active state;
  // otherwise a finished statement would still count.
  const std::string sql = watcher.mysql ? "SELECT count(*) AS n FROM information_schema.processlist WHERE info LIKE "
                                          "'%" +
                                              marker + "%' AND id <> CONNECTION_ID()"
                                        : "SELECT count(*) AS n FROM pg_stat_activity WHERE query LIKE '%" + marker +
                                              "%' AND state = 'active' AND pid <> pg_backend_pid()";
  auto r = db::db_query(watcher.state, watcher.id, sql);
  EXPECT_TRUE(r) << r.error();
  // A failed lookup also answers false, which a caller waiting for the statement to end would take
  // as success; the expectation above is what makes the test fail then.
  return r && r->rows.size() == 1 && r->rows[0]["n"] != 0;
}

TEST_P(BothServers, CloseEndsItsRunningStatementOnTheServerAndAnswersWithoutWaitingForIt) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  // The background calls copy this pointer, so the state stays alive for them even if a failed
  // assertion leaves the test while the ten-minute statement is still running.
  auto state = std::make_shared<db::DbState>();
  for (auto id : {"slow", "other"})
    ASSERT_TRUE(db::db_connect(*state, id, srv->type, srv->host, srv->port, srv->database, srv->user, srv->password));
  Session watcher(*srv);
  ASSERT_TRUE(watcher.open);
  // The marker becomes the column alias, which puts it in the statement's text where the watcher
  // can find it.
  const std::string marker = "e_close_sleeper";
  const std::string sleep = (srv->type == "postgresql" ? "SELECT pg_sleep(600) AS " : "SELECT SLEEP(600) AS ") + marker;
  Background<std::expected<db::QueryResult, std::string>> running(
      [state, sleep] { return db::db_query(*state, "slow", sleep); });
  // The close must come after the statement has reached the server; otherwise the query could fail
  // merely because its session was already gone, and nothing would have been interrupted.
  ASSERT_TRUE(ostrel::testing::waited_for(
      "the statement to run on the server", [&] { return statement_running(watcher, marker); }, 20s));

  // The close runs in the background so that one that blocks shows up as a failed 20-second wait
  // instead of stalling the test for the 600 seconds of the sleep.
  Background<bool> closing([state] {
    db::db_close(*state, "slow");
    return true;
  });
  ASSERT_TRUE(ostrel::testing::waited_for(
      "the close to answer", [&] { return closing.done(); }, 20s))
      << "the close waits for a statement of ten minutes";
  // The close answering does not prove that the server stopped working, so the end is checked from
  // the watcher's session, and then separately for the caller's own thread.
  ASSERT_TRUE(ostrel::testing::waited_for(
      "the statement to end on the server", [&] { return !statement_running(watcher, marker); }, 20s));
  ASSERT_TRUE(ostrel::testing::waited_for(
      "the statement's call to return", [&] { return running.done(); }, 20s));
  EXPECT_FALSE(running.value()) << "a statement ended by the close is not answered as done";
  // The second session shares the same state, so this shows that the close reached only the
  // connections of "slow".
  EXPECT_TRUE(db::db_query(*state, "other", "SELECT 1 AS one")) << "the other session goes on";
  EXPECT_EQ(db::db_query(*state, "slow", "SELECT 1").error(), "Veritabanı oturumu bulunamadı");
  db::db_close(*state, "other");
}

}  // namespace
}  // namespace ostrel::db_testing
