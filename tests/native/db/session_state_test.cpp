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

#include <future>

namespace ostrel::db_testing {
namespace {

using namespace std::chrono_literals;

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
  auto a = std::async(std::launch::async, [&] {
    return db::db_query(s->state, s->id, mysql ? "SELECT SLEEP(0.3) AS z" : "SELECT pg_sleep(0.3) AS z").has_value();
  });
  auto b = std::async(std::launch::async, [&] {
    return db::db_query(s->state, s->id, mysql ? "SELECT SLEEP(0.3) AS z" : "SELECT pg_sleep(0.3) AS z").has_value();
  });
  ASSERT_TRUE(a.get() && b.get());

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
  const std::string marker = "e_setting_sleeper";
  auto sleeper = std::async(std::launch::async, [&] {
    return db::db_query(s->state, s->id, (mysql ? "SELECT SLEEP(1) AS " : "SELECT pg_sleep(1) AS ") + marker);
  });
  ASSERT_TRUE(ostrel::testing::waited_for(
      "the sleeper to run", [&] { return running(*watcher, marker); }, 20s));
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rows(*s, read), json::array({{{"v", expected}}})) << "statement " << i;
  EXPECT_TRUE(sleeper.get());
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
    auto a = std::async(std::launch::async,
                        [&] { return db::db_query(s.state, s.id, "SELECT pg_sleep(0.3) AS z").has_value(); });
    auto b = std::async(std::launch::async,
                        [&] { return db::db_query(s.state, s.id, "SELECT pg_sleep(0.3) AS z").has_value(); });
    ASSERT_TRUE(a.get() && b.get());
    run(s, way);
    const std::string marker = "e_custom_sleeper";
    auto sleeper =
        std::async(std::launch::async, [&] { return db::db_query(s.state, s.id, "SELECT pg_sleep(1) AS " + marker); });
    ASSERT_TRUE(ostrel::testing::waited_for(
        "the sleeper to run", [&] { return running(watcher, marker); }, 20s));
    for (int i = 0; i < 6; ++i)
      EXPECT_EQ(rows(s, "SELECT current_setting('e_app.tenant', true) AS v"), json::array({{{"v", "7"}}}))
          << "statement " << i;
    EXPECT_TRUE(sleeper.get());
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
  // Long enough for the second run to start before the first ends.
  const std::string sleep = mysql ? "DO SLEEP(1.5)" : "SELECT pg_sleep(1.5)";
  auto run_one = [&](int id) {
    return db::db_run_script(s->state, s->id,
                             begin + "; DELETE FROM e_state WHERE id = " + std::to_string(id) + "; " + sleep);
  };
  auto first = std::async(std::launch::async, run_one, 1);
  auto second = std::async(std::launch::async, run_one, 2);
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
