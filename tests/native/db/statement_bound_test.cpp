// A session whose statements are bounded in time (as the device agent bounds its jobs' sessions by the
// job's deadline): a statement cut by the bound fails with the server's own words, whichever way its
// result was being read, and the session goes on answering afterwards.

#include "db/query.h"
#include "servers.h"

namespace ostrel::db_testing {
namespace {

// Bounds every statement of the session's connections to one second, the way the agent does.
db::SessionSetup one_second_bound() {
  return [](db::Connection& c, db::Dialect dialect) -> std::expected<void, std::string> {
    auto r = c.script(dialect == db::Dialect::MySql ? "SET SESSION max_statement_time = 1.000"
                                                    : "SET statement_timeout = 1000");
    if (!r) return std::unexpected(r.error());
    return {};
  };
}

TEST_P(BothServers, AStatementCutByTheSessionsTimeBoundFailsWithTheServersText) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  const bool mysql = srv->type != "postgresql";
  db::DbState state;
  ASSERT_TRUE(db::db_connect(state, "bounded", srv->type, srv->host, srv->port, srv->database, srv->user, srv->password,
                             {}, one_second_bound()));
  const std::string interrupted = mysql ? "Query execution was interrupted (max_statement_time exceeded)"
                                        : "canceling statement due to statement timeout";
  // The server's own delays are what the bound is tested against.
  const std::string sleep5 = mysql ? "SELECT SLEEP(5) AS z" : "SELECT pg_sleep(5) AS z";
  // Rows come one by one, each after a pause, so the bound falls after the first rows have been sent.
  const std::string slow_rows = mysql ? "SELECT seq, SLEEP(0.3) AS z FROM seq_1_to_20"
                                      : "SELECT g, pg_sleep(0.3) AS z FROM generate_series(1, 20) g";

  struct Case {
    const char* how;
    std::function<std::expected<void, std::string>()> run;
  };
  auto as_void = [](auto r) -> std::expected<void, std::string> {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  const std::vector<Case> cases{
      {"a query read row by row", [&] { return as_void(db::db_query(state, "bounded", sleep5)); }},
      {"a query whose first rows arrived", [&] { return as_void(db::db_query(state, "bounded", slow_rows)); }},
      {"a statement run for its count",
       [&] {
         auto conn = db::get_conn(state, "bounded");
         if (!conn) return std::expected<void, std::string>(std::unexpected(conn.error()));
         return as_void(db::exec(*conn, sleep5));
       }},
      {"a script", [&] { return as_void(db::db_run_script(state, "bounded", sleep5)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.how);
    const auto start = std::chrono::steady_clock::now();
    auto r = c.run();
    ASSERT_FALSE(r) << "the statement outlived its bound";
    EXPECT_NE(r.error().find(interrupted), std::string::npos) << "error text: \"" << r.error() << "\"";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << "cut by the bound, not run out";
    auto after = db::db_query(state, "bounded", "SELECT 1 AS one");
    ASSERT_TRUE(after) << "the session answers after the interruption: " << after.error();
    ASSERT_EQ(after->rows.size(), 1u);
    EXPECT_EQ(after->rows[0]["one"], 1);
  }
  db::db_close(state, "bounded");
}

}  // namespace
}  // namespace ostrel::db_testing
