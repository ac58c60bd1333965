#include "sync/watcher.h"

#include <dirent.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace ostrel::sync {
namespace {

// What a change of content, name or metadata raises; access and open are left out.
constexpr std::uint32_t kMask = IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE | IN_MOVED_FROM |
                                IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF;

}  // namespace

std::expected<std::unique_ptr<Watcher>, std::string> Watcher::create(OnPath on_path, AddWatch add_watch) {
  int fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd < 0) return std::unexpected(std::string(std::strerror(errno)));
  int wake_fd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  if (wake_fd < 0) {
    std::string text = std::strerror(errno);
    ::close(fd);
    return std::unexpected(text);
  }
  if (!add_watch)
    add_watch = [](int f, const char* path, std::uint32_t mask) { return ::inotify_add_watch(f, path, mask); };
  std::unique_ptr<Watcher> watcher(new Watcher(fd, wake_fd, std::move(on_path), std::move(add_watch)));
  watcher->thread_ = std::thread([w = watcher.get()] { w->run(); });
  return watcher;
}

Watcher::Watcher(int fd, int wake_fd, OnPath on_path, AddWatch add_watch)
    : fd_(fd), wake_fd_(wake_fd), on_path_(std::move(on_path)), add_watch_(std::move(add_watch)) {}

bool Watcher::add(const std::string& path) {
  int wd = add_watch_(fd_, path.c_str(), kMask);
  if (wd < 0) {
    // The user's limit of watches is used up: the folder's changes are not reported, and the engine
    // must look at it by itself. Other failures (the folder gone meanwhile) need nothing.
    if (errno == ENOSPC) unwatched_.insert(path);
    return false;
  }
  folders_[wd] = path;
  unwatched_.erase(path);
  return true;
}

Watcher::Shortfall Watcher::shortfall_locked() const {
  return {std::vector<std::string>(unwatched_.begin(), unwatched_.end()), folders_.size() + unwatched_.size()};
}

Watcher::Shortfall Watcher::shortfall() {
  std::lock_guard lock(mutex_);
  return shortfall_locked();
}

Watcher::Shortfall Watcher::watch_unwatched() {
  std::lock_guard lock(mutex_);
  const std::vector<std::string> again(unwatched_.begin(), unwatched_.end());
  for (const auto& path : again) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) unwatched_.erase(path);  // gone: nothing to watch
    else add(path);
  }
  return shortfall_locked();
}

Watcher::~Watcher() {
  std::uint64_t one = 1;
  [[maybe_unused]] auto written = ::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) thread_.join();
  ::close(fd_);
  ::close(wake_fd_);
}

bool Watcher::watch(const std::filesystem::path& path, bool report_inside) {
  std::string text = path.lexically_normal().native();
  while (text.size() > 1 && text.back() == '/') text.pop_back();
  std::lock_guard lock(mutex_);
  struct stat st {};
  if (::stat(text.c_str(), &st) != 0) return false;
  if (!add(text)) return false;
  tops_.insert(text);
  if (S_ISDIR(st.st_mode)) {
    std::set<std::pair<dev_t, ino_t>> visited{{st.st_dev, st.st_ino}};
    add_tree(text, report_inside, visited);
  }
  return true;
}

void Watcher::add_tree(const std::string& folder, bool report, std::set<std::pair<dev_t, ino_t>>& visited) {
  std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return;
  std::vector<std::string> below;
  while (dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    std::string path = folder + "/" + std::string(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) continue;  // links are followed, broken ones skipped
    if (S_ISDIR(st.st_mode)) {
      if (visited.insert({st.st_dev, st.st_ino}).second) below.push_back(std::move(path));
    } else if (report) {
      on_path_(path);
    }
  }
  dir.reset();
  for (auto& path : below) {
    add(path);
    if (report) on_path_(path);
    add_tree(path, report, visited);
  }
}

void Watcher::run() {
  alignas(inotify_event) char buffer[64 * 1024];
  for (;;) {
    pollfd fds[2] = {{fd_, POLLIN, 0}, {wake_fd_, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    ssize_t n = ::read(fd_, buffer, sizeof buffer);
    if (n <= 0) continue;
    handle(buffer, static_cast<std::size_t>(n));
  }
}

void Watcher::handle(const char* buffer, std::size_t length) {
  std::lock_guard lock(mutex_);
  for (std::size_t at = 0; at + sizeof(inotify_event) <= length;) {
    const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
    at += sizeof(inotify_event) + event->len;
    if (event->mask & IN_Q_OVERFLOW) {
      // Events were lost, among them perhaps the creation of folders that are not watched yet: every top
      // folder is walked again for those, then reported, so that the engine scans it all.
      for (const auto& top : tops_) {
        struct stat st {};
        if (::stat(top.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
          std::set<std::pair<dev_t, ino_t>> visited{{st.st_dev, st.st_ino}};
          add_tree(top, false, visited);
        }
        on_path_(top);
      }
      continue;
    }
    auto it = folders_.find(event->wd);
    if (it == folders_.end()) continue;
    if (event->mask & IN_IGNORED) {
      folders_.erase(it);
      continue;
    }
    std::string path = it->second;
    if (event->len > 0 && event->name[0] != '\0') path += "/" + std::string(event->name);
    on_path_(path);
    // A folder made or moved in: watch it and everything below, and report what is already inside.
    if ((event->mask & IN_ISDIR) && (event->mask & (IN_CREATE | IN_MOVED_TO))) {
      struct stat st {};
      if (::stat(path.c_str(), &st) != 0) continue;
      add(path);
      std::set<std::pair<dev_t, ino_t>> visited{{st.st_dev, st.st_ino}};
      add_tree(path, true, visited);
    }
  }
}

}  // namespace ostrel::sync
