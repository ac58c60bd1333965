#pragma once
// Schemas, tables, columns and table pages of an open session, from fixed catalog statements.

#include "db/query.h"
#include "db/state.h"

#include <optional>
#include <string>
#include <vector>

namespace ostrel::db {

struct TableInfo {
  std::string schema;
  std::string name;
};

struct ColumnInfo {
  std::string name;
  std::string data_type;
  bool nullable = false;
  std::optional<std::string> default_value;
  bool is_pk = false;
};

json to_json(const TableInfo& t);
json to_json(const ColumnInfo& c);  // snake_case keys: name, data_type, nullable, default, is_pk

std::expected<std::vector<std::string>, std::string> db_schemas(DbState& state, const std::string& session_id);
std::expected<std::vector<TableInfo>, std::string> db_tables(DbState& state, const std::string& session_id);
// The table's columns in their order; a table that does not exist gives an empty list.
std::expected<std::vector<ColumnInfo>, std::string> db_columns(DbState& state, const std::string& session_id,
                                                               const std::string& schema, const std::string& table);
// One page (no ORDER BY) and the table's whole row count, as two statements.
std::expected<QueryResult, std::string> db_table_rows(DbState& state, const std::string& session_id,
                                                      const std::string& schema, const std::string& table,
                                                      std::int64_t limit, std::int64_t offset);

}  // namespace ostrel::db
