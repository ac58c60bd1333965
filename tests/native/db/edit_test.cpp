// Row edits, schema changes, scripts and catalog pages against the real servers, with names that hold
// quotes, dots and spaces.

#include "db/catalog.h"
#include "db/edit.h"
#include "db/query.h"
#include "db/quote.h"
#include "servers.h"

namespace ostrel::db_testing {
namespace {

// Runs a query and returns its rows as one JSON array. An ASSERT cannot be used in a function that
// returns a value, so an error is recorded with ADD_FAILURE and null is returned, which then also
// fails the caller's comparison with the expected rows.
json rows_of(Session& s, const std::string& sql) {
  auto r = db::db_query(s.state, s.id, sql);
  if (!r) {
    ADD_FAILURE() << sql << ": " << r.error();
    return nullptr;
  }
  json out = json::array();
  for (auto& row : r->rows) out.push_back(row);
  return out;
}

// A schema (PostgreSQL) or the session's database (MySQL) to work in.
std::string work_schema(Session& s, const std::string& pg_schema) {
  // On MySQL a schema is a database, and the session's own one is used and never dropped. Tables
  // left there by an earlier run survive, so tests drop theirs by name before creating them; on
  // PostgreSQL the schema is made anew each time.
  if (s.mysql) return "ostrel";
  s.script("DROP SCHEMA IF EXISTS " + db::ident(false, pg_schema) + " CASCADE; CREATE SCHEMA " +
           db::ident(false, pg_schema));
  return pg_schema;
}

TEST_P(BothServers, RowEditsTouchOnlyTheRowsTheyName) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  const std::string schema = work_schema(s, "ed\"it. s");
  // Holds the quote characters of both servers, the backtick and the double quote, along with a
  // dot and a space, so a name quoted for the wrong server or split at the dot fails.
  const std::string table = "t`a\"b.c d";
  // Quoted only for the SQL written by hand here. The edit commands below get the raw names and do
  // their own quoting.
  const std::string q = db::ident(s.mysql, schema) + "." + db::ident(s.mysql, table);
  s.script("DROP TABLE IF EXISTS " + q + "; CREATE TABLE " + q + " (" + db::ident(s.mysql, "i d") +
           " varchar(40) PRIMARY KEY, " + db::ident(s.mysql, "v\"al") + " varchar(40), n bigint)");

  // The second row names its columns in another order and leaves one out, which must end up as
  // NULL. The third sends 9007199254740993, or 2^53 + 1, as text because a double cannot hold it
  // exactly.
  for (json values : {json{{"i d", "a"}, {"v\"al", "x"}, {"n", 1}}, json{{"n", 2}, {"i d", "x' OR TRUE --"}},
                      json{{"i d", "b\\"}, {"v\"al", "it's"}, {"n", "9007199254740993"}}}) {
    auto r = db::db_insert(s.state, s.id, schema, table, values);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, 1u);
  }
  // The key is a value stored by the insert above, so exactly one row matches if it is treated as
  // data. Taken as SQL, its OR TRUE would reach the other rows too.
  auto up = db::db_update(s.state, s.id, schema, table, {{"i d", "x' OR TRUE --"}}, {{"v\"al", nullptr}, {"n", 3}});
  ASSERT_TRUE(up) << up.error();
  EXPECT_EQ(*up, 1u);
  auto del = db::db_delete(s.state, s.id, schema, table, {{"i d", "a"}});
  ASSERT_TRUE(del) << del.error();
  EXPECT_EQ(*del, 1u);
  // The row just updated does have NULL in this column, so 0 shows that the key is compared with
  // =, which is never true for NULL, and not with IS NULL.
  auto by_null = db::db_delete(s.state, s.id, schema, table, {{"v\"al", nullptr}});
  ASSERT_TRUE(by_null) << by_null.error();
  EXPECT_EQ(*by_null, 0u) << "a comparison with NULL matches nothing";

  auto page = db::db_table_rows(s.state, s.id, schema, table, 10, 0);
  ASSERT_TRUE(page) << page.error();
  // Three rows were inserted and one was deleted.
  EXPECT_EQ(page->total, 2);
  json got = json::array();
  for (auto& r : page->rows) got.push_back(r);
  // Sorted here so that the comparison does not depend on the order in which the server returns
  // the rows.
  std::sort(got.begin(), got.end(), [](const json& a, const json& b) { return a["i d"] < b["i d"]; });
  // The large n comes back as text with every digit kept, while the small one comes back as a
  // number.
  EXPECT_EQ(got, json::parse(R"([{"i d":"b\\","v\"al":"it's","n":"9007199254740993"},
                                 {"i d":"x' OR TRUE --","v\"al":null,"n":3}])"));

  // An offset past the end is not an error: the page is empty, but the total still counts the
  // whole table.
  auto past = db::db_table_rows(s.state, s.id, schema, table, 10, 50);
  ASSERT_TRUE(past) << past.error();
  EXPECT_TRUE(past->rows.empty());
  EXPECT_EQ(past->total, 2);
  EXPECT_EQ(db::to_json(*past)["affected"], nullptr);
  EXPECT_FALSE(db::db_table_rows(s.state, s.id, schema, table, -1, 0)) << "the server refuses a negative limit";
  s.script(s.mysql ? "DROP TABLE " + q : "DROP SCHEMA " + db::ident(false, schema) + " CASCADE");
}

// With standard_conforming_strings off, a backslash escapes the next character inside an ordinary
// literal. Doubling the quote alone would turn the key into 'x\'' OR TRUE --', where \' is a quote
// in the text and the next quote ends the literal, so OR TRUE would match every row. Handled as
// data, the key matches nothing and all three rows stay.
TEST(PostgresEdits, AKeyThatWouldBreakOutOfALiteralDeletesNothingElse) {
  auto srv = server("postgresql");
  ASSERT_TRUE(srv);
  {
    Session admin(*srv);
    ASSERT_TRUE(admin.open);
    // The database is kept between runs, and PostgreSQL has no IF NOT EXISTS for CREATE DATABASE,
    // so the catalog is asked first.
    auto exists = rows_of(admin, "SELECT 1 AS x FROM pg_database WHERE datname = 'scs_off'");
    if (exists.empty()) {
      // Sent as two scripts because several statements in one text run as one implicit
      // transaction, and CREATE DATABASE refuses to run inside a transaction.
      admin.script("CREATE DATABASE scs_off");
      admin.script("ALTER DATABASE scs_off SET standard_conforming_strings = off");
    }
  }
  Server off = *srv;
  // A setting made with ALTER DATABASE applies only to sessions started afterwards in that
  // database, so the test needs a new session there.
  off.database = "scs_off";
  Session s(off);
  ASSERT_TRUE(s.open);
  s.script("DROP TABLE IF EXISTS k; CREATE TABLE k (id text PRIMARY KEY); INSERT INTO k VALUES ('a'), ('b'), ('c')");
  auto r = db::db_delete(s.state, s.id, "public", "k", {{"id", "x\\' OR TRUE --"}});
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(*r, 0u);
  EXPECT_EQ(rows_of(s, "SELECT count(*) AS n FROM k"), json::parse(R"([{"n":3}])"));
}

// Array cells travel to the page as JSON arrays, and the edit dialog sends them back as that JSON text:
// either form is written as the array it shows, nested arrays, NULL elements and texts that need quoting
// included. A JSON column keeps a JSON array as JSON, and the page reads it as the server's text.
TEST(PostgresEdits, ArrayCellsAreWrittenFromTheFormThePageShows) {
  auto srv = server("postgresql");
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  // One row with only its id set; each case below overwrites one column of that same row.
  s.script(
      "DROP TABLE IF EXISTS e_arrays; CREATE TABLE e_arrays (id int PRIMARY KEY, ia int[], ta text[], m int[][], "
      "na numeric[], ba boolean[], j jsonb, ja jsonb[]); INSERT INTO e_arrays (id) VALUES (1)");
  // Each text would be misread if it were put into an array literal without quotes: a comma splits
  // it, the word NULL becomes a null element, outer spaces are trimmed, and an empty text is a
  // syntax error.
  const json texts = json::array({"a,b", "q\"uote", "{brace}", "back\\slash", "NULL", "", " sp ", "ç"});
  struct Case {
    std::string column;
    json written;
    json read;
  };
  // The column's type decides how a text is taken: "[4,5]" becomes an array in ia, while "[3]" in
  // the jsonb column j stays JSON and is read back as text. PostgreSQL's own form, "{6,7}", is
  // accepted too. In na, 1.5 is read as a number but 12345678901234567890 as text, since a double
  // would lose digits. The jsonb[] column differs from j in that its elements are read as JSON
  // values.
  for (const auto& c : std::vector<Case>{
           {"ia", json::array({1, 2, 3}), json::array({1, 2, 3})},
           {"ia", "[4,5]", json::array({4, 5})},
           {"ia", "{6,7}", json::array({6, 7})},
           {"ia", json::array(), json::array()},
           {"ia", json::array({1, nullptr, 3}), json::array({1, nullptr, 3})},
           {"m", json::parse("[[1,2],[3,4]]"), json::parse("[[1,2],[3,4]]")},
           {"m", "[[5,6],[7,8]]", json::parse("[[5,6],[7,8]]")},
           {"ta", texts, texts},
           {"ta", texts.dump(), texts},
           {"ta", json::array({nullptr, "x"}), json::array({nullptr, "x"})},
           {"na", json::parse("[1.5, 12345678901234567890]"), json::parse(R"([1.5, "12345678901234567890"])")},
           {"ba", json::array({true, false}), json::array({true, false})},
           {"j", json::array({1, "two"}), "[1, \"two\"]"},
           {"j", "[3]", "[3]"},
           {"ja", json::parse(R"([{"k":"v,\"}"}, [1]])"), json::parse(R"([{"k":"v,\"}"}, [1]])")},
       }) {
    SCOPED_TRACE(c.column + " = " + c.written.dump());
    auto up = db::db_update(s.state, s.id, "public", "e_arrays", {{"id", 1}}, {{c.column, c.written}});
    ASSERT_TRUE(up) << up.error();
    EXPECT_EQ(*up, 1u);
    auto page = db::db_table_rows(s.state, s.id, "public", "e_arrays", 10, 0);
    ASSERT_TRUE(page) << page.error();
    // Checked before the row is indexed below; the updates must neither add nor remove rows.
    ASSERT_EQ(page->rows.size(), 1u);
    EXPECT_EQ(page->rows[0][c.column], c.read);
  }

  // A row read from the page goes back in as it was read.
  auto page = db::db_table_rows(s.state, s.id, "public", "e_arrays", 10, 0);
  ASSERT_TRUE(page) << page.error();
  // The row holds the last value written to each column, so it covers null elements, nested arrays
  // and JSON at once. Only the id is changed, because it is the primary key.
  json row = page->rows.at(0);
  row["id"] = 2;
  auto inserted = db::db_insert(s.state, s.id, "public", "e_arrays", row);
  ASSERT_TRUE(inserted) << inserted.error();
  auto both = rows_of(s, "SELECT * FROM e_arrays ORDER BY id");
  ASSERT_EQ(both.size(), 2u);
  // The id is the one column meant to differ, so it is taken out of both rows before they are
  // compared.
  both[0].erase("id");
  both[1].erase("id");
  EXPECT_EQ(both[0], both[1]);
  s.script("DROP TABLE e_arrays");
}

// A table without a key, edited with every column as the key (what the grid sends then): two identical
// rows cannot be told apart, so an edit that would touch both touches neither.
TEST_P(BothServers, AnEditByKeyChangesOneRowOrNoneAndRefusesAKeyOfSeveralRows) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  const std::string schema = work_schema(s, "twins");
  const std::string q = db::ident(s.mysql, schema) + ".t";
  s.script("DROP TABLE IF EXISTS " + q + "; CREATE TABLE " + q + " (a int, b varchar(10)); INSERT INTO " + q +
           " VALUES (1, 'x'), (1, 'x'), (2, 'y')");
  // Matches the first two rows, which are equal in every column.
  const json twin = {{"a", 1}, {"b", "x"}};
  auto del = db::db_delete(s.state, s.id, schema, "t", twin);
  // The count in the message is read only when the assertion fails, which is exactly when there is
  // a value to dereference.
  ASSERT_FALSE(del) << "deleted " << *del << " rows";
  EXPECT_EQ(del.error(), "Anahtar birden çok satırla eşleşiyor (silme güvenli değil)");
  auto up = db::db_update(s.state, s.id, schema, "t", twin, {{"b", "z"}});
  ASSERT_FALSE(up) << "updated " << *up << " rows";
  EXPECT_EQ(up.error(), "Anahtar birden çok satırla eşleşiyor (güncelleme güvenli değil)");
  // The error alone would not prove that nothing happened, so the table is read back: both twins
  // must still be there and unchanged.
  EXPECT_EQ(rows_of(s, "SELECT a, b FROM " + q + " ORDER BY a, b"),
            json::parse(R"([{"a":1,"b":"x"},{"a":1,"b":"x"},{"a":2,"b":"y"}])"));

  // A key that names one row works as usual. The delete that follows uses the new value "w", so it
  // also depends on this update having taken effect.
  auto one_up = db::db_update(s.state, s.id, schema, "t", {{"a", 2}, {"b", "y"}}, {{"b", "w"}});
  ASSERT_TRUE(one_up) << one_up.error();
  EXPECT_EQ(*one_up, 1u);
  auto one_del = db::db_delete(s.state, s.id, schema, "t", {{"a", 2}, {"b", "w"}});
  ASSERT_TRUE(one_del) << one_del.error();
  EXPECT_EQ(*one_del, 1u);
  // Matching no row is a normal result of 0, unlike matching several, which is an error.
  auto none = db::db_delete(s.state, s.id, schema, "t", {{"a", 9}});
  ASSERT_TRUE(none) << none.error();
  EXPECT_EQ(*none, 0u);
  EXPECT_EQ(rows_of(s, "SELECT count(*) AS n FROM " + q), json::parse(R"([{"n":2}])"));
  s.script(s.mysql ? "DROP TABLE " + q : "DROP SCHEMA " + db::ident(false, schema) + " CASCADE");
}

TEST_P(BothServers, EditCommandsRefuseBeforeLookingTheSessionUp) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  // Holds no sessions, so the id of the open session is unknown to it.
  db::DbState empty;
  // The same wording from a state with the session and from one without it shows that these checks
  // come before the session is looked up.
  for (db::DbState* state : {&s.state, &empty}) {
    EXPECT_EQ(db::db_insert(*state, s.id, "a", "b", json::object()).error(), "Değer yok");
    EXPECT_EQ(db::db_update(*state, s.id, "a", "b", json::object(), {{"x", 1}}).error(),
              "Birincil anahtar yok (güncelleme güvenli değil)");
    EXPECT_EQ(db::db_delete(*state, s.id, "a", "b", json::object()).error(),
              "Birincil anahtar yok (silme güvenli değil)");
    EXPECT_EQ(db::db_create_table(*state, s.id, "a", "b", {}).error(), "En az bir kolon gerekli");
  }
  // The column's name is blank, yet the missing session is what gets reported: the columns are
  // checked only after the lookup.
  EXPECT_EQ(db::db_create_table(empty, s.id, "a", "b", {{" ", "int", true, std::nullopt, false}}).error(),
            "Veritabanı oturumu bulunamadı");
  // The first column is fine and the second has a name made of spaces, so every column has to be
  // checked, and with blanks trimmed.
  EXPECT_EQ(db::db_create_table(s.state, s.id, "a", "b",
                                {{"ok", "int", true, std::nullopt, false}, {"  ", "int", true, std::nullopt, false}})
                .error(),
            "Kolon adı ve tipi gerekli");
  // Unlike an empty key, an empty set of new values is not caught by a message of its own, so only
  // the failure is checked.
  auto empty_set = db::db_update(s.state, s.id, "a", "b", {{"id", 1}}, json::object());
  EXPECT_FALSE(empty_set) << "an empty SET is the server's syntax error";
}

TEST_P(BothServers, StructureCommandsCreateDescribeAndDrop) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  const std::string schema = s.mysql ? "ostrel" : "st ruct";
  if (!s.mysql) {
    s.script("DROP SCHEMA IF EXISTS \"st ruct\" CASCADE");
    ASSERT_TRUE(db::db_create_schema(s.state, s.id, schema));
  }
  s.script("DROP TABLE IF EXISTS " + db::ident(s.mysql, schema) + "." + db::ident(s.mysql, "x"));
  // The default is SQL text, so the one for note carries its own quotes. The blank default of u
  // counts as no default, as the catalog check below confirms. Both id and k2 are marked as key
  // columns, which makes one composite key.
  std::vector<db::ColumnDef> cols{{"id", "int", false, std::nullopt, true},
                                  {"k2", "int", false, std::nullopt, true},
                                  {"note", "varchar(10)", true, "'n'", false},
                                  {"u", "int", true, "  ", false}};
  auto made = db::db_create_table(s.state, s.id, schema, "x", cols);
  ASSERT_TRUE(made) << made.error();
  // Gives the catalog a second kind of key to report, so that is_pk on u would show if any index
  // were taken for the primary key.
  if (s.mysql) s.script("ALTER TABLE x ADD UNIQUE (u)");

  auto columns = db::db_columns(s.state, s.id, schema, "x");
  ASSERT_TRUE(columns) << columns.error();
  ASSERT_EQ(
      db::to_json((*columns)[0]),
      json::parse(s.mysql ? R"({"name":"id","data_type":"int","nullable":false,"default":null,"is_pk":true})"
                          : R"({"name":"id","data_type":"integer","nullable":false,"default":null,"is_pk":true})"));
  ASSERT_EQ(columns->size(), 4u);
  EXPECT_TRUE((*columns)[0].is_pk && (*columns)[1].is_pk) << "every column of a composite key";
  EXPECT_FALSE((*columns)[3].is_pk) << "a unique column is not a key";
  EXPECT_FALSE((*columns)[0].nullable);
  EXPECT_TRUE((*columns)[2].nullable);
  // PostgreSQL returns the default as an expression with its cast, so the text differs from the
  // one given at creation.
  EXPECT_EQ((*columns)[2].default_value, s.mysql ? "'n'" : "'n'::character varying");
  // MariaDB's catalog writes the text NULL for a nullable column without a default.
  EXPECT_EQ((*columns)[3].default_value, s.mysql ? std::optional<std::string>("NULL") : std::nullopt);
  // A table that does not exist gives an empty list and no error, so a caller cannot tell it from
  // the result alone.
  auto unknown = db::db_columns(s.state, s.id, schema, "no such");
  ASSERT_TRUE(unknown);
  EXPECT_TRUE(unknown->empty());

  auto tables = db::db_tables(s.state, s.id);
  ASSERT_TRUE(tables) << tables.error();
  EXPECT_NE(std::find_if(tables->begin(), tables->end(),
                         [&](const db::TableInfo& t) { return t.schema == schema && t.name == "x"; }),
            tables->end());
  auto schemas = db::db_schemas(s.state, s.id);
  ASSERT_TRUE(schemas) << schemas.error();
  EXPECT_NE(std::find(schemas->begin(), schemas->end(), schema), schemas->end());
  // The list covers the system schemas of both servers; each name must be absent whichever server
  // is running.
  for (const auto& sys : {"pg_catalog", "information_schema", "mysql", "performance_schema"})
    EXPECT_EQ(std::find(schemas->begin(), schemas->end(), sys), schemas->end()) << sys;

  ASSERT_TRUE(db::db_drop_table(s.state, s.id, schema, "x"));
  EXPECT_FALSE(db::db_drop_table(s.state, s.id, schema, "x")) << "the server refuses a missing table";
  if (!s.mysql) {
    s.script("CREATE TABLE \"st ruct\".y (a int)");
    // The table y makes the schema non-empty, so the same call fails without the cascade flag and
    // succeeds with it.
    EXPECT_FALSE(db::db_drop_schema(s.state, s.id, schema, false)) << "not empty without CASCADE";
    EXPECT_TRUE(db::db_drop_schema(s.state, s.id, schema, true));
  } else {
    // The backtick in the name has to be escaped both when creating and when dropping. The cascade
    // flag is passed as true and must not end up in the MySQL statement.
    ASSERT_TRUE(db::db_create_database(s.state, s.id, "drop`me"));
    EXPECT_TRUE(db::db_drop_schema(s.state, s.id, "drop`me", true)) << "MySQL has no CASCADE clause";
  }
  EXPECT_FALSE(db::db_create_schema(s.state, s.id, "")) << "an empty name is the server's error";
}

// The two lists filter differently: a user's schema called pgdata is missing from the schema list,
// yet its table appears in the table list. Code that combines them has to expect tables whose
// schema it was not given.
TEST(PostgresCatalog, SchemaNamesStartingWithPgAreHiddenButTheirTablesListed) {
  auto srv = server("postgresql");
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  s.script("DROP SCHEMA IF EXISTS pgdata CASCADE; CREATE SCHEMA pgdata; CREATE TABLE pgdata.t (a int)");
  auto schemas = db::db_schemas(s.state, s.id);
  ASSERT_TRUE(schemas);
  EXPECT_EQ(std::find(schemas->begin(), schemas->end(), "pgdata"), schemas->end());
  auto tables = db::db_tables(s.state, s.id);
  ASSERT_TRUE(tables);
  EXPECT_NE(std::find_if(tables->begin(), tables->end(), [](auto& t) { return t.schema == "pgdata"; }), tables->end());
  s.script("DROP SCHEMA pgdata CASCADE");
}

TEST(MysqlCatalog, ASessionWithoutADatabaseListsNoTables) {
  auto srv = server("mariadb");
  ASSERT_TRUE(srv);
  // A copy is changed, so the server settings used elsewhere keep their database.
  Server none = *srv;
  none.database = "";
  Session s(none);
  ASSERT_TRUE(s.open);
  auto tables = db::db_tables(s.state, s.id);
  ASSERT_TRUE(tables) << tables.error();
  EXPECT_TRUE(tables->empty());
}

TEST_P(BothServers, ScriptsSumTheirCountsAndStopAtAFailingStatement) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  s.script("DROP TABLE IF EXISTS sc; CREATE TABLE sc (a int PRIMARY KEY)");
  // Each insert adds one row, so the script reports 1 + 1 + 1 = 3. The semicolon at the end must
  // not count as another statement.
  auto three = db::db_run_script(s.state, s.id,
                                 "INSERT INTO sc VALUES (1); INSERT INTO sc VALUES (2);\n"
                                 "INSERT INTO sc VALUES (3);");
  ASSERT_TRUE(three) << three.error();
  EXPECT_EQ(*three, 3u);
  // The second insert repeats the key 1 and fails, so 5 is never inserted on either server. What
  // happens to 4, which went in before the failure, depends on the server.
  auto failing = db::db_run_script(s.state, s.id,
                                   "INSERT INTO sc VALUES (4); INSERT INTO sc VALUES (1); "
                                   "INSERT INTO sc VALUES (5)");
  ASSERT_FALSE(failing);
  EXPECT_FALSE(failing.error().empty());
  // PostgreSQL runs the text as one implicit transaction; MySQL commits each statement as it completes.
  const json expected =
      s.mysql ? json::parse(R"([{"a":1},{"a":2},{"a":3},{"a":4}])") : json::parse(R"([{"a":1},{"a":2},{"a":3}])");
  EXPECT_EQ(rows_of(s, "SELECT a FROM sc ORDER BY a"), expected);
  s.script("DROP TABLE sc");
}

// COPY has no data source or sink here: COPY TO STDOUT answers its count, COPY FROM STDIN is refused,
// and the one connection of the session answers afterwards.
TEST(PostgresEdits, CopyNeedsNoDataAndLeavesTheConnectionReady) {
  auto srv = server("postgresql");
  ASSERT_TRUE(srv);
  // With a single connection, every later query has to use the one that ran COPY. A larger pool
  // could hand out another connection and hide one left in the middle of a copy.
  Session s(*srv, {.max_open = 1});
  ASSERT_TRUE(s.open);
  s.script("DROP TABLE IF EXISTS tx; CREATE TABLE tx (a int); INSERT INTO tx VALUES (1)");
  auto out = db::db_query(s.state, s.id, "COPY tx TO STDOUT");
  ASSERT_TRUE(out) << out.error();
  // The count is the number of rows copied out, here the single row of tx; the copied data itself
  // is not checked.
  EXPECT_EQ(out->affected, 1u);
  EXPECT_FALSE(db::db_query(s.state, s.id, "COPY tx FROM STDIN")) << "no data source for COPY FROM STDIN";
  // Scripts are tried as well as single queries, and each refusal has to leave the connection
  // usable for the count below.
  EXPECT_FALSE(db::db_run_script(s.state, s.id, "COPY tx FROM STDIN"));
  EXPECT_EQ(rows_of(s, "SELECT count(*) AS n FROM tx"), json::parse(R"([{"n":1}])")) << "the connection still works";
  s.script("DROP TABLE tx");
}

}  // namespace
}  // namespace ostrel::db_testing
