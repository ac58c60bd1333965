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

struct MyRow;

// A COMMIT that the server carried out as a ROLLBACK (PostgreSQL does so for a transaction in which a
// statement failed): the work is gone, and the answer says so instead of a count.
inline constexpr const char* kCommitRolledBack =
    "İşlem geri alındı: içindeki bir ifade başarısız olduğu için COMMIT yapılamadı, değişiklikler kayboldu";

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
  // MySQL only: runs one prepared statement and hands each row, as the driver holds it, with the column
  // names to `each`, in order. The row is valid during the call only.
  virtual std::expected<void, std::string> each_my_row(
      const std::string&, const std::vector<json>&,
      const std::function<void(const std::vector<std::string>& columns, const MyRow& row)>&) {
    return std::unexpected("not a MySQL connection");
  }
  // Runs one prepared statement, discards its rows and gives the rows affected.
  virtual std::expected<std::uint64_t, std::string> execute(const std::string& sql,
                                                            const std::vector<json>& params) = 0;
  // Runs a text of any number of statements unprepared and gives the sum of their rows affected; stops
  // at the first failure.
  virtual std::expected<std::uint64_t, std::string> script(const std::string& sql) = 0;

  // A round trip that proves the connection still answers. It has no limit of its own: the pool bounds
  // it with a SocketDeadline on socket().
  virtual bool ping() = 0;
  // Leaves the connection as a fresh one would be for the next statement: finishes a COPY or pending
  // results, rolls an open transaction back. False when the connection is no longer usable.
  virtual bool make_clean() = 0;
  // Says goodbye to the server; the connection is unusable afterwards.
  virtual void goodbye() = 0;

  // The connection's socket, for deadlines on its blocking calls; -1 when it has none.
  virtual int socket() const { return -1; }
  // Asks the server to stop the statement now running on this connection. Any thread may call it while
  // another one runs the statement; it returns at once, the request going out on a thread of its own.
  virtual void cancel() {}
  // Whether a transaction is open (on PostgreSQL also one that failed and waits for its ROLLBACK).
  virtual bool in_transaction() { return false; }
  // Whether a statement outside a transaction commits by itself: always on PostgreSQL; on MySQL unless
  // autocommit was switched off, when the next statement opens a transaction.
  virtual bool autocommit() { return true; }
  // Whether the connection holds what a fresh connection of the pool would not: an open transaction, or
  // session state (settings, variables, temporary tables, prepared statements, the current database…)
  // changed since mark_baseline. When it cannot tell, it says yes. May take a round trip.
  virtual bool holds_session_state() { return in_transaction(); }
  // Takes the session state the connection has now as its fresh state (after the connection's set-up).
  virtual void mark_baseline() {}
  // Whether the connection was lost (the server went away, or its socket was shut down).
  virtual bool broken() const { return false; }

  std::chrono::steady_clock::time_point opened_at = std::chrono::steady_clock::now();
};

}  // namespace ostrel::db
