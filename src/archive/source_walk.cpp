#include "archive/source_walk.h"

#include "archive/system_error.h"

#include <dirent.h>
#include <fcntl.h>

#include <cerrno>
#include <memory>
#include <vector>

namespace ostrel::archive {
namespace fs = std::filesystem;

namespace {

struct DirClose {
  void operator()(DIR* d) const { ::closedir(d); }
};

// The system's text for the error, followed by the path it met.
std::string named(int errnum, const fs::path& path) { return system_text(errnum) + ": " + path.string(); }

class Walker {
 public:
  Walker(const FileIds& leave_out, WalkVisitor& visitor) : leave_out_(leave_out), visitor_(visitor) {}

  Status visit(const fs::path& path, const std::string& name) {
    struct stat info {};
    // Named: a link whose target is gone may lie anywhere in a tree of thousands of files.
    if (::stat(path.c_str(), &info) != 0) return std::unexpected(named(errno, path));
    if (S_ISDIR(info.st_mode)) return visit_folder(path, name, info);
    if (!S_ISREG(info.st_mode)) return {};
    if (leave_out_.contains({info.st_dev, info.st_ino})) return {};
    return visitor_.file(name, path, info);
  }

 private:
  Status visit_folder(const fs::path& path, const std::string& name, const struct stat& info) {
    std::pair id{info.st_dev, info.st_ino};
    if (open_folders_.contains(id)) return std::unexpected("Klasör bağlantısı döngü oluşturuyor: " + path.string());
    if (auto r = visitor_.directory(name, path, info); !r) return r;
    std::unique_ptr<DIR, DirClose> dir(::opendir(path.c_str()));
    if (!dir) return std::unexpected(named(errno, path));
    open_folders_.insert(id);
    for (;;) {
      errno = 0;
      dirent* child = ::readdir(dir.get());
      if (!child) {
        if (errno != 0) return std::unexpected(named(errno, path));
        break;
      }
      std::string_view child_name = child->d_name;
      if (child_name == "." || child_name == "..") continue;
      std::string child_entry =
          name.ends_with('/') ? name + std::string(child_name) : name + "/" + std::string(child_name);
      if (auto r = visit(path / child_name, child_entry); !r) return r;
    }
    open_folders_.erase(id);
    return {};
  }

  const FileIds& leave_out_;
  WalkVisitor& visitor_;
  std::set<std::pair<dev_t, ino_t>> open_folders_;
};

}  // namespace

Status walk_item(const fs::path& path, const std::string& name, const FileIds& leave_out, WalkVisitor& visitor) {
  Walker walker(leave_out, visitor);
  return walker.visit(path, name);
}

std::string item_entry_name(std::string_view item) {
  std::string_view trimmed = item;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string_view last = trimmed;
  if (auto slash = trimmed.rfind('/'); slash != std::string_view::npos) last = trimmed.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::string(item);
  return std::string(last);
}

std::expected<FileSource, std::string> FileSource::open(const fs::path& path) {
  // Non-blocking open and a second look at the type: a file swapped for a pipe must not block.
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
  if (!fd) return std::unexpected(system_text(errno));
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0) return std::unexpected(system_text(errno));
  if (!S_ISREG(info.st_mode)) return std::unexpected(system_text(EINVAL));
  int flags = ::fcntl(fd.get(), F_GETFL);
  if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  return FileSource(std::move(fd));
}

ReadResult FileSource::read(std::span<std::uint8_t> out) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(system_text(errno));
  }
}

}  // namespace ostrel::archive
