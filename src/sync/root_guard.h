#pragma once
// The guard over whole synced folders. A folder on a disk that was unplugged (or a network mount that
// dropped) leaves its empty mount point behind, and a folder can be replaced by an empty one: a scan of
// it finds every file gone. Sent, those deletions would take every file off the service and off every
// other device. So each folder's identity (device and inode) is kept in the index, and a pass that finds
// a folder missing, changed while files of it vanished, or emptied at once sends nothing of that folder,
// keeps its rows, and names it in the status until it is back or the user confirms the deletions.

#include "session/config.h"
#include "sync/index.h"
#include "sync/pending_change.h"
#include "sync/state.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sync {

// The reasons the status gives after the folder's path.
inline constexpr std::string_view kRootMissing = "klasör bulunamadı, değişiklikleri gönderilmiyor";
inline constexpr std::string_view kRootChanged =
    "klasör değişmiş (başka bir disk ya da klasör), değişiklikleri gönderilmiyor";
inline constexpr std::string_view kRootEmptied = "klasörün tüm dosyaları silinmiş görünüyor, silmeler onay bekliyor";

// A folder that held at least this many files is held back when a pass would delete all of them at
// once; fewer are taken as the user's own deletions. A large share short of all is not held: a user who
// deletes a folder that holds most of the files (a batch of downloads, a build) means it.
inline constexpr std::size_t kWholeFolderFloor = 5;

// One folder a pass walks: its namespace (the owning device) and its root.
struct GuardedRoot {
  std::int64_t ns = 0;
  session::RootCfg root;
};

// Takes out of `pending` every change of a folder that must be held back, with a problem for each
// (side Scan, the folder's path), and keeps the identity of every folder that passes. A folder the user
// confirmed (confirm_root) passes once, its identity taken anew.
void hold_roots(SyncState& state, IndexDb& index, const std::vector<GuardedRoot>& roots,
                std::vector<PendingChange>& pending, std::vector<Problem>& problems);

// The user confirms that the folder at this path is what it should be now, deletions and all.
void confirm_root(SyncState& state, const std::string& local_path);

}  // namespace ostrel::sync
