// The database kinds: one query, the table list, one table's columns.

#include "agent/read_guard.h"
#include "agent/result_items.h"
#include "agent/run.h"
#include "db/catalog.h"
#include "db/query.h"

#include <glib.h>

#include <algorithm>

namespace ostrel::agent {
namespace {

constexpr std::int64_t kDefaultRows = 200;
constexpr std::int64_t kMaxRows = 5000;

// Arguments and the text guard come first because they need no database. After that, go_on is
// asked before each step that uses the session, and its error ends the job before that step
// starts.
std::expected<json, std::string> query_job(const RunContext& ctx, const AgentJob& job, db::DbState& state,
                                           const std::string& session) {
  const json& args = job.args;
  const json* query = nullptr;
  if (args.is_object())
    if (auto it = args.find("query"); it != args.end() && it->is_string()) query = &*it;
  if (!query) return std::unexpected("query yok");
  const std::string& sql = query->get_ref<const std::string&>();
  // Only a JSON true makes this a writing job; a missing member or the text "true" leaves the read
  // checks in force.
  bool write = false;
  if (args.is_object())
    if (auto it = args.find("write"); it != args.end() && it->is_boolean()) write = it->get<bool>();
  // This guard sees nothing but the SQL text. check_read_query below is also given the session,
  // and a query not marked as writing has to pass both.
  if (!write && !passes_read_guard(sql)) return std::unexpected(kReadGuardRefusal);
  // Absent gives 200, 0 or a negative number gives 1, and 9000 gives 5000. The limit applies to
  // the rows copied into the answer; db_query is not told of it.
  const std::int64_t max_rows = std::clamp<std::int64_t>(arg_n(args, "maxRows").value_or(kDefaultRows), 1, kMaxRows);
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  if (!write) {
    if (auto reads = check_read_query(state, session, sql); !reads) return std::unexpected(reads.error());
    // Asked again because the check above has used the session since the last time.
    if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  }

  auto answer = db::db_query(state, session, sql);
  if (!answer) return std::unexpected(answer.error());
  json result_doc = db::to_json(std::move(*answer));

  // Rows arrive as objects keyed by column name and leave as arrays in the order of this list:
  // columns id, name and a row {"name": "x", "id": 1} give [1, "x"].
  std::vector<std::string> columns;
  if (auto it = result_doc.find("columns"); it != result_doc.end() && it->is_array())
    for (const auto& c : *it)
      if (c.is_string()) columns.push_back(c.get<std::string>());
  json all_rows = json::array();
  // Moved out to avoid copying a large result; from here on only "affected" is still read from
  // result_doc.
  if (auto it = result_doc.find("rows"); it != result_doc.end() && it->is_array()) all_rows = std::move(*it);
  // Counted before the cut, so 7000 rows with a limit of 5000 report rowCount 7000 and truncated
  // true.
  const std::size_t row_count = all_rows.size();
  json rows = json::array();
  for (std::size_t i = 0; i < row_count && i < static_cast<std::size_t>(max_rows); ++i) {
    const json& row = all_rows[i];
    json cells = json::array();
    for (const auto& name : columns) {
      if (row.is_object()) {
        auto cell = row.find(name);
        // A missing cell becomes null rather than being skipped, since a skipped one would shift
        // the later cells under the wrong columns.
        cells.push_back(cell == row.end() ? json(nullptr) : *cell);
      } else {
        cells.push_back(nullptr);
      }
    }
    rows.push_back(std::move(cells));
  }
  json result = json::object();
  result["columns"] = columns;
  result["rows"] = std::move(rows);
  result["rowCount"] = row_count;
  result["truncated"] = row_count > static_cast<std::size_t>(max_rows);
  // Left out of the answer, not written as null, when the query reports no such count.
  if (auto it = result_doc.find("affected"); it != result_doc.end() && !it->is_null()) result["affected"] = *it;
  return result;
}

std::expected<json, std::string> tables_job(const RunContext& ctx, db::DbState& state, const std::string& session) {
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  auto tables = db::db_tables(state, session);
  if (!tables) return std::unexpected(tables.error());
  json list = json::array();
  for (const auto& t : *tables) list.push_back(to_json(ListedTable{t.schema, t.name}));
  json result = json::object();
  result["tables"] = std::move(list);
  return result;
}

std::expected<json, std::string> columns_job(const RunContext& ctx, const AgentJob& job, db::DbState& state,
                                             const std::string& session, const std::string& kind_of_server,
                                             const std::string& database) {
  const json& args = job.args;
  const json* table = nullptr;
  if (args.is_object())
    if (auto it = args.find("table"); it != args.end() && it->is_string()) table = &*it;
  if (!table) return std::unexpected("table yok");
  std::string schema = arg_s(args, "schema").value_or("");
  // An empty schema counts as absent. In MySQL a schema is the database itself, so the
  // connection's database stands in; for the other servers it is "public", PostgreSQL's default
  // schema.
  if (schema.empty()) schema = kind_of_server == "mysql" ? database : "public";
  if (auto ok = ctx.go_on(); !ok) return std::unexpected(ok.error());
  auto columns = db::db_columns(state, session, schema, table->get<std::string>());
  if (!columns) return std::unexpected(columns.error());
  json list = json::array();
  for (const auto& c : *columns)
    list.push_back(to_json(ListedColumn{c.name, c.data_type, c.nullable, c.default_value}));
  json result = json::object();
  result["columns"] = std::move(list);
  return result;
}

}  // namespace

std::string unicode_lower(const std::string& text) {
  // GLib returns a newly allocated string, so it is copied into `out` before g_free. The length is
  // passed in bytes, not characters.
  gchar* lowered = g_utf8_strdown(text.c_str(), static_cast<gssize>(text.size()));
  std::string out = lowered ? lowered : text;
  g_free(lowered);
  return out;
}

// The kind is matched exactly, and an unknown one returns an error without touching the session.
// The server kind and the database name matter only to the column list, which derives its default
// schema from them.
std::expected<json, std::string> run_db(const RunContext& ctx, const AgentJob& job, db::DbState& state,
                                        const std::string& session, const std::string& kind_of_server,
                                        const std::string& database) {
  if (job.kind == "db_query") return query_job(ctx, job, state, session);
  if (job.kind == "db_tables") return tables_job(ctx, state, session);
  if (job.kind == "db_columns") return columns_job(ctx, job, state, session, kind_of_server, database);
  return std::unexpected("Bilinmeyen iş: " + job.kind);
}

}  // namespace ostrel::agent
