/*
 * Keeps the changes that could not be written in an SQLite table and mirrors their node ids in
 * memory. The constructor makes the table and loads the ids left by earlier pulls, so it must run
 * before the other calls. From then on the set answers whether anything waits, and settling a
 * written change that never waited costs no SQL. Settling changes the table and the set together,
 * while listing reads whole rows back from the table.
 */
#include "sync/pull_retries.h"

namespace ostrel::sync {
namespace {

constexpr const char* kCreate =
    "CREATE TABLE IF NOT EXISTS pull_retries (node_id INTEGER PRIMARY KEY, seq INTEGER NOT NULL, ns INTEGER NOT NULL, "
    "path TEXT NOT NULL, kind TEXT NOT NULL, version_id INTEGER, size INTEGER, hash TEXT, is_deleted INTEGER NOT NULL, "
    "author_device_id INTEGER)";
constexpr const char* kIds = "SELECT node_id FROM pull_retries";
// The primary key on node_id makes this replace the node's earlier row, so a node has at most one
// waiting change.
constexpr const char* kPut =
    "INSERT OR REPLACE INTO pull_retries (node_id, seq, ns, path, kind, version_id, size, hash, is_deleted, "
    "author_device_id) VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9,?10)";
constexpr const char* kDrop = "DELETE FROM pull_retries WHERE node_id=?1";
// The column order must match the indexes read in list(), which count from 0 while the parameters
// of kPut count from 1: version_id is bound at 6 and read at 5.
constexpr const char* kList =
    "SELECT node_id, seq, ns, path, kind, version_id, size, hash, is_deleted, author_device_id FROM pull_retries "
    "ORDER BY seq";

// Ends a statement's use on every way out of the scope. SQLite keeps bindings across a reset, so
// they are cleared separately.
struct Reset {
  sqlite3_stmt* stmt;
  ~Reset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

void bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

template <class T>
void bind_optional(sqlite3_stmt* stmt, int index, const std::optional<T>& value) {
  if (!value) sqlite3_bind_null(stmt, index);
  else if constexpr (std::is_same_v<T, std::string>) bind_text(stmt, index, *value);
  else sqlite3_bind_int64(stmt, index, *value);
}

std::string text_at(sqlite3_stmt* stmt, int col) {
  auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  // The length comes from SQLite rather than from a terminator, so text with an embedded NUL
  // survives; NULL reads as an empty string.
  return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))) : std::string();
}

std::optional<std::int64_t> int_at(sqlite3_stmt* stmt, int col) {
  // Keeps an absent value apart from a stored 0, which sqlite3_column_int64 alone would also give
  // for NULL.
  if (sqlite3_column_type(stmt, col) != SQLITE_INTEGER) return std::nullopt;
  return sqlite3_column_int64(stmt, col);
}

}  // namespace

PullRetries::PullRetries(IndexDb& db) {
  sqlite3_exec(db.handle(), kCreate, nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = db.statement(kIds);
  if (!stmt) return;
  Reset reset{stmt};
  while (sqlite3_step(stmt) == SQLITE_ROW) waiting_.insert(sqlite3_column_int64(stmt, 0));
}

void PullRetries::settle(IndexDb& db, const NodeChange& c, bool written) {
  if (written) {
    // Most changes are written at the first try and end here, without a DELETE.
    if (waiting_.erase(c.id) == 0) return;
    sqlite3_stmt* stmt = db.statement(kDrop);
    if (!stmt) return;
    Reset reset{stmt};
    sqlite3_bind_int64(stmt, 1, c.id);
    sqlite3_step(stmt);
    return;
  }
  sqlite3_stmt* stmt = db.statement(kPut);
  if (!stmt) return;
  Reset reset{stmt};
  sqlite3_bind_int64(stmt, 1, c.id);
  sqlite3_bind_int64(stmt, 2, c.seq);
  sqlite3_bind_int64(stmt, 3, c.device_id);
  bind_text(stmt, 4, c.path);
  bind_text(stmt, 5, c.kind);
  bind_optional(stmt, 6, c.version_id);
  bind_optional(stmt, 7, c.size);
  bind_optional(stmt, 8, c.hash);
  sqlite3_bind_int(stmt, 9, c.is_deleted ? 1 : 0);
  bind_optional(stmt, 10, c.author_device_id);
  // The id joins the set only once its row is stored.
  if (sqlite3_step(stmt) == SQLITE_DONE) waiting_.insert(c.id);
}

std::vector<NodeChange> PullRetries::list(IndexDb& db) const {
  std::vector<NodeChange> out;
  if (waiting_.empty()) return out;
  sqlite3_stmt* stmt = db.statement(kList);
  if (!stmt) return out;
  Reset reset{stmt};
  // Rows are copied out before returning, so the caller may settle changes while it walks the
  // result.
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    NodeChange c;
    c.id = sqlite3_column_int64(stmt, 0);
    c.seq = sqlite3_column_int64(stmt, 1);
    c.device_id = sqlite3_column_int64(stmt, 2);
    c.path = text_at(stmt, 3);
    c.kind = text_at(stmt, 4);
    c.version_id = int_at(stmt, 5);
    c.size = int_at(stmt, 6);
    if (sqlite3_column_type(stmt, 7) == SQLITE_TEXT) c.hash = text_at(stmt, 7);
    c.is_deleted = sqlite3_column_int(stmt, 8) != 0;
    c.author_device_id = int_at(stmt, 9);
    out.push_back(std::move(c));
  }
  return out;
}

}  // namespace ostrel::sync
