#include "archive/destination.h"

#include "archive/entry_path.h"
#include "archive/system_error.h"
#include "platform/fd.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <vector>

namespace ostrel::archive {
namespace fs = std::filesystem;

namespace {

WriteError system_failure(int errnum) { return {WriteError::Kind::System, system_text(errnum)}; }
WriteError escapes() { return {WriteError::Kind::Escapes, {}}; }

// realpath(3) of an existing path; an empty optional with errno set otherwise.
std::optional<fs::path> real_path(const fs::path& p) {
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(p.c_str(), nullptr), &std::free);
  if (!resolved) return std::nullopt;
  return fs::path(resolved.get());
}

// The "/"-separated parts of a link's text, as written ("", "." and ".." included).
std::vector<std::string> split_link_text(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string_view::npos) end = text.size();
    out.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

std::optional<std::string> read_link(const fs::path& path) {
  std::string text(PATH_MAX, '\0');
  ssize_t n = ::readlink(path.c_str(), text.data(), text.size());
  if (n < 0 || static_cast<std::size_t>(n) >= text.size()) return std::nullopt;
  text.resize(static_cast<std::size_t>(n));
  return text;
}

// The lexical parent, "/" staying "/".
fs::path up(const fs::path& p) { return p.has_relative_path() ? p.parent_path() : p; }

}  // namespace

mode_t current_umask() {
  // Reading the mask through umask(2) sets it for a moment, and another thread could create a file
  // with the wrong rights in that moment; the kernel also shows it in the process's status.
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("Umask:", 0) == 0) return static_cast<mode_t>(std::strtoul(line.c_str() + 6, nullptr, 8)) & 0777;
  }
  mode_t mask = ::umask(022);
  ::umask(mask);
  return mask;
}

std::expected<Destination, std::string> Destination::open(const fs::path& folder) {
  // The folder is the user's choice, its own way there followed as they made it (held_folder.h).
  auto held = held::Folder::open_chosen(fs::absolute(folder), held::Make::Missing);
  if (!held) return std::unexpected(system_text(held.error()));
  auto canonical = real_path(fmt::format("/proc/self/fd/{}", held->fd()));
  if (!canonical) return std::unexpected(system_text(errno));
  return Destination(Held{std::move(*held), std::move(*canonical)}, current_umask());
}

Destination::Destination(Held root, mode_t umask)
    : root_(root.path), umask_(umask), root_folder_(std::make_shared<const Held>(std::move(root))) {}

bool Destination::inside(const fs::path& canonical) const {
  const std::string& r = root_.native();
  const std::string& p = canonical.native();
  if (p == r) return true;
  if (r == "/") return true;
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

std::expected<Destination::Held, WriteError> Destination::folder_below(const Held& at, const std::string& name,
                                                                       Create create) {
  auto next = at.folder.open_below(name, held::Make::No);
  if (!next && next.error() == ENOENT && create == Create::Missing) {
    // Made as the archive's folders always were: 0777 less the umask.
    if (::mkdirat(at.folder.fd(), name.c_str(), 0777) != 0 && errno != EEXIST)
      return std::unexpected(system_failure(errno));
    next = at.folder.open_below(name, held::Make::No);
  }
  if (next) return Held{std::move(*next), at.path / name};
  if (next.error() != ELOOP) return std::unexpected(system_failure(next.error()));
  // A link met on the way (an earlier entry, or something already there) counts by where it leads;
  // the folder there is reached from the root again, link by link refused, so that what was judged is
  // what is written into.
  auto resolved = real_path(at.path / name);
  if (!resolved) return std::unexpected(errno == ENOENT ? escapes() : system_failure(errno));
  if (!inside(*resolved)) return std::unexpected(escapes());
  const fs::path rel = resolved->lexically_relative(root_);
  auto there = root_folder_->folder.open_below(rel == "." ? fs::path() : rel, held::Make::No);
  if (!there) return std::unexpected(there.error() == ELOOP ? escapes() : system_failure(there.error()));
  return Held{std::move(*there), std::move(*resolved)};
}

std::expected<Destination::HeldPtr, WriteError> Destination::parent_of(const Parts& rel, Create create) {
  if (rel.size() <= 1) return root_folder_;
  std::string key;
  for (std::size_t i = 0; i + 1 < rel.size(); ++i) key += (i ? "/" : "") + rel[i];
  if (auto it = folders_.find(key); it != folders_.end()) return it->second;
  // The deepest folder on the way already held, then the rest one name after the other.
  std::size_t held_parts = rel.size() - 1;
  std::string at_key = key;
  HeldPtr at;
  while (!at) {
    const auto slash = at_key.rfind('/');
    --held_parts;
    at_key = slash == std::string::npos ? std::string() : at_key.substr(0, slash);
    if (at_key.empty()) at = root_folder_;
    else if (auto it = folders_.find(at_key); it != folders_.end()) at = it->second;
  }
  if (folders_.size() + rel.size() > kKeptFolders) folders_.clear();  // the ones in use live on in `at`
  for (std::size_t i = held_parts; i + 1 < rel.size(); ++i) {
    auto next = folder_below(*at, rel[i], create);
    if (!next) return std::unexpected(next.error());
    at_key += (at_key.empty() ? "" : "/") + rel[i];
    at = std::make_shared<const Held>(std::move(*next));
    folders_.insert_or_assign(at_key, at);
  }
  return at;
}

WriteStatus Destination::clear_name(const Held& in, const std::string& name) {
  auto seen = in.folder.look(name);
  if (!seen) {
    if (seen.error() == ENOENT) return {};
    return std::unexpected(system_failure(seen.error()));
  }
  if (S_ISDIR(seen->st_mode)) return std::unexpected(system_failure(EISDIR));
  // Unlinking rather than writing into the old file keeps a link or a second hard link from
  // redirecting the write.
  if (auto removed = in.folder.remove_file(name); !removed) return std::unexpected(system_failure(removed.error()));
  return {};
}

WriteStatus Destination::make_directory(const Parts& rel, std::optional<mode_t> mode) {
  if (rel.empty()) return {};
  forget_queued(rel);
  auto parent = parent_of(rel, Create::Missing);
  if (!parent) return std::unexpected(parent.error());
  const Held& in = **parent;
  const std::string& name = rel.back();
  if (auto seen = in.folder.look(name)) {
    if (S_ISLNK(seen->st_mode)) {
      auto resolved = real_path(in.path / name);
      if (!resolved || !inside(*resolved)) return std::unexpected(escapes());
      struct stat st {};
      if (::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(system_failure(EEXIST));
      return {};
    }
    if (!S_ISDIR(seen->st_mode)) return std::unexpected(system_failure(EEXIST));
  } else if (::mkdirat(in.folder.fd(), name.c_str(), 0777) != 0) {
    return std::unexpected(system_failure(errno));
  }
  if (mode) {
    // The mode goes to the folder itself, through a descriptor, never through a link put in its place.
    UniqueFd folder(::openat(in.folder.fd(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!folder) return std::unexpected(errno == ELOOP || errno == ENOTDIR ? escapes() : system_failure(errno));
    if (::fchmod(folder.get(), *mode & 0777 & ~umask_) != 0) return std::unexpected(system_failure(errno));
  }
  return {};
}

WriteStatus Destination::write_file(const Parts& rel, ByteSource& content, std::optional<mode_t> mode,
                                    std::optional<timespec> mtime) {
  if (rel.empty()) return std::unexpected(system_failure(EISDIR));
  forget_queued(rel);
  auto parent = parent_of(rel, Create::Missing);
  if (!parent) return std::unexpected(parent.error());
  const Held& in = **parent;
  const std::string& name = rel.back();
  if (auto cleared = clear_name(in, name); !cleared) return cleared;
  UniqueFd fd(::openat(in.folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(system_failure(errno));
  // Half a file is not what the archive holds: whatever stops the copy removes it again.
  auto fail = [&](WriteError error) -> WriteStatus {
    fd.reset();
    ::unlinkat(in.folder.fd(), name.c_str(), 0);
    return std::unexpected(std::move(error));
  };
  if (buffer_.empty()) buffer_.resize(256 * 1024);
  auto& buffer = buffer_;
  for (;;) {
    auto n = content.read(buffer);
    if (!n) return fail(WriteError{WriteError::Kind::Source, n.error()});
    if (*n == 0) break;
    if (auto written = fd::write_all(fd.get(), std::span(buffer.data(), *n)); !written)
      return fail(system_failure(written.error()));
  }
  if (mode && ::fchmod(fd.get(), *mode & 0777 & ~umask_) != 0) return fail(system_failure(errno));
  if (mtime) {
    timespec times[2] = {{0, UTIME_OMIT}, *mtime};
    if (::futimens(fd.get(), times) != 0) return fail(system_failure(errno));
  }
  if (auto closed = fd.close(); !closed) {
    ::unlinkat(in.folder.fd(), name.c_str(), 0);
    return std::unexpected(system_failure(closed.error()));
  }
  return {};
}

void Destination::forget_queued(const Parts& rel) {
  if (queued_.empty()) return;
  auto it = queued_.find(join_parts(rel));
  if (it == queued_.end()) return;
  links_[it->second].replaced = true;
  queued_.erase(it);
}

void Destination::queue_symlink(const Parts& rel, std::string target) {
  forget_queued(rel);
  queued_[join_parts(rel)] = links_.size();
  links_.push_back(Link{rel, std::move(target), std::nullopt, false});
}

void Destination::queue_hardlink(const Parts& rel, const Parts& target) {
  forget_queued(rel);
  queued_[join_parts(rel)] = links_.size();
  links_.push_back(Link{rel, {}, target, false});
}

std::optional<fs::path> Destination::resolve(const fs::path& path) const {
  std::deque<std::string> pending;
  for (const auto& part : split_link_text(path.native())) pending.push_back(part);
  fs::path current = "/";
  bool missing = false;
  int links_followed = 0;
  while (!pending.empty()) {
    std::string part = std::move(pending.front());
    pending.pop_front();
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      current = up(current);
      continue;
    }
    fs::path next = current / part;
    struct stat st {};
    if (missing || ::lstat(next.c_str(), &st) != 0) {
      missing = true;
      current = std::move(next);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      if (++links_followed > 40) return std::nullopt;
      auto text = read_link(next);
      if (!text) return std::nullopt;
      auto parts = split_link_text(*text);
      pending.insert(pending.begin(), parts.begin(), parts.end());
      if (text->starts_with('/')) current = "/";
      continue;
    }
    current = std::move(next);
  }
  return current;
}

bool Destination::link_target_safe(const fs::path& folder, const std::string& target) const {
  if (target.empty() || target.find('\0') != std::string::npos) return false;
  fs::path current = folder;
  std::vector<std::string> parts = split_link_text(target);
  if (target.starts_with('/')) {
    // An absolute target counts only when it names a place below the folder itself.
    fs::path normal = fs::path(target).lexically_normal();
    if (!inside(normal)) return false;
    auto relative = normal.lexically_relative(root_);
    parts = split_link_text(relative == "." ? std::string() : relative.native());
    current = root_;
  }
  std::size_t last = parts.size();
  for (std::size_t i = parts.size(); i-- > 0;) {
    if (!parts[i].empty() && parts[i] != ".") {
      last = i;
      break;
    }
  }
  bool missing = false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    const std::string& part = parts[i];
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Below a name that does not exist yet, a later link could stand in its place and turn the
      // climb outward; and a climb from the folder itself leaves it.
      if (missing || current == root_) return false;
      current = up(current);
      continue;
    }
    fs::path next = current / part;
    if (missing) {
      current = std::move(next);
      continue;
    }
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT) return false;
      missing = true;
      current = std::move(next);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // Pointing at a link is fine when that link leads inside; passing through one is not.
      if (i != last) return false;
      auto resolved = resolve(next);
      return resolved && inside(*resolved);
    }
    if (!S_ISDIR(st.st_mode) && i != last) return false;
    current = std::move(next);
  }
  return inside(current);
}

std::expected<bool, WriteError> Destination::make_link(const Link& link,
                                                       std::vector<std::pair<fs::path, std::string>>& made) {
  if (link.rel.empty()) return false;
  auto named = [&](WriteError e) {
    if (e.kind == WriteError::Kind::Escapes) e.text = join_parts(link.rel);
    return std::unexpected(std::move(e));
  };
  auto parent = parent_of(link.rel, Create::Missing);
  if (!parent) return named(parent.error());
  const Held& in = **parent;
  const std::string& name = link.rel.back();
  if (auto seen = in.folder.look(name); seen && S_ISDIR(seen->st_mode)) return false;  // a folder keeps its name

  if (link.hard_target) {
    if (link.hard_target->empty()) return false;
    auto target_parent = parent_of(*link.hard_target, Create::Nothing);
    if (!target_parent) return named(target_parent.error());
    const Held& target_in = **target_parent;
    const std::string& target_name = link.hard_target->back();
    if (target_in.path / target_name == in.path / name) return true;
    auto target_st = target_in.folder.look(target_name);
    if (!target_st) {
      // Its target was an entry that was skipped (a link leading out, a name with ".."): so is this.
      if (target_st.error() == ENOENT) return false;
      return std::unexpected(system_failure(target_st.error()));
    }
    // A second name of a symbolic link is a copy of it in another folder, where its text may lead
    // elsewhere: it is judged again from there.
    if (S_ISLNK(target_st->st_mode)) {
      auto text = read_link(target_in.path / target_name);
      if (!text || !link_target_safe(in.path, *text)) return false;
    }
    if (auto cleared = clear_name(in, name); !cleared) return std::unexpected(cleared.error());
    if (::linkat(target_in.folder.fd(), target_name.c_str(), in.folder.fd(), name.c_str(), 0) != 0)
      return std::unexpected(system_failure(errno));
  } else {
    if (!link_target_safe(in.path, link.symlink_target)) return false;
    if (auto cleared = clear_name(in, name); !cleared) return std::unexpected(cleared.error());
    if (::symlinkat(link.symlink_target.c_str(), in.folder.fd(), name.c_str()) != 0)
      return std::unexpected(system_failure(errno));
  }
  made.emplace_back(in.path, name);
  return true;
}

std::expected<std::size_t, WriteError> Destination::make_links() {
  std::vector<Link> links = std::move(links_);
  links_.clear();
  queued_.clear();
  std::size_t count = 0;
  std::vector<std::pair<fs::path, std::string>> made;
  for (const auto& link : links) {
    if (link.replaced) continue;
    auto r = make_link(link, made);
    if (!r) return std::unexpected(r.error());
    if (*r) ++count;
  }
  // Each link was judged when it was made; the ones made after it can still change where it leads.
  // Whatever leads outside now goes again, until nothing changes.
  std::vector<bool> removed(made.size(), false);
  for (bool again = true; again;) {
    again = false;
    for (std::size_t i = 0; i < made.size(); ++i) {
      if (removed[i]) continue;
      const auto& [folder, name] = made[i];
      // The link's own folder, reached from the root along its real path, no link followed.
      const fs::path rel = folder.lexically_relative(root_);
      auto in = root_folder_->folder.open_below(rel == "." ? fs::path() : rel, held::Make::No);
      if (!in) continue;
      auto seen = in->look(name);
      if (!seen || !S_ISLNK(seen->st_mode)) continue;
      auto resolved = resolve(folder / name);
      if (resolved && inside(*resolved)) continue;
      if (!resolved) continue;  // a loop leads nowhere
      (void)in->remove_file(name);
      removed[i] = true;
      if (count > 0) --count;
      again = true;
    }
  }
  return count;
}

}  // namespace ostrel::archive
