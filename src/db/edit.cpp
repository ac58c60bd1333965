#include "db/edit.h"

#include "db/pool.h"
#include "db/query.h"
#include "db/quote.h"
#include "db/session.h"
#include "platform/text.h"

namespace ostrel::db {
namespace {

std::string qualified(bool mysql, const std::string& schema, const std::string& table) {
  return ident(mysql, schema) + "." + ident(mysql, table);
}

// Appends the next parameter's placeholder: $n on PostgreSQL, ? on MySQL.
std::string placeholder(bool mysql, Statement& st, const json& value) {
  st.params.push_back(value);
  return mysql ? std::string("?") : "$" + std::to_string(st.params.size());
}

// "col"=$n pairs joined by the separator.
std::string pairs(bool mysql, Statement& st, const RowMap& map, const char* separator) {
  std::string out;
  for (const auto& [key, value] : map.items()) {
    if (!out.empty()) out += separator;
    out += ident(mysql, key) + "=" + placeholder(mysql, st, value);
  }
  return out;
}

std::expected<std::uint64_t, std::string> run(DbState& state, const std::string& session_id,
                                              const std::function<Statement(bool mysql)>& compose) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  Statement st = compose(conn->is_mysql());
  return exec(*conn, st.sql, st.params);
}

// Runs an edit of the one row that `pk` names: inside a transaction, kept only when it touched at most one
// row. A table without a key is edited with every column as the key, and two identical rows would both
// go; the server has no portable way to name one of them, so the edit is refused instead.
std::expected<std::uint64_t, std::string> run_on_one_row(DbState& state, const std::string& session_id,
                                                         const char* refusal,
                                                         const std::function<Statement(bool mysql)>& compose) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  Statement st = compose(conn->is_mysql());
  auto lease = conn->pool->acquire();
  if (!lease) return std::unexpected(lease.error());
  if (auto begun = (*lease)->script("BEGIN"); !begun) return std::unexpected(begun.error());
  // A failure leaves the transaction open; the pool rolls it back when the connection comes back.
  auto affected = (*lease)->execute(st.sql, st.params);
  if (!affected) return std::unexpected(affected.error());
  if (*affected > 1) {
    if (auto undone = (*lease)->script("ROLLBACK"); !undone) return std::unexpected(undone.error());
    return std::unexpected(refusal);
  }
  if (auto committed = (*lease)->script("COMMIT"); !committed) return std::unexpected(committed.error());
  return *affected;
}

std::expected<void, std::string> run_structure(DbState& state, const std::string& session_id,
                                               const std::function<std::string(bool mysql)>& compose) {
  auto done = run(state, session_id, [&](bool mysql) { return Statement{compose(mysql), {}}; });
  if (!done) return std::unexpected(done.error());
  return {};
}

bool blank(std::string_view s) { return text::trim(s).empty(); }

}  // namespace

Statement insert_statement(bool mysql, const std::string& schema, const std::string& table, const RowMap& values) {
  Statement st;
  std::string names, marks;
  for (const auto& [key, value] : values.items()) {
    if (!names.empty()) {
      names += ", ";
      marks += ", ";
    }
    names += ident(mysql, key);
    marks += placeholder(mysql, st, value);
  }
  st.sql = "INSERT INTO " + qualified(mysql, schema, table) + " (" + names + ") VALUES (" + marks + ")";
  return st;
}

Statement update_statement(bool mysql, const std::string& schema, const std::string& table, const RowMap& pk,
                           const RowMap& values) {
  Statement st;
  std::string set = pairs(mysql, st, values, ", ");
  std::string where = pairs(mysql, st, pk, " AND ");
  st.sql = "UPDATE " + qualified(mysql, schema, table) + " SET " + set + " WHERE " + where;
  return st;
}

Statement delete_statement(bool mysql, const std::string& schema, const std::string& table, const RowMap& pk) {
  Statement st;
  std::string where = pairs(mysql, st, pk, " AND ");
  st.sql = "DELETE FROM " + qualified(mysql, schema, table) + " WHERE " + where;
  return st;
}

std::optional<std::string> create_table_sql(bool mysql, const std::string& schema, const std::string& table,
                                            const std::vector<ColumnDef>& columns) {
  std::vector<std::string> parts, keys;
  for (const auto& c : columns) {
    if (blank(c.name) || blank(c.data_type)) return std::nullopt;
    std::string def = ident(mysql, c.name) + " " + c.data_type;
    if (!c.nullable) def += " NOT NULL";
    if (c.default_value && !blank(*c.default_value)) def += " DEFAULT " + *c.default_value;
    if (c.is_pk) keys.push_back(ident(mysql, c.name));
    parts.push_back(std::move(def));
  }
  if (!keys.empty()) {
    std::string key = "PRIMARY KEY (";
    for (std::size_t i = 0; i < keys.size(); ++i) key += (i ? ", " : "") + keys[i];
    parts.push_back(key + ")");
  }
  std::string sql = "CREATE TABLE " + qualified(mysql, schema, table) + " (";
  for (std::size_t i = 0; i < parts.size(); ++i) sql += (i ? ", " : "") + parts[i];
  return sql + ")";
}

std::expected<std::uint64_t, std::string> db_insert(DbState& state, const std::string& session_id,
                                                    const std::string& schema, const std::string& table,
                                                    const RowMap& values) {
  if (values.empty()) return std::unexpected(kNoValues);
  return run(state, session_id, [&](bool mysql) { return insert_statement(mysql, schema, table, values); });
}

std::expected<std::uint64_t, std::string> db_update(DbState& state, const std::string& session_id,
                                                    const std::string& schema, const std::string& table,
                                                    const RowMap& pk, const RowMap& values) {
  if (pk.empty()) return std::unexpected(kNoKeyUpdate);
  return run_on_one_row(state, session_id, kKeyMatchesManyUpdate,
                        [&](bool mysql) { return update_statement(mysql, schema, table, pk, values); });
}

std::expected<std::uint64_t, std::string> db_delete(DbState& state, const std::string& session_id,
                                                    const std::string& schema, const std::string& table,
                                                    const RowMap& pk) {
  if (pk.empty()) return std::unexpected(kNoKeyDelete);
  return run_on_one_row(state, session_id, kKeyMatchesManyDelete,
                        [&](bool mysql) { return delete_statement(mysql, schema, table, pk); });
}

std::expected<void, std::string> db_create_table(DbState& state, const std::string& session_id,
                                                 const std::string& schema, const std::string& table,
                                                 const std::vector<ColumnDef>& columns) {
  if (columns.empty()) return std::unexpected(kNoColumns);
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  auto sql = create_table_sql(conn->is_mysql(), schema, table, columns);
  if (!sql) return std::unexpected(kColumnNeedsNameAndType);
  auto done = exec(*conn, *sql);
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, std::string> db_create_schema(DbState& state, const std::string& session_id,
                                                  const std::string& name) {
  return run_structure(state, session_id, [&](bool mysql) { return "CREATE SCHEMA " + ident(mysql, name); });
}

std::expected<void, std::string> db_create_database(DbState& state, const std::string& session_id,
                                                    const std::string& name) {
  return run_structure(state, session_id, [&](bool mysql) { return "CREATE DATABASE " + ident(mysql, name); });
}

std::expected<void, std::string> db_drop_schema(DbState& state, const std::string& session_id, const std::string& name,
                                                bool cascade) {
  return run_structure(state, session_id, [&](bool mysql) {
    return "DROP SCHEMA " + ident(mysql, name) + (cascade && !mysql ? " CASCADE" : "");
  });
}

std::expected<void, std::string> db_drop_table(DbState& state, const std::string& session_id, const std::string& schema,
                                               const std::string& table) {
  return run_structure(state, session_id, [&](bool mysql) { return "DROP TABLE " + qualified(mysql, schema, table); });
}

}  // namespace ostrel::db
