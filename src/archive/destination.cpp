#include "archive/destination.h"

#include "archive/system_error.h"
#include "platform/fd.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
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

}  // namespace

std::expected<Destination, std::string> Destination::open(const fs::path& folder) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected(system_text(ec.value()));
  auto canonical = real_path(folder);
  if (!canonical) return std::unexpected(system_text(errno));
  struct stat st{};
  if (::stat(canonical->c_str(), &st) != 0) return std::unexpected(system_text(errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(system_text(ENOTDIR));
  return Destination(*canonical);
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
    struct stat st{};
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
  struct stat st{};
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
  auto parent = parent_of(rel, Create::Missing);
  if (!parent) return std::unexpected(parent.error());
  fs::path path = *parent / rel.back();
  struct stat st{};
  if (::lstat(path.c_str(), &st) == 0) {
    if (S_ISLNK(st.st_mode)) {
      auto resolved = real_path(path);
      if (!resolved || !inside(*resolved)) return std::unexpected(escapes());
      if (::stat(resolved->c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        return std::unexpected(system_failure(EEXIST));
      return {};
    }
    if (!S_ISDIR(st.st_mode)) return std::unexpected(system_failure(EEXIST));
  } else if (::mkdir(path.c_str(), 0777) != 0) {
    return std::unexpected(system_failure(errno));
  }
  if (mode && ::chmod(path.c_str(), *mode & 0777) != 0) return std::unexpected(system_failure(errno));
  return {};
}

WriteStatus Destination::write_file(const Parts& rel, ByteSource& content, std::optional<mode_t> mode,
                                    std::optional<timespec> mtime) {
  if (rel.empty()) return std::unexpected(system_failure(EISDIR));
  auto parent = parent_of(rel, Create::Missing);
  if (!parent) return std::unexpected(parent.error());
  fs::path path = *parent / rel.back();
  if (auto cleared = clear_name(path); !cleared) return cleared;
  UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (!fd) return std::unexpected(system_failure(errno));
  if (buffer_.empty()) buffer_.resize(256 * 1024);
  auto& buffer = buffer_;
  for (;;) {
    auto n = content.read(buffer);
    if (!n) return std::unexpected(WriteError{WriteError::Kind::Source, n.error()});
    if (*n == 0) break;
    if (auto written = fd::write_all(fd.get(), std::span(buffer.data(), *n)); !written)
      return std::unexpected(system_failure(written.error()));
  }
  if (mode && ::fchmod(fd.get(), *mode & 0777) != 0) return std::unexpected(system_failure(errno));
  if (mtime) {
    timespec times[2] = {{0, UTIME_OMIT}, *mtime};
    if (::futimens(fd.get(), times) != 0) return std::unexpected(system_failure(errno));
  }
  if (auto closed = fd.close(); !closed) return std::unexpected(system_failure(closed.error()));
  return {};
}

WriteStatus Destination::make_symlink(const Parts& rel, const std::string& target) {
  if (rel.empty() || target.empty()) return std::unexpected(escapes());
  auto parent = parent_of(rel, Create::Missing);
  if (!parent) return std::unexpected(parent.error());
  fs::path path = *parent / rel.back();
  // Where the link would lead: the existing part with its links resolved, the rest taken lexically.
  fs::path lead = fs::path(target).is_absolute() ? fs::path(target) : *parent / target;
  std::error_code ec;
  fs::path resolved = fs::weakly_canonical(lead, ec);
  if (ec || !inside(resolved.lexically_normal())) return std::unexpected(escapes());
  if (auto cleared = clear_name(path); !cleared) return cleared;
  if (::symlink(target.c_str(), path.c_str()) != 0) return std::unexpected(system_failure(errno));
  return {};
}

WriteStatus Destination::make_hardlink(const Parts& rel, const Parts& target) {
  if (rel.empty() || target.empty()) return std::unexpected(escapes());
  auto target_parent = parent_of(target, Create::Nothing);
  if (!target_parent) return std::unexpected(target_parent.error());
  fs::path target_path = *target_parent / target.back();
  auto parent = parent_of(rel, Create::Missing);
  if (!parent) return std::unexpected(parent.error());
  fs::path path = *parent / rel.back();
  if (path == target_path) return {};
  struct stat st{};
  if (::lstat(target_path.c_str(), &st) != 0) return std::unexpected(system_failure(errno));
  if (auto cleared = clear_name(path); !cleared) return cleared;
  if (::link(target_path.c_str(), path.c_str()) != 0) return std::unexpected(system_failure(errno));
  return {};
}

}  // namespace ostrel::archive
