/*
 * Ties the mirror root's path to the folder actually found there, by keeping its device and inode
 * numbers in a small JSON file. Recording opens the folder, takes the identity from the open
 * descriptor and writes it together with the path; reading gives it back only for the same path.
 * Comparing the recorded identity with that of an opened root is left to the caller.
 */
#include "session/mirror_root_id.h"

#include "platform/atomic_file.h"
#include "platform/json_unique.h"
#include "session/folder_ops.h"

#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>

namespace ostrel::session {
namespace fs = std::filesystem;

std::expected<held::Folder, int> open_mirror_root(const fs::path& root, held::Make make) {
  return open_unlinked_folder(root, make);
}

std::optional<FolderIdentity> identity_of(const held::Folder& folder) {
  struct stat st {};
  // Asking the descriptor rather than the path ties the answer to the folder held open, even if
  // the path names another one by now.
  if (::fstat(folder.fd(), &st) != 0) return std::nullopt;
  return FolderIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

std::optional<FolderIdentity> recorded_mirror_root(const fs::path& dir, const fs::path& root) {
  std::ifstream in(dir / kMirrorRootIdFile, std::ios::binary);
  if (!in) return std::nullopt;
  std::stringstream text;
  text << in.rdbuf();
  auto read = json_unique::parse(text.str());
  if (!read || !read->is_object()) return std::nullopt;
  const auto& doc = *read;
  auto path = doc.find("path");
  auto device = doc.find("device");
  auto inode = doc.find("inode");
  // A record with a missing field or a wrong type, such as a negative inode, counts as no record.
  if (path == doc.end() || !path->is_string() || device == doc.end() || !device->is_number_unsigned() ||
      inode == doc.end() || !inode->is_number_unsigned())
    return std::nullopt;
  // The comparison is purely textual: "/data/x/../m" matches "/data/m", but two paths that meet
  // through a link differ.
  if (fs::path(path->get<std::string>()).lexically_normal() != root.lexically_normal()) return std::nullopt;
  return FolderIdentity{device->get<std::uint64_t>(), inode->get<std::uint64_t>()};
}

void record_mirror_root(const fs::path& dir, const fs::path& root, FolderIdentity identity) {
  // Dumping with the replace handler keeps a path that is not valid UTF-8 from throwing.
  const nlohmann::json doc{
      {"path", root.lexically_normal().native()}, {"device", identity.device}, {"inode", identity.inode}};
  // A failed write leaves the earlier record; the next pull records it again.
  (void)files::write_file_atomically(dir / kMirrorRootIdFile,
                                     doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                                     fs::perms::owner_read | fs::perms::owner_write);
}

void record_mirror_root(const fs::path& dir, const fs::path& root) {
  auto folder = open_mirror_root(root, held::Make::No);
  if (!folder) return;
  if (auto identity = identity_of(*folder)) record_mirror_root(dir, root, *identity);
}

}  // namespace ostrel::session
