// Every type's JSON form on both dialects, against the real servers.

#include "db/query.h"
#include "servers.h"

namespace ostrel::db_testing {
namespace {

// Sends SQL to live servers through the query functions and compares the JSON that comes back. The
// PostgreSQL type test pairs one expression with its expected JSON per case and reads each through
// a one-row helper; the MariaDB one reads all its types from a single wide row. Each test opens
// its own session and must find it open before querying. The tests that need a table drop any
// leftover, create it and drop it again at the end, while the parameterized ones run the same
// checks on both dialects.
struct TypeCase {
  std::string expr;  // a SELECT expression
  json expected;
};

// A fatal assertion can't be used in a function that returns a value, so problems are recorded
// with ADD_FAILURE and a marker text is returned. The caller's comparison then fails as well, and
// its loop goes on to the next case.
json first_value(Session& s, const std::string& sql) {
  auto r = db::db_query(s.state, s.id, sql);
  if (!r) {
    ADD_FAILURE() << sql << ": " << r.error();
    return "<failed>";
  }
  // Reading the first row below needs one to exist; more than one would mean the expression wasn't
  // a single value.
  if (r->rows.size() != 1) {
    ADD_FAILURE() << sql << ": " << r->rows.size() << " rows";
    return "<failed>";
  }
  return r->rows[0].begin().value();
}

TEST(PostgresValues, EachTypeComesBackInItsJsonForm) {
  auto srv = server("postgresql");
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  // Numerics become JSON numbers when a double keeps their digits and text otherwise. The last two
  // cases differ by storage: json keeps the text as typed, so 1e400 comes back as "1e400", while
  // jsonb stores a numeric, which prints as 1 followed by 400 zeros.
  for (const auto& c : std::vector<TypeCase>{
           {"NULL::int", nullptr},
           {"42::int4", 42},
           {"-9007199254740991::int8", -9007199254740991LL},
           {"9007199254740993::int8", "9007199254740993"},
           {"12.50::numeric(12,2)", 12.5},
           {"123456789012345678.123::numeric", "123456789012345678.123"},
           {"0.1::numeric", 0.1},
           {"1.5::float8", 1.5},
           {"true", true},
           {"'çağ ü'::text", "çağ ü"},
           {"'\\x00ff'::bytea", "\\x00ff"},
           {"'2024-01-31 13:05:09.25'::timestamp", "2024-01-31T13:05:09.25"},
           {"'2024-01-31'::date", "2024-01-31"},
           {"'13:05:09'::time", "13:05:09"},
           {"'{\"a\": [1, 2]}'::json", json::parse(R"({"a":[1,2]})")},
           {"'{\"big\": 12345678901234567890}'::jsonb", json::parse(R"({"big":"12345678901234567890"})")},
           {"'00000000-0000-0000-0000-000000000001'::uuid", "00000000-0000-0000-0000-000000000001"},
           {"ARRAY[1,2]::int[]", json::array({1, 2})},
           {"1e400::numeric", "1" + std::string(400, '0')},
           {"repeat('9', 1000)::numeric", std::string(1000, '9')},
           {"-1e-400::numeric", "-0." + std::string(399, '0') + "1"},
           {"'{\"n\": 1e400}'::json", json{{"n", "1e400"}}},
           {"'{\"n\": 1e400}'::jsonb", json{{"n", "1" + std::string(400, '0')}}},
       }) {
    EXPECT_EQ(first_value(s, "SELECT " + c.expr + " AS v"), c.expected) << c.expr;
  }
}

// A number no double holds keeps its digits wherever it stands, and the row and the columns around it
// stay as they are: the grid keeps its header.
TEST(PostgresValues, NumbersBeyondADoubleKeepTheirRowAndItsColumns) {
  auto srv = server("postgresql");
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  // The second row puts a plain 7 under the oversized value and a NULL under the array, to show
  // that the form is chosen for each value and not for the whole column.
  auto r = db::db_query(s.state, s.id,
                        "SELECT 1e400::numeric AS big, 2 AS two, '[1e400, 0.5]'::jsonb AS j "
                        "UNION ALL SELECT 7, 3, NULL");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->columns, (std::vector<std::string>{"big", "two", "j"}));
  const std::string big = "1" + std::string(400, '0');
  // Inside the jsonb array only the oversized element turns into text; 0.5 beside it stays a
  // number.
  EXPECT_EQ(json(r->rows), json::array({{{"big", big}, {"two", 2}, {"j", json::array({big, 0.5})}},
                                        {{"big", 7}, {"two", 3}, {"j", nullptr}}}));
}

TEST(MysqlValues, EachTypeComesBackInItsNaturalJsonForm) {
  auto srv = server("mariadb");
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  // Dropping first clears a table left by a run that stopped before its last line. The values sit
  // at the edges: the largest unsigned BIGINT, an integer past 2^53, a TIME below zero and beyond
  // a day, and bytes that aren't UTF-8.
  s.script(
      "DROP TABLE IF EXISTS types_t;"
      "CREATE TABLE types_t (i TINYINT, u INT UNSIGNED, ub BIGINT UNSIGNED, b BIGINT, d DECIMAL(12,2), "
      "dz DECIMAL(20,10), f FLOAT, g DOUBLE, b1 BIT(1), b16 BIT(16), dt DATETIME(6), ts TIMESTAMP NULL, dd DATE, "
      "tm TIME, tn TIME, y YEAR, j JSON, v VARCHAR(20), vb VARBINARY(4), bl BLOB, e ENUM('a','b'), st SET('x','y'), "
      "n INT);"
      "INSERT INTO types_t VALUES (-5, 5, 18446744073709551615, 9007199254740993, 12.50, 0.0000000012, 1.1, 2.5, "
      "b'1', b'0000000100000001', '2024-01-31 13:05:09.5', '2024-01-31 13:05:09', '2024-01-31', '13:05:09', "
      "'-100:00:00', 2024, '{\"a\":1}', 'çğ', x'ff61', x'6869', 'b', 'x,y', NULL)");
  auto r = db::db_query(s.state, s.id, "SELECT * FROM types_t");
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->rows.size(), 1u);
  // Unlike PostgreSQL's numeric, a DECIMAL is text even when a double could hold it, so 12.50
  // keeps its zero; 0.0000000012 has eight leading zeros and turns into 1.2E-9. MariaDB's JSON
  // type is text, hence the string for j. The literal for vb is split because a hex escape would
  // otherwise swallow the following letter a as another digit.
  const json expected = {{"i", -5},
                         {"u", 5},
                         {"ub", "18446744073709551615"},
                         {"b", "9007199254740993"},
                         {"d", "12.50"},
                         {"dz", "1.2E-9"},
                         {"f", static_cast<double>(1.1f)},
                         {"g", 2.5},
                         {"b1", true},
                         {"b16", 257},
                         {"dt", "2024-01-31 13:05:09.500"},
                         {"ts", "2024-01-31 13:05:09"},
                         {"dd", "2024-01-31"},
                         {"tm", "13:05:09"},
                         {"tn", "-100:00:00"},
                         {"y", 2024},
                         {"j", "{\"a\":1}"},
                         {"v", "çğ"},
                         {"vb",
                          "\xef\xbf\xbd"
                          "a"},
                         {"vbRaw", "ff61"},
                         {"bl", "hi"},
                         {"e", "b"},
                         {"st", "x,y"},
                         {"n", nullptr}};
  // Comparing the whole row also catches extra keys. The bytes ff61 aren't valid text, so vb gets
  // a companion vbRaw in hex, while 6869 reads as "hi" and bl must have none.
  EXPECT_EQ(r->rows[0], expected) << r->rows[0].dump();
  std::vector<std::string> names;
  // This relies on the JSON object keeping its keys in the order written, which is the order of
  // the table's columns.
  for (const auto& [k, v] : expected.items())
    if (k != "vbRaw") names.push_back(k);
  EXPECT_EQ(r->columns, names) << "the bytes beside a cell that is not text are no column";
  s.script("DROP TABLE types_t");
}

// MySQL lists a repeated name twice in the columns; PostgreSQL's JSON row has it once. Either way a row
// holds one key, at the first column's place, with the later column's value.
TEST_P(BothServers, RepeatedColumnNamesKeepOneKeyPerRowWithTheLaterValue) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  // The last expression repeats the first name with another value, so keeping the first value (1)
  // or moving the key behind b would both show.
  auto r = db::db_query(s.state, s.id, "SELECT 1 AS a, 2 AS b, 3 AS a");
  ASSERT_TRUE(r) << r.error();
  const std::vector<std::string> columns =
      s.mysql ? std::vector<std::string>{"a", "b", "a"} : std::vector<std::string>{"a", "b"};
  EXPECT_EQ(r->columns, columns);
  EXPECT_EQ(r->rows[0], json::parse(R"({"a":3,"b":2})"));
  EXPECT_EQ(r->rows[0].begin().key(), "a");
}

TEST_P(BothServers, QueriesAnswerRowsCountsAndTheirEdgeCases) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  s.script(
      "DROP TABLE IF EXISTS q_t; CREATE TABLE q_t (id int PRIMARY KEY, _q int); "
      "INSERT INTO q_t VALUES (1, 10), (2, 20), (3, 30)");
  auto q = [&](const std::string& sql) { return db::db_query(s.state, s.id, sql); };

  // The trailing semicolons and blank must be gone before the statement is prepared.
  auto rows = q("SELECT id, _q FROM q_t ORDER BY id;; ");
  ASSERT_TRUE(rows) << rows.error();
  // The full answer is compared, so affected and total must be present as null for a read.
  EXPECT_EQ(db::to_json(*rows), json::parse(R"({"columns":["id","_q"],"rows":[{"id":1,"_q":10},{"id":2,"_q":20},
    {"id":3,"_q":30}],"affected":null,"total":null})"));

  // A statement that ends in a comment keeps its rows.
  auto commented = q("SELECT id FROM q_t WHERE id = 2 -- the second");
  ASSERT_TRUE(commented) << commented.error();
  EXPECT_EQ(commented->rows, std::vector<json>{json::parse(R"({"id":2})")});

  // With no rows the column names are missing too, and affected stays unset, which tells an empty
  // read from a write that touched nothing.
  auto none = q("SELECT id FROM q_t WHERE id > 99");
  ASSERT_TRUE(none) << none.error();
  EXPECT_TRUE(none->columns.empty());
  EXPECT_TRUE(none->rows.empty());
  EXPECT_FALSE(none->affected);

  // Adding 1 alters every row, so the count is 3 whether a server counts the rows matched or the
  // rows changed.
  auto updated = q("UPDATE q_t SET _q = _q + 1");
  ASSERT_TRUE(updated) << updated.error();
  EXPECT_EQ(db::to_json(*updated), json::parse(R"({"columns":[],"rows":[],"affected":3,"total":null})"));

  auto bad = q("SELECT * FROM no_such_table");
  ASSERT_FALSE(bad);
  // The two servers word this error differently, so only the table's name is looked for.
  EXPECT_NE(bad.error().find("no_such_table"), std::string::npos) << bad.error();

  auto several = q("SELECT 1; SELECT 2");
  EXPECT_FALSE(several) << "a prepared statement holds one statement";
  s.script("DROP TABLE q_t");
}

// The answer is written as text while the rows arrive: every character a JSON string must escape, in a
// value and in a column name, comes back as it was.
TEST_P(BothServers, TextsThatNeedEscapesComeBackUnchanged) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  // The backslash and control characters are built from their codes, so neither server's literal
  // rules can alter them. MySQL needs CONCAT because || is a logical OR there by default.
  const std::string value = s.mysql ? "CONCAT('q\"b', CHAR(92), 'c', CHAR(10), CHAR(1), 'ş', CHAR(9))"
                                    : "'q\"b' || chr(92) || 'c' || chr(10) || chr(1) || 'ş' || chr(9)";
  const std::string name = s.mysql ? "`we\"ird\\`" : "\"we\"\"ird\\\"";
  auto r = db::db_query(s.state, s.id, "SELECT " + value + " AS " + name + ", 2 AS n");
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->columns, (std::vector<std::string>{"we\"ird\\", "n"}));
  ASSERT_EQ(r->rows.size(), 1u);
  EXPECT_EQ(r->rows[0], (json{{"we\"ird\\", "q\"b\\c\n\x01ş\t"}, {"n", 2}})) << r->rows[0].dump();
}

// The answer's text holds each row on a line of its own, and the rows' closing bracket on another, so
// that the page can parse it a batch of lines at a time as it arrives: a text cell's line break is an
// escape, and the line breaks between the members of a json cell become spaces.
TEST_P(BothServers, EachRowOfTheAnswerTextStandsOnALineOfItsOwn) {
  auto srv = server(GetParam());
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  // The PostgreSQL side uses json and not jsonb because json keeps the line breaks of its input,
  // which jsonb would drop before the answer is written.
  const std::string doc = s.mysql ? "CONCAT('a', CHAR(10), 'b')" : "'{\n \"k\":\n [1,\n 2]}'::json";
  auto text = db::db_query_text(s.state, s.id,
                                "SELECT g AS n, " + doc +
                                    " AS doc FROM (SELECT 1 AS g UNION ALL SELECT 2 UNION ALL "
                                    "SELECT 3) t ORDER BY g");
  ASSERT_TRUE(text) << text.error();
  const std::string body(text->begin(), text->end());
  std::vector<std::string> lines;
  // Splits at every line break and also keeps the piece after the last one, so a stray break at
  // the end of the answer would show up as a sixth line.
  for (std::size_t from = 0;;) {
    auto cut = body.find('\n', from);
    lines.push_back(body.substr(from, cut == std::string::npos ? std::string::npos : cut - from));
    if (cut == std::string::npos) break;
    from = cut + 1;
  }
  // Fatal, since the fixed indexes below need five lines: the header, three rows and the closing.
  ASSERT_EQ(lines.size(), 5u) << body;
  EXPECT_EQ(lines[0], R"({"columns":["n","doc"],"rows":[)");
  for (int i = 1; i <= 3; ++i) {
    std::string row = lines[i];
    // Rows 1 and 2 carry the comma that separates array elements; it has to come off before the
    // line parses on its own. The last row must have none.
    if (i < 3) {
      ASSERT_EQ(row.back(), ',') << row;
      row.pop_back();
    }
    // The ORDER BY makes row i hold n = i. After parsing, the two forms differ: MySQL's cell is a
    // string with a real line break, PostgreSQL's a nested object.
    const json expected = s.mysql ? json{{"n", i}, {"doc", "a\nb"}} : json{{"n", i}, {"doc", {{"k", {1, 2}}}}};
    EXPECT_EQ(json::parse(row), expected) << row;
  }
  EXPECT_EQ(lines[4], R"(],"affected":null,"total":null})");
  // The lines together must still form one valid JSON document.
  EXPECT_EQ(json::parse(body)["rows"].size(), 3u);
}

// Runs each TEST_P above once per name; GetParam passes that name to server(), and the session's
// mysql flag then picks the dialect's SQL.
INSTANTIATE_TEST_SUITE_P(Dialects, BothServers, ::testing::Values("postgresql", "mariadb"));

}  // namespace
}  // namespace ostrel::db_testing
