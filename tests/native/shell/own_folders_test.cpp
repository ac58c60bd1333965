// What the shell makes in a user's folders, under a umask that takes nothing away: nothing another user
// may write, so nobody else can replace the link handler the desktop runs, the stored session or the
// tray's icon. Folders that were there before keep their modes.

#include "file_modes.h"
#include "shell/deep_link.h"
#include "shell/services/kv_store.h"
#include "shell/tray.h"
#include "shell/web_app.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace ostrel::shell {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::ScopedUmask;
using ostrel::testing::writable_by_others;

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class OwnFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ostrel-own-folders-XXXXXX";
    home = ::mkdtemp(pattern);
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home, ec);
  }
  fs::path home;
};

TEST_F(OwnFolders, NothingTheShellMakesIsWritableByOthersUnderUmask000) {
  const fs::path data_home = home / ".local" / "share";
  const fs::path config_home = home / ".config";
  const fs::path data = data_home / "com.zemlor.ostrel";
  const fs::path cache = home / ".cache" / "com.zemlor.ostrel";
  {
    ScopedUmask open(0);
    make_view_folders(data, cache);
    EXPECT_EQ(tray::write_icon(cache, "\x89PNG\r\n"), (cache / "tray").string());
    ASSERT_TRUE(deep_link::register_scheme({"/opt/zemlor/zemlor-ostrel", data_home, config_home}));
    KeyValueFiles store(data);
    ASSERT_TRUE(store.set("auth.json", "authToken", "tok"));
    ASSERT_TRUE(store.save("auth.json"));
  }
  EXPECT_EQ(writable_by_others(home), std::vector<std::string>{});
  // The desktop's own folders as a desktop makes them; the program's own for the user alone.
  struct Expected {
    fs::path path;
    mode_t mode;
  } expected[] = {
      {data_home / "applications", 0755},
      {data_home / "applications" / "zemlor-ostrel-handler.desktop", 0644},
      {config_home, 0755},
      {config_home / "mimeapps.list", 0644},
      {data, 0700},
      {data / "webview", 0700},
      {cache, 0700},
      {cache / "webview", 0700},
      {cache / "tray", 0700},
      {cache / "tray" / "zemlor-ostrel.png", 0644},
  };
  for (const auto& e : expected) EXPECT_EQ(mode_of(e.path), e.mode) << e.path;
}

TEST_F(OwnFolders, FoldersThatWereThereKeepTheirModes) {
  const fs::path config_home = home / ".config";
  fs::create_directories(config_home);
  fs::permissions(config_home, static_cast<fs::perms>(0750));
  ScopedUmask open(0);
  ASSERT_TRUE(deep_link::register_scheme({"/opt/zemlor/zemlor-ostrel", home / "share", config_home}));
  EXPECT_EQ(mode_of(config_home), 0750u);
  EXPECT_EQ(mode_of(home / "share"), 0755u);
}

}  // namespace
}  // namespace ostrel::shell
