#pragma once
// The file-system change watcher of the engine: recursive inotify watches on the synced folders, read on
// a thread of its own. Every path an event names is handed to the callback; new folders are watched and
// walked (so files made before their watch took hold are reported too); a queue overflow watches the
// folders whose creation it may have swallowed and reports every watched top folder, so that the engine
// rescans them. Access and open events are not asked for.

#include <sys/types.h>

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ostrel::sync {

class Watcher {
 public:
  // Called on the watcher's thread; must not block.
  using OnPath = std::function<void(std::filesystem::path)>;
  // Adds one watch as inotify_add_watch does (descriptor, path, mask; a watch descriptor or -1 with
  // errno set); tests pass one that runs out of watches.
  using AddWatch = std::function<int(int, const char*, std::uint32_t)>;

  // The watcher with its thread started, or the system's error text.
  static std::expected<std::unique_ptr<Watcher>, std::string> create(OnPath on_path, AddWatch add_watch = {});

  // The folders that could not be watched because the system's limit of watches was reached, and how
  // many watches the folders asked for so far would need.
  struct Shortfall {
    std::vector<std::string> unwatched;
    std::size_t needed = 0;
  };
  Shortfall shortfall();
  // Tries the folders left unwatched again (the limit may have been raised); answers what is still left.
  Shortfall watch_unwatched();
  ~Watcher();
  Watcher(const Watcher&) = delete;
  Watcher& operator=(const Watcher&) = delete;

  // Watches the folder and every folder below it (links to folders followed, each folder once); false
  // when the folder itself could not be watched. A file path (a single-file root) is watched itself: its
  // writes and its removal are reported, but a file replaced by renaming another over it loses its watch,
  // and its later changes wait for the engine's full scan. With `report_inside`, the files already inside
  // are reported too: a folder that came into being before its watch was taken may hold edits made since.
  bool watch(const std::filesystem::path& path, bool report_inside = false);

 private:
  Watcher(int fd, int wake_fd, OnPath on_path, AddWatch add_watch);
  // Watches one folder or file; a failure for the watch limit is noted. Caller holds mutex_.
  bool add(const std::string& path);
  Shortfall shortfall_locked() const;
  void run();
  // Adds watches below the folder; reports the files found when `report` is set. Caller holds mutex_.
  void add_tree(const std::string& folder, bool report, std::set<std::pair<dev_t, ino_t>>& visited);
  void handle(const char* buffer, std::size_t length);

  int fd_;
  int wake_fd_;
  OnPath on_path_;
  AddWatch add_watch_;
  std::mutex mutex_;  // guards the maps and sets; taken by watch() and by the reading thread
  std::unordered_map<int, std::string> folders_;  // watch descriptor -> folder path
  std::set<std::string> tops_;                    // the folders watch() was asked for
  std::set<std::string> unwatched_;               // folders refused for the watch limit
  std::thread thread_;
};

}  // namespace ostrel::sync
