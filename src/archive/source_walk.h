#pragma once
// Walks what is to be packed: an item and, for a folder, everything below it, folder first, then its
// entries in the order the system lists them. Each entry is opened relative to its held folder, and
// what is visited is what was opened, so that a swap between a look and the read cannot hand over
// another file. Links are followed where only the user (or root) can change the folder they are in (the
// user's own links); a link in a folder others may write in could have been planted there, and is
// passed over like an entry of any other kind. A link back to a folder on the current path stops the
// walk; only folders and regular files are visited (a named pipe or a device would block the reading
// thread).

#include "archive/byte_source.h"
#include "platform/fd.h"

#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>
#include <utility>

namespace ostrel::archive {

class WalkVisitor {
 public:
  virtual ~WalkVisitor() = default;
  virtual Status directory(const std::string& name, const std::filesystem::path& path, const struct stat& info) = 0;
  // `content` is the file itself, open for reading; `info` is what its descriptor says.
  virtual Status file(const std::string& name, const std::filesystem::path& path, const struct stat& info,
                      class FileSource& content) = 0;
};

// Files never packed, by device and inode (the archive being written, the file it replaces).
using FileIds = std::set<std::pair<dev_t, ino_t>>;

// Visits path under the entry name; below a folder, names are name + "/" + the child's file name.
Status walk_item(const std::filesystem::path& path, const std::string& name, const FileIds& leave_out,
                 WalkVisitor& visitor);

// The entry name of an item: its last path component, or the whole text when it has none.
std::string item_entry_name(std::string_view item);

// A regular file open for reading, as a stream.
class FileSource final : public ByteSource {
 public:
  explicit FileSource(UniqueFd fd) : fd_(std::move(fd)) {}
  ReadResult read(std::span<std::uint8_t> out) override;

 private:
  UniqueFd fd_;
};

}  // namespace ostrel::archive
