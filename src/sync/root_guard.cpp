#include "sync/root_guard.h"

#include "session/layout.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <map>
#include <mutex>
#include <optional>

namespace ostrel::sync {
namespace {
// In a unity build this file shares its unit with the other users of the index: its helpers have names
// of their own.

constexpr const char* kRootIds =
    "CREATE TABLE IF NOT EXISTS root_ids (ns INTEGER NOT NULL, path TEXT NOT NULL, dev INTEGER NOT NULL, "
    "ino INTEGER NOT NULL, PRIMARY KEY (ns, path))";
constexpr const char* kGetRootId = "SELECT dev, ino FROM root_ids WHERE ns=?1 AND path=?2";
constexpr const char* kPutRootId = "INSERT OR REPLACE INTO root_ids (ns, path, dev, ino) VALUES (?1,?2,?3,?4)";

struct FolderId {
  std::int64_t dev = 0;
  std::int64_t ino = 0;
  bool operator==(const FolderId&) const = default;
};

struct GuardReset {
  sqlite3_stmt* stmt;
  ~GuardReset() {
    sqlite3_reset(stmt);
    sqlite3_clear_bindings(stmt);
  }
};

sqlite3_stmt* root_statement(IndexDb& db, const char* sql, std::int64_t ns, const std::string& path) {
  sqlite3_exec(db.handle(), kRootIds, nullptr, nullptr, nullptr);
  sqlite3_stmt* stmt = db.statement(sql);
  if (!stmt) return nullptr;
  sqlite3_bind_int64(stmt, 1, ns);
  sqlite3_bind_text64(stmt, 2, path.data(), path.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  return stmt;
}

std::optional<FolderId> stored_id(IndexDb& db, std::int64_t ns, const std::string& path) {
  sqlite3_stmt* stmt = root_statement(db, kGetRootId, ns, path);
  if (!stmt) return std::nullopt;
  GuardReset reset{stmt};
  if (sqlite3_step(stmt) != SQLITE_ROW) return std::nullopt;
  return FolderId{sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1)};
}

void store_id(IndexDb& db, std::int64_t ns, const std::string& path, FolderId id) {
  sqlite3_stmt* stmt = root_statement(db, kPutRootId, ns, path);
  if (!stmt) return;
  GuardReset reset{stmt};
  sqlite3_bind_int64(stmt, 3, id.dev);
  sqlite3_bind_int64(stmt, 4, id.ino);
  sqlite3_step(stmt);
}

std::string folder_text(const std::string& local_path) {
  std::string text = std::filesystem::path(local_path).lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  return text;
}

// Whether the file of an index row is there (as a plain file) under the folder now.
bool file_there(const std::filesystem::path& local) {
  struct stat st {};
  return ::lstat(local.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// What the index holds of one folder: its files, and how many of them are not on disk now.
struct Held {
  std::size_t rows = 0;
  std::size_t absent = 0;
};

Held rows_of(IndexDb& index, const GuardedRoot& r, const std::vector<session::RootCfg>& roots_here, bool look) {
  Held held;
  idx_each_prefix(index, r.ns, r.root.rel_path, [&](std::string_view rel, IndexRow&&) {
    auto match = session::root_for_rel(roots_here, rel);
    if (!match || match->root->local_path != r.root.local_path) return;
    ++held.rows;
    if (look && !file_there(match->local)) ++held.absent;
  });
  return held;
}

}  // namespace

void hold_roots(SyncState& state, IndexDb& index, const std::vector<GuardedRoot>& roots,
                std::vector<PendingChange>& pending, std::vector<Problem>& problems) {
  std::map<std::int64_t, std::vector<session::RootCfg>> by_ns;
  for (const auto& r : roots) by_ns[r.ns].push_back(r.root);
  std::vector<bool> held_back(pending.size(), false);
  for (const auto& r : roots) {
    const auto& roots_here = by_ns[r.ns];
    const std::string folder = folder_text(r.root.local_path);
    std::vector<std::size_t> mine;
    std::size_t deletions = 0;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (pending[i].ns != r.ns) continue;
      auto match = session::root_for_rel(roots_here, pending[i].change.path);
      if (!match || match->root->local_path != r.root.local_path) continue;
      mine.push_back(i);
      if (pending[i].change.is_delete.value_or(false)) ++deletions;
    }
    auto hold = [&](const std::string& why) {
      problems.push_back({Problem::Side::Scan, folder, folder + ": " + why});
      for (auto i : mine) held_back[i] = true;
    };

    struct stat st {};
    if (::stat(folder.c_str(), &st) != 0) {
      // The scan took nothing of it for gone; but while its files are known, the user must see why they
      // are not in step.
      if (rows_of(index, r, roots_here, false).rows > 0) hold(std::string(kRootMissing));
      continue;
    }
    // A single file is replaced by every editor that saves through a new file: its identity tells nothing.
    if (r.root.kind == "file") continue;
    const FolderId now{static_cast<std::int64_t>(st.st_dev), static_cast<std::int64_t>(st.st_ino)};
    const auto known = stored_id(index, r.ns, folder);
    bool confirmed;
    {
      std::lock_guard lock(state.mutex);
      confirmed = state.work.confirmed_roots.contains(folder);
      // Taken back once its deletions are sent; a failed commit brings them to the next pass, still
      // confirmed.
      if (confirmed && deletions == 0) state.work.confirmed_roots.erase(folder);
    }
    if (confirmed) {
      if (known != now) store_id(index, r.ns, folder, now);
      continue;
    }
    if (known && *known != now) {
      // Another folder at the same path. One that holds every file the index knows of it (the disk
      // plugged in under another device number, a folder restored in place) is taken as the same; one
      // that lacks any of them is not, whatever this pass looked at.
      if (deletions > 0 || rows_of(index, r, roots_here, true).absent > 0) {
        hold(std::string(kRootChanged));
        continue;
      }
      store_id(index, r.ns, folder, now);
      continue;
    }
    if (!known) store_id(index, r.ns, folder, now);
    if (deletions < kWholeFolderFloor) continue;
    const std::size_t rows = rows_of(index, r, roots_here, false).rows;
    if (rows < kWholeFolderFloor) continue;
    if (deletions >= rows) hold(std::string(kRootEmptied));
  }
  std::vector<PendingChange> kept;
  kept.reserve(pending.size());
  for (std::size_t i = 0; i < pending.size(); ++i)
    if (!held_back[i]) kept.push_back(std::move(pending[i]));
  pending = std::move(kept);
}

void confirm_root(SyncState& state, const std::string& local_path) {
  std::lock_guard lock(state.mutex);
  state.work.confirmed_roots.insert(folder_text(local_path));
}

}  // namespace ostrel::sync
