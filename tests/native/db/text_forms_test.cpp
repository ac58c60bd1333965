// Quoting, statement preparation, exact numbers, MySQL cell forms and column definitions, without a server.

#include "db/column_def_decode.h"
#include "db/edit.h"
#include "db/exact_json.h"
#include "db/my_cell.h"
#include "db/query.h"
#include "db/quote.h"

#include <gtest/gtest.h>

#include <utility>

namespace ostrel::db {
namespace {

// Runs the database layer's text-building and decoding functions on hand-made values and compares
// exact results. Most tests walk a table of cases, feed each input to one function and stream the
// input into the failure message, so a broken row can be told from its neighbours. The checks
// inside those loops are mostly non-fatal, so one wrong row doesn't hide the rows after it. The
// tests share no state and can run in any order; where both dialects matter, a leading bool picks
// MySQL (true) or PostgreSQL (false).
TEST(Quote, IdentDoublesTheDialectsQuoteAndKeepsDotsAndCase) {
  struct Case {
    bool mysql;
    std::string name, sql;
  };
  // Only the dialect's own quote is doubled: a"b becomes "a""b" for PostgreSQL but stays `a"b` for
  // MySQL. A dot isn't a separator, so "a.b C" remains one name; callers must quote schema and
  // table separately. An empty name still yields a pair of quotes rather than an error.
  for (const auto& c : std::vector<Case>{
           {false, "users", "\"users\""},
           {false, "a\"b", "\"a\"\"b\""},
           {false, "a.b C", "\"a.b C\""},
           {false, "a`b", "\"a`b\""},
           {true, "a`b", "`a``b`"},
           {true, "a\"b", "`a\"b`"},
           {true, "", "``"},
       })
    EXPECT_EQ(ident(c.mysql, c.name), c.sql) << c.name;
}

TEST(Quote, LitWritesEachJsonKindAsALiteral) {
  struct Case {
    bool mysql;
    json value;
    std::string sql;
  };
  // A quote is doubled in both dialects, a backslash only for MySQL, where it starts an escape by
  // default: a\b' becomes 'a\\b'''. Objects and arrays are first dumped as JSON text and then
  // quoted like any string, so the quote inside the value v' is doubled as well.
  for (const auto& c : std::vector<Case>{
           {false, nullptr, "NULL"},
           {false, true, "TRUE"},
           {true, false, "FALSE"},
           {false, 42, "42"},
           {false, -7, "-7"},
           {false, 3.5, "3.5"},
           {false, "it's", "'it''s'"},
           {false, "a\\b", "'a\\b'"},
           {true, "a\\b'", "'a\\\\b'''"},
           {false, json::parse(R"({"k":"v'","n":[1,2]})"), "'{\"k\":\"v''\",\"n\":[1,2]}'"},
       })
    EXPECT_EQ(lit(c.mysql, c.value), c.sql) << c.value.dump();
}

TEST(Statement, PreparationTrimsAndDropsTrailingSemicolonsOnly) {
  struct Case {
    std::string in, out;
    bool rows;
  };
  // The text is trimmed, one run of trailing semicolons is cut, and the blank before it is trimmed
  // again, with no second round: "x ; ;" ends as "x ;". A no-break space counts as blank, and a
  // semicolon inside a literal isn't at the end, so it stays.
  for (const auto& c : std::vector<Case>{
           {"  SELECT 1;; ", "SELECT 1", true},
           {"select 'a;b';", "select 'a;b'", true},
           {"\u00a0WITH x AS (SELECT 1) SELECT * FROM x ; ;", "WITH x AS (SELECT 1) SELECT * FROM x ;", true},
           {"TABLE t", "TABLE t", true},
           {"values (1)", "values (1)", true},
           {"SHOW tables", "SHOW tables", true},
           {"DESCRIBE t", "DESCRIBE t", true},
           {"selection", "selection", true},  // a plain prefix test
           {"-- c\nSELECT 1", "-- c\nSELECT 1", false},
           {"(SELECT 1)", "(SELECT 1)", false},
           {"EXPLAIN SELECT 1", "EXPLAIN SELECT 1", false},
           {";;;", "", false},
           {"UPDATE t SET a=1", "UPDATE t SET a=1", false},
       }) {
    EXPECT_EQ(prepare_statement(c.in), c.out) << c.in;
    // The check gets the prepared text because it looks at how the statement begins, in either
    // case. A leading comment, parenthesis or EXPLAIN therefore answers false.
    EXPECT_EQ(is_row_returning(prepare_statement(c.in)), c.rows) << c.in;
  }
}

TEST(ExactJson, NumbersADoubleCannotHoldStayTextWithTheirDigits) {
  struct Case {
    std::string in;
    json out;
  };
  // Integers remain numbers up to 9007199254740991 (2^53 - 1); the next one, 9007199254740992,
  // already becomes text. For fractions the digits decide: 0.30000000000000004 is what its double
  // prints, so it stays a number, while 0.3000000000000000444 has digits the double would lose.
  // Trailing zeros are no loss, so 12.50 may turn into 12.5. A repeated key keeps its later value,
  // and malformed text gives null.
  for (const auto& c : std::vector<Case>{
           {R"({"n":12.50})", json::parse(R"({"n":12.5})")},
           {R"({"n":0.1})", json::parse(R"({"n":0.1})")},
           {R"({"n":9007199254740991})", json::parse(R"({"n":9007199254740991})")},
           {R"({"n":9007199254740992})", json::parse(R"({"n":"9007199254740992"})")},
           {R"({"n":-9007199254740993})", json::parse(R"({"n":"-9007199254740993"})")},
           {R"({"n":18446744073709551616})", json::parse(R"({"n":"18446744073709551616"})")},
           {R"({"n":123456789012345678.123})", json::parse(R"({"n":"123456789012345678.123"})")},
           {R"({"n":0.30000000000000004})", json::parse(R"({"n":0.30000000000000004})")},
           {R"({"n":0.3000000000000000444})", json::parse(R"({"n":"0.3000000000000000444"})")},
           {R"({"n":1e+300})", json::parse(R"({"n":1e300})")},
           {R"({"n":0.000})", json::parse(R"({"n":0.0})")},
           {R"({"a":1,"a":2,"b":[3]})", json::parse(R"({"a":2,"b":[3]})")},
           {"not json", nullptr},
       }) {
    json got = parse_exact(c.in);
    EXPECT_EQ(got, c.out) << c.in;
  }
  // Key order is the text's order.
  EXPECT_EQ(parse_exact(R"({"z":1,"a":2})").begin().key(), "z");
}

TEST(MyCell, DecimalTextSwitchesToExponentBeyondFiveLeadingZeros) {
  struct Case {
    std::string in, out;
  };
  // The zeros between the point and the first other digit decide the form: -0.000001 has five and
  // stays plain, 0.0000001 has six and becomes 1E-7. Trailing zeros survive the switch, as in
  // -1.230E-7, and a value of zeros only has no leading digit to shift to, so it stays plain.
  for (const auto& c : std::vector<Case>{
           {"12.50", "12.50"},
           {"-0.000001", "-0.000001"},
           {"0.0000001", "1E-7"},
           {"0.00000012", "1.2E-7"},
           {"-0.0000001230", "-1.230E-7"},
           {"0.0000000000", "0.0000000000"},
           {"100", "100"},
       })
    EXPECT_EQ(decimal_text(c.in), c.out) << c.in;
}

TEST(MyCell, EachKindHasItsNaturalJsonForm) {
  // Wraps one cell in a row of one column and converts it. The cell is taken by value, so setting
  // its length from its bytes leaves the caller's cell alone, and dt below can be reused with
  // another kind.
  auto one = [](MyKind kind, MyCell cell, unsigned long bits = 0) {
    MyColumn col{"c", kind, bits};
    cell.length = cell.bytes.size();
    return my_cell(MyRow{std::span(&col, 1), std::span(&cell, 1)}, 0);
  };
  MyCell null_cell;
  // The null flag wins over the column's kind.
  null_cell.is_null = 1;
  EXPECT_EQ(one(MyKind::Signed, null_cell), nullptr);
  EXPECT_EQ(one(MyKind::Signed, MyCell{.integer = -5}), -5);
  EXPECT_EQ(one(MyKind::Unsigned, MyCell{.integer = 5}), 5);
  // The cell holds 64 bits in a signed field; read as unsigned, -1 is 18446744073709551615, which
  // is past the exact range of a double and so becomes text.
  EXPECT_EQ(one(MyKind::Unsigned, MyCell{.integer = -1}), "18446744073709551615");
  EXPECT_EQ(one(MyKind::Signed, MyCell{.integer = 9007199254740993}), "9007199254740993");
  // Widening 1.1f gives a double slightly above 1.1, so the expected value must be widened too; a
  // plain 1.1 would not match.
  EXPECT_EQ(one(MyKind::Float, MyCell{.single = 1.1f}), static_cast<double>(1.1f));
  // JSON has no infinity, so the cell becomes null.
  EXPECT_EQ(one(MyKind::Double, MyCell{.real = std::numeric_limits<double>::infinity()}), nullptr);
  // The explicit size is needed: a "\0" literal would be read as an empty string. A zero byte is
  // false, and a byte of 1 is true even in a column 8 bits wide; at 16 bits the bytes form a
  // number, 1 * 256 + 1 = 257.
  EXPECT_EQ(one(MyKind::Bits, MyCell{.bytes = std::string(1, '\0')}, 1), false);
  EXPECT_EQ(one(MyKind::Bits, MyCell{.bytes = std::string("\x01", 1)}, 8), true);
  EXPECT_EQ(one(MyKind::Bits, MyCell{.bytes = std::string("\x01\x01", 2)}, 16), 257);
  // A 0xff byte can't occur in UTF-8, so it is replaced by U+FFFD, whose three bytes are ef bf bd.
  EXPECT_EQ(one(MyKind::Text, MyCell{.bytes = "a\xff"}), "a\xef\xbf\xbd");
  MyCell dt;
  // The seventh member counts microseconds. 500000 is a whole number of milliseconds and prints
  // three digits, 123456 needs all six, and 0 drops the fraction with its point.
  dt.time = MYSQL_TIME{2024, 1, 31, 13, 5, 9, 500000, 0, MYSQL_TIMESTAMP_DATETIME};
  EXPECT_EQ(one(MyKind::DateTime, dt), "2024-01-31 13:05:09.500");
  dt.time.second_part = 123456;
  EXPECT_EQ(one(MyKind::DateTime, dt), "2024-01-31 13:05:09.123456");
  dt.time.second_part = 0;
  EXPECT_EQ(one(MyKind::DateTime, dt), "2024-01-31 13:05:09");
  // The kind picks the parts: the same filled-in time prints its date alone.
  EXPECT_EQ(one(MyKind::Date, dt), "2024-01-31");
  MyCell tm;
  // Hours may exceed a day in a TIME value, and the eighth member is the sign.
  tm.time = MYSQL_TIME{0, 0, 0, 100, 0, 0, 0, 1, MYSQL_TIMESTAMP_TIME};
  EXPECT_EQ(one(MyKind::Time, tm), "-100:00:00");
}

TEST(EditStatements, ValuesBecomeParametersInOneOrderWithTheirColumns) {
  json values = json::parse(R"({"b":"x","a":1})");
  // Columns follow the key order of the JSON object, b before a, and the parameters must follow
  // the same order to match $1 and $2. The quote inside the table name is doubled.
  auto ins = insert_statement(false, "s", "t\"x", values);
  EXPECT_EQ(ins.sql, "INSERT INTO \"s\".\"t\"\"x\" (\"b\", \"a\") VALUES ($1, $2)");
  EXPECT_EQ(ins.params, (std::vector<json>{"x", 1}));
  // The SET values come first and the key values after them, matching the order of the ? marks.
  // The key's quote and comment marks travel as a parameter and never enter the SQL text.
  auto up = update_statement(true, "s", "t", json::parse(R"({"id":"x' OR TRUE --"})"), values);
  EXPECT_EQ(up.sql, "UPDATE `s`.`t` SET `b`=?, `a`=? WHERE `id`=?");
  EXPECT_EQ(up.params, (std::vector<json>{"x", 1, "x' OR TRUE --"}));
  auto del = delete_statement(false, "s", "t", json::parse(R"({"a":null,"b":2})"));
  EXPECT_EQ(del.sql, "DELETE FROM \"s\".\"t\" WHERE \"a\"=$1 AND \"b\"=$2");
}

TEST(EditStatements, CreateTableWritesDefinitionsAndOneCompositeKey) {
  // Both key columns are gathered into one PRIMARY KEY clause after the definitions, since a table
  // can have only one. A default is SQL text and is copied with its own quotes; a blank one counts
  // as none. The name " note " keeps its spaces.
  std::vector<ColumnDef> cols{{"id", "serial", false, std::nullopt, true},
                              {" note ", "text", true, "  ", false},
                              {"k", "int", true, "'0'", true}};
  EXPECT_EQ(create_table_sql(false, "public", "t", cols),
            "CREATE TABLE \"public\".\"t\" (\"id\" serial NOT NULL, \" note \" text, \"k\" int DEFAULT '0', "
            "PRIMARY KEY (\"id\", \"k\"))");
  // One blank name refuses the whole table, even though the other three columns are usable.
  cols.push_back({"   ", "int", true, std::nullopt, false});
  EXPECT_EQ(create_table_sql(false, "public", "t", cols), std::nullopt);
  // Without a key column the PRIMARY KEY clause is left out.
  EXPECT_EQ(create_table_sql(true, "d", "t", {{"a", "int", true, std::nullopt, false}}),
            "CREATE TABLE `d`.`t` (`a` int)");
}

// The reasons a refused column definition gives, word for word (the page shows them after "invalid args
// `columns` ..."), and the order in which its keys are looked at, in the object and the array form.
TEST(ColumnDefRecord, RefusalsInTheirOwnWordsAndKeyOrder) {
  // Keys are checked in the order name, dataType, nullable, default, isPk, wherever they stand in
  // the text, and the first problem is the one reported: with a default of 5 and no isPk, the
  // default's type is named. An array's length is checked before its elements, so a missing
  // default must be written as null there.
  const std::pair<const char*, const char*> cases[] = {
      {R"({})", "missing field `name`"},
      {R"({"dataType":"int","nullable":true,"isPk":false})", "missing field `name`"},
      {R"({"name":"a"})", "missing field `dataType`"},
      {R"({"name":"a","dataType":"int"})", "missing field `nullable`"},
      {R"({"name":"a","dataType":"int","nullable":true})", "missing field `isPk`"},
      {R"({"name":5,"dataType":"int","nullable":true,"isPk":false})", "type must be string, but is number"},
      {R"({"name":null,"dataType":"int","nullable":true,"isPk":false})", "type must be string, but is null"},
      {R"({"name":"a","dataType":[],"nullable":true,"isPk":false})", "type must be string, but is array"},
      {R"({"name":"a","dataType":"int","nullable":"yes","isPk":false})", "type must be boolean, but is string"},
      {R"({"name":"a","dataType":"int","nullable":null,"isPk":false})", "type must be boolean, but is null"},
      {R"({"name":"a","dataType":"int","nullable":true,"default":5,"isPk":false})",
       "type must be string, but is number"},
      {R"({"name":"a","dataType":"int","nullable":true,"default":5})", "type must be string, but is number"},
      {R"({"name":"a","dataType":"int","nullable":true,"isPk":1})", "type must be boolean, but is number"},
      {R"({"isPk":1,"nullable":"no","dataType":2,"name":"a"})", "type must be string, but is number"},
      {R"({"isPk":1,"nullable":"no","name":"a"})", "missing field `dataType`"},
      {R"(["a","int",false])", "invalid length 3, expected struct ColumnDef with 5 elements"},
      {R"([])", "invalid length 0, expected struct ColumnDef with 5 elements"},
      {R"(["a","int",false,null,true,1])", "invalid length 6, expected struct ColumnDef with 5 elements"},
      {R"([5,"int",true,null,false])", "type must be string, but is number"},
      {R"([null,"int",true,null,false])", "type must be string, but is null"},
      {R"(["a","int",null,null,false])", "type must be boolean, but is null"},
      {R"(["a","int",true,7,"no"])", "type must be string, but is number"},
      {R"(["a","int",true,null,"no"])", "type must be boolean, but is string"},
      {R"("id int")", "invalid type: string, expected struct ColumnDef"},
      {R"(null)", "invalid type: null, expected struct ColumnDef"},
      {R"(5)", "invalid type: number, expected struct ColumnDef"},
  };
  for (const auto& [text, reason] : cases) {
    // The assertion has to stop the test here, because error() may only be read when no value is
    // held.
    auto column = decode_json<ColumnDef>(json::parse(text));
    ASSERT_FALSE(column.has_value()) << text;
    EXPECT_EQ(column.error(), reason) << text;
  }
  // An unknown key is ignored, and a default that is absent or null reads as no default in both
  // forms.
  const std::pair<const char*, ColumnDef> read[] = {
      {R"({"name":"a","dataType":"int","nullable":false,"isPk":true,"other":1})", {"a", "int", false, {}, true}},
      {R"({"name":"a","dataType":"int","nullable":true,"default":null,"isPk":false})", {"a", "int", true, {}, false}},
      {R"({"name":"a","dataType":"text","nullable":true,"default":"'x'","isPk":false})",
       {"a", "text", true, "'x'", false}},
      {R"(["b","int",false,"0",true])", {"b", "int", false, "0", true}},
      {R"(["b","int",true,null,false])", {"b", "int", true, {}, false}},
  };
  for (const auto& [text, want] : read) {
    auto column = decode_json<ColumnDef>(json::parse(text));
    ASSERT_TRUE(column.has_value()) << text << ": " << column.error();
    EXPECT_EQ(std::tie(column->name, column->data_type, column->nullable, column->default_value, column->is_pk),
              std::tie(want.name, want.data_type, want.nullable, want.default_value, want.is_pk))
        << text;
  }
}

}  // namespace
}  // namespace ostrel::db
