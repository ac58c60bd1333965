#pragma once
// The page's file access below its roots (the user's home and standard folders, the data folder for
// whole-file reads, a granted download folder). A page path names an entry below a root; the shell holds
// the root open and walks the rest through held descriptors (platform/held_folder.h), never through a
// link: a link inside a root leads nowhere, not outside and not to another place in the same root, and a
// folder swapped for a link while a call runs makes the call fail rather than write elsewhere. A file
// written is a regular file of the user's own; anything else there is refused. Thread-safe (no state
// but the roots, which are only read).
//
// Error texts are the page's: "forbidden path: <path>" for a path outside every root, "<path>: <the
// system's reason>" for a failure, and held::not_own_file_text for an entry that is not the user's file.

#include "platform/fd.h"
#include "platform/held_folder.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace ostrel::shell {

struct EntryStatus {
  bool is_file = false;
  bool is_directory = false;
  bool is_symlink = false;  // the entry is a link (never followed: then neither file nor folder)
  std::uint64_t size = 0;
  double mtime_ms = 0;
};

struct OpenMode {
  bool create = true;
  bool truncate = false;
  bool append = false;
  bool create_new = false;  // exclusive creation: a file already there is never written over
};

enum class Recursive { No, Yes };

class ScopedFiles {
 public:
  // Roots are absolute; each one's own way there is followed as it stands (it is the user's choice).
  explicit ScopedFiles(std::vector<std::filesystem::path> roots);

  // Whether an entry is there (a link counts, whatever it points at); false when a folder on the way is
  // missing or not a folder.
  std::expected<bool, std::string> exists(const std::string& path) const;
  std::expected<EntryStatus, std::string> stat(const std::string& path) const;
  // A file opened for writing.
  std::expected<UniqueFd, std::string> open(const std::string& path, OpenMode mode) const;
  std::expected<std::string, std::string> read(const std::string& path) const;
  // Replaces the file atomically; a file already there keeps its mode, a new one gets 0644 less the umask.
  std::expected<void, std::string> write(const std::string& path, std::string_view bytes) const;
  std::expected<void, std::string> make_folder(const std::string& path, Recursive recursive) const;
  // Removes the entry itself (a link, never what it points at); a folder's contents with Recursive::Yes.
  std::expected<void, std::string> remove(const std::string& path, Recursive recursive) const;
  // Renames an entry and never replaces: a taken target fails with "<to>: File exists".
  std::expected<void, std::string> rename(const std::string& from, const std::string& to) const;

 private:
  struct Reached;
  struct Missed;
  enum class Want { Entry, EntryOrRoot };
  // The held folder of the entry the path names below the deepest root that holds it; with
  // Want::EntryOrRoot the path may be a root itself.
  std::expected<Reached, Missed> reach(const std::string& path, Want want, held::Make make) const;

  std::vector<std::filesystem::path> roots_;
};

}  // namespace ostrel::shell
