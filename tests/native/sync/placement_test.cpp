// Where the puller's writes land when other local users can change the synced folders: a folder swapped
// for a link to a folder of the victim's while a download is under way, or while a deletion or a move
// reads the file it is about to remove or move, never takes the write there; and the folders the puller
// makes are nobody else's to write in, whatever the umask.

#include "puller_fixture.h"

#include "wait.h"

#include <sys/inotify.h>
#include <sys/stat.h>
#include <poll.h>
#include <unistd.h>

#include <future>
#include <random>
#include <set>
#include <thread>

namespace ostrel::sync_testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::set<std::string> names_in(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.insert(entry.path().filename().string());
  return names;
}

std::string random_bytes(std::size_t size, unsigned seed) {
  std::mt19937 gen(seed);
  std::string out(size, '\0');
  for (auto& c : out) c = static_cast<char>(gen());
  return out;
}

// Swaps `folder` for a link to `outside`: what another local user can do in a folder they may write in.
void swap_for_link(const fs::path& folder, const fs::path& outside) {
  fs::rename(folder, fs::path(folder).concat("-eski"));
  fs::create_directory_symlink(outside, folder);
}

// Runs `act` once the file is opened (by the puller, which reads it before it removes or moves it), on a
// thread of its own; the future tells whether the open was seen within the deadline.
std::future<bool> on_open(const fs::path& file, std::function<void()> act) {
  int watcher = ::inotify_init1(IN_CLOEXEC);
  EXPECT_GE(watcher, 0);
  EXPECT_GE(::inotify_add_watch(watcher, file.c_str(), IN_OPEN), 0) << file;
  return std::async(std::launch::async, [watcher, act = std::move(act)] {
    pollfd p{watcher, POLLIN, 0};
    const bool seen = ::poll(&p, 1, 60'000) == 1;
    if (seen) act();
    ::close(watcher);
    return seen;
  });
}

class PlacementTest : public PullerTest {
 protected:
  void SetUp() override {
    PullerTest::SetUp();
    outside_ = home_.path / "kurban";
    fs::create_directories(outside_);
    write_file(outside_ / "gizli.txt", "kurbanın dosyası");
  }
  void TearDown() override {
    service().call("DELETE", "/__control/sync/download-fault");
    PullerTest::TearDown();
  }
  std::size_t held(std::int64_t version) {
    auto state = service().control("GET", "/__control/sync/download-state");
    return state["held"].value(std::to_string(version), 0u);
  }
  // Nothing of the puller's in the victim's folder, and the victim's file as it was.
  void expect_outside_untouched() {
    EXPECT_EQ(names_in(outside_), std::set<std::string>{"gizli.txt"});
    EXPECT_EQ(read_file(outside_ / "gizli.txt"), "kurbanın dosyası");
  }

  fs::path outside_;
};

// The download is held by the stand-in, before its answer's head or half-way through its body, while the
// folder it goes into is swapped for a link to the victim's folder.
TEST_F(PlacementTest, AFolderSwappedForALinkDuringADownloadTakesNothingOutsideTheRoot) {
  struct Case {
    const char* name;
    Json fault;  // besides the version id
  };
  const Case cases[] = {
      {"before the head", {{"holdHead", true}}},
      {"after part of the body", {{"holdAfter", 1000}}},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = "alt" + std::to_string(++n);
    seed_own("Belgeler/" + folder + "/ilk.txt", "klasörü yapar");
    ASSERT_TRUE(pull());
    ASSERT_TRUE(fs::is_directory(root_ / folder));
    const std::string bytes = random_bytes(100'000, n);
    auto seeded = seed_own("Belgeler/" + folder + "/gizli.txt", bytes);
    const auto version = seeded["versionId"].get<std::int64_t>();
    Json fault = c.fault;
    fault["versionId"] = version;
    fault["times"] = 1;
    service().control("POST", "/__control/sync/download-fault", fault);

    auto running = std::async(std::launch::async, [&] { return pull(); });
    ASSERT_TRUE(testing::waited_for(
        "the download to be held", [&] { return held(version) == 1; }, 60s));
    swap_for_link(root_ / folder, outside_);
    service().control("POST", "/__control/sync/download-release", Json{{"versionId", version}});
    ASSERT_EQ(running.wait_for(120s), std::future_status::ready);
    running.get();

    expect_outside_untouched();
    // The version went into the folder it was downloaded for, wherever that folder is now.
    EXPECT_TRUE(read_file(root_ / (folder + "-eski") / "gizli.txt") == bytes);
    EXPECT_FALSE(fs::exists(root_ / (folder + "-eski") / "gizli.txt.zemlor-tmp"));
  }
}

// A deletion hashes the file before it removes it, and a move hashes the old copy before it renames it:
// the folder is swapped for a link meanwhile.
TEST_F(PlacementTest, AFolderSwappedForALinkWhileADeletionOrAMoveReadsTheFileChangesNothingOutside) {
  // Large enough that reading it takes a while after it is opened.
  const std::string bytes = random_bytes(32u << 20, 7);
  write_file(outside_ / "buyuk.bin", bytes);  // the victim holds the same content under the same name
  seed_own("Belgeler/sil/buyuk.bin", bytes);
  seed_own("Belgeler/hedef/yer.txt", "hedef klasörü yapar");
  ASSERT_TRUE(pull());

  seed({{"deviceId", own_}, {"path", "Belgeler/sil/buyuk.bin"}, {"delete", true}});
  auto swapped = on_open(root_ / "sil" / "buyuk.bin", [&] { swap_for_link(root_ / "sil", outside_); });
  ASSERT_TRUE(pull());
  ASSERT_TRUE(swapped.get()) << "the deletion never read the file";
  EXPECT_TRUE(read_file(outside_ / "buyuk.bin") == bytes) << "the victim's file was removed";
  EXPECT_FALSE(fs::exists(root_ / "sil-eski" / "buyuk.bin")) << "the synced copy goes, in its own folder";
  fs::remove(outside_ / "buyuk.bin");

  seed_own("Belgeler/tasi/buyuk.bin", bytes);
  ASSERT_TRUE(pull());
  seed({{"deviceId", own_}, {"movedFrom", "Belgeler/tasi/buyuk.bin"}, {"path", "Belgeler/hedef/buyuk.bin"}});
  auto moved = on_open(root_ / "tasi" / "buyuk.bin", [&] { swap_for_link(root_ / "hedef", outside_); });
  pull();
  ASSERT_TRUE(moved.get()) << "the move never read the old copy";
  expect_outside_untouched();
}

TEST_F(PlacementTest, FoldersThePullerMakesAreNobodyElsesToWriteInUnderAnOpenUmask) {
  const mode_t old = ::umask(0);
  struct RestoreUmask {
    mode_t old;
    ~RestoreUmask() { ::umask(old); }
  } restore{old};
  mirror_other();
  seed_own("Belgeler/a/b/c.txt", "kendi");
  seed({{"path", "Masaustu/x/y.txt"}, {"contentBase64", base64("aynadan")}});
  seed({{"deviceId", own_}, {"path", "Belgeler/bos"}, {"kind", "dir"}});
  ASSERT_TRUE(pull());
  ASSERT_EQ(read_file(root_ / "a" / "b" / "c.txt"), "kendi");
  std::vector<fs::path> made = {root_ / "a", root_ / "a" / "b", root_ / "bos", mirror_root_};
  ASSERT_EQ(names_in(mirror_root_).size(), 1u);
  const fs::path device_folder = mirror_root_ / *names_in(mirror_root_).begin();
  ASSERT_EQ(read_file(device_folder / "Masaustu" / "x" / "y.txt"), "aynadan");
  for (const auto& p : {device_folder, device_folder / "Masaustu", device_folder / "Masaustu" / "x"}) made.push_back(p);
  for (const auto& folder : made) {
    struct stat st {};
    ASSERT_EQ(::lstat(folder.c_str(), &st), 0) << folder;
    EXPECT_TRUE(S_ISDIR(st.st_mode)) << folder;
    EXPECT_EQ(st.st_mode & 022, 0u) << folder << " is open to others: " << std::oct << (st.st_mode & 0777);
  }
}

// The mirror root is the user's choice, the folder at its path is not another user's to swap: once a pull
// has seen it, a link to the victim's folder or another folder put at its name takes no write, and the
// pull says why; the folder put back is written in again.
TEST_F(PlacementTest, AMirrorRootSwappedAfterAPullSawItTakesNoWrite) {
  mirror_other();
  seed({{"path", "ilk.txt"}, {"contentBase64", base64("ilk")}});
  ASSERT_TRUE(pull());
  ASSERT_EQ(names_in(mirror_root_).size(), 1u);
  const std::string device_folder = *names_in(mirror_root_).begin();
  const fs::path aside = fs::path(mirror_root_).concat("-eski");
  struct Case {
    const char* name;
    std::function<void()> put_in_place;
  };
  const fs::path stranger = home_.path / "yabanci";
  const Case cases[] = {
      {"a link to the victim's folder", [&] { fs::create_directory_symlink(outside_, mirror_root_); }},
      {"another folder with the same names",
       [&] {
         fs::create_directories(stranger / device_folder);
         fs::rename(stranger, mirror_root_);
       }},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string name = "dosya-" + std::to_string(++n) + ".txt";
    seed({{"path", name}, {"contentBase64", base64("aynadan " + name)}});
    fs::rename(mirror_root_, aside);
    c.put_in_place();
    auto pulled = pull();
    ASSERT_FALSE(pulled.has_value());
    EXPECT_NE(pulled.error().find("Ayna klasörü"), std::string::npos) << pulled.error();
    expect_outside_untouched();
    if (!fs::is_symlink(mirror_root_)) { EXPECT_EQ(names_in(mirror_root_ / device_folder), std::set<std::string>{}); }
    EXPECT_FALSE(fs::exists(aside / device_folder / name));
    // The user's folder back in its place: the pull goes on there.
    fs::remove_all(mirror_root_);
    fs::rename(aside, mirror_root_);
    ASSERT_TRUE(pull());
    EXPECT_EQ(read_file(mirror_root_ / device_folder / name), "aynadan " + name);
  }
}

}  // namespace
}  // namespace ostrel::sync_testing
