#pragma once
// The items of the listings that jobs post to the service: the entries of sftp_list, the tables of
// db_tables and the columns of db_columns, and the result of ssh_exec, each written with its keys in the
// order of the members.

#include "base/json.h"

#include <cstdint>
#include <optional>
#include <string>

namespace ostrel::agent {

struct ListedEntry {
  std::string name;
  bool is_dir = false;
  std::uint64_t size = 0;                 // 0 when the server sent none
  std::optional<std::uint64_t> modified;  // whole seconds since 1970, null when the server sent none
};

struct ListedTable {
  std::string schema;
  std::string name;
  std::string type = "table";
};

struct ListedColumn {
  std::string name;
  std::string type;  // the catalog's data type
  bool nullable = false;
  std::optional<std::string> default_value;
};

struct ExecResult {
  int exit_code = -1;  // -1 when the server sent no exit status
  std::string out;     // the command's output as valid UTF-8
  std::string err;
};

// {name, isDir, size, modified}.
json to_json(const ListedEntry& entry);
// {schema, name, type}.
json to_json(const ListedTable& table);
// {name, type, nullable, default}.
json to_json(const ListedColumn& column);
// {exitCode, stdout, stderr}.
json to_json(const ExecResult& result);

}  // namespace ostrel::agent
