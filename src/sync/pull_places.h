#pragma once
// Where the puller may write and what it may remove: the folder a node's path is joined below, the
// refusal of targets reached through a symbolic link, and the removal of a folder that the service
// deleted, which takes only what this device synced and the service has seen.
//
// Other local users may write in the synced folders, so every file the puller writes, renames or removes
// is named relative to a descriptor of its folder, reached from the base one plain name at a time and
// never through a symbolic link (platform/held_folder.h): a folder swapped for a link between a check and
// the change it guards sends nothing outside the base.

#include "platform/held_folder.h"
#include "session/config.h"
#include "session/hashing.h"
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

#include <sys/stat.h>

namespace ostrel::sync {

// The folder below which `local_target` joins the node's path: the own root that covers it (the folder
// of a single-file root), else the mirror root. Empty when the node has no place here.
std::optional<std::filesystem::path> target_base(const session::SyncConfig& cfg, const session::Node& node);

// Holds the mirror root for a pull: opens it (never through a link at its own name) and checks that it
// is the folder recorded when it was chosen or first seen, recording it when nothing is. From then on,
// every folder below the mirror root that this process writes in or reads from is reached from the
// mirror root opened so and checked again (open_base): a folder put in its place is never written in.
// The user's text when the folder at the path is not the recorded one (or a link stands there).
std::optional<std::string> hold_mirror_root(const std::filesystem::path& dir, const std::filesystem::path& root);

// The folder `base`, held: below a held mirror root it is reached from that root through plain names
// and only while the root is the recorded folder (ESTALE otherwise); any other base is opened as it
// stands (its way is the user's choice). With Make::Missing missing folders are made.
std::expected<held::Folder, int> open_base(const std::filesystem::path& base, held::Make make);

// The user's text for a mirror root that is not the folder recorded for it.
std::string swapped_mirror_root_text(const std::filesystem::path& root);

// What one page of the feed keeps of the folders it places files in, so that a thousand files in a few
// folders do not look at those folders a thousand times: the folders found to be real folders on the way
// to a target (for the link and file checks below), and the bases held open. Only real folders are
// remembered; a folder that changes after it was looked at is met by the held walk (hold_place), which
// refuses a link or a file on the way whatever this remembers. Used by one thread.
class PlaceCache {
 public:
  // The entry's type as symlink_status gives it, a folder remembered.
  std::filesystem::file_type type_of(const std::filesystem::path& path);
  bool known_folder(const std::filesystem::path& path) const;
  // The base held open, opened (and with Make::Missing made) the first time it is asked for.
  std::expected<const held::Folder*, int> root(const std::filesystem::path& base, held::Make make);
  // The place node_place found for a node earlier in the page, if it was asked for.
  const std::optional<std::filesystem::path>* known_place(const session::Node& node) const;
  void remember_place(const session::Node& node, std::optional<std::filesystem::path> place);
  // Forgets the folders and places, after folders were removed here.
  void forget_folders();

 private:
  std::set<std::string, std::less<>> folders_;
  std::map<std::pair<std::int64_t, std::string>, std::optional<std::filesystem::path>> places_;
  std::map<std::string, held::Folder, std::less<>> roots_;
};

// The local place of a node's path: joined below its base, with the original local names where the path
// carries their repaired form. Nothing when it has no place here, or when it would be reached through a
// linked folder.
std::optional<std::filesystem::path> node_place(const session::SyncConfig& cfg,
                                                const std::map<std::int64_t, std::string>& slugs,
                                                const session::Node& node, PlaceCache* cache = nullptr);

// The folder that holds a target, held open, and the target's own name in it.
struct HeldPlace {
  held::Folder folder;
  std::string name;
};

// The target's folder reached from the base (whose own way is followed as it stands), with Make::Missing
// the missing folders made (mode 0755, whatever the umask). The errno value when the target does not lie
// below the base in plain names (EINVAL), or a folder on the way is a link (ELOOP), something else than a
// folder (ENOTDIR) or missing (ENOENT).
std::expected<HeldPlace, int> hold_place(const std::filesystem::path& base, const std::filesystem::path& target,
                                         held::Make make, PlaceCache* cache = nullptr);

// The user's text for a place that could not be held: a link on the way is named as such.
std::string place_error(int error);

// The folder `folder` below the base and every missing folder on the way, made as hold_place makes them.
// The system's text (or place_error's) when it cannot be made, or something else stands there.
std::optional<std::string> make_folders(const std::filesystem::path& base, const std::filesystem::path& folder);

// The modification time of an entry in the unit of the index rows (milliseconds, 0 before the epoch).
std::int64_t mtime_of(const struct stat& st);

// A local file's content as a pull compares it with a version: its digests and its metadata.
struct PlacedContent {
  session::HashResult digest;
  struct stat st {};
};

// The content of the regular file at `target` (below `base`), read through its held folder: a link on
// the way or at its name is never followed, so nothing outside the synced tree is ever read for a synced
// file. The errno value when it cannot be reached or read, and EINVAL when something other than a
// regular file stands there.
std::expected<PlacedContent, int> read_placed(const std::filesystem::path& base, const std::filesystem::path& target,
                                              PlaceCache* cache = nullptr);

// What became of a file that was to go while it still held a given content.
enum class FileRemoval {
  Removed,   // it held that content and is gone
  NotAFile,  // nothing is there, or something other than a file (left alone)
  Changed,   // it holds other content now, or could not be read (left alone)
};

// Removes the file at `target` (below `base`) while it still holds the content `hash`: it is read and
// removed through its held folder, so that what was read is what goes. The system's text when the
// removal itself failed.
std::expected<FileRemoval, std::string> remove_file_holding(const std::filesystem::path& base,
                                                            const std::filesystem::path& target, std::string_view hash);

// Moves the file `from` (below `from_base`) to `to` (below `to_base`, its missing folders made), where
// nothing but empty folders may stand (they give way); never over anything else. Whether it moved.
bool move_file(const std::filesystem::path& from_base, const std::filesystem::path& from,
               const std::filesystem::path& to_base, const std::filesystem::path& to);

// Whether a folder between the base (itself not looked at) and the target (its own name not looked at)
// is a symbolic link, or the target does not lie below the base. Writing through such a folder could
// land outside the synced tree, so callers refuse the target.
bool reached_through_link(const std::filesystem::path& base, const std::filesystem::path& target,
                          PlaceCache* cache = nullptr);

// The first entry between the base and the target (neither looked at) that is a regular file: where the
// service holds a file below a path that is a file here (a folder that became a file on this device while
// another device edited inside it, the edit winning over the deletion), the folder cannot be made.
std::optional<std::filesystem::path> file_in_the_way(const std::filesystem::path& base,
                                                     const std::filesystem::path& target, PlaceCache* cache = nullptr);

// Renames the entry `file` (below `base`, reached through its held folder) to a free name beside it,
// "<name> (çakışma)<extension>" (then "(çakışma 2)" and on), its stem shortened to fit within 255 bytes,
// without replacing anything. The new path, or the system's error text.
std::expected<std::filesystem::path, std::string> move_aside(const std::filesystem::path& base,
                                                             const std::filesystem::path& file);

// The first of the names that move_aside would give `file` that nothing holds beside it now.
std::filesystem::path free_aside(const std::filesystem::path& file);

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

// Removes the folder `place.name` of the held folder when it holds nothing but folders, at any depth
// (links count as content and are not followed), deepest first; whether it is gone. Only empty folders
// are ever removed, so one that gains an entry meanwhile stays.
bool remove_empty_folders(const HeldPlace& place);
// The same for the folder `folder` below `base`, reached through held folders.
bool remove_empty_folders(const std::filesystem::path& base, const std::filesystem::path& folder);

struct TreeRemoval {
  std::size_t files_removed = 0;
  std::size_t files_kept = 0;
};

// Removes the synced content of `folder`, the local place of the folder `rel` of namespace `ns`: each
// file whose content still equals its index row (the row goes with it), then every folder left empty,
// deepest first, except the kept ones. Files without a row (ignored, never synced), edited files and
// symbolic links stay, and so do the folders that hold them. Errors leave the entry in place.
// Every folder below `base` is reached through a held descriptor; a folder swapped for a link meanwhile
// is not entered.
TreeRemoval remove_synced_tree(IndexDb& db, std::int64_t ns, std::string_view rel, const std::filesystem::path& base,
                               const std::filesystem::path& folder, const std::set<std::filesystem::path>& kept);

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
