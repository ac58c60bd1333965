// A transaction that the server ended without the user's COMMIT is never answered as committed: when the
// connection that held it is lost (an admin's kill, the server's idle-in-transaction limit), the next use
// of the session says the work was lost, and COMMIT is refused until the user starts again; a COMMIT
// that the server turned into a ROLLBACK says so. Against the real servers, watched from a second
// session.

#include "db/catalog.h"
#include "db/pin.h"
#include "db/query.h"
#include "servers.h"
#include "session_probe.h"
#include "wait.h"

#include <future>

namespace ostrel::db_testing {
namespace {

using namespace std::chrono_literals;

class TransactionEnd : public WatchedSession {
 protected:
  TransactionEnd() : WatchedSession("e_end", "(id int PRIMARY KEY)") {}
  void SetUp() override {
    WatchedSession::SetUp();
    if (!HasFatalFailure()) schema = mysql ? srv->database : "public";
  }
  std::expected<db::QueryResult, std::string> query(const std::string& sql) {
    return db::db_query(s->state, s->id, sql);
  }
  void inserted(int id) {
    auto r = query("INSERT INTO e_end VALUES (" + std::to_string(id) + ")");
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->affected, 1u);
  }

  std::string schema;
};

TEST_P(TransactionEnd, ALostConnectionsTransactionIsReportedAndItsCommitRefused) {
  struct Case {
    const char* how;
    std::string start;    // what opens the transaction
    bool killed;          // ended by an admin from another session; else by the server's idle limit
    bool page_load_next;  // the next use is the page's own load of a table page, else the user's COMMIT
  };
  const std::string idle_limit =
      mysql ? "SET SESSION idle_transaction_timeout = 1" : "SET idle_in_transaction_session_timeout = '1s'";
  std::vector<Case> cases{
      {"killed, then COMMIT", begin, true, false},
      {"killed, then the page loads its grid", begin, true, true},
      {"over the idle limit, then COMMIT", begin, false, false},
      {"over the idle limit, then the page loads its grid", begin, false, true},
  };
  if (mysql) cases.push_back({"autocommit off, killed, then COMMIT", "SET autocommit=0", true, false});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    watcher->script("DELETE FROM e_end");
    if (!c.killed) run(*s, idle_limit);
    run(*s, c.start);
    const std::int64_t held = backend(*s);
    inserted(1);
    inserted(2);
    if (c.killed)
      watcher->script(mysql ? "KILL " + std::to_string(held)
                            : "SELECT pg_terminate_backend(" + std::to_string(held) + ")");
    ASSERT_TRUE(ostrel::testing::waited_for(
        "the server to end the connection", [&] { return !backend_alive(*watcher, held); }, 30s));

    if (c.page_load_next) {
      auto page = db::db_table_rows(s->state, s->id, schema, "e_end", 100, 0);
      ASSERT_FALSE(page) << "the page's load ran as if nothing had happened";
      EXPECT_EQ(page.error(), db::kTransactionLost);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      auto commit = query("COMMIT");
      ASSERT_FALSE(commit) << "a COMMIT of lost work answered " << (commit ? commit->affected.value_or(0) : 0)
                           << " rows";
      EXPECT_EQ(commit.error(), db::kTransactionLost) << "COMMIT number " << attempt + 1;
    }
    EXPECT_EQ(count(*watcher, "e_end"), 0) << "both inserts went with the connection";
    EXPECT_EQ(count(*s, "e_end"), 0) << "reads go on, on a fresh connection";

    // Starting again clears it: ROLLBACK answers, and a new transaction commits as any other.
    auto rolled_back = query("ROLLBACK");
    ASSERT_TRUE(rolled_back) << rolled_back.error();
    run(*s, begin);
    inserted(3);
    auto committed = query("COMMIT");
    ASSERT_TRUE(committed) << committed.error();
    EXPECT_EQ(count(*watcher, "e_end"), 1);
    if (mysql) run(*s, "SET autocommit=1");
    if (!c.killed)
      run(*s, mysql ? "SET SESSION idle_transaction_timeout = DEFAULT" : "RESET idle_in_transaction_session_timeout");
  }
  // A ROLLBACK that is the first use after the loss says what became of the work, and leaves nothing
  // to refuse.
  watcher->script("DELETE FROM e_end");
  run(*s, begin);
  inserted(6);
  {
    const std::int64_t held = backend(*s);
    watcher->script(mysql ? "KILL " + std::to_string(held)
                          : "SELECT pg_terminate_backend(" + std::to_string(held) + ")");
    ASSERT_TRUE(ostrel::testing::waited_for(
        "the server to end the connection", [&] { return !backend_alive(*watcher, held); }, 30s));
    auto rolled_back = query("ROLLBACK");
    ASSERT_FALSE(rolled_back);
    EXPECT_EQ(rolled_back.error(), db::kTransactionLost);
    EXPECT_TRUE(query("COMMIT")) << "nothing is left undone after the user's ROLLBACK";
    EXPECT_EQ(count(*watcher, "e_end"), 0);
  }
  // A new BEGIN clears it too.
  watcher->script("DELETE FROM e_end");
  run(*s, begin);
  inserted(4);
  const std::int64_t held = backend(*s);
  watcher->script(mysql ? "KILL " + std::to_string(held) : "SELECT pg_terminate_backend(" + std::to_string(held) + ")");
  ASSERT_TRUE(ostrel::testing::waited_for(
      "the server to end the connection", [&] { return !backend_alive(*watcher, held); }, 30s));
  auto next = query("SELECT 1 AS one");
  ASSERT_FALSE(next);
  EXPECT_EQ(next.error(), db::kTransactionLost) << "the first use after the loss says so";
  EXPECT_TRUE(query("SELECT 1 AS one")) << "reads go on afterwards";
  run(*s, begin);
  inserted(5);
  run(*s, "COMMIT");
  EXPECT_EQ(rows(*watcher, "SELECT id FROM e_end"), json::parse(R"([{"id":5}])"));
}

// PostgreSQL ends a transaction in which a statement failed with ROLLBACK, whatever the user typed to
// end it; MariaDB undoes only the failed statement, and the COMMIT keeps the rest.
TEST_P(TransactionEnd, ACommitAfterAFailedStatementSaysWhatTheServerDid) {
  for (const char* end : {"COMMIT", "end"}) {
    if (mysql && std::string_view(end) == "end") continue;  // not a MySQL statement
    SCOPED_TRACE(end);
    watcher->script("DELETE FROM e_end");
    run(*s, begin);
    inserted(1);
    auto duplicate = query("INSERT INTO e_end VALUES (1)");
    ASSERT_FALSE(duplicate) << "the key is taken";
    auto commit = query(end);
    if (mysql) {
      ASSERT_TRUE(commit) << commit.error();
      EXPECT_EQ(count(*watcher, "e_end"), 1) << "MariaDB keeps the statement that succeeded";
      continue;
    }
    ASSERT_FALSE(commit) << "a COMMIT the server turned into ROLLBACK answered success";
    EXPECT_EQ(commit.error(), db::kCommitRolledBack);
    EXPECT_EQ(count(*watcher, "e_end"), 0);
    auto again = query("COMMIT");
    ASSERT_FALSE(again) << "a second COMMIT answered success for the rolled-back work";
    EXPECT_EQ(again.error(), db::kTransactionUndone);
    run(*s, "ROLLBACK");
  }
  // The same in a script.
  if (!mysql) {
    watcher->script("DELETE FROM e_end");
    run(*s, begin);
    inserted(1);
    EXPECT_FALSE(query("INSERT INTO e_end VALUES (1)"));
    auto script = db::db_run_script(s->state, s->id, "COMMIT");
    ASSERT_FALSE(script);
    EXPECT_EQ(script.error(), db::kCommitRolledBack);
    run(*s, "ROLLBACK");
  }
  // A ROLLBACK is not a COMMIT that failed.
  run(*s, begin);
  inserted(2);
  auto rolled_back = query("ROLLBACK");
  ASSERT_TRUE(rolled_back) << rolled_back.error();
  auto commit = query("COMMIT");
  EXPECT_TRUE(commit) << "a COMMIT with no transaction open after a ROLLBACK is the server's to answer";
}

// MariaDB undoes the whole transaction of a deadlock's victim; a COMMIT after it must not answer as if
// the transaction's work were kept.
TEST(MysqlTransactionEnd, TheCommitOfADeadlocksVictimIsRefused) {
  auto srv = server("mariadb");
  ASSERT_TRUE(srv);
  Session s(*srv), other(*srv), watcher(*srv);
  ASSERT_TRUE(s.open && other.open && watcher.open);
  watcher.script(
      "DROP TABLE IF EXISTS e_lock; CREATE TABLE e_lock (id int PRIMARY KEY, v int); INSERT INTO e_lock VALUES (1, 0), "
      "(2, 0)");
  run(s, "START TRANSACTION");
  run(s, "UPDATE e_lock SET v = 1 WHERE id = 1");
  // The other transaction has done more, so the server picks this session's as the victim.
  run(other, "START TRANSACTION");
  run(other, "INSERT INTO e_lock SELECT seq + 10, 0 FROM seq_1_to_50");
  run(other, "UPDATE e_lock SET v = 2 WHERE id = 2");
  auto waiting = std::async(std::launch::async,
                            [&] { return db::db_query(s.state, s.id, "UPDATE e_lock SET v = 1 WHERE id = 2"); });
  ASSERT_TRUE(ostrel::testing::waited_for(
      "the update to wait for the other's lock", [&] { return running(watcher, "SET v = 1 WHERE id = 2"); }, 20s));
  auto closing = db::db_query(other.state, other.id, "UPDATE e_lock SET v = 2 WHERE id = 1");
  auto victim = waiting.get();
  ASSERT_TRUE(closing) << closing.error();
  ASSERT_FALSE(victim) << "this session was not the deadlock's victim";
  run(other, "COMMIT");
  auto commit = db::db_query(s.state, s.id, "COMMIT");
  ASSERT_FALSE(commit) << "the victim's COMMIT answered success";
  EXPECT_EQ(commit.error(), db::kTransactionUndone);
  EXPECT_EQ(rows(watcher, "SELECT v FROM e_lock WHERE id = 1"), json::parse(R"([{"v":2}])"));
  run(s, "ROLLBACK");
  watcher.script("DROP TABLE e_lock");
}

INSTANTIATE_TEST_SUITE_P(Dialects, TransactionEnd, ::testing::Values("postgresql", "mariadb"));

}  // namespace
}  // namespace ostrel::db_testing
