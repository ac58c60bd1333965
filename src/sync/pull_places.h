#pragma once
// Where the puller may write and what it may remove: the folder a node's path is joined below, the
// refusal of targets reached through a symbolic link, and the removal of a folder that the service
// deleted, which takes only what this device synced and the service has seen.

#include "session/config.h"
#include "session/layout.h"
#include "sync/index.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::sync {

// The folder below which `local_target` joins the node's path: the own root that covers it (the folder
// of a single-file root), else the mirror root. Empty when the node has no place here.
std::optional<std::filesystem::path> target_base(const session::SyncConfig& cfg, const session::Node& node);

// The local place of a node's path: joined below its base, with the original local names where the path
// carries their repaired form. Nothing when it has no place here, or when it would be reached through a
// linked folder.
std::optional<std::filesystem::path> node_place(const session::SyncConfig& cfg,
                                                const std::map<std::int64_t, std::string>& slugs,
                                                const session::Node& node);

// Whether a folder between the base (itself not looked at) and the target (its own name not looked at)
// is a symbolic link, or the target does not lie below the base. Writing through such a folder could
// land outside the synced tree, so callers refuse the target.
bool reached_through_link(const std::filesystem::path& base, const std::filesystem::path& target);

// The first entry between the base and the target (neither looked at) that is a regular file: where the
// service holds a file below a path that is a file here (a folder that became a file on this device while
// another device edited inside it, the edit winning over the deletion), the folder cannot be made.
std::optional<std::filesystem::path> file_in_the_way(const std::filesystem::path& base,
                                                     const std::filesystem::path& target);

// Renames the file to a free name beside it, "<name> (çakışma)<extension>" (then "(çakışma 2)" and on),
// its stem shortened to fit within 255 bytes, without replacing anything. The new path, or the system's
// error text.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& file);

// A local name that is not valid UTF-8 travels under its repaired form (U+FFFD for each bad byte). Where
// nothing carries a repaired name of the target's path below the base, the folder's entry whose name
// repairs to it takes its place: the device that holds the original name goes on writing, moving and
// removing that file instead of making a second one beside it. The target itself otherwise.
std::filesystem::path with_original_names(const std::filesystem::path& base, const std::filesystem::path& target);

// The folders a deletion from the service never removes, even when empty: every own root, the mirror
// root, every device folder and share-owner folder below it, and every mirrored root.
std::set<std::filesystem::path> kept_folders(const session::SyncConfig& cfg,
                                             const std::map<std::int64_t, std::string>& slugs,
                                             const std::map<std::int64_t, std::vector<session::RootCfg>>& roots_cache);

// Removes the folder when it holds nothing but folders, at any depth (links count as content and are not
// followed), deepest first; whether it is gone. Only empty folders are ever removed, so one that gains
// an entry meanwhile stays.
bool remove_empty_folders(const std::filesystem::path& folder);

struct TreeRemoval {
  std::size_t files_removed = 0;
  std::size_t files_kept = 0;
};

// Removes the synced content of `folder`, the local place of the folder `rel` of namespace `ns`: each
// file whose content still equals its index row (the row goes with it), then every folder left empty,
// deepest first, except the kept ones. Files without a row (ignored, never synced), edited files and
// symbolic links stay, and so do the folders that hold them. Errors leave the entry in place.
TreeRemoval remove_synced_tree(IndexDb& db, std::int64_t ns, std::string_view rel, const std::filesystem::path& folder,
                               const std::set<std::filesystem::path>& kept);

// A place that could not be cleared: the local path and the system's text.
struct PlaceProblem {
  std::filesystem::path path;
  std::string reason;
};

// The places the node `node_id` of namespace `ns` has left, now that it is at `path`: its index rows under
// any other path (a move that this device never made, as when the new name was taken here by a file of
// its own). Each such file goes while it still holds what its row records (a version the service keeps),
// its row with it; a row whose file is gone, or has become something else, goes too. An edited file
// stays with its row, and the next scan sends the edit. A file that cannot be removed keeps its row, and
// is answered. Rows whose place cannot be told are left as they are.
std::optional<PlaceProblem> leave_old_places(IndexDb& db, const session::SyncConfig& cfg,
                                             const std::map<std::int64_t, std::string>& slugs, std::int64_t ns,
                                             std::int64_t node_id, std::string_view path);

}  // namespace ostrel::sync
