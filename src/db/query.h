#pragma once
// SQL statements on an open session and their results as JSON.

#include "base/json.h"
#include "db/state.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace ostrel::db {

struct QueryResult {
  std::vector<std::string> columns;
  std::vector<json> rows;  // one object per row, keys in column order
  std::optional<std::uint64_t> affected;
  std::optional<std::int64_t> total;
};

// {"columns", "rows", "affected", "total"} in this order, absent values as null.
json to_json(QueryResult result);

// The statement as db_query runs it: white space trimmed, trailing semicolons dropped, trimmed again.
std::string prepare_statement(std::string_view sql);
// Whether db_query runs the prepared text as a row-returning statement (a prefix test on the lower case).
bool is_row_returning(std::string_view prepared);

// Runs one statement typed by the user: rows for a row-returning statement, else the rows affected.
std::expected<QueryResult, std::string> db_query(DbState& state, const std::string& session_id, const std::string& sql);
// The same answer as the JSON text of to_json, written while the rows arrive: a large result is never
// held as a tree.
std::expected<std::vector<std::uint8_t>, std::string> db_query_text(DbState& state, const std::string& session_id,
                                                                    const std::string& sql);

// Runs a text of any number of statements unchanged on one connection; gives the sum of their rows
// affected, or the first failure.
std::expected<std::uint64_t, std::string> db_run_script(DbState& state, const std::string& session_id,
                                                        const std::string& sql);

// A row-returning statement's columns and rows. On PostgreSQL the server writes each row as JSON
// (numbers beyond what a double or ±(2^53−1) holds come back as strings with their exact digits).
std::expected<QueryResult, std::string> run_select(const Conn& conn, const std::string& sql);
// The same result as the JSON text of to_json (with `affected` null and `total` as given).
std::expected<std::vector<std::uint8_t>, std::string> select_text(const Conn& conn, const std::string& sql,
                                                                  std::optional<std::int64_t> total = std::nullopt);

// Any other statement: the rows affected as the server reports them.
std::expected<std::uint64_t, std::string> exec(const Conn& conn, const std::string& sql,
                                               const std::vector<json>& params = {});

}  // namespace ostrel::db
