#include "db/edit.h"

#include "db/pin.h"
#include "db/pool.h"
#include "db/query.h"
#include "db/quote.h"
#include "db/session.h"
#include "platform/text.h"

#include <algorithm>
#include <charconv>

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

constexpr const char* kSavepoint = "SAVEPOINT ostrel_edit";
constexpr const char* kKeepSavepoint = "RELEASE SAVEPOINT ostrel_edit";
constexpr const char* kUndoSavepoint = "ROLLBACK TO SAVEPOINT ostrel_edit";

// Runs one edit. `many` is the refusal of an update or delete by key that touched several rows (a table
// without a key is edited with every column as the key, and two identical rows would both go; the server
// has no portable way to name one of them), or null for an edit without that check.
//
// Inside the transaction of a session's pinned connection (or with its autocommit off) the edit becomes
// part of that transaction, between a savepoint and its release, so that the user's COMMIT or ROLLBACK
// decides it; an edit the server refuses, or one of several rows, is undone to the savepoint and the
// transaction goes on as it was. Elsewhere the edit commits on its own.
std::expected<std::uint64_t, std::string> edit_on(Use& u, const Statement& st, const char* many) {
  Connection& c = *u;
  if (u.pinned() && (c.in_transaction() || !c.autocommit())) {
    if (!c.in_transaction())
      if (auto begun = c.script("START TRANSACTION"); !begun) return std::unexpected(begun.error());
    if (auto mark = c.script(kSavepoint); !mark) return std::unexpected(mark.error());
    auto affected = c.execute(st.sql, st.params);
    const bool undo = !affected || (many && *affected > 1);
    auto back = c.script(undo ? kUndoSavepoint : kKeepSavepoint);
    if (!affected) return std::unexpected(affected.error());
    if (!back) return std::unexpected(back.error());
    if (undo) return std::unexpected(many);
    return *affected;
  }
  if (!many && c.autocommit()) return c.execute(st.sql, st.params);
  // In a transaction of its own: an edit of several rows can be undone, and with autocommit off for the
  // whole server an edit is committed rather than rolled back with its connection.
  if (auto begun = c.script("BEGIN"); !begun) return std::unexpected(begun.error());
  auto affected = c.execute(st.sql, st.params);
  const bool undo = !affected || (many && *affected > 1);
  if (undo) {
    // A pooled connection would be rolled back on its way back; a pinned one is not, so it is done here.
    auto undone = c.script("ROLLBACK");
    if (!affected) return std::unexpected(affected.error());
    if (!undone) return std::unexpected(undone.error());
    return std::unexpected(many);
  }
  if (auto committed = c.script("COMMIT"); !committed) return std::unexpected(committed.error());
  return *affected;
}

std::expected<std::uint64_t, std::string> run_edit(const Conn& conn, const Statement& st, const char* many) {
  auto u = use(conn);
  if (!u) return std::unexpected(u.error());
  return u->answer(edit_on(*u, st, many));
}

// MySQL binds a text into a BIT column as its bytes ("5" would store 53, and "true", which the page
// shows for BIT(1), is too long for one bit): a value of a BIT column goes as the number it shows.
json bit_value(const json& v) {
  if (v.is_boolean()) return v.get<bool>() ? 1u : 0u;
  if (!v.is_string()) return v;
  const std::string t = text::to_lower_ascii(text::trim(v.get_ref<const std::string&>()));
  if (t == "true") return 1u;
  if (t == "false") return 0u;
  std::uint64_t n = 0;
  auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), n);
  if (error == std::errc() && end == t.data() + t.size() && !t.empty()) return n;
  return v;
}

// The row maps of a MySQL edit with the values of the table's BIT columns as numbers.
std::expected<void, std::string> bits_as_numbers(const Conn& conn, const std::string& schema, const std::string& table,
                                                 std::initializer_list<RowMap*> maps) {
  const auto needs = [](const RowMap* m) {
    return std::ranges::any_of(m->items(),
                               [](const auto& item) { return item.value().is_string() || item.value().is_boolean(); });
  };
  if (!std::ranges::any_of(maps, needs)) return {};
  auto u = use(conn);
  if (!u) return std::unexpected(u.error());
  auto bits = u->answer((*u)->fetch(
      "SELECT column_name FROM information_schema.columns WHERE table_schema=? AND table_name=? AND data_type='bit'",
      {schema, table}));
  if (!bits) return std::unexpected(bits.error());
  for (std::size_t i = 0; i < bits->row_count(); ++i) {
    const json& column = bits->at(i, 0);
    if (!column.is_string()) continue;
    for (RowMap* m : maps)
      if (auto at = m->find(column.get<std::string>()); at != m->end()) *at = bit_value(*at);
  }
  return {};
}

std::expected<std::uint64_t, std::string> run(DbState& state, const std::string& session_id, const std::string& schema,
                                              const std::string& table, RowMap pk, RowMap values, const char* many,
                                              Statement (*compose)(bool, const std::string&, const std::string&,
                                                                   const RowMap& pk, const RowMap& values)) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  if (conn->is_mysql())
    if (auto ready = bits_as_numbers(*conn, schema, table, {&pk, &values}); !ready)
      return std::unexpected(ready.error());
  return run_edit(*conn, compose(conn->is_mysql(), schema, table, pk, values), many);
}

// A change of structure. In a PostgreSQL transaction it becomes part of it, as an edit does. MySQL ends
// an open transaction before any change of structure, which would commit the user's work unasked: it is
// refused instead.
std::expected<void, std::string> structure_on(Use& u, bool mysql, const std::string& sql) {
  Connection& c = *u;
  if (u.pinned() && c.in_transaction()) {
    if (mysql) return std::unexpected(kOpenTransaction);
    if (auto mark = c.script(kSavepoint); !mark) return std::unexpected(mark.error());
    auto done = c.execute(sql, {});
    auto back = c.script(done ? kKeepSavepoint : kUndoSavepoint);
    if (!done) return std::unexpected(done.error());
    if (!back) return std::unexpected(back.error());
    return {};
  }
  auto done = c.execute(sql, {});
  if (!done) return std::unexpected(done.error());
  return {};
}

std::expected<void, std::string> run_structure(const Conn& conn, const std::string& sql) {
  auto u = use(conn);
  if (!u) return std::unexpected(u.error());
  return u->answer(structure_on(*u, conn.is_mysql(), sql));
}

std::expected<void, std::string> run_structure(DbState& state, const std::string& session_id,
                                               const std::function<std::string(bool mysql)>& compose) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  return run_structure(*conn, compose(conn->is_mysql()));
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
  return run(state, session_id, schema, table, json::object(), values, nullptr,
             [](bool mysql, const std::string& s, const std::string& t, const RowMap&, const RowMap& v) {
               return insert_statement(mysql, s, t, v);
             });
}

std::expected<std::uint64_t, std::string> db_update(DbState& state, const std::string& session_id,
                                                    const std::string& schema, const std::string& table,
                                                    const RowMap& pk, const RowMap& values) {
  if (pk.empty()) return std::unexpected(kNoKeyUpdate);
  return run(state, session_id, schema, table, pk, values, kKeyMatchesManyUpdate, update_statement);
}

std::expected<std::uint64_t, std::string> db_delete(DbState& state, const std::string& session_id,
                                                    const std::string& schema, const std::string& table,
                                                    const RowMap& pk) {
  if (pk.empty()) return std::unexpected(kNoKeyDelete);
  return run(state, session_id, schema, table, pk, json::object(), kKeyMatchesManyDelete,
             [](bool mysql, const std::string& s, const std::string& t, const RowMap& k, const RowMap&) {
               return delete_statement(mysql, s, t, k);
             });
}

std::expected<void, std::string> db_create_table(DbState& state, const std::string& session_id,
                                                 const std::string& schema, const std::string& table,
                                                 const std::vector<ColumnDef>& columns) {
  if (columns.empty()) return std::unexpected(kNoColumns);
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  auto sql = create_table_sql(conn->is_mysql(), schema, table, columns);
  if (!sql) return std::unexpected(kColumnNeedsNameAndType);
  return run_structure(*conn, *sql);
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
