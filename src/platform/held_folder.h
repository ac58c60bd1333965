#pragma once
// Folders below a root, reached through descriptors held open, for writing below folders that other
// local users or processes may change. Each name below the root is opened relative to the folder before
// it and never through a symbolic link, and every entry is then named relative to the held folder: a
// folder swapped for a link at any moment makes a walk fail, but never carries a write outside the root,
// and a check and the write it guards meet the same folder. Failures carry the errno value.

#include "platform/fd.h"
#include "platform/folders.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cerrno>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::held {

// The mode of the folders made here, the one of the synced folders (platform/folders.h): nobody else may
// write in them, whatever the umask (which may take away more, never add).
inline constexpr mode_t kFolderMode = static_cast<mode_t>(files::FolderMode::Shared);
// The mode of the files made here, less the umask, as any program makes a user's files.
inline constexpr mode_t kFileMode = 0666;

enum class Make { No, Missing };
enum class Replace { Yes, No };
// Whose file an opened file may be: anyone's (for reading), or only the user's own (for writing, where a
// file planted by someone else must not be taken for the program's own).
enum class Owner { Anyone, Me };

// The error of open_regular for an entry that is there but is not a regular file, or, with Owner::Me,
// not the user's own. An errno value no open makes, so callers can word it apart.
inline constexpr int kNotOwnRegularFile = EMEDIUMTYPE;

// What a folder holds: an entry's name and kind (a link is a link, never what it points at).
struct Entry {
  std::string name;
  enum class Kind { File, Folder, Link, Other } kind = Kind::Other;
};

class Folder {
 public:
  // The folder at `path`, whose own way there is the user's choice and followed as it stands (links
  // included); with Make::Missing the missing folders of the path are made first (kFolderMode).
  static std::expected<Folder, int> open_root(const std::filesystem::path& path, Make make);

  // The folder at the absolute `path` that the user chose, walked from the file system's root one name
  // after the other: a link on the way is followed only in a folder that no one but the user and root
  // can change (the user's own way there, as their links make it), and refused with ELOOP in a folder
  // that others may write in (group or others may write, or another user owns it), where it may have
  // been planted or swapped in. With Make::Missing the missing folders are made (kFolderMode).
  static std::expected<Folder, int> open_chosen(const std::filesystem::path& path, Make make);

  // The folder `rel` below this one, one name after the other: ELOOP where a name is a symbolic link,
  // ENOTDIR where it is something else than a folder, EINVAL for an absolute path or a "..", "." or
  // empty name; with Make::Missing a missing folder is made (kFolderMode). An empty `rel` gives this
  // folder again.
  std::expected<Folder, int> open_below(const std::filesystem::path& rel, Make make) const;

  // The entry `name` (one plain name) as it is, links not followed; ENOENT when nothing is there.
  std::expected<struct stat, int> look(std::string_view name) const;
  // The file `name` opened for reading; ELOOP for a link.
  std::expected<UniqueFd, int> open_file(std::string_view name) const;
  // The regular file `name` opened for reading, its metadata in `st` when given: ELOOP for a link, EINVAL
  // for anything else that is no regular file (a FIFO put there is never waited on).
  std::expected<UniqueFd, int> open_regular(std::string_view name, struct stat* st = nullptr) const;
  // The file `name` created for writing, or emptied when it is there (kFileMode); ELOOP for a link.
  std::expected<UniqueFd, int> create_file(std::string_view name) const;
  // The regular file `name` opened with the open(2) flags `flags` (O_NOFOLLOW, O_CLOEXEC and, for the
  // open itself, O_NONBLOCK are added, so a planted pipe never blocks): ELOOP for a link,
  // kNotOwnRegularFile for anything else than a regular file (with Owner::Me also for one that is not the
  // user's). O_TRUNC empties the file only once it passed the check; `mode` is for a file O_CREAT makes.
  std::expected<UniqueFd, int> open_regular(std::string_view name, int flags, mode_t mode, Owner owner) const;
  // Writes the bytes to a new temporary file in this folder with `mode` from its creation, flushes it and
  // renames it to `name`: readers see the old content or the new one. An entry at `name` that is not a
  // regular file of the user's own is not replaced (kNotOwnRegularFile); on failure no temporary stays.
  std::expected<void, int> write_whole(std::string_view name, std::string_view bytes, mode_t mode) const;
  // Renames the entry `name` to `to_name` in the folder `to` (this one, or another held folder); with
  // Replace::No an entry already there stays and the answer is EEXIST.
  std::expected<void, int> rename(std::string_view name, const Folder& to, std::string_view to_name,
                                  Replace replace) const;
  // Removes the entry `name`: a file or link, or with remove_folder an empty folder.
  std::expected<void, int> remove_file(std::string_view name) const;
  std::expected<void, int> remove_folder(std::string_view name) const;
  // Makes the folder `name` (kFolderMode); EEXIST when something is there.
  std::expected<void, int> make_folder(std::string_view name) const;
  // The entries of this folder, "." and ".." left out, in the order the file system gives them.
  std::expected<std::vector<Entry>, int> entries() const;

  // What this folder is (fstat of the held descriptor).
  std::expected<struct stat, int> status() const;

  int fd() const { return fd_.get(); }

 private:
  explicit Folder(UniqueFd fd) : fd_(std::move(fd)) {}
  UniqueFd fd_;
};

// Whether walks below a folder may use the kernel's one-call walk where it has one (the default); tests
// turn it off to run the walk name by name, as on kernels without it.
void use_kernel_walk(bool use);

// Whether the text is one plain name that an entry of a folder can carry: not empty, not "." or "..",
// without "/" or NUL.
bool is_plain_name(std::string_view name);

// Whether someone besides the user and root may add, remove or swap entries of the folder open at the
// descriptor (another user owns it, or its group or others may write in it).
bool others_may_change(int folder);

// Removes the entry `name` of the folder and, for a folder, everything below it, never following a link
// (a link is removed itself). ENOENT when nothing is there.
std::expected<void, int> remove_tree(const Folder& folder, std::string_view name);

// The user's text for an entry refused by open_regular or write_whole: "<path>: sıradan bir dosya değil
// ya da başkasına ait".
std::string not_own_file_text(std::string_view path);

}  // namespace ostrel::held
