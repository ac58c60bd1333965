// The database commands through the headless command runner, one request at a time, against the real
// servers: what the page sends and what it gets back.

#include "base/app.h"
#include "servers.h"
#include "test_paths.h"
#include "child_process.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <chrono>

namespace ostrel::db_testing {
namespace {

// The runner as a child process, spoken to line by line.
class Runner {
 public:
  // At the end of its input the runner answers what is left and ends by itself.
  ~Runner() {
    child_.close_input();
    EXPECT_TRUE(child_.wait_exit(std::chrono::seconds(20))) << "the runner did not end after its input";
  }

  // Sends one command and waits (at most 60 s) for its answer line.
  json call(const std::string& cmd, json args) {
    json line = {{"id", ++id_}, {"cmd", cmd}, {"args", std::move(args)}};
    child_.write_line(line.dump());
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Lines without an id or with the id of another request are skipped. The deadline is fixed
    // before the loop, so skipped lines use up the 60 s instead of starting them again.
    for (;;) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      auto text = child_.read_line(left);
      // This answer has no `ok`, which makes both ok() and failed() below report it: a runner that
      // died is never taken for a command that was refused.
      if (!text) return {{"error", child_.ended() ? "runner ended" : "no answer"}};
      json answer = json::parse(*text);
      if (answer.contains("id") && answer["id"] == id_) return answer;
    }
  }

 private:
  ostrel::testing::Child child_{{test_paths::binary_dir() + "/tests/command-runner"}};
  int id_ = 0;
};

// A missing `ok` counts as false here. The value is null both for a command that answers null and
// for an answer without a value.
json ok(const json& answer) {
  EXPECT_EQ(answer.value("ok", false), true) << answer.dump();
  return answer.value("value", json(nullptr));
}

// A missing `ok` counts as true here, so the refusal has to be stated by the runner; the text
// returned is compared word for word by the callers.
std::string failed(const json& answer) {
  EXPECT_EQ(answer.value("ok", true), false) << answer.dump();
  return answer.value("error", "");
}

// One session goes through the whole life of two tables, and the steps build on each other: the
// counts expected near the end depend on the rows inserted, edited and deleted before.
TEST_P(BothServers, ThePagesCommandsAnswerExactlyThroughTheRunner) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  const bool mysql = srv->type != "postgresql";
  Runner r;
  json login = {{"sessionId", "page-1"},     {"dbType", mysql ? "mariadb" : "postgresql"},
                {"host", srv->host},         {"port", srv->port},
                {"database", srv->database}, {"username", srv->user},
                {"password", srv->password}};
  EXPECT_EQ(ok(r.call("db_connect", login)), nullptr);

  // In MariaDB a schema and a database are the same thing, while PostgreSQL puts tables into
  // `public` unless told otherwise.
  const std::string schema = mysql ? srv->database : "public";
  const json s = {{"sessionId", "page-1"}};
  // Lays the arguments of one command over a copy of `s`, so each request carries the session id
  // and `s` itself stays as it was.
  auto with = [&](json extra) {
    json a = s;
    a.update(extra);
    return a;
  };
  // decimal(30,10) has room for 20 digits before the point and 10 after it, just what the amount
  // 12345678901234567890.0000000001 below fills.
  ok(r.call("db_run_script", with({{"sql",
                                    "DROP TABLE IF EXISTS grid; CREATE TABLE grid (id bigint PRIMARY KEY, "
                                    "name varchar(20), amount decimal(30,10))"}})));
  // A column may come as an array of five values in fixed order or as an object with names, and
  // one list may mix both. The object here leaves out its default, which is allowed; the two
  // requests that follow show what is not: an array of the wrong length and an object without
  // `dataType`.
  EXPECT_EQ(
      ok(r.call("db_create_table",
                with({{"schema", schema}, {"table", "made"}, {"columns", json::parse(R"([["id","int",false,null,true],
                                                {"name":"n","dataType":"int","nullable":true,"isPk":false}])")}}))),
      nullptr);
  EXPECT_EQ(
      failed(r.call("db_create_table",
                    with({{"schema", schema}, {"table", "bad"}, {"columns", json::parse(R"([["id","int",false]])")}}))),
      "invalid args `columns` for command `db_create_table`: invalid length 3, expected struct ColumnDef with 5 "
      "elements");
  EXPECT_EQ(failed(r.call("db_create_table",
                          with({{"schema", schema},
                                {"table", "bad"},
                                {"columns", json::parse(R"([{"name":"id","nullable":true,"isPk":false}])")}}))),
            "invalid args `columns` for command `db_create_table`: missing field `dataType`");
  ok(r.call("db_drop_table", with({{"schema", schema}, {"table", "made"}})));

  // The keys are 2^53 + 1 and 2^53. A double cannot hold the first and rounds it to the second, so
  // a key that passed through one anywhere on the way would point at the neighbour row. Both
  // travel as strings.
  for (json values : {json{{"id", "9007199254740993"}, {"name", "big"}, {"amount", "12345678901234567890.0000000001"}},
                      json{{"id", "9007199254740992"}, {"name", "neighbour"}, {"amount", "1.5"}}})
    EXPECT_EQ(ok(r.call("db_insert", with({{"schema", schema}, {"table", "grid"}, {"values", values}}))), 1);

  json page = ok(r.call("db_table_rows", with({{"schema", schema}, {"table", "grid"}, {"limit", 100}, {"offset", 0}})));
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["total"], 2);
  // Reading a page changes nothing, so `affected` is there but null.
  EXPECT_EQ(page["affected"], nullptr);
  std::vector<std::string> keys;
  for (auto& [k, v] : page.items()) keys.push_back(k);
  // Checks the order as well as the names: sorted keys would begin with `affected`, so the json
  // type has to keep the order of insertion.
  EXPECT_EQ(keys, (std::vector<std::string>{"columns", "rows", "affected", "total"}));
  EXPECT_EQ(page["columns"], json::parse(R"(["id","name","amount"])"));
  // Found by name, since the request for the page states no order of rows.
  json big;
  for (auto& row : page["rows"])
    if (row["name"] == "big") big = row;
  EXPECT_EQ(big["id"], "9007199254740993") << "a key beyond 2^53 keeps its digits";
  EXPECT_EQ(big["amount"], "12345678901234567890.0000000001");

  // The page edits by the key it read: only that row changes.
  EXPECT_EQ(ok(r.call("db_update", with({{"schema", schema},
                                         {"table", "grid"},
                                         {"pk", {{"id", big["id"]}}},
                                         {"values", {{"name", "edited"}}}}))),
            1);
  // Both rows are read back, as a count of 1 alone would not tell which of them was edited.
  json after = ok(r.call("db_query", with({{"sql", "SELECT id, name FROM grid ORDER BY id"}})));
  EXPECT_EQ(after["rows"], json::parse(R"([{"id":"9007199254740992","name":"neighbour"},
                                           {"id":"9007199254740993","name":"edited"}])"));
  // Leaves one row, the neighbour, for the script at the end to delete.
  EXPECT_EQ(ok(r.call("db_delete", with({{"schema", schema}, {"table", "grid"}, {"pk", {{"id", big["id"]}}}}))), 1);

  json cols = ok(r.call("db_columns", with({{"schema", schema}, {"table", "grid"}})));
  ASSERT_EQ(cols.size(), 3u);
  EXPECT_EQ(cols[0]["is_pk"], true);
  std::vector<std::string> col_keys;
  for (auto& [k, v] : cols[0].items()) col_keys.push_back(k);
  // The answers name these fields `data_type` and `is_pk`, while db_create_table takes `dataType`
  // and `isPk`; the page relies on both spellings.
  EXPECT_EQ(col_keys, (std::vector<std::string>{"name", "data_type", "nullable", "default", "is_pk"}));
  json tables = ok(r.call("db_tables", s));
  // With insertion order kept, begin() is the first field written, so this also requires `schema`
  // to come first in each entry.
  EXPECT_TRUE(std::any_of(tables.begin(), tables.end(),
                          [](const json& t) { return t["name"] == "grid" && t.begin().key() == "schema"; }));
  EXPECT_TRUE(ok(r.call("db_schemas", s)).is_array());

  // An empty object passes as an argument but gives no column to insert, so it is refused with a
  // message for the user. Such messages are Turkish and compared literally, unlike the English
  // ones about malformed arguments.
  EXPECT_EQ(failed(r.call("db_insert", with({{"schema", schema}, {"table", "grid"}, {"values", json::object()}}))),
            "Değer yok");
  EXPECT_EQ(
      failed(r.call(
          "db_connect",
          {{"sessionId", "x"}, {"dbType", "mssql"}, {"host", "h"}, {"port", 1}, {"database", "d"}, {"username", "u"}})),
      "SQL Server henüz desteklenmiyor (yakında)");
  // A u16 ends at 65535. `dbType` and `password` are absent too, yet the port is what gets
  // reported.
  EXPECT_EQ(failed(r.call("db_connect",
                          {{"sessionId", "x"}, {"host", "h"}, {"port", 70000}, {"database", "d"}, {"username", "u"}})),
            "invalid args `port` for command `db_connect`: invalid value: integer `70000`, expected u16");
  // A script answers with the rows its statements affected: one row was left for the DELETE, and
  // the DROP adds none.
  EXPECT_EQ(ok(r.call("db_run_script", with({{"sql", "DELETE FROM grid; DROP TABLE grid"}}))), 1);
  EXPECT_EQ(ok(r.call("db_close", s)), nullptr);
  // Closing a session that is already closed is no error, but a query on it is, as the next line
  // shows.
  EXPECT_EQ(ok(r.call("db_close", s)), nullptr);
  EXPECT_EQ(failed(r.call("db_query", with({{"sql", "SELECT 1"}}))), "Veritabanı oturumu bulunamadı");
}

// Rows keyed by bytes that are not text (BINARY(16), the usual form of a UUID key): the page shows the
// key with U+FFFD in place of the bad bytes and carries the bytes beside it, as `<column>Raw` in hex;
// an edit or delete that sends those bytes back as `pkRaw` changes exactly that row.
TEST(RunnerMysql, RowsKeyedByBinaryBytesAreEditedAndDeletedByTheBytesThePageCarries) {
  auto srv = server("mariadb");
  ASSERT_TRUE(srv);
  Runner r;
  const json s = {{"sessionId", "page-bin"}};
  auto with = [&](json extra) {
    json a = s;
    a.update(extra);
    return a;
  };
  ok(r.call("db_connect", with({{"dbType", "mariadb"},
                                {"host", srv->host},
                                {"port", srv->port},
                                {"database", srv->database},
                                {"username", srv->user},
                                {"password", srv->password}})));
  // The first two keys differ in their second byte alone, FF against FE. Neither byte can occur in
  // UTF-8, so both keys are shown as the same text and only the raw bytes tell them apart. The
  // third key is exactly 16 characters long, so BINARY(16) pads it with nothing.
  ok(r.call("db_run_script",
            with({{"sql",
                   "DROP TABLE IF EXISTS e_bin; CREATE TABLE e_bin (id BINARY(16) PRIMARY KEY, name varchar(20)); "
                   "INSERT INTO e_bin VALUES (UNHEX('00FF00FF00FF00FF00FF00FF00FF00FF'), 'a'), "
                   "(UNHEX('00FE00FF00FF00FF00FF00FF00FF00FF'), 'b'), ('plain text key!!', 'c')"}})));
  const json at = {{"schema", srv->database}, {"table", "e_bin"}};
  json page =
      ok(r.call("db_table_rows", with({{"schema", srv->database}, {"table", "e_bin"}, {"limit", 100}, {"offset", 0}})));
  ASSERT_TRUE(page.is_object());
  EXPECT_EQ(page["columns"], json::parse(R"(["id","name"])")) << "the bytes are no column of their own";
  json a, b, plain;
  // The inner choice yields one of the three variables itself, not a copy, so the row is assigned
  // to it; any name other than a or b goes to `plain`.
  for (const auto& row : page["rows"]) (row["name"] == "a" ? a : row["name"] == "b" ? b : plain) = row;
  EXPECT_EQ(a["idRaw"], "00ff00ff00ff00ff00ff00ff00ff00ff");
  EXPECT_EQ(b["idRaw"], "00fe00ff00ff00ff00ff00ff00ff00ff");
  // The three bytes are U+FFFD in UTF-8.
  EXPECT_NE(a["id"].get<std::string>().find("\xef\xbf\xbd"), std::string::npos) << "the shown text keeps U+FFFD";
  EXPECT_EQ(plain["id"], "plain text key!!");
  EXPECT_FALSE(plain.contains("idRaw")) << "a key that is text needs no bytes beside it";

  // `pk` holds the shown text, which matches no stored key because the bad bytes were replaced in
  // it; the count of 1 can only come from `pkRaw`.
  json update = with({{"pk", {{"id", a["id"]}}}, {"pkRaw", {{"id", a["idRaw"]}}}, {"values", {{"name", "edited"}}}});
  update.update(at);
  EXPECT_EQ(ok(r.call("db_update", update)), 1);
  json del = with({{"pk", {{"id", b["id"]}}}, {"pkRaw", {{"id", b["idRaw"]}}}});
  del.update(at);
  EXPECT_EQ(ok(r.call("db_delete", del)), 1);
  // No `pkRaw` here: for a key that is text, the shown value is the key.
  json plain_del = with({{"pk", {{"id", plain["id"]}}}});
  plain_del.update(at);
  EXPECT_EQ(ok(r.call("db_delete", plain_del)), 1);
  // Names the row that has to survive: a refused `pkRaw` must not fall back to the text in `pk`,
  // and the query below finds the row still there.
  json bad = with({{"pk", {{"id", a["id"]}}}, {"pkRaw", {{"id", "zz"}}}});
  bad.update(at);
  EXPECT_EQ(failed(r.call("db_delete", bad)), "invalid args `pkRaw` for command `db_delete`: not a hex text");

  // HEX gives capital letters while the page's raw form is in small ones, hence the different
  // spelling of the same bytes.
  json left = ok(r.call("db_query", with({{"sql", "SELECT HEX(id) AS id, name FROM e_bin"}})));
  EXPECT_EQ(left["rows"], json::parse(R"([{"id":"00FF00FF00FF00FF00FF00FF00FF00FF","name":"edited"}])"));
  ok(r.call("db_run_script", with({{"sql", "DROP TABLE e_bin"}})));
  ok(r.call("db_close", s));
}

}  // namespace
}  // namespace ostrel::db_testing
