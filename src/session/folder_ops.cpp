/*
 * Works on folder trees through held folder descriptors instead of paths: a path is split once
 * into its parent folder, held open, and a plain name, and every later step names entries relative
 * to a held folder. Copying walks the source recursively with a source and a target folder open
 * side by side, and the first error ends the walk. Moving tries a plain rename first, falls back
 * to copying, and removes the source only after the copy has reported success. Errors travel as
 * errno values until they are wrapped as error codes.
 */
#include "session/folder_ops.h"

#include "platform/fd.h"
#include "platform/folders.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <limits.h>
#include <vector>

namespace ostrel::session {

namespace fs = std::filesystem;

namespace {

std::error_code failure(int error) { return {error, std::generic_category()}; }

// The content and permission bits of the regular file `name` of one held folder, as the file `name` of
// another (replaced when it is there).
std::error_code copy_file_held(const held::Folder& from, const std::string& name, const held::Folder& to,
                               const std::string& to_name) {
  // Filled by the open below, so the mode applied at the end belongs to the file that was opened,
  // even if its name is given to another file meanwhile.
  struct stat st {};
  auto in = from.open_regular(name, &st);
  if (!in) return failure(in.error());
  auto out = to.create_file(to_name);
  if (!out) return failure(out.error());
  std::vector<std::uint8_t> buffer(1u << 20);
  for (;;) {
    const ssize_t n = ::read(in->get(), buffer.data(), buffer.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failure(errno);
    if (n == 0) break;
    if (auto written = fd::write_all(out->get(), std::span(buffer.data(), static_cast<std::size_t>(n))); !written)
      return failure(written.error());
  }
  // The bits are set after the content because writing to a file can clear its set-user-ID and
  // set-group-ID bits. The mask 07777 drops the file type and keeps the permission, set-ID and
  // sticky bits.
  if (::fchmod(out->get(), st.st_mode & 07777) != 0) return failure(errno);
  // Some file systems report a failed write only at close. A move deletes the source once this
  // function succeeds, so that error has to count.
  if (auto closed = out->close(); !closed) return failure(closed.error());
  return {};
}

// A link is copied as the link it is: what it points at is never read.
std::error_code copy_link_held(const held::Folder& from, const held::Folder& to, const std::string& name) {
  // One byte more than the longest target, since readlinkat adds no terminator and symlinkat needs
  // one.
  std::vector<char> target(PATH_MAX + 1);
  const ssize_t n = ::readlinkat(from.fd(), name.c_str(), target.data(), target.size() - 1);
  if (n < 0) return failure(errno);
  target[static_cast<std::size_t>(n)] = '\0';
  if (::symlinkat(target.data(), to.fd(), name.c_str()) != 0 && errno != EEXIST) return failure(errno);
  return {};
}

std::error_code copy_held(const held::Folder& from, const held::Folder& to) {
  auto entries = from.entries();
  if (!entries) return failure(entries.error());
  for (const auto& entry : *entries) {
    switch (entry.kind) {
      case held::Entry::Kind::Folder: {
        // A folder that already exists is accepted, so copying into an existing tree merges with
        // it.
        if (auto made = to.make_folder(entry.name); !made && made.error() != EEXIST) return failure(made.error());
        auto inner_from = from.open_below(entry.name, held::Make::No);
        if (!inner_from) return failure(inner_from.error());
        auto inner_to = to.open_below(entry.name, held::Make::No);
        if (!inner_to) return failure(inner_to.error());
        if (auto failed = copy_held(*inner_from, *inner_to)) return failed;
        break;
      }
      case held::Entry::Kind::File:
        if (auto failed = copy_file_held(from, entry.name, to, entry.name)) return failed;
        break;
      case held::Entry::Kind::Link:
        if (auto failed = copy_link_held(from, to, entry.name)) return failed;
        break;
      case held::Entry::Kind::Other: break;  // sockets and pipes are no content to move
    }
  }
  return {};
}

// Removes the entry `name` of the held folder with everything below it, never through a link; what
// cannot be removed stays.
void remove_held(const held::Folder& parent, const std::string& name) {
  // Whatever does not open as a folder is handed to remove_file further down. The children go
  // first because only an empty folder can be removed; if one of them stays, its parent folders
  // stay too.
  if (auto folder = parent.open_below(name, held::Make::No)) {
    if (auto entries = folder->entries())
      for (const auto& entry : *entries) {
        if (entry.kind == held::Entry::Kind::Folder) remove_held(*folder, entry.name);
        else (void)folder->remove_file(entry.name);
      }
    (void)parent.remove_folder(name);
    return;
  }
  (void)parent.remove_file(name);
}

// The folder that holds `path` (its way followed as it stands: the user's choice) and the path's name.
struct Named {
  held::Folder parent;
  std::string name;
};

std::expected<Named, int> named(const fs::path& path, held::Make make) {
  const fs::path normal = path.lexically_normal();
  // A trailing slash leaves the normalised path without a filename: "a/b/" has the parent path
  // "a/b", whose own parent "a" and filename "b" are what is wanted, the same as for "a/b".
  const fs::path parent = normal.has_filename() ? normal.parent_path() : normal.parent_path().parent_path();
  const std::string name =
      normal.has_filename() ? normal.filename().native() : normal.parent_path().filename().native();
  if (!held::is_plain_name(name)) return std::unexpected(EINVAL);
  // A bare name such as "mirror" has an empty parent, which stands for the current folder.
  auto folder = held::Folder::open_root(parent.empty() ? fs::path(".") : parent, make);
  if (!folder) return std::unexpected(folder.error());
  return Named{std::move(*folder), name};
}

}  // namespace

bool nothing_at(const fs::path& path) {
  std::error_code ec;  // set for a missing file too; only the type decides
  // An error other than a missing path, such as a denied search permission, gives a different
  // type, so the answer is then false.
  return fs::symlink_status(path, ec).type() == fs::file_type::not_found;
}

std::expected<held::Folder, int> open_unlinked_folder(const fs::path& path, held::Make make) {
  auto at = named(path, make);
  if (!at) return std::unexpected(at.error());
  return at->parent.open_below(at->name, make);
}

std::error_code copy_dir_all(const fs::path& source, const fs::path& target) {
  std::error_code ec = files::make_folders(target, files::FolderMode::Shared);
  if (ec) return ec;
  auto from = open_unlinked_folder(source, held::Make::No);
  if (!from) return failure(from.error());
  // The target was just made by path; it is opened again here through its parent, so that a link
  // standing at its name is refused before anything is written.
  auto to = open_unlinked_folder(target, held::Make::No);
  if (!to) return failure(to.error());
  return copy_held(*from, *to);
}

std::error_code move_tree(const fs::path& from, const fs::path& to) {
  std::error_code ec;
  fs::rename(from, to, ec);
  if (!ec) return ec;
  // Any rename error leads here, not only a move across file systems. The parent held now serves
  // the look at the source, the copy of a single file and the final removal.
  auto source = named(from, held::Make::No);
  if (!source) return failure(source.error());
  auto seen = source->parent.look(source->name);
  if (!seen) return failure(seen.error());
  if (S_ISDIR(seen->st_mode)) {
    if (auto failed = copy_dir_all(from, to)) return failed;
  } else if (S_ISREG(seen->st_mode)) {
    auto target = named(to, held::Make::Missing);
    if (!target) return failure(target.error());
    if (auto failed = copy_file_held(source->parent, source->name, target->parent, target->name)) return failed;
  } else {
    // A link or special file given as the source itself is refused, with nothing copied or
    // removed.
    return failure(S_ISLNK(seen->st_mode) ? ELOOP : EINVAL);
  }
  remove_held(source->parent, source->name);
  return {};
}

}  // namespace ostrel::session
