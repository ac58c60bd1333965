#include "archive/source_walk.h"

#include "archive/system_error.h"
#include "platform/held_folder.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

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

  // The entry `leaf` of the held folder `at`, found at `path`, visited under `name`.
  Status visit(int at, const std::string& leaf, const fs::path& path, const std::string& name) {
    struct stat info {};
    if (::fstatat(at, leaf.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) return std::unexpected(named(errno, path));
    int follow = O_NOFOLLOW;
    if (S_ISLNK(info.st_mode)) {
      if (held::others_may_change(at)) return {};
      // Named: a link whose target is gone may lie anywhere in a tree of thousands of files.
      if (::fstatat(at, leaf.c_str(), &info, 0) != 0) return std::unexpected(named(errno, path));
      follow = 0;
    }
    if (!S_ISDIR(info.st_mode) && !S_ISREG(info.st_mode)) return {};
    // Non-blocking, and a second look at what was opened: an entry swapped for a pipe or a link
    // meanwhile must neither block nor be read.
    UniqueFd fd(::openat(at, leaf.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | follow));
    if (!fd) {
      if (errno == ELOOP) return {};
      return std::unexpected(named(errno, path));
    }
    if (::fstat(fd.get(), &info) != 0) return std::unexpected(named(errno, path));
    if (S_ISDIR(info.st_mode)) return visit_folder(std::move(fd), path, name, info);
    if (!S_ISREG(info.st_mode)) return {};
    if (leave_out_.contains({info.st_dev, info.st_ino})) return {};
    const int flags = ::fcntl(fd.get(), F_GETFL);
    if (flags >= 0) ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
    FileSource content(std::move(fd));
    return visitor_.file(name, path, info, content);
  }

 private:
  Status visit_folder(UniqueFd folder, const fs::path& path, const std::string& name, const struct stat& info) {
    std::pair id{info.st_dev, info.st_ino};
    if (open_folders_.contains(id)) return std::unexpected("Klasör bağlantısı döngü oluşturuyor: " + path.string());
    if (auto r = visitor_.directory(name, path, info); !r) return r;
    const int at = folder.get();
    std::unique_ptr<DIR, DirClose> dir(::fdopendir(folder.release()));
    if (!dir) {
      const int error = errno;
      ::close(at);
      return std::unexpected(named(error, path));
    }
    open_folders_.insert(id);
    for (;;) {
      errno = 0;
      dirent* child = ::readdir(dir.get());
      if (!child) {
        if (errno != 0) return std::unexpected(named(errno, path));
        break;
      }
      std::string child_name = child->d_name;
      if (child_name == "." || child_name == "..") continue;
      std::string child_entry = name.ends_with('/') ? name + child_name : name + "/" + child_name;
      if (auto r = visit(at, child_name, path / child_name, child_entry); !r) return r;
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
  // The item itself is the user's choice, in its folder as they reach it.
  const fs::path absolute = fs::absolute(path).lexically_normal();
  fs::path folder = absolute.parent_path();
  std::string leaf = absolute.filename().string();
  if (leaf.empty()) {  // the item names a root folder ("/"), or ends in "/"
    folder = absolute;
    leaf = ".";
  }
  auto held = held::Folder::open_chosen(folder, held::Make::No);
  if (!held) return std::unexpected(named(held.error(), path));
  Walker walker(leave_out, visitor);
  return walker.visit(held->fd(), leaf, path, name);
}

std::string item_entry_name(std::string_view item) {
  std::string_view trimmed = item;
  while (trimmed.size() > 1 && trimmed.ends_with('/')) trimmed.remove_suffix(1);
  std::string_view last = trimmed;
  if (auto slash = trimmed.rfind('/'); slash != std::string_view::npos) last = trimmed.substr(slash + 1);
  if (last.empty() || last == "." || last == "..") return std::string(item);
  return std::string(last);
}

ReadResult FileSource::read(std::span<std::uint8_t> out) {
  for (;;) {
    ssize_t n = ::read(fd_.get(), out.data(), out.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(system_text(errno));
  }
}

}  // namespace ostrel::archive
