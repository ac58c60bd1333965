// What a session's statements open stays open for the statements after them, as in a client with one
// connection: a transaction typed run by run is the one that later runs (and the page's row edits) work
// in until COMMIT or ROLLBACK, and a session setting holds for every later statement. Against the real
// servers, watched from a second session.

#include "db/edit.h"
#include "db/pin.h"
#include "db/query.h"
#include "servers.h"
#include "session_probe.h"
#include "wait.h"

#include <atomic>
#include <future>
#include <utility>

namespace ostrel::db_testing {
namespace {

using namespace std::chrono_literals;

// A gate the test holds shut on the server: a statement that passes it waits there until the test opens
// it. Statements that must run at once (each on a connection of its own) wait at the gate until another
// session sees them all there, so they overlap however slow the machine is. The holder keeps an exclusive
// lock in an open transaction of its own session; a statement passing takes the same lock shared, so any
// number pass together once it opens, and a transaction a passing statement is in keeps no one out.
class Gate {
 public:
  Gate(const Server& srv, Session& watcher) : holder_(srv), mysql_(holder_.mysql) {
    if (mysql_)
      watcher.script(
          "DROP TABLE IF EXISTS e_gate; CREATE TABLE e_gate (id int PRIMARY KEY); "
          "INSERT INTO e_gate VALUES (1)");
    run(holder_, mysql_ ? "START TRANSACTION" : "BEGIN");
    run(holder_, mysql_ ? "SELECT id FROM e_gate WHERE id = 1 FOR UPDATE" : "SELECT pg_advisory_xact_lock(7301)");
  }
  ~Gate() { open(); }
  // A statement that waits at the gate, its text holding `marker` (for running()).
  std::string pass(const std::string& marker) const {
    return mysql_ ? "SELECT id AS " + marker + " FROM e_gate WHERE id = 1 LOCK IN SHARE MODE"
                  : "SELECT pg_advisory_xact_lock_shared(7301) AS " + marker;
  }
  void open() {
    if (std::exchange(shut_, false)) run(holder_, "COMMIT");
  }

 private:
  Session holder_;
  bool mysql_;
  bool shut_ = true;
};

// Runs `reads` statements of the session at once, each on a thread of its own, and once every one of them
// has been handed to the session opens the gate that a statement holding the session's connection waits
// at: the reads are all asked for while that connection is taken. Answers each read's rows.
template <class Read>
std::vector<json> reads_while_held(Gate& gate, int reads, Read read) {
  std::atomic<int> asked = 0;
  std::vector<std::future<json>> answers;
  for (int i = 0; i < reads; ++i)
    answers.push_back(std::async(std::launch::async, [&] {
      ++asked;
      return read();
    }));
  (void)ostrel::testing::waited_for(
      "every read asked for", [&] { return asked == reads; }, 60s);
  gate.open();
  std::vector<json> out;
  for (auto& a : answers) out.push_back(a.get());
  return out;
}

class SessionState : public WatchedSession {
 protected:
  SessionState() : WatchedSession("e_state", "(id int PRIMARY KEY, v varchar(20))") {}
  void three_rows() { watcher->script("DELETE FROM e_state; INSERT INTO e_state VALUES (1, 'a'), (2, 'b'), (3, 'c')"); }
};

TEST_P(SessionState, ATransactionTypedRunByRunIsUndoneByRollbackAndKeptByCommit) {
  struct Case {
    const char* end;
    std::int64_t left;
  };
  for (const auto& c : {Case{"ROLLBACK", 3}, Case{"COMMIT", 0}}) {
    SCOPED_TRACE(c.end);
    three_rows();
    run(*s, begin);
    auto deleted = db::db_query(s->state, s->id, "DELETE FROM e_state");
    ASSERT_TRUE(deleted) << deleted.error();
    EXPECT_EQ(deleted->affected, 3u);
    EXPECT_EQ(count(*s, "e_state"), 0) << "the session sees its own work";
    EXPECT_EQ(count(*watcher, "e_state"), 3) << "nothing is committed before the end of the transaction";
    run(*s, c.end);
    EXPECT_EQ(count(*watcher, "e_state"), c.left);
    EXPECT_EQ(count(*s, "e_state"), c.left);
  }
  // A script that leaves its transaction open is the same as typing it.
  three_rows();
  auto script = db::db_run_script(s->state, s->id, begin + "; DELETE FROM e_state WHERE id = 1");
  ASSERT_TRUE(script) << script.error();
  run(*s, "DELETE FROM e_state WHERE id = 2");
  EXPECT_EQ(count(*watcher, "e_state"), 3);
  run(*s, "ROLLBACK");
  EXPECT_EQ(count(*watcher, "e_state"), 3);
}

TEST_P(SessionState, RowEditsOfASessionInATransactionBelongToIt) {
  three_rows();
  const std::string schema = mysql ? srv->database : "public";
  run(*s, begin);
  auto inserted = db::db_insert(s->state, s->id, schema, "e_state", {{"id", 4}, {"v", "d"}});
  ASSERT_TRUE(inserted) << inserted.error();
  auto updated = db::db_update(s->state, s->id, schema, "e_state", {{"id", 1}}, {{"v", "x"}});
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(*updated, 1u);
  auto deleted = db::db_delete(s->state, s->id, schema, "e_state", {{"id", 2}});
  ASSERT_TRUE(deleted) << deleted.error();
  EXPECT_EQ(*deleted, 1u);
  EXPECT_EQ(rows(*s, "SELECT id, v FROM e_state ORDER BY id"),
            json::parse(R"([{"id":1,"v":"x"},{"id":3,"v":"c"},{"id":4,"v":"d"}])"));
  EXPECT_EQ(rows(*watcher, "SELECT id, v FROM e_state ORDER BY id"),
            json::parse(R"([{"id":1,"v":"a"},{"id":2,"v":"b"},{"id":3,"v":"c"}])"));
  run(*s, "ROLLBACK");
  EXPECT_EQ(rows(*watcher, "SELECT id, v FROM e_state ORDER BY id"),
            json::parse(R"([{"id":1,"v":"a"},{"id":2,"v":"b"},{"id":3,"v":"c"}])"));

  // An edit the server refuses leaves the transaction as it was: its earlier work can still be committed.
  run(*s, begin);
  run(*s, "DELETE FROM e_state WHERE id = 3");
  auto duplicate = db::db_insert(s->state, s->id, schema, "e_state", {{"id", 1}, {"v", "again"}});
  EXPECT_FALSE(duplicate) << "the key is taken";
  run(*s, "COMMIT");
  EXPECT_EQ(rows(*watcher, "SELECT id FROM e_state ORDER BY id"), json::parse(R"([{"id":1},{"id":2}])"));
}

TEST_P(SessionState, ThePinEndsWithTheTransactionAndAtCloseTheServerUndoesWhatWasOpen) {
  three_rows();
  run(*s, begin);
  const std::int64_t pinned = backend(*s);
  run(*s, "DELETE FROM e_state WHERE id = 1");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(backend(*s), pinned) << "every statement runs in the transaction";
  run(*s, "COMMIT");
  // The connection that held the transaction does not go back to the pool for other statements.
  EXPECT_TRUE(ostrel::testing::waited_for(
      "the pinned connection to close", [&] { return !backend_alive(*watcher, pinned); }, 20s));
  EXPECT_EQ(count(*watcher, "e_state"), 2);

  run(*s, begin);
  run(*s, "DELETE FROM e_state");
  const std::int64_t open = backend(*s);
  db::db_close(s->state, s->id);
  EXPECT_TRUE(ostrel::testing::waited_for(
      "the closed session's connection to end", [&] { return !backend_alive(*watcher, open); }, 20s));
  EXPECT_EQ(count(*watcher, "e_state"), 2) << "the open transaction was not committed";
}

// A setting typed once is what every later statement sees, even one that runs while another statement of
// the session still holds the connection the setting was made on.
TEST_P(SessionState, ASettingTypedOnceHoldsForEveryLaterStatement) {
  // Two connections in the pool, so that a later statement could be handed the other one.
  {
    Gate gate(*srv, *watcher);
    auto a = std::async(std::launch::async, [&] { return db::db_query(s->state, s->id, gate.pass("e_pool_a")); });
    auto b = std::async(std::launch::async, [&] { return db::db_query(s->state, s->id, gate.pass("e_pool_b")); });
    const bool at_gate = ostrel::testing::waited_for(
        "two statements of the session at the gate",
        [&] { return running(*watcher, "e_pool_a") && running(*watcher, "e_pool_b"); }, 60s);
    gate.open();
    ASSERT_TRUE(at_gate);
    ASSERT_TRUE(a.get() && b.get());
  }

  std::string read;
  json expected;
  if (mysql) {
    run(*s, "SET @e_setting = 42");
    read = "SELECT @e_setting AS v";
    expected = 42;
  } else {
    watcher->script("DROP SCHEMA IF EXISTS e_setting CASCADE; CREATE SCHEMA e_setting");
    run(*s, "SET search_path TO e_setting");
    read = "SELECT current_schema() AS v";
    expected = "e_setting";
  }
  // A statement of the session holds the connection the setting was made on while the later ones are asked for.
  Gate gate(*srv, *watcher);
  const std::string marker = "e_setting_holder";
  auto holder = std::async(std::launch::async, [&] { return db::db_query(s->state, s->id, gate.pass(marker)); });
  const bool at_gate = ostrel::testing::waited_for(
      "the holding statement at the gate", [&] { return running(*watcher, marker); }, 60s);
  if (!at_gate) gate.open();
  ASSERT_TRUE(at_gate);
  const auto seen = reads_while_held(gate, 6, [&] { return rows(*s, read); });
  for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], json::array({{{"v", expected}}})) << "read " << i;
  EXPECT_TRUE(holder.get());
  if (!mysql) watcher->script("DROP SCHEMA e_setting CASCADE");
}

// PostgreSQL keeps a custom setting (a name with a dot, as extensions and row-level security policies
// read them) out of its settings view, so it is looked for in the statements that set one.
TEST(PostgresSessionState, ACustomSettingTypedOnceHoldsForEveryLaterStatement) {
  auto srv = server("postgresql");
  ASSERT_TRUE(srv);
  Session watcher(*srv);
  ASSERT_TRUE(watcher.open);
  const std::vector<std::string> ways = {
      "SET e_app.tenant = '7'",
      "set session \"E_App\" . Tenant to 7",
      "SELECT pg_catalog.set_config('e_app.tenant', '7', false) AS s",
      "/* the tenant */ SET e_app.tenant TO '7'",
  };
  for (const auto& way : ways) {
    SCOPED_TRACE(way);
    Session s(*srv);
    ASSERT_TRUE(s.open);
    // Two connections in the pool, so that a later statement could be handed the other one.
    {
      Gate gate(*srv, watcher);
      auto a = std::async(std::launch::async, [&] { return db::db_query(s.state, s.id, gate.pass("e_pool_a")); });
      auto b = std::async(std::launch::async, [&] { return db::db_query(s.state, s.id, gate.pass("e_pool_b")); });
      const bool at_gate = ostrel::testing::waited_for(
          "two statements of the session at the gate",
          [&] { return running(watcher, "e_pool_a") && running(watcher, "e_pool_b"); }, 60s);
      gate.open();
      ASSERT_TRUE(at_gate);
      ASSERT_TRUE(a.get() && b.get());
    }
    run(s, way);
    // A statement of the session holds the connection the setting was made on while the later ones are asked for.
    Gate gate(*srv, watcher);
    const std::string marker = "e_custom_holder";
    auto holder = std::async(std::launch::async, [&] { return db::db_query(s.state, s.id, gate.pass(marker)); });
    const bool at_gate = ostrel::testing::waited_for(
        "the holding statement at the gate", [&] { return running(watcher, marker); }, 60s);
    if (!at_gate) gate.open();
    ASSERT_TRUE(at_gate);
    const auto seen =
        reads_while_held(gate, 6, [&] { return rows(s, "SELECT current_setting('e_app.tenant', true) AS v"); });
    for (std::size_t i = 0; i < seen.size(); ++i) EXPECT_EQ(seen[i], json::array({{{"v", "7"}}})) << "read " << i;
    EXPECT_TRUE(holder.get());
    // Once the setting is reset nothing is held: the pin ends, and the connection that held it is closed.
    const auto pinned = backend(s);
    run(s, "RESET e_app.tenant");
    EXPECT_TRUE(ostrel::testing::waited_for(
        "the reset session's connection to close", [&] { return !backend_alive(watcher, pinned); }, 20s));
  }
}

// Only one connection can be the session's. Two runs at once that both leave a transaction open end on
// two connections: the first to end is kept, and the other is told that its work was undone.
TEST_P(SessionState, OfTwoRunsAtOnceThatBothOpenATransactionTheSecondIsToldItWasUndone) {
  three_rows();
  // Both runs wait at the gate with their transactions open until the other session sees both there.
  Gate gate(*srv, *watcher);
  auto run_one = [&](int id) {
    return db::db_run_script(s->state, s->id,
                             begin + "; DELETE FROM e_state WHERE id = " + std::to_string(id) + "; " +
                                 gate.pass("e_run_" + std::to_string(id)));
  };
  auto first = std::async(std::launch::async, run_one, 1);
  auto second = std::async(std::launch::async, run_one, 2);
  const bool at_gate = ostrel::testing::waited_for(
      "both runs at the gate", [&] { return running(*watcher, "e_run_1") && running(*watcher, "e_run_2"); }, 60s);
  gate.open();
  ASSERT_TRUE(at_gate);
  auto a = first.get(), b = second.get();
  ASSERT_NE(a.has_value(), b.has_value()) << "one run is kept, the other undone";
  EXPECT_EQ((a ? b : a).error(), db::kStateNotKept);
  run(*s, "COMMIT");
  EXPECT_EQ(count(*watcher, "e_state"), 2) << "the kept run's delete is committed, the other's undone";
}

TEST(MysqlSessionState, AutocommitOffKeepsEveryInsertForTheCommit) {
  auto srv = server("mariadb");
  ASSERT_TRUE(srv);
  Session s(*srv), watcher(*srv);
  ASSERT_TRUE(s.open && watcher.open);
  watcher.script("DROP TABLE IF EXISTS e_auto; CREATE TABLE e_auto (id int PRIMARY KEY)");
  run(s, "SET autocommit=0");
  run(s, "INSERT INTO e_auto VALUES (1)");
  auto dialog = db::db_insert(s.state, s.id, srv->database, "e_auto", {{"id", 2}});
  ASSERT_TRUE(dialog) << dialog.error();
  auto edited = db::db_update(s.state, s.id, srv->database, "e_auto", {{"id", 2}}, {{"id", 3}});
  ASSERT_TRUE(edited) << edited.error();
  EXPECT_EQ(count(watcher, "e_auto"), 0) << "nothing is committed before COMMIT";
  run(s, "COMMIT");
  EXPECT_EQ(rows(watcher, "SELECT id FROM e_auto ORDER BY id"), json::parse(R"([{"id":1},{"id":3}])"));
  watcher.script("DROP TABLE e_auto");
}

// MySQL ends an open transaction before any change of structure; the page's structure commands would
// commit the user's work unasked, so they are refused while it is open.
TEST(MysqlSessionState, StructureCommandsAreRefusedWhileATransactionIsOpen) {
  auto srv = server("mariadb");
  ASSERT_TRUE(srv);
  Session s(*srv), watcher(*srv);
  ASSERT_TRUE(s.open && watcher.open);
  watcher.script(
      "DROP TABLE IF EXISTS e_ddl, e_ddl_new; CREATE TABLE e_ddl (id int PRIMARY KEY); INSERT INTO e_ddl VALUES (1)");
  run(s, "START TRANSACTION");
  run(s, "DELETE FROM e_ddl");
  auto created = db::db_create_table(s.state, s.id, srv->database, "e_ddl_new",
                                     {db::ColumnDef{"id", "int", false, std::nullopt, true}});
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error(), db::kOpenTransaction);
  auto dropped = db::db_drop_table(s.state, s.id, srv->database, "e_ddl");
  ASSERT_FALSE(dropped);
  EXPECT_EQ(dropped.error(), db::kOpenTransaction);
  run(s, "ROLLBACK");
  EXPECT_EQ(count(watcher, "e_ddl"), 1);
  watcher.script("DROP TABLE IF EXISTS e_ddl, e_ddl_new");
}

INSTANTIATE_TEST_SUITE_P(Dialects, SessionState, ::testing::Values("postgresql", "mariadb"));

}  // namespace
}  // namespace ostrel::db_testing
