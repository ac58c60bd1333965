/*
 * Turns listing items and command results into JSON through record::write, each type with its own
 * table pairing a JSON key with a member. The tables are function-local statics, built on the
 * first call and shared by later ones.
 */
#include "agent/result_items.h"

#include "base/record.h"

#include <tuple>

namespace ostrel::agent {

// The key is given apart from the member, so renaming `is_dir` leaves the posted `isDir`
// unchanged.
json to_json(const ListedEntry& entry) {
  static const auto fields =
      std::tuple{record::required("name", &ListedEntry::name), record::required("isDir", &ListedEntry::is_dir),
                 record::required("size", &ListedEntry::size), record::required("modified", &ListedEntry::modified)};
  return record::write(entry, fields);
}

json to_json(const ListedTable& table) {
  static const auto fields =
      std::tuple{record::required("schema", &ListedTable::schema), record::required("name", &ListedTable::name),
                 record::required("type", &ListedTable::type)};
  return record::write(table, fields);
}

// `default` is a C++ keyword, so the member behind that key is `default_value`.
json to_json(const ListedColumn& column) {
  static const auto fields = std::tuple{
      record::required("name", &ListedColumn::name), record::required("type", &ListedColumn::type),
      record::required("nullable", &ListedColumn::nullable), record::required("default", &ListedColumn::default_value)};
  return record::write(column, fields);
}

json to_json(const ExecResult& result) {
  static const auto fields =
      std::tuple{record::required("exitCode", &ExecResult::exit_code), record::required("stdout", &ExecResult::out),
                 record::required("stderr", &ExecResult::err)};
  return record::write(result, fields);
}

}  // namespace ostrel::agent
