// What the upload reads when another local user can change the synced folder: a folder swapped with a
// link to a folder of the victim's (renameat2 with RENAME_EXCHANGE, as a second user can do in a folder
// they may write in) while the scan hashes its files and the commit reads their blocks. No byte of the
// victim's files may reach the service, and once the swapping ends the shared folder's own files all
// arrive.

#include "engine_fixture.h"

#include "session/hashing.h"

#include <fcntl.h>
#include <poll.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <atomic>
#include <set>
#include <thread>

#include <fmt/format.h>

namespace ostrel::sync_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kFiles = 20;

// Exchanges a folder with a link (renameat2 with RENAME_EXCHANGE) on a thread of its own each time a file
// in the folder is opened, until stopped, so that whatever is read by name after that open meets the
// link; leaves both as they were.
class SwapOnOpen {
 public:
  SwapOnOpen(fs::path folder, fs::path link) : folder_(std::move(folder)), link_(std::move(link)) {
    watch_ = ::inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    EXPECT_GE(watch_, 0);
    EXPECT_GE(::inotify_add_watch(watch_, folder_.c_str(), IN_OPEN), 0);  // follows the folder under any name
    thread_ = std::thread([this] {
      char events[4096];
      while (!stop_.load()) {
        pollfd p{watch_, POLLIN, 0};
        if (::poll(&p, 1, 50) != 1) continue;
        const ssize_t got = ::read(watch_, events, sizeof events);
        bool file_opened = false;
        for (ssize_t at = 0; at < got;) {
          const auto* e = reinterpret_cast<const inotify_event*>(events + at);
          if ((e->mask & IN_ISDIR) == 0) file_opened = true;  // listing the folder is not reading a file
          at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
        }
        if (!file_opened) continue;
        if (::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE) == 0) ++swaps_;
      }
      if (swaps_ % 2 == 1) ::renameat2(AT_FDCWD, folder_.c_str(), AT_FDCWD, link_.c_str(), RENAME_EXCHANGE);
    });
  }
  ~SwapOnOpen() { stop(); }
  void stop() {
    stop_.store(true);
    if (thread_.joinable()) thread_.join();
    if (watch_ >= 0) ::close(watch_);
    watch_ = -1;
  }
  std::uint64_t swaps() const { return swaps_.load(); }

 private:
  fs::path folder_, link_;
  int watch_ = -1;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::thread thread_;
};

// Large enough that hashing a file takes a while, so that the swap lands before the next file is read;
// the first block is the same in every file and goes up once.
std::string own_text(int n) { return std::string(4u << 20, 'b') + fmt::format("paylaşılan belge {}\n", n); }
std::string secret_text(int n) { return fmt::format("-----BEGIN OPENSSH PRIVATE KEY----- kurban {}\n", n); }

TEST(UploadSwap, AFolderSwappedWithALinkNeverSendsTheFilesTheLinkLeadsTo) {
  SyncedDevice d;
  const fs::path docs = d.home() / "Belgeler";
  const fs::path outside = d.home() / "kurban";
  std::set<std::string> secrets;
  for (int n = 0; n < kFiles; ++n) {
    const std::string name = fmt::format("f{:03}.txt", n);
    write_file(docs / "alt" / name, own_text(n));
    // The victim's file under the same name, so that the swapped path names it.
    write_file(outside / name, secret_text(n));
    secrets.insert(session::sha256_hex(secret_text(n)));
  }
  write_file(docs / "ilk.txt", "klasörün dışında");  // the first pass commits at least this
  fs::create_directory_symlink(outside, docs / "alt-bag");
  d.register_with(Json::array({dir_root(docs, "Belgeler")}));

  {
    SwapOnOpen swapper(docs / "alt", docs / "alt-bag");
    d.start();
    // The first pass lists the folder, hashes its files and reads their blocks while it is swapped.
    d.wait_committed(0, 120s);
    swapper.stop();
    EXPECT_GT(swapper.swaps(), 0u) << "no file of the folder was opened";
  }
  ASSERT_TRUE(fs::is_directory(docs / "alt") && !fs::is_symlink(docs / "alt"));

  auto leaked = [&] {
    std::vector<std::string> found;
    for (const auto& commit : d.requests_to("POST", "/api/sync/commit"))
      for (const auto& change : Json::parse(body_of(commit))["changes"])
        if (change.contains("hash") && change["hash"].is_string() &&
            secrets.contains(change["hash"].get<std::string>()))
          found.push_back(change["path"].get<std::string>());
    for (const auto& put : d.requests_to("PUT", "/api/sync/blocks/*")) {
      const std::string path = put["path"].get<std::string>();
      if (secrets.contains(path.substr(path.rfind('/') + 1))) found.push_back(path);
    }
    return found;
  };
  EXPECT_EQ(leaked(), std::vector<std::string>{}) << "the victim's files went to the service";

  // Once the folder stays put, its own files are all sent, with their own content.
  auto all_there = [&] {
    std::map<std::string, std::string> live;
    for (const auto& node : d.nodes())
      if (!node["isDeleted"].get<bool>() && node["hash"].is_string())
        live[node["path"].get<std::string>()] = node["hash"].get<std::string>();
    for (int n = 0; n < kFiles; ++n) {
      auto it = live.find(fmt::format("Belgeler/alt/f{:03}.txt", n));
      if (it == live.end() || it->second != session::sha256_hex(own_text(n))) return false;
    }
    return true;
  };
  EXPECT_TRUE(testing::wait_until(
      [&] {
        if (all_there()) return true;
        d.device().run("sync_status");
        return false;
      },
      180s, kPollEvery))
      << "the shared folder's own files never all arrived";
  EXPECT_EQ(leaked(), std::vector<std::string>{});
}

}  // namespace
}  // namespace ostrel::sync_testing
