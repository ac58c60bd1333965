#include "db/catalog.h"

#include "db/pin.h"
#include "db/pool.h"
#include "db/quote.h"
#include "db/session.h"

#include "base/record.h"

#include <charconv>
#include <tuple>

namespace ostrel::db {
namespace {

constexpr const char* kPgSchemas =
    "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN ('pg_catalog','information_schema') "
    "AND schema_name NOT LIKE 'pg_%' ORDER BY schema_name";
constexpr const char* kMySchemas =
    "SELECT schema_name FROM information_schema.schemata WHERE schema_name NOT IN "
    "('information_schema','mysql','performance_schema','sys') ORDER BY schema_name";
constexpr const char* kPgTables =
    "SELECT table_schema, table_name FROM information_schema.tables WHERE table_schema NOT IN "
    "('pg_catalog','information_schema') AND table_type='BASE TABLE' ORDER BY table_schema, table_name";
constexpr const char* kMyTables =
    "SELECT table_schema, table_name FROM information_schema.tables WHERE table_schema = DATABASE() AND "
    "table_type='BASE TABLE' ORDER BY table_name";
constexpr const char* kPgColumns =
    "SELECT c.column_name, c.data_type, c.is_nullable, c.column_default, COALESCE((SELECT true FROM "
    "information_schema.table_constraints tc JOIN information_schema.key_column_usage kcu ON "
    "tc.constraint_name=kcu.constraint_name AND tc.table_schema=kcu.table_schema WHERE "
    "tc.constraint_type='PRIMARY KEY' AND tc.table_schema=c.table_schema AND tc.table_name=c.table_name AND "
    "kcu.column_name=c.column_name), false) AS is_pk FROM information_schema.columns c WHERE c.table_schema=$1 "
    "AND c.table_name=$2 ORDER BY c.ordinal_position";
constexpr const char* kMyColumns =
    "SELECT column_name, data_type, is_nullable, column_default, IF(column_key='PRI',1,0) AS is_pk FROM "
    "information_schema.columns WHERE table_schema=? AND table_name=? ORDER BY ordinal_position";

std::expected<Table, std::string> fetch(const Conn& conn, const char* sql, const std::vector<json>& params = {}) {
  auto u = use(conn);
  if (!u) return std::unexpected(u.error());
  return u->answer((*u)->fetch(sql, params));
}

// Catalog cells are read strictly as the type the mapping expects; anything else fails the operation.
std::expected<std::string, std::string> text_cell(const json& cell) {
  if (cell.is_string()) return cell.get<std::string>();
  return std::unexpected("unexpected catalog value: " + cell.dump());
}

std::expected<std::int64_t, std::string> integer_cell(const json& cell) {
  if (cell.is_number_integer()) return cell.get<std::int64_t>();
  if (cell.is_string()) {  // PostgreSQL's text form
    const auto& s = cell.get_ref<const std::string&>();
    std::int64_t v = 0;
    auto r = std::from_chars(s.data(), s.data() + s.size(), v);
    if (r.ec == std::errc() && r.ptr == s.data() + s.size()) return v;
  }
  return std::unexpected("unexpected catalog value: " + cell.dump());
}

std::expected<bool, std::string> key_cell(bool mysql, const json& cell) {
  if (mysql) {
    auto v = integer_cell(cell);
    if (!v) return std::unexpected(v.error());
    return *v != 0;
  }
  if (cell.is_string() && (cell == "t" || cell == "f")) return cell == "t";
  return std::unexpected("unexpected catalog value: " + cell.dump());
}

// The select list of a PostgreSQL table page: "*", or, when the table has json or jsonb columns, every
// column by name with those as the server's own text. Their cells then reach the row editor as that text,
// so that a member the user does not touch stays as it was: as a JSON value a number beyond a double
// would travel as a string and be saved as one.
std::expected<std::string, std::string> pg_page_columns(const Conn& conn, const std::string& name) {
  auto t = fetch(conn,
                 "SELECT a.attname, a.atttypid IN (114, 3802) FROM pg_catalog.pg_attribute a WHERE a.attrelid = "
                 "pg_catalog.to_regclass($1) AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum",
                 {name});
  if (!t) return std::unexpected(t.error());
  std::string list;
  bool any_json = false;
  for (std::size_t i = 0; i < t->row_count(); ++i) {
    auto column = text_cell(t->at(i, 0));
    if (!column) return std::unexpected(column.error());
    const bool as_text = t->at(i, 1) == "t";
    any_json = any_json || as_text;
    const std::string quoted = ident(false, *column);
    list += (list.empty() ? "" : ", ") + (as_text ? quoted + "::text AS " + quoted : quoted);
  }
  return any_json ? list : "*";
}

}  // namespace

json to_json(const TableInfo& t) {
  static const auto fields =
      std::tuple{record::required("schema", &TableInfo::schema), record::required("name", &TableInfo::name)};
  return record::write(t, fields);
}

json to_json(const ColumnInfo& c) {
  static const auto fields = std::tuple{
      record::required("name", &ColumnInfo::name), record::required("data_type", &ColumnInfo::data_type),
      record::required("nullable", &ColumnInfo::nullable), record::required("default", &ColumnInfo::default_value),
      record::required("is_pk", &ColumnInfo::is_pk)};
  return record::write(c, fields);
}

std::expected<std::vector<std::string>, std::string> db_schemas(DbState& state, const std::string& session_id) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  auto t = fetch(*conn, conn->is_mysql() ? kMySchemas : kPgSchemas);
  if (!t) return std::unexpected(t.error());
  std::vector<std::string> out;
  for (std::size_t i = 0; i < t->row_count(); ++i) {
    auto name = text_cell(t->at(i, 0));
    if (!name) return std::unexpected(name.error());
    out.push_back(std::move(*name));
  }
  return out;
}

std::expected<std::vector<TableInfo>, std::string> db_tables(DbState& state, const std::string& session_id) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  auto t = fetch(*conn, conn->is_mysql() ? kMyTables : kPgTables);
  if (!t) return std::unexpected(t.error());
  std::vector<TableInfo> out;
  for (std::size_t i = 0; i < t->row_count(); ++i) {
    auto schema = text_cell(t->at(i, 0));
    if (!schema) return std::unexpected(schema.error());
    auto name = text_cell(t->at(i, 1));
    if (!name) return std::unexpected(name.error());
    out.push_back({std::move(*schema), std::move(*name)});
  }
  return out;
}

std::expected<std::vector<ColumnInfo>, std::string> db_columns(DbState& state, const std::string& session_id,
                                                               const std::string& schema, const std::string& table) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  const bool mysql = conn->is_mysql();
  auto t = fetch(*conn, mysql ? kMyColumns : kPgColumns, {schema, table});
  if (!t) return std::unexpected(t.error());
  std::vector<ColumnInfo> out;
  for (std::size_t i = 0; i < t->row_count(); ++i) {
    ColumnInfo c;
    auto name = text_cell(t->at(i, 0));
    if (!name) return std::unexpected(name.error());
    auto type = text_cell(t->at(i, 1));
    if (!type) return std::unexpected(type.error());
    auto nullable = text_cell(t->at(i, 2));
    if (!nullable) return std::unexpected(nullable.error());
    const json& def = t->at(i, 3);
    if (!def.is_null()) {
      auto d = text_cell(def);
      if (!d) return std::unexpected(d.error());
      c.default_value = std::move(*d);
    }
    auto pk = key_cell(mysql, t->at(i, 4));
    if (!pk) return std::unexpected(pk.error());
    c.name = std::move(*name);
    c.data_type = std::move(*type);
    c.nullable = *nullable == "YES";
    c.is_pk = *pk;
    out.push_back(std::move(c));
  }
  return out;
}

std::expected<QueryResult, std::string> db_table_rows(DbState& state, const std::string& session_id,
                                                      const std::string& schema, const std::string& table,
                                                      std::int64_t limit, std::int64_t offset) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  const bool mysql = conn->is_mysql();
  const std::string name = ident(mysql, schema) + "." + ident(mysql, table);
  auto list = mysql ? std::expected<std::string, std::string>("*") : pg_page_columns(*conn, name);
  if (!list) return std::unexpected(list.error());
  auto page = run_select(*conn, "SELECT " + *list + " FROM " + name + " LIMIT " + std::to_string(limit) + " OFFSET " +
                                    std::to_string(offset));
  if (!page) return std::unexpected(page.error());
  auto count = fetch(*conn, ("SELECT count(*) FROM " + name).c_str());
  if (!count) return std::unexpected(count.error());
  if (count->row_count() != 1) return std::unexpected("count(*) gave no row");
  auto total = integer_cell(count->at(0, 0));
  if (!total) return std::unexpected(total.error());
  page->total = *total;
  return page;
}

}  // namespace ostrel::db
