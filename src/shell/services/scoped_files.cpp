/*
 * Carries out file operations on paths given as text, each confined to a set of root folders.
 * Every operation first calls reach, which picks the root, opens it and walks to the folder
 * holding the entry; the operation then acts on that held folder and a bare name, not on the full
 * path again. An empty name means that the path is a root itself. System error numbers are turned
 * into the page's texts by scoped_error, while a path outside the roots travels as error 0 with
 * its text ready.
 */
#include "shell/services/scoped_files.h"

#include "platform/held_folder.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;

std::string forbidden(const std::string& path) { return fmt::format("forbidden path: {}", path); }

// A link below a root is never followed, so what it names lies outside what the page may reach: it is
// refused as any path outside the roots is.
std::string scoped_error(const std::string& path, int error) {
  if (error == held::kNotOwnRegularFile) return held::not_own_file_text(path);
  if (error == ELOOP) return forbidden(path);
  return fmt::format("{}: {}", path, std::strerror(error));
}

// The process's umask, read where reading it changes nothing (umask(2) sets it while it tells it, which
// other threads making files meanwhile would feel).
mode_t current_umask() {
  // The line reads like "Umask:" and then "0022"; stoul skips the blanks before the digits and
  // reads them as octal.
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("Umask:")) {
      try {
        return static_cast<mode_t>(std::stoul(line.substr(6), nullptr, 8));
      } catch (...) { break; }
    }
  // Used when the file cannot be read, has no such line or holds no number there; 022 makes a new
  // file 0644.
  return 022;
}

// The leading "/" counts as a component: "/home/u" has depth 3 and "/home/u/Downloads" 4.
std::size_t depth(const fs::path& path) { return static_cast<std::size_t>(std::distance(path.begin(), path.end())); }

// A closing slash leaves an empty last component, which would add one to depth and give reach an
// empty file name, the mark of a root. "/" has no relative part and stays as it is.
fs::path without_trailing_slash(fs::path path) {
  if (!path.has_filename() && path.has_relative_path()) path = path.parent_path();
  return path;
}

}  // namespace

// An entry below a root, reached: the held folder it is in and its name, or the root itself (no name).
struct ScopedFiles::Reached {
  held::Folder folder;
  std::string name;
};

// A failure to reach: `error` 0 for a path outside every root.
struct ScopedFiles::Missed {
  // Callers test this number to tell a refusal from a failure of the system, so a refusal must
  // keep it at 0.
  int error = 0;
  std::string text;
};

ScopedFiles::ScopedFiles(std::vector<fs::path> roots) : roots_(std::move(roots)) {}

std::expected<ScopedFiles::Reached, ScopedFiles::Missed> ScopedFiles::reach(const std::string& path, Want want,
                                                                            held::Make make) const {
  fs::path p(path);
  if (!p.is_absolute() || path.find('\0') != std::string::npos) return std::unexpected(Missed{0, forbidden(path)});
  // Dots are folded before any root is compared: "/home/u/../v" is judged as "/home/v".
  p = without_trailing_slash(p.lexically_normal());
  // The deepest root that holds the entry: its own way there is followed as it stands (the user's
  // choice), and nothing below it is. The page may name a root by its resolved form too.
  std::optional<fs::path> best_root;
  fs::path best_rel;
  for (const auto& root : roots_) {
    if (root.empty() || !root.is_absolute()) continue;
    std::error_code ec;
    // Each root is tried as it is written and, where that differs, with its links resolved; a root
    // that cannot be resolved still counts in its written form.
    std::vector<fs::path> forms = {without_trailing_slash(root.lexically_normal())};
    auto resolved = fs::weakly_canonical(root, ec);
    if (!ec && resolved != forms.front()) forms.push_back(without_trailing_slash(resolved));
    for (const auto& base : forms) {
      auto rel = p.lexically_relative(base);
      if (rel.empty() || *rel.begin() == "..") continue;
      const bool is_root = rel == ".";
      // An operation on an entry does not take a root as its target through that root, though an
      // outer root may still hold it: with "/home/u" and "/home/u/Downloads", the second is the
      // entry "Downloads" of the first.
      if (is_root && want == Want::Entry) continue;
      // An exact root beats any entry match and is not replaced afterwards; otherwise the deeper
      // base wins. With the roots "/home/u" and "/home/u/Downloads", "/home/u/Downloads/a" is
      // taken as "a" below the second, so a link at Downloads is followed as part of the root's
      // own way.
      const bool better = !best_root || (is_root && best_rel != ".") ||
                          (best_rel != "." && !is_root && depth(base) > depth(*best_root));
      if (better) {
        best_root = base;
        best_rel = rel;
      }
    }
  }
  if (!best_root) return std::unexpected(Missed{0, forbidden(path)});
  auto root = held::Folder::open_chosen(*best_root, make);
  if (!root) return std::unexpected(Missed{root.error(), scoped_error(path, root.error())});
  if (best_rel == ".") return Reached{std::move(*root), {}};
  // Only the parents are walked here: for "a/b/c" the folder "a/b" is opened and "c" is left as a
  // name, so that each operation decides how to treat the entry itself.
  auto folder = root->open_below(best_rel.parent_path(), make);
  // A link on the way becomes a refusal with error 0, so exists reports it as forbidden instead of
  // answering false.
  if (!folder && folder.error() == ELOOP) return std::unexpected(Missed{0, forbidden(path)});
  if (!folder) return std::unexpected(Missed{folder.error(), scoped_error(path, folder.error())});
  return Reached{std::move(*folder), best_rel.filename().string()};
}

std::expected<bool, std::string> ScopedFiles::exists(const std::string& path) const {
  auto at = reach(path, Want::EntryOrRoot, held::Make::No);
  if (!at) {
    // Only a refusal is an error to the caller; any other failure to reach the folder means that
    // the entry is not there.
    if (at.error().error == 0) return std::unexpected(at.error().text);
    return false;
  }
  return at->name.empty() || at->folder.look(at->name).has_value();
}

std::expected<EntryStatus, std::string> ScopedFiles::stat(const std::string& path) const {
  auto at = reach(path, Want::EntryOrRoot, held::Make::No);
  if (!at) return std::unexpected(at.error().text);
  // A root has no name to look up in a parent, so the held folder is asked about itself.
  auto st = at->name.empty() ? at->folder.status() : at->folder.look(at->name);
  if (!st) return std::unexpected(scoped_error(path, st.error()));
  // Whole seconds and nanoseconds are both brought to milliseconds: 2 s and 500000000 ns give
  // 2500.
  return EntryStatus{
      .is_file = S_ISREG(st->st_mode),
      .is_directory = S_ISDIR(st->st_mode),
      .is_symlink = S_ISLNK(st->st_mode),
      .size = static_cast<std::uint64_t>(st->st_size),
      .mtime_ms = static_cast<double>(st->st_mtim.tv_sec) * 1000.0 + static_cast<double>(st->st_mtim.tv_nsec) / 1e6,
  };
}

std::expected<UniqueFd, std::string> ScopedFiles::open(const std::string& path, OpenMode mode) const {
  auto at = reach(path, Want::Entry, held::Make::No);
  if (!at) return std::unexpected(at.error().text);
  int flags = O_WRONLY;
  if (mode.create) flags |= O_CREAT;
  // create_new brings O_CREAT along, so it works with create off as well; O_EXCL makes a taken
  // name fail.
  if (mode.create_new) flags |= O_CREAT | O_EXCL;
  if (mode.truncate) flags |= O_TRUNC;
  if (mode.append) flags |= O_APPEND;
  auto file = at->folder.open_regular(at->name, flags, 0644, held::Owner::Me);
  if (!file) return std::unexpected(scoped_error(path, file.error()));
  return std::move(*file);
}

std::expected<std::string, std::string> ScopedFiles::read(const std::string& path) const {
  auto at = reach(path, Want::Entry, held::Make::No);
  if (!at) return std::unexpected(at.error().text);
  // Reading accepts a file of any owner, unlike open, which asks for the user's own.
  auto file = at->folder.open_regular(at->name, O_RDONLY, 0, held::Owner::Anyone);
  if (!file) return std::unexpected(scoped_error(path, file.error()));
  auto bytes = fd::read_all(file->get());
  if (!bytes) return std::unexpected(scoped_error(path, bytes.error()));
  return std::move(*bytes);
}

std::expected<void, std::string> ScopedFiles::write(const std::string& path, std::string_view bytes) const {
  auto at = reach(path, Want::Entry, held::Make::No);
  if (!at) return std::unexpected(at.error().text);
  mode_t mode = 0644 & ~current_umask();
  // The mode is looked up before the write, since the replacing file is given its mode explicitly.
  // 07777 keeps the special bits as well as the permissions. For a new file a umask of 027 turns
  // 0644 into 0640.
  if (auto there = at->folder.look(at->name); there && S_ISREG(there->st_mode)) mode = there->st_mode & 07777;
  auto written = at->folder.write_whole(at->name, bytes, mode);
  if (!written) return std::unexpected(scoped_error(path, written.error()));
  return {};
}

std::expected<void, std::string> ScopedFiles::make_folder(const std::string& path, Recursive recursive) const {
  if (recursive == Recursive::Yes) {
    // Make::Missing goes to reach for the folders on the way and to open_below for the last one. A
    // path that is a root is done once reach has opened it.
    auto at = reach(path, Want::EntryOrRoot, held::Make::Missing);
    if (!at) return std::unexpected(at.error().text);
    if (at->name.empty()) return {};
    auto made = at->folder.open_below(at->name, held::Make::Missing);
    if (!made) return std::unexpected(scoped_error(path, made.error()));
    return {};
  }
  auto at = reach(path, Want::EntryOrRoot, held::Make::No);
  if (!at) return std::unexpected(at.error().text);
  // A plain request for a root fails as mkdir does on a folder that is already there.
  if (at->name.empty()) return std::unexpected(scoped_error(path, EEXIST));
  auto made = at->folder.make_folder(at->name);
  if (!made) return std::unexpected(scoped_error(path, made.error()));
  return {};
}

std::expected<void, std::string> ScopedFiles::remove(const std::string& path, Recursive recursive) const {
  auto at = reach(path, Want::Entry, held::Make::No);
  if (!at) return std::unexpected(at.error().text);
  // The entry's own type picks the call: a plain remove treats a folder and a file differently,
  // and a link counts as a file even when it points at a folder. A missing entry ends here with
  // the system's reason.
  auto seen = at->folder.look(at->name);
  if (!seen) return std::unexpected(scoped_error(path, seen.error()));
  std::expected<void, int> removed;
  if (recursive == Recursive::Yes) removed = held::remove_tree(at->folder, at->name);
  else if (S_ISDIR(seen->st_mode)) removed = at->folder.remove_folder(at->name);
  else removed = at->folder.remove_file(at->name);
  if (!removed) return std::unexpected(scoped_error(path, removed.error()));
  return {};
}

std::expected<void, std::string> ScopedFiles::rename(const std::string& from, const std::string& to) const {
  // Both ends are reached on their own, so they may lie below different roots. Apart from a source
  // outside the roots, failures are worded with the target's path, whichever end they come from.
  auto source = reach(from, Want::Entry, held::Make::No);
  if (!source)
    return std::unexpected(source.error().error == 0 ? forbidden(from) : scoped_error(to, source.error().error));
  auto target = reach(to, Want::Entry, held::Make::No);
  if (!target) return std::unexpected(target.error().text);
  auto moved = source->folder.rename(source->name, target->folder, target->name, held::Replace::No);
  if (!moved) return std::unexpected(scoped_error(to, moved.error()));
  return {};
}

}  // namespace ostrel::shell
