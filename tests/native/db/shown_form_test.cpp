// A cell saved in the form the page shows it stores what was shown: the row editor's text of a cell is
// what the table page gave for it (a text as it is, any other value as its JSON text), and saving that
// text, edited or not, writes the value back unchanged but for the user's edit. Against the real servers.

#include "db/catalog.h"
#include "db/edit.h"
#include "db/query.h"
#include "servers.h"
#include "session_probe.h"

namespace ostrel::db_testing {
namespace {

// The row editor's text of a cell, as the page makes it.
std::string shown_text(const json& cell) {
  if (cell.is_string()) return cell.get<std::string>();
  if (cell.is_boolean()) return cell.get<bool>() ? "true" : "false";
  return cell.dump();
}

struct ShownCase {
  const char* column_type;
  const char* stored;     // SQL literal of the value in the table
  const char* from;       // the part of the shown text the user changes (empty: saved as shown)
  const char* to;         // what they change it into
  const char* read_back;  // SQL expression of the column (named c) read back as text
  const char* expected;   // its text after the save
};

void save_as_shown(Session& s, const std::string& schema, const ShownCase& c) {
  SCOPED_TRACE(c.column_type);
  s.script("DROP TABLE IF EXISTS e_shown; CREATE TABLE e_shown (id int PRIMARY KEY, c " + std::string(c.column_type) +
           "); INSERT INTO e_shown VALUES (1, " + c.stored + ")");
  auto page = db::db_table_rows(s.state, s.id, schema, "e_shown", 10, 0);
  ASSERT_TRUE(page) << page.error();
  ASSERT_EQ(page->rows.size(), 1u);
  std::string text = shown_text(page->rows[0]["c"]);
  if (*c.from) {
    const auto at = text.find(c.from);
    ASSERT_NE(at, std::string::npos) << "shown as " << text;
    text.replace(at, std::string_view(c.from).size(), c.to);
  }
  auto saved = db::db_update(s.state, s.id, schema, "e_shown", {{"id", 1}}, {{"c", text}});
  ASSERT_TRUE(saved) << "shown as " << shown_text(page->rows[0]["c"]) << ", saved as " << text << ": " << saved.error();
  EXPECT_EQ(*saved, 1u);
  EXPECT_EQ(rows(s, std::string("SELECT ") + c.read_back + " AS v FROM e_shown"), json::array({{{"v", c.expected}}}))
      << "shown as " << shown_text(page->rows[0]["c"]);
}

TEST(PostgresShownForm, CellsSavedAsShownKeepWhatTheUserDidNotChange) {
  auto srv = server("postgresql");
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  s.script(
      "CREATE EXTENSION IF NOT EXISTS hstore; DROP TABLE IF EXISTS e_shown; DROP TYPE IF EXISTS e_pair; CREATE TYPE "
      "e_pair AS (x int, label text, at date)");
  const std::vector<ShownCase> cases{
      {"json", R"('{"id":12345678901234567890,"price":1.10,"big":1e400,"name":"a"}')", R"("a")", R"("b")", "c::text",
       R"({"id":12345678901234567890,"price":1.10,"big":1e400,"name":"b"})"},
      {"jsonb", R"('{"id":12345678901234567890,"price":1.10,"big":1e400,"name":"a"}')", R"("a")", R"("b")",
       R"((c = '{"id":12345678901234567890,"price":1.10,"big":1e400,"name":"b"}'::jsonb AND c->>'price' = '1.10')::text)",
       "true"},
      {"hstore", R"('a=>1, "b c"=>NULL')", "", "", "c::text", R"("a"=>"1", "b c"=>NULL)"},
      {"hstore", R"('a=>1')", R"("1")", R"("2, \"x\"")", "c::text", R"("a"=>"2, \"x\"")"},
      {"e_pair", "ROW(1, 'a b', '2024-01-31')", "", "", "c::text", R"((1,"a b",2024-01-31))"},
      {"e_pair", "ROW(1, 'a', NULL)", R"("a")", R"("c, \"d\"")", "c::text", R"((1,"c, ""d""",))"},
  };
  for (const auto& c : cases) save_as_shown(s, "public", c);
  s.script("DROP TABLE IF EXISTS e_shown; DROP TYPE IF EXISTS e_pair");
}

TEST(MysqlShownForm, BitCellsSavedAsShownStoreTheirValue) {
  auto srv = server("mariadb");
  ASSERT_TRUE(srv);
  Session s(*srv);
  ASSERT_TRUE(s.open);
  const std::vector<ShownCase> cases{
      {"BIT(1)", "b'1'", "", "", "CAST(c + 0 AS CHAR)", "1"},
      {"BIT(1)", "b'1'", "true", "false", "CAST(c + 0 AS CHAR)", "0"},
      {"BIT(8)", "b'0'", "false", "true", "CAST(c + 0 AS CHAR)", "1"},
      {"BIT(64)", "5", "", "", "CAST(c + 0 AS CHAR)", "5"},
      {"BIT(64)", "5", "5", "1000", "CAST(c + 0 AS CHAR)", "1000"},
      {"BIT(64)", "18446744073709551615", "18446744073709551615", "18446744073709551614", "CAST(c + 0 AS CHAR)",
       "18446744073709551614"},
  };
  for (const auto& c : cases) save_as_shown(s, srv->database, c);
  s.script("DROP TABLE IF EXISTS e_shown");
}

}  // namespace
}  // namespace ostrel::db_testing
