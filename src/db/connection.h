#pragma once
// One open connection to a database server, whichever the dialect. A connection is used by one
// thread at a time: the pool hands it to a single statement and takes it back afterwards.

#include "base/json.h"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <string_view>
#include <string>
#include <vector>

namespace ostrel::db {

// The rows of one result, cell by cell. PostgreSQL cells are the server's text form (or null);
// MySQL cells are already in their JSON form (see my_cell).
struct Table {
  std::vector<std::string> columns;
  std::size_t width = 0;
  std::vector<json> cells;  // row after row, `width` cells each

  std::size_t row_count() const { return width ? cells.size() / width : 0; }
  const json& at(std::size_t row, std::size_t column) const { return cells[row * width + column]; }
};

class Connection {
 public:
  virtual ~Connection() = default;

  // Runs one prepared statement with the parameters bound (never spliced) and fetches every row.
  virtual std::expected<Table, std::string> fetch(const std::string& sql, const std::vector<json>& params) = 0;
  // Runs one prepared statement and hands the text of each row's first cell (empty for null) to `each`,
  // in order, without copying the rows first.
  virtual std::expected<void, std::string> each_first_text(const std::string& sql,
                                                           const std::function<void(std::string_view)>& each) {
    auto t = fetch(sql, {});
    if (!t) return std::unexpected(t.error());
    for (std::size_t i = 0; i < t->row_count(); ++i)
      each(t->at(i, 0).is_string() ? std::string_view(t->at(i, 0).get_ref<const std::string&>()) : std::string_view());
    return {};
  }
  // Runs one prepared statement and hands each row's cells (as `fetch` gives them; `each` may move them
  // out) with the column names to `each`, in order, without holding every row first.
  virtual std::expected<void, std::string> each_row(
      const std::string& sql, const std::vector<json>& params,
      const std::function<void(const std::vector<std::string>& columns, std::vector<json>& cells)>& each) {
    auto t = fetch(sql, params);
    if (!t) return std::unexpected(t.error());
    std::vector<json> cells(t->width);
    for (std::size_t i = 0; i < t->row_count(); ++i) {
      for (std::size_t c = 0; c < t->width; ++c) cells[c] = std::move(t->cells[i * t->width + c]);
      each(t->columns, cells);
    }
    return {};
  }
  // Runs one prepared statement, discards its rows and gives the rows affected.
  virtual std::expected<std::uint64_t, std::string> execute(const std::string& sql,
                                                            const std::vector<json>& params) = 0;
  // Runs a text of any number of statements unprepared and gives the sum of their rows affected; stops
  // at the first failure.
  virtual std::expected<std::uint64_t, std::string> script(const std::string& sql) = 0;

  // A round trip that proves the connection still answers.
  virtual bool ping() = 0;
  // Leaves the connection as a fresh one would be for the next statement: finishes a COPY or pending
  // results, rolls an open transaction back. False when the connection is no longer usable.
  virtual bool make_clean() = 0;
  // Says goodbye to the server; the connection is unusable afterwards.
  virtual void goodbye() = 0;

  std::chrono::steady_clock::time_point opened_at = std::chrono::steady_clock::now();
};

}  // namespace ostrel::db
