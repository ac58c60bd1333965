#pragma once
// The local file index, `index.db` in the sync data folder: per namespace (the owning device's id) and
// path, what the sync last knew of a file (size and time when hashed, content hash, the service's
// version and node, the block list).
//
// There is no shared connection: each user opens its own with `db` for one scan, one feed page or one
// download and drops it when done; a connection belongs to one thread. After a successful open nothing
// fails loudly: reads give nothing, writes that fail (a lost lock race after the 5 s busy wait) are
// dropped, and the next scan or pull writes again.

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace ostrel::sync {

struct IndexRow {
  std::int64_t size = 0;
  std::int64_t mtime = 0;
  std::string hash;
  std::optional<std::int64_t> version_id;
  std::optional<std::string> blocks;  // block digests joined with ","
  // The inode's change time (ns) when the content was hashed: a rewrite that puts the old size and
  // modification time back still moves it. Nothing when the writer did not know it (an index from before
  // it was kept, a file the puller placed): the next scan hashes that file once and records it.
  std::optional<std::int64_t> ctime = std::nullopt;
};

// One open index. Keeps its prepared statements for the life of the connection.
class IndexDb {
 public:
  explicit IndexDb(sqlite3* handle);
  ~IndexDb();
  IndexDb(IndexDb&&) noexcept;
  IndexDb& operator=(IndexDb&&) noexcept;

  sqlite3* handle() const { return handle_; }
  // The statement of the text, prepared once per connection; null when it cannot be prepared.
  sqlite3_stmt* statement(const char* sql);

 private:
  sqlite3* handle_;
  std::vector<std::pair<const char*, sqlite3_stmt*>> statements_;
};

// Opens (creating the folder and the file when missing) `index.db` in the folder and sets up its table.
// The error is the text of the failing step: the system's for the folder, SQLite's for the database.
std::expected<IndexDb, std::string> db(const std::filesystem::path& folder);

// Deletes the folder's index with its write-ahead log and shared-memory file: a fresh index beside an
// old log could bring stale rows back. Missing files are no error.
void remove_index(const std::filesystem::path& folder);

std::optional<IndexRow> idx_get(IndexDb& db, std::int64_t ns, std::string_view rel);
// The first row SQLite yields for the node id, with its path.
std::optional<std::pair<std::string, IndexRow>> idx_get_by_node(IndexDb& db, std::int64_t ns, std::int64_t node_id);
// Every row of the node id, with its path. A node has one path on the service: more than one row means
// that all but one name places it has left.
std::vector<std::pair<std::string, IndexRow>> idx_list_by_node(IndexDb& db, std::int64_t ns, std::int64_t node_id);
// The row named by the prefix itself and every row whose path starts with the prefix (trailing "/"
// removed) and "/". The comparison is SQLite's LIKE: ASCII case is not told apart and "_" and "%" in
// the prefix match any character, so callers check each row against their own roots.
std::vector<std::pair<std::string, IndexRow>> idx_list_prefix(IndexDb& db, std::int64_t ns, std::string_view prefix);
// The same rows one at a time, in the same order, none of them kept: for passes over large trees.
void idx_each_prefix(IndexDb& db, std::int64_t ns, std::string_view prefix,
                     const std::function<void(std::string_view rel, IndexRow&& row)>& each);
// Inserts the row, or on an existing (ns, rel) replaces size, mtime and hash and keeps the stored
// version id, node id and blocks wherever the new value is absent.
void idx_put(IndexDb& db, std::int64_t ns, std::string_view rel, const IndexRow& row,
             std::optional<std::int64_t> node_id = std::nullopt);
void idx_del(IndexDb& db, std::int64_t ns, std::string_view rel);

// Groups the writes of one scan batch or feed page into one transaction (one sync to disk instead of
// one per row). Commits in commit(); a batch dropped without it is rolled back. When the transaction
// cannot begin, the writes run on their own as usual.
class IndexBatch {
 public:
  explicit IndexBatch(IndexDb& db);
  ~IndexBatch();
  IndexBatch(const IndexBatch&) = delete;
  IndexBatch& operator=(const IndexBatch&) = delete;
  // False when the commit failed (the writes are then lost, like any failed write).
  bool commit();
  // Commits and begins anew once the transaction is older than `age`, so that a long batch (a page
  // whose files take minutes to download) does not keep other connections from writing. False when
  // that commit failed.
  bool renew(std::chrono::milliseconds age);

 private:
  IndexDb& db_;
  bool open_ = false;
  std::chrono::steady_clock::time_point began_;
};

// The stored block list read back: split at "," with empty pieces dropped.
std::vector<std::string> split_blocks(std::string_view text);
// The stored text of a block list: the digests joined with ","; absent for an empty list.
std::optional<std::string> join_blocks(const std::vector<std::string>& blocks);

// The path of a local file in a root's namespace: for kind "file" the root's relPath when the path is
// the root's file itself; else relPath (trailing "/" removed), "/" and the path below the root folder
// ("\" written as "/", invalid UTF-8 as U+FFFD), or relPath unchanged for the folder itself. Nothing
// when the path is not under the root, or when it has no path that can be sent (see rel_below). Paths
// are compared component by component.
std::optional<std::string> to_rel(std::string_view kind, const std::filesystem::path& local_path,
                                  std::string_view rel_path, const std::filesystem::path& path);
// The path in the namespace of a file below a "dir" root: relPath (trailing "/" removed), "/" and the
// "/"-joined local names below the root folder, invalid UTF-8 repaired to U+FFFD and every "\" written
// as "/". Nothing when a backslash makes an empty, "." or ".." piece: the file cannot be sent.
std::optional<std::string> rel_below(std::string_view rel_path, std::string_view rest);
// The same into `out` (its storage reused from call to call); false for a path that cannot be sent.
bool rel_below(std::string& out, std::string_view rel_path, std::string_view rest);

}  // namespace ostrel::sync
