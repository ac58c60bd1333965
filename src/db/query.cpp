#include "db/query.h"

#include "base/record.h"
#include "db/my_cell.h"
#include "db/result_text.h"
#include "db/pin.h"
#include "db/pool.h"
#include "db/session.h"
#include "platform/json_read.h"
#include "platform/text.h"

#include <stdexcept>
#include <tuple>

namespace ostrel::db {

namespace {

// The record of an answer's text. This program wrote the text, but its cells are the server's values,
// so it is read with the same bound on nesting as any other JSON from outside.
QueryResult result_of_text(const std::vector<std::uint8_t>& text) {
  auto read = json_read::parse_ordered(std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  if (!read) throw std::runtime_error(read.error().message);
  json parsed = std::move(*read);
  QueryResult r;
  r.columns = parsed["columns"].get<std::vector<std::string>>();
  r.rows = std::move(parsed["rows"].get_ref<json::array_t&>());
  if (!parsed["affected"].is_null()) r.affected = parsed["affected"].get<std::uint64_t>();
  if (!parsed["total"].is_null()) r.total = parsed["total"].get<std::int64_t>();
  return r;
}

}  // namespace

json to_json(QueryResult r) {
  static const auto fields =
      std::tuple{record::required("columns", &QueryResult::columns), record::required("rows", &QueryResult::rows),
                 record::required("affected", &QueryResult::affected), record::required("total", &QueryResult::total)};
  return record::write(std::move(r), fields);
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

namespace {

std::expected<std::vector<std::uint8_t>, std::string> select_on(Connection& c, bool mysql, const std::string& sql,
                                                                std::optional<std::int64_t> total) {
  ResultText text;
  std::expected<void, std::string> done;
  if (!mysql) {
    // The line break keeps a statement that ends in a "--" comment from swallowing the closing bracket;
    // `_q.*` names the row even when a column is called _q.
    done = c.each_first_text("SELECT to_json(_q.*)::text AS _row FROM (" + sql + "\n) _q",
                             [&](std::string_view row) { text.pg_row(row); });
  } else {
    done = c.each_my_row(sql, {},
                         [&](const std::vector<std::string>& columns, const MyRow& row) { text.my_row(columns, row); });
  }
  if (!done) return std::unexpected(done.error());
  return std::move(text).finish(total);
}

// A statement typed by the user may leave its connection holding a transaction or session state, which
// later statements of the session must find: the connection is then pinned to the session (pin.h).
template <class T>
std::expected<T, std::string> settled(Use& u, const Conn& conn, std::string_view sql,
                                      std::expected<T, std::string> answer) {
  answer = u.answer(std::move(answer));
  // A ROLLBACK that found the connection lost still did what the user asked: nothing is left to commit.
  after_typed(conn, sql);
  auto kept = u.settle();
  if (answer && !kept) return std::unexpected(kept.error());
  return answer;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, std::string> select_text(const Conn& conn, const std::string& sql,
                                                                  std::optional<std::int64_t> total) {
  auto u = use(conn);
  if (!u) return std::unexpected(u.error());
  return u->answer(select_on(**u, conn.is_mysql(), sql, total));
}

std::expected<QueryResult, std::string> run_select(const Conn& conn, const std::string& sql) {
  auto text = select_text(conn, sql);
  if (!text) return std::unexpected(text.error());
  return result_of_text(*text);
}

std::expected<std::uint64_t, std::string> exec(const Conn& conn, const std::string& sql,
                                               const std::vector<json>& params) {
  auto u = use(conn);
  if (!u) return std::unexpected(u.error());
  return u->answer((*u)->execute(sql, params));
}

std::expected<std::vector<std::uint8_t>, std::string> db_query_text(DbState& state, const std::string& session_id,
                                                                    const std::string& sql) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  const std::string statement = prepare_statement(sql);
  if (auto admitted = admit(*conn, statement); !admitted) return std::unexpected(admitted.error());
  auto u = use(*conn);
  if (!u) return std::unexpected(u.error());
  if (is_row_returning(statement))
    return settled(*u, *conn, statement, select_on(**u, conn->is_mysql(), statement, std::nullopt));
  auto affected = settled(*u, *conn, statement, (*u)->execute(statement, {}));
  if (!affected) return std::unexpected(affected.error());
  JsonOut out;
  out.raw(R"({"columns":[],"rows":[],"affected":)");
  out.unsigned_integer(*affected);
  out.raw(R"(,"total":null})");
  return std::move(out.bytes);
}

std::expected<QueryResult, std::string> db_query(DbState& state, const std::string& session_id,
                                                 const std::string& sql) {
  auto text = db_query_text(state, session_id, sql);
  if (!text) return std::unexpected(text.error());
  return result_of_text(*text);
}

std::expected<std::uint64_t, std::string> db_run_script(DbState& state, const std::string& session_id,
                                                        const std::string& sql) {
  auto conn = get_conn(state, session_id);
  if (!conn) return std::unexpected(conn.error());
  if (auto admitted = admit(*conn, sql); !admitted) return std::unexpected(admitted.error());
  auto u = use(*conn);
  if (!u) return std::unexpected(u.error());
  return settled(*u, *conn, sql, (*u)->script(sql));
}

}  // namespace ostrel::db
