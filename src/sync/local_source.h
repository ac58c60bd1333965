#pragma once
// Where the content of a file that a pass sends is read from. Other local users may change the synced
// folders, so a file is never read by its joined path: the pass holds the root's folder open, walks below
// it through held descriptors (no link followed on the way or at the file's own name) and checks that
// what it opened is the regular file its listing saw, by device and inode. A folder swapped for a link
// after the listing then makes the read fail; it never reads a file elsewhere and sends it as the
// synced one.

#include "platform/fd.h"
#include "platform/held_folder.h"

#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

namespace ostrel::sync {

// The file a listing saw.
struct FileIdentity {
  dev_t device = 0;
  ino_t inode = 0;
  bool operator==(const FileIdentity&) const = default;
};

inline FileIdentity identity_of(const struct stat& st) { return {st.st_dev, st.st_ino}; }

// The inode's change time in ns, as the index keeps it: every write, rename or change of times moves it,
// and nobody can set it back.
inline std::int64_t change_time_ns(const struct stat& st) {
  return static_cast<std::int64_t>(st.st_ctim.tv_sec) * 1'000'000'000 + st.st_ctim.tv_nsec;
}

struct LocalSource {
  std::shared_ptr<const held::Folder> folder;  // held open by the pass, shared by its files
  std::string rest;                            // the file's way below it, "/"-separated
  FileIdentity identity;
};

// The errno value of a source whose name now holds another entry than the file listed.
inline constexpr int kNotTheListedFile = ESTALE;

// The source's file opened for reading, and its metadata in `st` when given; the errno value when it
// cannot be reached below the folder (ELOOP for a link on the way or at its name, ENOTDIR, ENOENT) or
// kNotTheListedFile when something else than the listed regular file is there now.
std::expected<UniqueFd, int> open_source(const LocalSource& source, struct stat* st = nullptr);

// The user's text for a source that could not be opened.
std::string source_error(int error);

// The source of the file at `path` as it is now, its folder held open (links on the way to that folder
// are followed, as a folder the user names is taken as it stands).
std::expected<LocalSource, int> source_of(const std::filesystem::path& path);

}  // namespace ostrel::sync
