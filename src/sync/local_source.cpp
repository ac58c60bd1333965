/*
 * Records a file as a held folder, a name and a device and inode pair, then reopens it through
 * that folder. source_of takes the pair when it looks at the name, and open_source compares it
 * with what it opened, so a replacement between the two calls is refused. Failures travel as errno
 * values, which source_error turns into text.
 */
#include "sync/local_source.h"

#include <cerrno>
#include <cstring>

namespace ostrel::sync {
namespace fs = std::filesystem;

std::expected<UniqueFd, int> open_source(const LocalSource& source, struct stat* st) {
  if (!source.folder) return std::unexpected(EINVAL);
  const fs::path rest(source.rest);
  const std::string name = rest.filename().native();
  struct stat opened {};
  std::expected<UniqueFd, int> file = std::unexpected(ENOENT);
  if (rest.has_parent_path()) {
    // For "a/b/c.txt" this opens "a/b", and c.txt is then opened inside it.
    auto folder = source.folder->open_below(rest.parent_path(), held::Make::No);
    if (!folder) return std::unexpected(folder.error());
    file = folder->open_regular(name, &opened);
  } else {
    file = source.folder->open_regular(name, &opened);
  }
  if (!file) return std::unexpected(file.error() == EINVAL ? kNotTheListedFile : file.error());
  if (identity_of(opened) != source.identity) return std::unexpected(kNotTheListedFile);
  // Written only after the identity matches, so a failed call leaves the caller's `st` untouched.
  if (st) *st = opened;
  return file;
}

std::string source_error(int error) {
  if (error == ELOOP) return "dosyanın yolunda sembolik bir bağlantı var";
  if (error == kNotTheListedFile) return "dosya okunurken yerine başka bir şey geldi";
  return std::strerror(error);
}

std::expected<LocalSource, int> source_of(const fs::path& path) {
  auto folder =
      held::Folder::open_root(path.parent_path().empty() ? fs::path(".") : path.parent_path(), held::Make::No);
  if (!folder) return std::unexpected(folder.error());
  const std::string name = path.filename().native();
  auto seen = folder->look(name);
  if (!seen) return std::unexpected(seen.error());
  // EISDIR stands for every entry that is neither a regular file nor a link, a FIFO included.
  if (!S_ISREG(seen->st_mode)) return std::unexpected(S_ISLNK(seen->st_mode) ? ELOOP : EISDIR);
  return LocalSource{std::make_shared<const held::Folder>(std::move(*folder)), name, identity_of(*seen)};
}

}  // namespace ostrel::sync
