// The change watcher when the kernel's event queue overflows: events are lost, so the watcher reports its
// top folders for a rescan and watches the folders whose creation went missing; the engine then commits
// every file made while events were being dropped.
//
// The queue is made to overflow for real: the reader is held (its callback blocks, or the whole device
// process is stopped) while more events than the queue holds are raised. Appends to two files in turn
// raise one event each that the kernel cannot merge with the one before.

#include "engine_fixture.h"
#include "sync/watcher.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <set>

namespace ostrel::sync_testing {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// How many events the kernel queues for one inotify instance before it drops the rest.
long queue_limit() {
  std::ifstream in("/proc/sys/fs/inotify/max_queued_events");
  long limit = 0;
  in >> limit;
  return limit;
}

// Raises more events than the queue holds: one-byte appends to the two files in turn.
void raise_more_events_than_the_queue_holds(const fs::path& a, const fs::path& b) {
  const long limit = queue_limit();
  ASSERT_GT(limit, 0) << "cannot read /proc/sys/fs/inotify/max_queued_events";
  int fa = ::open(a.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  int fb = ::open(b.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
  ASSERT_GE(fa, 0);
  ASSERT_GE(fb, 0);
  bool written = true;
  for (long i = 0; i < limit / 2 + 1000 && written; ++i) written = ::write(fa, "a", 1) == 1 && ::write(fb, "b", 1) == 1;
  ::close(fa);
  ::close(fb);
  ASSERT_TRUE(written);
}

void touch(const fs::path& p, const std::string& text = "x") {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// Paths the watcher reported, with its reading thread held in the callback until released.
struct HeldReports {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> paths;
  bool holding = false;  // the reader waits in the callback
  bool released = false;

  void on_path(const fs::path& p) {
    std::unique_lock lock(mutex);
    paths.push_back(p.string());
    if (!released) {
      holding = true;
      changed.notify_all();
      changed.wait(lock, [&] { return released; });
    }
    changed.notify_all();
  }
  bool wait_held() {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return holding; });
  }
  void release() {
    std::lock_guard lock(mutex);
    released = true;
    changed.notify_all();
  }
  bool wait_for(const std::string& path) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, 20s, [&] { return std::ranges::find(paths, path) != paths.end(); });
  }
};

TEST(WatcherOverflow, EveryTopIsReportedAndFoldersMadeDuringTheLossAreWatched) {
  const fs::path base = fs::temp_directory_path() / unique_name("ostrel-overflow-");
  const fs::path one = base / "bir", two = base / "iki";
  fs::create_directories(one / "eski");
  fs::create_directories(two);
  HeldReports reports;
  {
    auto watcher = sync::Watcher::create([&](fs::path p) { reports.on_path(p); });
    ASSERT_TRUE(watcher) << watcher.error();
    ASSERT_TRUE((*watcher)->watch(one));
    ASSERT_TRUE((*watcher)->watch(two));

    touch(one / "tetik.txt");
    ASSERT_TRUE(reports.wait_held()) << "the first change never reached the callback";
    raise_more_events_than_the_queue_holds(one / "a.txt", two / "b.txt");
    // Made while the queue is full: the kernel drops these events.
    touch(one / "yeni" / "ic.txt");
    touch(two / "sonra.txt");
    reports.release();

    EXPECT_TRUE(reports.wait_for(one.string())) << "the first top was not reported after the overflow";
    EXPECT_TRUE(reports.wait_for(two.string())) << "the second top was not reported after the overflow";
    // Watching goes on, in old folders and in the one whose creation was lost.
    touch(one / "eski" / "x.txt");
    EXPECT_TRUE(reports.wait_for((one / "eski" / "x.txt").string()));
    touch(one / "yeni" / "sonra.txt");
    EXPECT_TRUE(reports.wait_for((one / "yeni" / "sonra.txt").string()))
        << "a folder made during the overflow is not watched";
  }
  std::error_code ignored;
  fs::remove_all(base, ignored);
}

// The pid of this process's command runner whose home is `home`.
pid_t runner_of(const fs::path& home) {
  const std::string wanted = "HOME=" + home.string();
  for (const auto& entry : fs::directory_iterator("/proc")) {
    const std::string name = entry.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    const auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    char state = 0;
    pid_t parent = 0;
    rest >> state >> parent;
    if (parent != ::getpid()) continue;
    std::ifstream environ(entry.path() / "environ", std::ios::binary);
    std::string var;
    while (std::getline(environ, var, '\0'))
      if (var == wanted) return static_cast<pid_t>(std::stol(name));
  }
  return 0;
}

TEST(WatcherOverflow, TheEngineRescansAndCommitsEveryFileMadeWhileEventsWereLost) {
  SyncedDevice d;
  const auto docs = d.home() / "Belgeler";
  touch(docs / "ilk.txt", "ilk");
  // The burst goes to a folder of its own: a scan of the paths it names (which takes in their folders)
  // then covers none of the files made during the overflow, so only the rescan finds those.
  fs::create_directories(docs / "gurultu");
  d.register_with(Json::array({dir_root(docs, "Belgeler")}));
  d.start();
  d.wait_committed(0);
  const pid_t runner = runner_of(d.home());
  ASSERT_GT(runner, 0) << "the device's command runner was not found";

  std::set<std::string> made;
  {
    // The whole device stands still, its watcher's reader with it, while the queue overflows.
    ASSERT_EQ(::kill(runner, SIGSTOP), 0);
    struct Resume {
      pid_t pid;
      ~Resume() { ::kill(pid, SIGCONT); }
    } resume{runner};
    raise_more_events_than_the_queue_holds(docs / "gurultu" / "a.txt", docs / "gurultu" / "b.txt");
    made = {"Belgeler/gurultu/a.txt", "Belgeler/gurultu/b.txt"};
    for (int i = 0; i < 20; ++i) {
      touch(docs / ("dosya-" + std::to_string(i) + ".txt"), "dosya " + std::to_string(i));
      touch(docs / "yeni" / "alt" / ("ic-" + std::to_string(i) + ".txt"), "iç " + std::to_string(i));
      made.insert("Belgeler/dosya-" + std::to_string(i) + ".txt");
      made.insert("Belgeler/yeni/alt/ic-" + std::to_string(i) + ".txt");
    }
  }

  auto committed = [&] {
    std::set<std::string> paths;
    for (const auto& n : d.nodes())
      if (!n.value("isDeleted", false)) paths.insert(n["path"].get<std::string>());
    return paths;
  };
  std::set<std::string> missing = made;
  testing::wait_until(
      [&] {
        d.device().run("sync_status");
        const auto paths = committed();
        std::erase_if(missing, [&](const std::string& p) { return paths.contains(p); });
        return missing.empty();
      },
      90s, 500ms);
  EXPECT_TRUE(missing.empty()) << missing.size() << " files made during the overflow were not committed, first "
                               << (missing.empty() ? "" : *missing.begin());

  // A file made later in a folder whose creation was lost is seen by the watcher, not by a full scan.
  touch(docs / "yeni" / "alt" / "sonra.txt", "sonra");
  EXPECT_TRUE(testing::waited_for(
      "the commit of a file in a folder made during the overflow",
      [&] {
        d.device().run("sync_status");
        return committed().contains("Belgeler/yeni/alt/sonra.txt");
      },
      30s, 500ms));
}

}  // namespace
}  // namespace ostrel::sync_testing
