#pragma once
// One local-to-service pass: the scanner walks the synced folders, compares each file with the index,
// hashes what changed, pairs moves, finds deletions, and hands the ordered pending changes to the
// committer. Runs only inside the engine task, one pass at a time.

#include "base/app.h"
#include "session/layout.h"
#include "sync/state.h"
#include "sync/index.h"
#include "sync/pending_change.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

namespace ostrel::sync {

// What a pass reads of the state, copied under its lock.
struct ScanSnapshot {
  session::SyncConfig cfg;
  std::vector<std::string> ignore;  // the service's pattern lines
  std::vector<session::MirrorSource> mirrors;
  std::vector<std::string> retry;  // local paths that a pass could not read: every pass tries them again
};

// Copies the snapshot (and the sync data folder) under the state's lock.
ScanSnapshot snapshot(SyncState& state, std::filesystem::path* data_dir = nullptr);

// The local folder of an enabled read-write shared-folder mirror: mirror root / owner / device slug /
// path; empty when the entry is disabled, read-only, or any of its names could lead out of the root.
std::optional<std::filesystem::path> share_mirror_folder(const session::SyncConfig& cfg,
                                                         const session::ShareMirrorCfg& share);

// The pending changes of one pass over the snapshot's folders: every file when `dirty` is empty,
// else only what lies inside the filter (the paths, the snapshot's retry paths and their parent
// folders). Deletions follow the files found, except that a path that changed its kind (a file that
// became a folder, a folder that became a file) is deleted before its new kind. Touched-only files get
// their index rows refreshed. Files and folders that could not be read are added to `problems` when
// given. Stops early, with what it found so far, when stop is requested.
// A file whose name a backslash would turn into a path out of its folder (two dots, a backslash and
// "up.txt") is not sent; its local path goes to `unsendable` when given.
std::vector<PendingChange> scan(IndexDb& index, const ScanSnapshot& snap,
                                const std::optional<std::vector<std::filesystem::path>>& dirty,
                                std::stop_token stop = {}, std::vector<Problem>* problems = nullptr,
                                std::vector<std::string>* unsendable = nullptr);

// The start of a pass's failure text that names a file that cannot be sent, followed by its local path
// (and the count of further such files).
inline constexpr std::string_view kUnsendableName = "Dosya adı senkrona uygun değil, atlandı: ";

// The whole pass: scan, then commit what was found. Success when there was nothing to do or everything
// was committed; otherwise the failure text for the engine to report.
std::expected<void, std::string> scan_and_commit(App& app, SyncState& state,
                                                 std::optional<std::vector<std::filesystem::path>> dirty,
                                                 std::stop_token stop = {});

}  // namespace ostrel::sync
