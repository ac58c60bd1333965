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

}  // namespace ostrel::held
