/*
 * Keeps two small tables in the index database: marks for work whose rows are not yet recorded,
 * and the saved conflict sides. The public functions that touch a table create it first, then run
 * statements cached by the IndexDb, so their writes join a transaction already open on that
 * connection. SQL failures are not reported. The functions that take a SyncState lock it only to
 * copy or merge its conflict list and do their database work outside the lock.
 */
#include "sync/index_state.h"

#include <algorithm>
#include <mutex>

namespace ostrel::sync {
namespace {
// In a unity build this file shares its unit with the other users of the index: its helpers have names
// of their own.

constexpr const char* kMarks = "CREATE TABLE IF NOT EXISTS unsettled (what TEXT PRIMARY KEY)";
// `what` is the primary key, so marking the same work twice leaves one row, and a single clear
// removes it.
constexpr const char* kMark = "INSERT OR REPLACE INTO unsettled (what) VALUES (?1)";
constexpr const char* kClearOne = "DELETE FROM unsettled WHERE what=?1";
constexpr const char* kClearAll = "DELETE FROM unsettled";
constexpr const char* kAnyMark = "SELECT 1 FROM unsettled LIMIT 1";

constexpr const char* kSides =
    "CREATE TABLE IF NOT EXISTS conflict_sides (node_id INTEGER NOT NULL, ns INTEGER NOT NULL, rel TEXT NOT NULL, "
    "version_id INTEGER NOT NULL, head_version_id INTEGER NOT NULL, at TEXT NOT NULL, since_seq INTEGER NOT NULL)";
// Ordering by rowid gives the sides back in the order they were inserted. The column order must
// match the indexes 0 to 6 read in saved_sides.
constexpr const char* kListSides =
    "SELECT node_id, ns, rel, version_id, head_version_id, at, since_seq FROM conflict_sides ORDER BY rowid";
constexpr const char* kClearSides = "DELETE FROM conflict_sides";
constexpr const char* kPutSide =
    "INSERT INTO conflict_sides (node_id, ns, rel, version_id, head_version_id, at, since_seq) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7)";

struct StateReset {
  sqlite3_stmt* stmt;
  ~StateReset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

bool state_exec(IndexDb& db, const char* sql) {
  return sqlite3_exec(db.handle(), sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

void bind_state_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

std::string state_text(sqlite3_stmt* stmt, int col) {
  auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))) : std::string();
}

// Runs `step` once for the statement with `what` bound (when not empty).
void state_run(IndexDb& db, const char* sql, std::string_view what = {}) {
  sqlite3_stmt* stmt = db.statement(sql);
  if (!stmt) return;
  StateReset reset{stmt};
  if (!what.empty()) bind_state_text(stmt, 1, what);
  sqlite3_step(stmt);
}

bool is_side(const session::ConflictInfo& c) { return c.version_id != 0; }

}  // namespace

void mark_unsettled(IndexDb& db, std::string_view what) {
  // The table must exist before state_run asks for the statement: preparing SQL that names a
  // missing table fails, and the mark would be dropped.
  state_exec(db, kMarks);
  state_run(db, kMark, what);
}

void clear_unsettled(IndexDb& db, std::string_view what) {
  state_exec(db, kMarks);
  // An empty `what` needs its own statement: state_run would leave the parameter of kClearOne
  // unbound, and a comparison with NULL matches no row.
  if (what.empty()) state_run(db, kClearAll);
  else state_run(db, kClearOne, what);
}

bool unsettled(IndexDb& db) {
  state_exec(db, kMarks);
  sqlite3_stmt* stmt = db.statement(kAnyMark);
  // A table that cannot be read counts as holding no mark.
  if (!stmt) return false;
  StateReset reset{stmt};
  return sqlite3_step(stmt) == SQLITE_ROW;
}

std::vector<session::ConflictInfo> saved_sides(IndexDb& db) {
  std::vector<session::ConflictInfo> out;
  state_exec(db, kSides);
  sqlite3_stmt* stmt = db.statement(kListSides);
  if (!stmt) return out;
  StateReset reset{stmt};
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    session::ConflictInfo c;
    c.node_id = sqlite3_column_int64(stmt, 0);
    c.device_id = sqlite3_column_int64(stmt, 1);
    c.path = state_text(stmt, 2);
    c.version_id = sqlite3_column_int64(stmt, 3);
    c.head_version_id = sqlite3_column_int64(stmt, 4);
    c.at = state_text(stmt, 5);
    c.since_seq = sqlite3_column_int64(stmt, 6);
    out.push_back(std::move(c));
  }
  return out;
}

void save_sides(IndexDb& db, const std::vector<session::ConflictInfo>& conflicts) {
  state_exec(db, kSides);
  // The old list and the new one change places in one step, also when no batch is open.
  const bool own_transaction = sqlite3_get_autocommit(db.handle()) != 0 && state_exec(db, "BEGIN IMMEDIATE");
  state_run(db, kClearSides);
  if (sqlite3_stmt* stmt = db.statement(kPutSide)) {
    for (const auto& c : conflicts) {
      // Of two conflicts with version ids 0 and 12 only the second is stored. When none qualifies,
      // the delete above still stands and the saved list becomes empty.
      if (!is_side(c)) continue;
      // Made anew for each row, because the statement has to be reset before it accepts the next
      // bindings.
      StateReset reset{stmt};
      sqlite3_bind_int64(stmt, 1, c.node_id);
      sqlite3_bind_int64(stmt, 2, c.device_id);
      bind_state_text(stmt, 3, c.path);
      sqlite3_bind_int64(stmt, 4, c.version_id);
      sqlite3_bind_int64(stmt, 5, c.head_version_id);
      bind_state_text(stmt, 6, c.at);
      sqlite3_bind_int64(stmt, 7, c.since_seq);
      sqlite3_step(stmt);
    }
  }
  // In a caller's batch autocommit is 0, so own_transaction is false and the change waits for the
  // caller's commit. After a failed COMMIT of its own, the rollback restores the old list and ends
  // the transaction.
  if (own_transaction && !state_exec(db, "COMMIT")) state_exec(db, "ROLLBACK");
}

void restore_sides(session::SyncState& state, IndexDb& db) {
  // Read before the lock is taken, so that a wait for the database does not hold up other users of
  // the state.
  auto saved = saved_sides(db);
  if (saved.empty()) return;
  std::lock_guard lock(state.mutex);
  auto& list = state.inner.conflicts;
  for (auto& side : saved) {
    // The state's own entry wins: if it lists node 5 and the saved sides are for nodes 5 and 9,
    // only 9 is added. Sides added in this loop count as listed too.
    const bool listed =
        std::ranges::any_of(list, [&](const session::ConflictInfo& c) { return c.node_id == side.node_id; });
    if (!listed) list.push_back(std::move(side));
  }
}

void save_sides(session::SyncState& state, IndexDb& db) {
  std::vector<session::ConflictInfo> copy;
  {
    std::lock_guard lock(state.mutex);
    copy = state.inner.conflicts;
  }
  save_sides(db, copy);
}

}  // namespace ostrel::sync
