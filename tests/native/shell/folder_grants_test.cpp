// The download folder the user grants outside the usual roots: only a folder picked in the chooser is
// admitted, never the file system's root, and the grant survives a restart.

#include "shell/services/folder_grants.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;
using namespace ostrel::shell;

namespace {

struct Scratch {
  fs::path root;
  Scratch() {
    char pattern[] = "/tmp/ostrel-grants-XXXXXX";
    root = ::mkdtemp(pattern);
  }
  ~Scratch() {
    std::error_code ec;
    fs::remove_all(root, ec);
  }
};

TEST(FolderGrants, AdmitsOnlyAFolderPickedInTheChooserAndKeepsItAcrossARestart) {
  Scratch s;
  fs::create_directories(s.root / "disk2" / "in");
  fs::create_directories(s.root / "other");
  fs::create_symlink(s.root / "disk2", s.root / "link");
  auto store = s.root / "data" / "grants" / "download-dir";
  {
    FolderGrants grants(store);
    auto refused = grants.admit_download_dir((s.root / "other").string(), false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), download_dir_refusal((s.root / "other").string(), "klasör seçicisinde seçilmedi"));
    EXPECT_FALSE(grants.download_dir());

    // Picked through a link: the grant is the folder the link leads to.
    grants.picked(s.root / "link");
    ASSERT_TRUE(grants.admit_download_dir((s.root / "disk2").string(), false));
    EXPECT_EQ(grants.download_dir(), fs::canonical(s.root / "disk2"));
    EXPECT_FALSE(grants.admit_download_dir((s.root / "other").string(), false));
  }
  FolderGrants after(store);
  EXPECT_EQ(after.download_dir(), fs::canonical(s.root / "disk2"));
  // A folder the usual roots reach replaces the grant, which is then gone after a restart too.
  ASSERT_TRUE(after.admit_download_dir((s.root / "other").string(), true));
  EXPECT_FALSE(after.download_dir());
  EXPECT_FALSE(FolderGrants(store).download_dir());
}

TEST(FolderGrants, RefusesTheRootAMissingFolderAndAForgedRootInTheStore) {
  Scratch s;
  FolderGrants grants({});
  grants.picked("/");
  auto root = grants.admit_download_dir("/", false);
  ASSERT_FALSE(root);
  EXPECT_EQ(root.error(), "İndirme klasörü yapılamaz: / (dosya sisteminin kökü verilemez)");
  auto missing = grants.admit_download_dir((s.root / "yok").string(), false);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), download_dir_refusal((s.root / "yok").string(), "klasör yok"));

  std::ofstream(s.root / "forged") << "/\n";
  EXPECT_FALSE(FolderGrants(s.root / "forged").download_dir());
}

}  // namespace
