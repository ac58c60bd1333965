/*
 * Reads and writes the rows of the SQLite table `files` and turns local paths into paths of a
 * root's namespace. `db` opens a connection and hands it to an IndexDb, which caches prepared
 * statements; the idx_ functions take their statement from there, bind it, step it and leave it
 * reset for the next call. While an IndexBatch is open on the same connection, their writes join
 * its transaction. `db` and the batch commits report failures; the row functions return less or
 * drop the write.
 */
#include "sync/index.h"

#include "platform/folders.h"
#include "platform/text.h"

#include <algorithm>
#include <system_error>

namespace ostrel::sync {
namespace {

// The column order is a contract with read_row, which takes size to ctime as six neighbouring
// columns. Here they start at column 0; the two queries below put `rel` first, so their callers
// pass 1.
constexpr const char* kGet = "SELECT size, mtime, hash, version_id, blocks, ctime FROM files WHERE ns=?1 AND rel=?2";
constexpr const char* kGetByNode =
    "SELECT rel, size, mtime, hash, version_id, blocks, ctime FROM files WHERE ns=?1 AND node_id=?2";
constexpr const char* kListPrefix =
    "SELECT rel, size, mtime, hash, version_id, blocks, ctime FROM files WHERE ns=?1 AND (rel=?2 OR rel LIKE ?3)";
constexpr const char* kDelete = "DELETE FROM files WHERE ns=?1 AND rel=?2";
// With version 7 stored and none given, COALESCE(NULL, 7) keeps 7. The change time is taken
// without COALESCE: an absent one must overwrite the stored one, which belongs to the content
// hashed earlier.
constexpr const char* kPut =
    "INSERT INTO files (ns, rel, size, mtime, hash, version_id, node_id, blocks, ctime) "
    "VALUES (?1,?2,?3,?4,?5,?6,?7,?8,?9) "
    "ON CONFLICT(ns, rel) DO UPDATE SET size=excluded.size, mtime=excluded.mtime, hash=excluded.hash, "
    "version_id=COALESCE(excluded.version_id, files.version_id), node_id=COALESCE(excluded.node_id, files.node_id), "
    "blocks=COALESCE(excluded.blocks, files.blocks), ctime=excluded.ctime";

// Resets a cached statement when the operation ends, whatever the outcome.
struct Reset {
  sqlite3_stmt* stmt;
  ~Reset() {
    // Until the reset, SQLite refuses new bindings for a statement that stands on a row, and an
    // unfinished SELECT keeps its read snapshot open.
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

// SQLITE_TRANSIENT makes SQLite copy the bytes during the call, so the text may be a temporary and
// needs no terminating zero.
bool bind_text(sqlite3_stmt* stmt, int index, std::string_view text) {
  return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8) == SQLITE_OK;
}

// The length is asked for after the text, because fetching the text may convert the value and
// change its size. A NULL column gives an empty string.
std::string column_text(sqlite3_stmt* stmt, int col) {
  auto* bytes = reinterpret_cast<const char*>(sqlite3_column_text(stmt, col));
  return bytes ? std::string(bytes, static_cast<std::size_t>(sqlite3_column_bytes(stmt, col))) : std::string();
}

// The row whose columns start at `first` (size, mtime, hash, version_id, blocks, ctime); nothing when a
// column does not hold its type (a change time that is not a number is taken as unknown).
std::optional<IndexRow> read_row(sqlite3_stmt* stmt, int first) {
  // SQLite does not hold a column to its declared type, and the table allows NULL here. Read as an
  // integer, such a value would pass for 0 or a converted number, so the whole row is refused.
  if (sqlite3_column_type(stmt, first) != SQLITE_INTEGER || sqlite3_column_type(stmt, first + 1) != SQLITE_INTEGER ||
      sqlite3_column_type(stmt, first + 2) != SQLITE_TEXT) {
    return std::nullopt;
  }
  IndexRow row;
  row.size = sqlite3_column_int64(stmt, first);
  row.mtime = sqlite3_column_int64(stmt, first + 1);
  row.hash = column_text(stmt, first + 2);
  switch (sqlite3_column_type(stmt, first + 3)) {
    case SQLITE_NULL: break;
    case SQLITE_INTEGER: row.version_id = sqlite3_column_int64(stmt, first + 3); break;
    default: return std::nullopt;
  }
  switch (sqlite3_column_type(stmt, first + 4)) {
    case SQLITE_NULL: break;
    case SQLITE_TEXT: row.blocks = column_text(stmt, first + 4); break;
    default: return std::nullopt;
  }
  if (sqlite3_column_type(stmt, first + 5) == SQLITE_INTEGER) row.ctime = sqlite3_column_int64(stmt, first + 5);
  return row;
}

bool exec(sqlite3* handle, const char* sql) {
  return sqlite3_exec(handle, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// The components of a path that name something: no empty trailing piece, no ".".
std::vector<std::filesystem::path> components(const std::filesystem::path& path) {
  // For "/data/./docs/" the parts are "/", "data" and "docs". A "." in first place is kept, so
  // "./a" and "a" stay different, and ".." is not resolved.
  std::vector<std::filesystem::path> out;
  bool first = true;
  for (const auto& part : path) {
    if (part.empty() || (part == "." && !first)) continue;
    out.push_back(part);
    first = false;
  }
  return out;
}

}  // namespace

IndexDb::IndexDb(sqlite3* handle) : handle_(handle) {}

IndexDb::~IndexDb() {
  // Statements go first: sqlite3_close_v2 keeps a connection alive until the last of its
  // statements is finalized.
  for (auto& [sql, stmt] : statements_) sqlite3_finalize(stmt);
  if (handle_) sqlite3_close_v2(handle_);
}

// The source keeps a null handle and no statements, so its destructor does not close what moved
// here.
IndexDb::IndexDb(IndexDb&& other) noexcept
    : handle_(std::exchange(other.handle_, nullptr)), statements_(std::move(other.statements_)) {
  other.statements_.clear();
}

IndexDb& IndexDb::operator=(IndexDb&& other) noexcept {
  // The other object now owns this one's former connection and closes it when it is destroyed.
  std::swap(handle_, other.handle_);
  std::swap(statements_, other.statements_);
  return *this;
}

sqlite3_stmt* IndexDb::statement(const char* sql) {
  // Compares pointers, not characters. Callers must pass a constant that outlives the connection:
  // equal text at another address is prepared again, and a reused buffer would get the statement
  // of its former text.
  for (auto& [text, stmt] : statements_) {
    if (text == sql) return stmt;
  }
  sqlite3_stmt* stmt = nullptr;
  if (sqlite3_prepare_v3(handle_, sql, -1, SQLITE_PREPARE_PERSISTENT, &stmt, nullptr) != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return nullptr;
  }
  statements_.emplace_back(sql, stmt);
  return stmt;
}

std::expected<IndexDb, std::string> db(const std::filesystem::path& folder) {
  if (auto failed = files::make_folders(folder, files::FolderMode::Private)) return std::unexpected(failed.message());
  sqlite3* handle = nullptr;
  std::string file = (folder / "index.db").string();
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_URI | SQLITE_OPEN_NOMUTEX;
  if (sqlite3_open_v2(file.c_str(), &handle, flags, nullptr) != SQLITE_OK) {
    // A failed open usually still yields a handle, which holds the error text and has to be
    // closed. The text is copied first because closing frees it.
    std::string message = handle ? sqlite3_errmsg(handle) : "out of memory";
    sqlite3_close_v2(handle);
    return std::unexpected(message);
  }
  // From here `index` owns the handle, so the error return below closes it without a call of its
  // own.
  IndexDb index(handle);
  sqlite3_extended_result_codes(handle, 1);
  // Set before the first SQL, so that the set-up below already runs with the wait for other
  // connections' locks.
  sqlite3_busy_timeout(handle, 5000);
  // WAL mode lets other connections read while one writes. This is the last step that can make the
  // open fail; the results of the statements after it are ignored.
  if (!exec(handle,
            "PRAGMA journal_mode=WAL; CREATE TABLE IF NOT EXISTS files (ns INTEGER NOT NULL, rel TEXT NOT NULL, "
            "size INTEGER, mtime INTEGER, hash TEXT, version_id INTEGER, node_id INTEGER, PRIMARY KEY(ns, rel));")) {
    return std::unexpected(std::string(sqlite3_errmsg(handle)));
  }
  // Fails on every open after the first, once the column exists; an index made before it gains it.
  exec(handle, "ALTER TABLE files ADD COLUMN blocks TEXT;");
  // The same for the inode's change time; the rows of an older index have none, and their files are
  // hashed once by the next scan.
  exec(handle, "ALTER TABLE files ADD COLUMN ctime INTEGER;");
  // The puller looks a node up by its id for every file of a page; without this each look-up reads the
  // whole namespace. Made also in an index file made before it; a failure only costs speed.
  exec(handle, "CREATE INDEX IF NOT EXISTS files_node ON files(ns, node_id);");
  return index;
}

void remove_index(const std::filesystem::path& folder) {
  std::error_code ignored;
  // The error_code form does not throw, so a file that cannot be removed does not stop the
  // attempts on the others.
  for (const char* name : {"index.db", "index.db-wal", "index.db-shm"}) std::filesystem::remove(folder / name, ignored);
}

std::optional<IndexRow> idx_get(IndexDb& db, std::int64_t ns, std::string_view rel) {
  sqlite3_stmt* stmt = db.statement(kGet);
  if (!stmt) return std::nullopt;
  // Declared before the first bind, so that the early returns reset the statement too. The result
  // is built before this destructor runs, while the row can still be read.
  Reset reset{stmt};
  if (sqlite3_bind_int64(stmt, 1, ns) != SQLITE_OK || !bind_text(stmt, 2, rel)) return std::nullopt;
  if (sqlite3_step(stmt) != SQLITE_ROW) return std::nullopt;
  return read_row(stmt, 0);
}

std::optional<std::pair<std::string, IndexRow>> idx_get_by_node(IndexDb& db, std::int64_t ns, std::int64_t node_id) {
  sqlite3_stmt* stmt = db.statement(kGetByNode);
  if (!stmt) return std::nullopt;
  Reset reset{stmt};
  if (sqlite3_bind_int64(stmt, 1, ns) != SQLITE_OK || sqlite3_bind_int64(stmt, 2, node_id) != SQLITE_OK) {
    return std::nullopt;
  }
  // Looks at one row only: when it cannot be read the answer is nothing, even if the node has
  // others. idx_list_by_node skips such a row and goes on.
  if (sqlite3_step(stmt) != SQLITE_ROW || sqlite3_column_type(stmt, 0) != SQLITE_TEXT) return std::nullopt;
  auto row = read_row(stmt, 1);
  if (!row) return std::nullopt;
  return std::pair{column_text(stmt, 0), std::move(*row)};
}

std::vector<std::pair<std::string, IndexRow>> idx_list_by_node(IndexDb& db, std::int64_t ns, std::int64_t node_id) {
  std::vector<std::pair<std::string, IndexRow>> rows;
  sqlite3_stmt* stmt = db.statement(kGetByNode);
  if (!stmt) return rows;
  Reset reset{stmt};
  if (sqlite3_bind_int64(stmt, 1, ns) != SQLITE_OK || sqlite3_bind_int64(stmt, 2, node_id) != SQLITE_OK) return rows;
  while (sqlite3_step(stmt) == SQLITE_ROW) {
    if (sqlite3_column_type(stmt, 0) != SQLITE_TEXT) continue;
    if (auto row = read_row(stmt, 1)) rows.emplace_back(column_text(stmt, 0), std::move(*row));
  }
  return rows;
}

std::vector<std::pair<std::string, IndexRow>> idx_list_prefix(IndexDb& db, std::int64_t ns, std::string_view prefix) {
  std::vector<std::pair<std::string, IndexRow>> rows;
  idx_each_prefix(db, ns, prefix,
                  [&](std::string_view rel, IndexRow&& row) { rows.emplace_back(rel, std::move(row)); });
  return rows;
}

// `each` runs while the statement stands in the middle of its rows. It must not start another
// prefix walk on the same connection: both would share the cached statement, and the inner Reset
// would clear this walk's bindings.
void idx_each_prefix(IndexDb& db, std::int64_t ns, std::string_view prefix,
                     const std::function<void(std::string_view, IndexRow&&)>& each) {
  sqlite3_stmt* stmt = db.statement(kListPrefix);
  if (!stmt) return;
  Reset reset{stmt};
  std::string_view trimmed = prefix;
  while (!trimmed.empty() && trimmed.back() == '/') trimmed.remove_suffix(1);
  // The slash keeps siblings out: "docs/" is trimmed to "docs" and becomes "docs/%", which matches
  // "docs/a.txt" but not "docs2/a.txt".
  std::string like = std::string(trimmed) + "/%";
  if (sqlite3_bind_int64(stmt, 1, ns) != SQLITE_OK || !bind_text(stmt, 2, prefix) || !bind_text(stmt, 3, like)) return;
  for (;;) {
    int rc = sqlite3_step(stmt);
    // A failed step ends the list with the rows read so far: stepping again would restart the query.
    if (rc != SQLITE_ROW) break;
    if (sqlite3_column_type(stmt, 0) != SQLITE_TEXT) continue;
    auto row = read_row(stmt, 1);
    if (!row) continue;
    auto* rel = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    // The path points into SQLite's memory and ends with the next step or reset, so a callback
    // that keeps it must copy it.
    each(std::string_view(rel, static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0))), std::move(*row));
  }
}

void idx_put(IndexDb& db, std::int64_t ns, std::string_view rel, const IndexRow& row,
             std::optional<std::int64_t> node_id) {
  sqlite3_stmt* stmt = db.statement(kPut);
  if (!stmt) return;
  Reset reset{stmt};
  // The chain stops at the first failed bind and the step is then skipped: a parameter left
  // unbound counts as NULL and would be written as such.
  bool bound =
      sqlite3_bind_int64(stmt, 1, ns) == SQLITE_OK && bind_text(stmt, 2, rel) &&
      sqlite3_bind_int64(stmt, 3, row.size) == SQLITE_OK && sqlite3_bind_int64(stmt, 4, row.mtime) == SQLITE_OK &&
      bind_text(stmt, 5, row.hash) &&
      (row.version_id ? sqlite3_bind_int64(stmt, 6, *row.version_id) : sqlite3_bind_null(stmt, 6)) == SQLITE_OK &&
      (node_id ? sqlite3_bind_int64(stmt, 7, *node_id) : sqlite3_bind_null(stmt, 7)) == SQLITE_OK &&
      (row.blocks ? bind_text(stmt, 8, *row.blocks) : sqlite3_bind_null(stmt, 8) == SQLITE_OK) &&
      (row.ctime ? sqlite3_bind_int64(stmt, 9, *row.ctime) : sqlite3_bind_null(stmt, 9)) == SQLITE_OK;
  if (bound) sqlite3_step(stmt);
}

void idx_del(IndexDb& db, std::int64_t ns, std::string_view rel) {
  sqlite3_stmt* stmt = db.statement(kDelete);
  if (!stmt) return;
  Reset reset{stmt};
  if (sqlite3_bind_int64(stmt, 1, ns) == SQLITE_OK && bind_text(stmt, 2, rel)) sqlite3_step(stmt);
}

IndexBatch::IndexBatch(IndexDb& db) : db_(db), began_(std::chrono::steady_clock::now()) {
  // IMMEDIATE takes the write lock now. A plain BEGIN would take it at the first write, where a
  // connection that has already read can be refused without the busy wait.
  open_ = exec(db_.handle(), "BEGIN IMMEDIATE");
}

IndexBatch::~IndexBatch() {
  if (open_) exec(db_.handle(), "ROLLBACK");
}

bool IndexBatch::renew(std::chrono::milliseconds age) {
  // A begin that failed is not tried again here. With an age of 2000 ms, a batch begun 1500 ms ago
  // goes on, and one begun 2000 ms ago is committed.
  if (!open_ || std::chrono::steady_clock::now() - began_ < age) return true;
  bool committed = commit();
  // Runs even after a failed commit, which has rolled the old transaction back by then. If this
  // begin fails, the later writes run on their own.
  open_ = exec(db_.handle(), "BEGIN IMMEDIATE");
  began_ = std::chrono::steady_clock::now();
  return committed;
}

bool IndexBatch::commit() {
  if (!open_) return true;
  // Cleared before the COMMIT, so that neither a second call nor the destructor tries to end the
  // transaction again.
  open_ = false;
  if (exec(db_.handle(), "COMMIT")) return true;
  // A COMMIT refused as busy leaves the transaction open; without the rollback it would keep the
  // write lock and make the next BEGIN fail.
  exec(db_.handle(), "ROLLBACK");
  return false;
}

std::vector<std::string> split_blocks(std::string_view text) {
  std::vector<std::string> out;
  while (!text.empty()) {
    auto comma = text.find(',');
    auto piece = text.substr(0, comma);
    if (!piece.empty()) out.emplace_back(piece);
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return out;
}

std::optional<std::string> join_blocks(const std::vector<std::string>& blocks) {
  // An absent text, unlike an empty one, makes idx_put keep the blocks already stored.
  if (blocks.empty()) return std::nullopt;
  std::string out;
  for (const auto& b : blocks) {
    if (!out.empty()) out += ',';
    out += b;
  }
  return out;
}

std::optional<std::string> to_rel(std::string_view kind, const std::filesystem::path& local_path,
                                  std::string_view rel_path, const std::filesystem::path& path) {
  auto root = components(local_path);
  auto parts = components(path);
  if (parts.size() < root.size()) return std::nullopt;
  for (std::size_t i = 0; i < root.size(); ++i) {
    if (parts[i] != root[i]) return std::nullopt;
  }
  if (kind == "file") {
    if (parts.size() != root.size()) return std::nullopt;
    return std::string(rel_path);
  }
  if (parts.size() == root.size()) return std::string(rel_path);
  // With the root "/home/u/Docs" (4 components), relPath "Docs/" and the path
  // "/home/u/Docs/a/b.txt" (6), indexes 4 and 5 give "a/b.txt", and rel_below returns
  // "Docs/a/b.txt".
  std::string rest;
  for (std::size_t i = root.size(); i < parts.size(); ++i) {
    if (!rest.empty()) rest += '/';
    rest += parts[i].native();
  }
  return rel_below(rel_path, rest);
}

bool rel_below(std::string& out, std::string_view rel_path, std::string_view rest) {
  // The common case, a valid name without a backslash, is joined as it is.
  if (rest.find('\\') == std::string_view::npos && text::is_utf8(rest)) {
    while (!rel_path.empty() && rel_path.back() == '/') rel_path.remove_suffix(1);
    // `out` is overwritten before `rest` is read, so `rest` must not point into it.
    out.assign(rel_path);
    out += '/';
    out += rest;
    return true;
  }
  auto joined = rel_below(rel_path, rest);
  if (!joined) return false;
  out = std::move(*joined);
  return true;
}

std::optional<std::string> rel_below(std::string_view rel_path, std::string_view rest) {
  std::string tail = text::is_utf8(rest) ? std::string(rest) : text::repair_utf8(rest);
  std::replace(tail.begin(), tail.end(), '\\', '/');
  // The local names hold no "/", so an empty, "." or ".." piece can only come from a backslash: such a
  // path would name another place on the service than the file's (up and out of its folder).
  for (std::string_view left = tail;;) {
    const auto slash = left.find('/');
    const std::string_view piece = left.substr(0, slash);
    // "a\b" passes as "a/b". "a\..\b" stops at its second piece, and "a\" leaves an empty last
    // piece, so both give nothing.
    if (piece.empty() || piece == "." || piece == "..") return std::nullopt;
    if (slash == std::string_view::npos) break;
    left.remove_prefix(slash + 1);
  }
  while (!rel_path.empty() && rel_path.back() == '/') rel_path.remove_suffix(1);
  return std::string(rel_path) + "/" + tail;
}

}  // namespace ostrel::sync
