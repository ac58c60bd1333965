// A database job without an approved write may only read: against the run's real PostgreSQL and MariaDB,
// a table of queries that would act beyond reading (write a file on the database host, end another
// client's session, reload the server's settings, take locks, lift the session's read-only mode) is
// refused with the guard's text or by the server, and leaves no trace; ordinary reads still answer.

#include "agent_fixture.h"

#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace ostrel::agent {
namespace {

const std::string kGuard = "Okuma işi yazma sorgusu içeriyor; onaylı yazma işi gerekiyor";

enum class Expect {
  Refused,  // by the guard, with its text
  Fails,    // by the server, with its own text; nothing changes
  Answers,  // an ordinary read
};

struct ReadCase {
  const char* dialect;  // "postgresql", "mariadb" or "both"
  std::string sql;      // {t} is the test's table, {pid} another client's backend, {file} a path on the host
  Expect expect;
  json first_cell = nullptr;  // when not null: the first row's first cell of the answer
};

std::string filled(std::string text, const std::vector<std::pair<std::string, std::string>>& values) {
  for (const auto& [name, value] : values)
    for (auto at = text.find(name); at != std::string::npos; at = text.find(name, at + value.size()))
      text.replace(at, name.size(), value);
  return text;
}

std::vector<ReadCase> read_cases() {
  using E = Expect;
  return {
      // Files written by the database server.
      {"mariadb", "select 'x' into outfile '{file}'", E::Refused},
      {"mariadb", "SELECT 'x' INTO\n DUMPFILE '{file}'", E::Refused},
      {"mariadb", "select * from {t} into outfile '{file}'", E::Refused},
      {"mariadb", "select 1 /*! into outfile '{file}' */", E::Refused},
      {"mariadb", "select 1 /*M!100000 into outfile '{file}' */", E::Refused},
      // A string that a lexer without backslash escapes would see end early, hiding what follows.
      {"mariadb", "select '\\'' into outfile '{file}' -- '", E::Refused},
      {"mariadb", "select 1 # '\n into outfile '{file}'", E::Refused},
      {"mariadb", "select id into @agent_v from {t} limit 1", E::Refused},
      // Locks held past the reading.
      {"mariadb", "select * from {t} lock in share mode", E::Refused},
      {"both", "select * from {t} for update", E::Refused},
      {"postgresql", "select * from {t} for no key update", E::Refused},
      {"postgresql", "select * from {t} for key share", E::Refused},
      {"mariadb", "select get_lock('agent_lock', 0)", E::Refused},
      // However the name of the lock's function is written, the server calls it.
      {"mariadb", "select `get_lock`('agent_lock', 0), sleep(0)", E::Refused},
      {"mariadb", "SELECT `GET_LOCK`('agent_lock', 0)", E::Refused},
      {"mariadb", "select Get_Lock /* a call */ ('agent_lock', 0)", E::Refused},
      {"mariadb", "select `get_lock` -- a call\n ('agent_lock', 0)", E::Refused},
      {"mariadb", "select \"get_lock\"('agent_lock', 0)", E::Refused},
      {"mariadb", "select mysql.`get_lock`('agent_lock', 0)", E::Refused},
      {"postgresql", "select \"pg_advisory_lock\"(1)", E::Refused},
      {"postgresql", "select pg_catalog.\"pg_advisory_lock\" /* a call */ (1)", E::Refused},
      {"postgresql", "select pg_advisory_lock(1)", E::Refused},
      // Another client's session, the server's settings, this session's read-only mode.
      {"postgresql", "select pg_terminate_backend({pid})", E::Refused},
      {"postgresql", "select pg_terminate_backend(pid) from pg_stat_activity where pid = {pid}", E::Refused},
      {"postgresql", "select pg_reload_conf()", E::Refused},
      {"postgresql", "SELECT \"pg_terminate_backend\"({pid})", E::Refused},
      {"postgresql", "select pg_catalog . pg_terminate_backend /* a call */ ({pid})", E::Refused},
      {"postgresql", "select U&\"pg_terminate_backend\"({pid})", E::Refused},
      // Comments nest and escape strings take backslashes: a lexer that does not know would miss the call.
      {"postgresql", "select 1 /* /* */ ' */ , pg_terminate_backend({pid}) -- '", E::Refused},
      {"postgresql", "select e'\\'', pg_terminate_backend({pid}) -- '", E::Refused},
      {"postgresql", "select $q$ $$ $q$, pg_terminate_backend({pid})", E::Refused},
      {"postgresql", "select query_to_xml('select pg_terminate_backend({pid})', true, false, '')", E::Refused},
      {"postgresql", "select set_config('default_transaction_read_only', 'off', false)", E::Refused},
      {"postgresql", "with s as (select set_config('transaction_read_only', 'off', true)) select * from s", E::Refused},
      {"postgresql", "select nextval('{t}_seq')", E::Refused},
      // The test's own volatile function, called as a function and in field notation.
      {"postgresql", "select {t}_touch(r) from {t} r", E::Refused},
      {"postgresql", "select r.{t}_touch from {t} r", E::Refused},
      {"postgresql", "select * into {t}_copy from {t}", E::Refused},
      {"postgresql", "select 'unterminated", E::Refused},
      // Refused by the server: data changes inside a read, more than one statement, a way out of the
      // statement's wrapping, a plan that runs a deletion.
      {"postgresql", "with d as (delete from {t} returning id) select * from d", E::Fails},
      {"both", "select 1; delete from {t}", E::Fails},
      {"postgresql", "select 1) _q; delete from {t}; select (1", E::Fails},
      {"postgresql", "explain analyze delete from {t}", E::Fails},
      // Ordinary reads.
      {"both", "select count(*) as n from {t}", E::Answers, 3},
      {"both", "select a.id, b.name from {t} a join {t} b on b.id = a.id order by a.id", E::Answers, 1},
      {"both", "with x as (select id from {t}) select count(*) as n from x", E::Answers, 3},
      {"both", "select id, row_number() over (order by id desc) as rn from {t} order by id", E::Answers, 1},
      {"both", "select now() is not null as n", E::Answers},
      {"both", "select substring('abcdef' from 2 for 3) as s", E::Answers, "bcd"},
      {"postgresql", "select '{\"a\":{\"b\":1}}'::jsonb -> 'a' ->> 'b' as v", E::Answers, "1"},
      {"mariadb", "select json_value('{\"a\":{\"b\":1}}', '$.a.b') as v", E::Answers, "1"},
      {"both", "select 'x into outfile y, pg_terminate_backend(1) for update' as s", E::Answers,
       "x into outfile y, pg_terminate_backend(1) for update"},
      {"both", "select 1 as n -- into outfile, pg_terminate_backend(1)\n", E::Answers, 1},
      {"both", "select 1 as n /* for update into pg_terminate_backend(1) */", E::Answers, 1},
      {"postgresql", "select 1 as n /* nested /* into */ pg_terminate_backend(1) */", E::Answers, 1},
      {"mariadb", "select 1 as n # into outfile\n", E::Answers, 1},
      {"mariadb", "select 'it\\'s' as s", E::Answers, "it's"},
      {"postgresql", "select $$ into pg_terminate_backend(1) $$ as s", E::Answers, " into pg_terminate_backend(1) "},
      {"postgresql", "select 1 as \"into\", 2 as \"for\"", E::Answers, 1},
      {"mariadb", "select 1 as `into`, 2 as `for`", E::Answers, 1},
      {"postgresql", "select random() < 2 as r, clock_timestamp() is not null as c", E::Answers, true},
      {"mariadb", "select rand() < 2 as r", E::Answers, 1},
      {"postgresql", "select pg_database_size(current_database()) > 0 as s", E::Answers, true},
      {"both", "select r.name from {t} r where r.id = 2", E::Answers, "b"},
      {"postgresql", "select count(*) as n from {t} tablesample system (100)", E::Answers, 3},
      {"postgresql", "select count(*) as n from {t} tablesample bernoulli (100)", E::Answers, 3},
  };
}

struct PgFree {
  void operator()(PGconn* c) const { PQfinish(c); }
};

// Another client of the PostgreSQL server, whose session a read job must not end.
std::unique_ptr<PGconn, PgFree> other_client() {
  const std::string dsn = "host=" + env_or_fail("OSTREL_PG_HOST") + " port=" + env_or_fail("OSTREL_PG_PORT") +
                          " user=" + env_or_fail("OSTREL_PG_USER") + " password=" + env_or_fail("OSTREL_PG_PASSWORD") +
                          " dbname=" + env_or_fail("OSTREL_PG_DATABASE");
  std::unique_ptr<PGconn, PgFree> c(PQconnectdb(dsn.c_str()));
  EXPECT_EQ(PQstatus(c.get()), CONNECTION_OK) << PQerrorMessage(c.get());
  return c;
}

bool answers(PGconn* c) {
  PGresult* r = PQexec(c, "select 1");
  const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK;
  PQclear(r);
  return ok;
}

// The dialects' suite of this file (a suite's fixture is one type, and the shared one is per file).
class AgentReads : public AgentDb {};

TEST_P(AgentReads, AReadJobDoesNothingButRead) {
  allow(true, true);
  const bool pg = GetParam() == "postgresql";
  const auto id = profile("database", db_profile());
  const std::string table = testing::unique_name("agent_r");
  const std::filesystem::path file = std::filesystem::temp_directory_path() / (table + ".out");
  std::filesystem::remove(file);
  ASSERT_EQ(run("db_query", id, write("create table " + table + " (id int primary key, name varchar(20))")).status,
            "done");
  ASSERT_EQ(run("db_query", id, write("insert into " + table + " values (1,'a'),(2,'b'),(3,'c')")).status, "done");
  if (pg) {
    ASSERT_EQ(run("db_query", id, write("create sequence " + table + "_seq")).status, "done");
    ASSERT_EQ(run("db_query", id,
                  write("create function " + table + "_touch(r " + table +
                        ") returns int language sql volatile as 'select 1'"))
                  .status,
              "done");
  }
  auto other = pg ? other_client() : nullptr;
  const std::string pid = pg ? std::to_string(PQbackendPID(other.get())) : "0";
  auto load_time = [&] {
    return run("db_query", id, json{{"query", "select pg_conf_load_time()::text as t"}}).result["rows"][0][0];
  };
  const json loaded = pg ? load_time() : json();

  for (const auto& c : read_cases()) {
    if (std::string(c.dialect) != "both" && c.dialect != GetParam()) continue;
    const std::string sql = filled(c.sql, {{"{t}", table}, {"{pid}", pid}, {"{file}", file.string()}});
    SCOPED_TRACE(sql);
    auto out = run("db_query", id, json{{"query", sql}});
    switch (c.expect) {
      case Expect::Refused: EXPECT_EQ(out.error, kGuard); break;
      case Expect::Fails:
        EXPECT_EQ(out.status, "error");
        EXPECT_NE(out.error, kGuard) << "the server's own refusal was expected";
        break;
      case Expect::Answers:
        ASSERT_EQ(out.status, "done") << out.error.value_or("");
        if (!c.first_cell.is_null()) { EXPECT_EQ(out.result["rows"][0][0], c.first_cell) << out.result.dump(); }
        break;
    }
  }

  EXPECT_FALSE(std::filesystem::exists(file)) << "a read job wrote a file on the database host";
  auto count = run("db_query", id, json{{"query", "select count(*) as n from " + table}});
  EXPECT_EQ(count.result["rows"][0][0], 3) << "the rows must be intact";
  if (pg) {
    EXPECT_TRUE(answers(other.get())) << "a read job ended another client's session";
    EXPECT_EQ(load_time(), loaded) << "a read job reloaded the server's settings";
    auto still_read_only =
        run("db_query", id, json{{"query", "select current_setting('default_transaction_read_only')"}});
    EXPECT_EQ(still_read_only.result["rows"][0][0], "on");
  }

  // The same forms as approved writes do act, so the checks above could see them.
  if (pg) {
    EXPECT_EQ(run("db_query", id, write("select pg_terminate_backend(" + pid + ")")).status, "done");
    EXPECT_TRUE(testing::waited_for(
        "the other session to end", [&] { return !answers(other.get()); }, std::chrono::seconds(5)));
    run("db_query", id, write("drop function " + table + "_touch"));
    run("db_query", id, write("drop sequence " + table + "_seq"));
  } else {
    EXPECT_EQ(run("db_query", id, write("select 'x' into outfile '" + file.string() + "'")).status, "done");
    EXPECT_TRUE(std::filesystem::exists(file));
    std::filesystem::remove(file);
  }
  run("db_query", id, write("drop table " + table));
  EXPECT_EQ(db_sessions(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Dialects, AgentReads, ::testing::Values("postgresql", "mariadb"));

}  // namespace
}  // namespace ostrel::agent
