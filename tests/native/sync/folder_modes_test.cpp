// What the device session makes on disk under a umask that takes nothing away: the sync data folder,
// its configuration and index, a mirror root chosen by the user, the folders of a shared folder's mirror
// and the upload folder; none of it may be written by another user, who could otherwise swap the device
// key's file or what is synced.

#include "file_modes.h"
#include "processes.h"
#include "wait.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace ostrel::sync_testing {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::ScopedUmask;
using ostrel::testing::waited_for;
using ostrel::testing::writable_by_others;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

TEST(SyncFolderModes, NothingTheSessionMakesIsWritableByOthersUnderUmask000) {
  StandIn& s = service();
  const std::string token = s.signed_in_user(unique_name("umask"));
  const fs::path home = fs::temp_directory_path() / unique_name("ostrel-umask-");
  fs::create_directories(home / "Belgeler");
  fs::permissions(home, static_cast<fs::perms>(0700));
  fs::permissions(home / "Belgeler", static_cast<fs::perms>(0755));
  const fs::path mirrors = home / "Aynalar" / "Zemlor";
  const fs::path shared = mirrors / "ayse" / "ayse-pc" / "Ortak" / "Proje";
  {
    // The runner takes the umask of this process.
    ScopedUmask open(0);
    Device device(home, "ana", "machine-umask");
    const Json roots = Json::array({{{"localPath", (home / "Belgeler").string()},
                                     {"relPath", "Belgeler"},
                                     {"kind", "dir"},
                                     {"mode", "rw"},
                                     {"enabled", true}}});
    device.value("sync_register", {{"token", token},
                                   {"api", s.origin()},
                                   {"name", "Ana PC"},
                                   {"platform", "linux"},
                                   {"replaceDeviceId", nullptr},
                                   {"roots", roots},
                                   {"mirrorRoot", nullptr}});
    device.value("sync_set_mirror_root", {{"root", mirrors.string()}, {"moveExisting", false}});
    // A folder another user shares with this one, to be written here too: its mirror's folders are made
    // when the engine starts to watch them.
    device.value("sync_set_share_mirrors", {{"mirrors", Json::array({{{"shareId", 4},
                                                                      {"ownerUsername", "ayse"},
                                                                      {"deviceId", 9},
                                                                      {"deviceSlug", "ayse-pc"},
                                                                      {"path", "Ortak/Proje"},
                                                                      {"kind", "dir"},
                                                                      {"mode", "rw"},
                                                                      {"enabled", true}}})}});
    device.value("upload_open", {{"id", "u1"}, {"size", 3}});
    device.value("sync_start", {{"token", token}, {"api", s.origin()}});
    ASSERT_TRUE(waited_for(
        "the index", [&] { return fs::exists(device.sync_dir() / "index.db"); }, std::chrono::seconds(60)));
    ASSERT_TRUE(waited_for(
        "the shared folder's mirror", [&] { return fs::exists(shared); }, std::chrono::seconds(60)));
    device.value("sync_stop");
  }
  EXPECT_EQ(writable_by_others(home), std::vector<std::string>{});
  const fs::path data = home / "data" / "com.zemlor.ostrel";
  struct Expected {
    fs::path path;
    mode_t mode;
  } expected[] = {
      {data, 0700},
      {data / "sync", 0700},
      {data / "sync" / "config.json", 0600},
      {home / "Aynalar", 0755},
      {mirrors, 0755},
      {mirrors / "ayse", 0755},
      {shared, 0755},
      {home / ".cache" / "com.zemlor.ostrel" / "uploads", 0700},
  };
  for (const auto& e : expected) EXPECT_EQ(mode_of(e.path), e.mode) << e.path;
  std::error_code ignored;
  fs::remove_all(home, ignored);
}

}  // namespace
}  // namespace ostrel::sync_testing
