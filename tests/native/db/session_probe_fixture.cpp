/*
 * Runs the probes through db_query and reads their single row or count from the JSON result. A
 * failed query is reported to the test by rows(), which then returns null, and each probe built on
 * it turns null into a value of its own. The fixture opens the two sessions and has the watcher
 * create and drop the table.
 */
#include "session_probe.h"

#include "db/query.h"

namespace ostrel::db_testing {

json rows(Session& s, const std::string& sql) {
  auto r = db::db_query(s.state, s.id, sql);
  if (!r) {
    ADD_FAILURE() << sql << ": " << r.error();
    return nullptr;
  }
  return json(r->rows);
}

void run(Session& s, const std::string& sql) {
  auto r = db::db_query(s.state, s.id, sql);
  EXPECT_TRUE(r) << sql << ": " << r.error();
}

std::int64_t count(Session& s, const std::string& table) {
  json r = rows(s, "SELECT count(*) AS n FROM " + table);
  if (!r.is_array() || r.size() != 1) return -1;
  const json& n = r[0]["n"];
  // A count may arrive as a number or as text; both are accepted.
  return n.is_number() ? n.get<std::int64_t>() : std::stoll(n.get<std::string>());
}

std::int64_t backend(Session& s) {
  json r = rows(s, s.mysql ? "SELECT CONNECTION_ID() AS id" : "SELECT pg_backend_pid() AS id");
  return r.is_array() && r.size() == 1 ? r[0]["id"].get<std::int64_t>() : -1;
}

bool backend_alive(Session& watcher, std::int64_t id) {
  const std::string sql =
      watcher.mysql ? "SELECT count(*) AS n FROM information_schema.processlist WHERE id = " + std::to_string(id)
                    : "SELECT count(*) AS n FROM pg_stat_activity WHERE pid = " + std::to_string(id);
  json r = rows(watcher, sql);
  // An unreadable answer counts as alive, so a test waiting for the connection to vanish cannot
  // pass through an error.
  return !r.is_array() || r.size() != 1 || r[0]["n"] != 0;
}

// The probe's own text contains the marker, so its own connection is left out. PostgreSQL also
// keeps showing the last query of an idle session, hence the check for 'active'.
bool running(Session& watcher, const std::string& marker) {
  const std::string sql = watcher.mysql ? "SELECT count(*) AS n FROM information_schema.processlist WHERE info LIKE "
                                          "'%" +
                                              marker + "%' AND id <> CONNECTION_ID()"
                                        : "SELECT count(*) AS n FROM pg_stat_activity WHERE query LIKE '%" + marker +
                                              "%' AND state = 'active' AND pid <> pg_backend_pid()";
  json r = rows(watcher, sql);
  return r.is_array() && r.size() == 1 && r[0]["n"] != 0;
}

void WatchedSession::SetUp() {
  srv = server(GetParam());
  ASSERT_TRUE(srv);
  s.emplace(*srv);
  watcher.emplace(*srv);
  ASSERT_TRUE(s->open && watcher->open);
  mysql = s->mysql;
  begin = mysql ? "START TRANSACTION" : "BEGIN";
  watcher->script("DROP TABLE IF EXISTS " + table_ + "; CREATE TABLE " + table_ + " " + table_sql_);
}

void WatchedSession::TearDown() {
  // TearDown also runs after a failed SetUp, when there may be no watcher.
  if (watcher && watcher->open) watcher->script("DROP TABLE IF EXISTS " + table_);
}

}  // namespace ostrel::db_testing
