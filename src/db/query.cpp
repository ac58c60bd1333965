#include "db/query.h"

#include "db/exact_json.h"
#include "db/pool.h"
#include "db/session.h"
#include "platform/text.h"

namespace ostrel::db {

json to_json(QueryResult r) {
  json out = json::object();
  out["columns"] = r.columns;
  json rows = json::array();
  rows.get_ref<json::array_t&>() = std::move(r.rows);
  out["rows"] = std::move(rows);
  out["affected"] = r.affected ? json(*r.affected) : json(nullptr);
  out["total"] = r.total ? json(*r.total) : json(nullptr);
  return out;
}

std::string prepare_statement(std::string_view sql) {
  std::string_view s = text::trim(sql);
  while (!s.empty() && s.back() == ';') s.remove_suffix(1);
  return std::string(text::trim(s));
}

bool is_row_returning(std::string_view prepared) {
  // Only ASCII letters can lower-case into these words, so an ASCII lower case of the start decides as a
  // full Unicode one would.
  const std::string start = text::to_lower_ascii(prepared.substr(0, 8));
  for (std::string_view word : {"select", "with", "table", "values", "show", "describe"})
    if (start.starts_with(word)) return true;
  return false;
}

std::expected<QueryResult, std::string> run_select(const Conn& conn, const std::string& sql) {
  auto lease = conn.pool->acquire();
  if (!lease) return std::unexpected(lease.error());
  QueryResult result;
  if (!conn.is_mysql()) {
    // The line break keeps a statement that ends in a "--" comment from swallowing the closing bracket;
    // `_q.*` names the row even when a column is called _q.
    auto done = (*lease)->each_first_text("SELECT to_json(_q.*)::text AS _row FROM (" + sql + "\n) _q",
                                          [&](std::string_view text) {
                                            json row = parse_exact(text);
                                            if (result.columns.empty() && row.is_object())
                                              for (const auto& [key, value] : row.items()) result.columns.push_back(key);
                                            result.rows.push_back(std::move(row));
                                          });
    if (!done) return std::unexpected(done.error());
    return result;
  }
  auto done = (*lease)->each_row(sql, {}, [&](const std::vector<std::string>& columns, std::vector<json>& cells) {
    if (result.columns.empty()) result.columns = columns;
    json row = json::object();
    auto& object = row.get_ref<json::object_t&>();
    object.reserve(columns.size());
    for (std::size_t c = 0; c < columns.size(); ++c) row[columns[c]] = std::move(cells[c]);
    result.rows.push_back(std::move(row));
  });
  if (!done) return std::unexpected(done.error());
  return result;
}

std::expected<std::uint64_t, std::string> exec(const Conn& conn, const std::string& sql,
                                               const std::vector<json>& params) {
  auto lease = conn.pool->acquire();
  if (!lease) return std::unexpected(lease.error());
  return (*lease)->execute(sql, params);
}

std::expected<QueryResult, std::string> db_query(DbState& state, const std::string& session_id,
                                                 const std::string& sql) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  const std::string statement = prepare_statement(sql);
  if (is_row_returning(statement)) return run_select(*conn, statement);
  auto affected = exec(*conn, statement);
  if (!affected) return std::unexpected(affected.error());
  QueryResult result;
  result.affected = *affected;
  return result;
}

std::expected<std::uint64_t, std::string> db_run_script(DbState& state, const std::string& session_id,
                                                         const std::string& sql) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  auto lease = conn->pool->acquire();
  if (!lease) return std::unexpected(lease.error());
  return (*lease)->script(sql);
}

}  // namespace ostrel::db
