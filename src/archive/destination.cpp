#include "archive/destination.h"

#include "archive/entry_path.h"
#include "archive/system_error.h"
#include "platform/fd.h"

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
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(system_text(ec.value()));
  auto canonical = real_path(folder);
  if (!canonical) return std::unexpected(system_text(errno));
  struct stat st {};
  if (::stat(canonical->c_str(), &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(system_text(ENOTDIR));
  return Destination(*canonical, current_umask());
}

bool Destination::inside(const fs::path& canonical) const {
  const std::string& r = root_.native();
  const std::string& p = canonical.native();
  if (p == r) return true;
  if (r == "/") return true;
  return p.size() > r.size() && p.compare(0, r.size(), r) == 0 && p[r.size()] == '/';
}

std::expected<fs::path, WriteError> Destination::parent_of(const Parts& rel, Create create) {
  fs::path current = root_;
  for (std::size_t i = 0; i + 1 < rel.size(); ++i) {
    fs::path next = current / rel[i];
    struct stat st {};
    if (::lstat(next.c_str(), &st) != 0) {
      if (errno != ENOENT || create == Create::Nothing) return std::unexpected(system_failure(errno));
      if (::mkdir(next.c_str(), 0777) != 0 && errno != EEXIST) return std::unexpected(system_failure(errno));
      current = std::move(next);
      continue;
    }
    if (S_ISLNK(st.st_mode)) {
      // A link met on the way (an earlier entry, or something already there) counts by where it leads.
      auto resolved = real_path(next);
      if (!resolved) return std::unexpected(errno == ENOENT ? escapes() : system_failure(errno));
      if (!inside(*resolved)) return std::unexpected(escapes());
      if (::stat(resolved->c_str(), &st) != 0) return std::unexpected(system_failure(errno));
      if (!S_ISDIR(st.st_mode)) return std::unexpected(system_failure(ENOTDIR));
      current = std::move(*resolved);
      continue;
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(system_failure(ENOTDIR));
    current = std::move(next);
  }
  return current;
}

WriteStatus Destination::clear_name(const fs::path& path) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(system_failure(errno));
  }
  if (S_ISDIR(st.st_mode)) return std::unexpected(system_failure(EISDIR));
  // Unlinking rather than writing into the old file keeps a link or a second hard link from
  // redirecting the write.
  if (::unlink(path.c_str()) != 0) return std::unexpected(system_failure(errno));
  return {};
}

WriteStatus Destination::make_directory(const Parts& rel, std::optional<mode_t> mode) {
  if (rel.empty()) return {};
  forget_queued(rel);
  auto parent = parent_of(rel, Create::Missing);
  if (!parent) return std::unexpected(parent.error());
  fs::path path = *parent / rel.back();
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      auto resolved = real_path(path);
      if (!resolved || !inside(*resolved)) return std::unexpected(escapes());
      if (::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return std::unexpected(system_failure(EEXIST));
      return {};
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(system_failure(EEXIST));
  } else if (::mkdir(path.c_str(), 0777) != 0) {
    return std::unexpected(system_failure(errno));
  }
  if (mode && ::chmod(path.c_str(), *mode & 0777 & ~umask_) != 0) return std::unexpected(system_failure(errno));
  return {};
}

WriteStatus Destination::write_file(const Parts& rel, ByteSource& content, std::optional<mode_t> mode,
                                    std::optional<timespec> mtime) {
  if (rel.empty()) return std::unexpected(system_failure(EISDIR));
  forget_queued(rel);
  auto parent = parent_of(rel, Create::Missing);
  if (!parent) return std::unexpected(parent.error());
  fs::path path = *parent / rel.back();
  if (auto cleared = clear_name(path); !cleared) return cleared;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(system_failure(errno));
  // Half a file is not what the archive holds: whatever stops the copy removes it again.
  auto fail = [&](WriteError error) -> WriteStatus {
    fd.reset();
    ::unlink(path.c_str());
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
    ::unlink(path.c_str());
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

std::expected<bool, WriteError> Destination::make_link(const Link& link, std::vector<fs::path>& made) {
  if (link.rel.empty()) return false;
  auto named = [&](WriteError e) {
    if (e.kind == WriteError::Kind::Escapes) e.text = join_parts(link.rel);
    return std::unexpected(std::move(e));
  };
  auto parent = parent_of(link.rel, Create::Missing);
  if (!parent) return named(parent.error());
  fs::path path = *parent / link.rel.back();
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return false;  // a folder keeps its name

  if (link.hard_target) {
    if (link.hard_target->empty()) return false;
    auto target_parent = parent_of(*link.hard_target, Create::Nothing);
    if (!target_parent) return named(target_parent.error());
    fs::path target_path = *target_parent / link.hard_target->back();
    if (path == target_path) return true;
    struct stat target_st {};
    if (::lstat(target_path.c_str(), &target_st) != 0) {
      // Its target was an entry that was skipped (a link leading out, a name with ".."): so is this.
      if (errno == ENOENT) return false;
      return std::unexpected(system_failure(errno));
    }
    // A second name of a symbolic link is a copy of it in another folder, where its text may lead
    // elsewhere: it is judged again from there.
    if (S_ISLNK(target_st.st_mode)) {
      auto text = read_link(target_path);
      if (!text || !link_target_safe(*parent, *text)) return false;
    }
    if (auto cleared = clear_name(path); !cleared) return std::unexpected(cleared.error());
    if (::link(target_path.c_str(), path.c_str()) != 0) return std::unexpected(system_failure(errno));
  } else {
    if (!link_target_safe(*parent, link.symlink_target)) return false;
    if (auto cleared = clear_name(path); !cleared) return std::unexpected(cleared.error());
    if (::symlink(link.symlink_target.c_str(), path.c_str()) != 0) return std::unexpected(system_failure(errno));
  }
  made.push_back(std::move(path));
  return true;
}

std::expected<std::size_t, WriteError> Destination::make_links() {
  std::vector<Link> links = std::move(links_);
  links_.clear();
  queued_.clear();
  std::size_t count = 0;
  std::vector<fs::path> made;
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
      struct stat st {};
      if (::lstat(made[i].c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) continue;
      auto resolved = resolve(made[i]);
      if (resolved && inside(*resolved)) continue;
      if (!resolved) continue;  // a loop leads nowhere
      ::unlink(made[i].c_str());
      removed[i] = true;
      if (count > 0) --count;
      again = true;
    }
  }
  return count;
}

}  // namespace ostrel::archive
