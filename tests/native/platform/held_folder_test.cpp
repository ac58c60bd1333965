// Folders reached through held descriptors: walks that refuse links and ways out, folders made with
// their mode whatever the umask, and entries named relative to a folder that stays put when its path
// is swapped for a link.

#include "platform/held_folder.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using held::Folder;
using held::Make;

std::string held_contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

mode_t held_mode(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// Runs each case with the kernel's one-call walk and with the walk by names.
class HeldFolder : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    held::use_kernel_walk(GetParam());
    std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');  // a parameterised case's name holds one
    dir_ = fs::temp_directory_path() / ("ostrel-held-" + std::to_string(::getpid()) + "-" + name);
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "kok");
    fs::create_directories(dir_ / "disari");
    old_umask_ = ::umask(0);
  }
  void TearDown() override {
    ::umask(old_umask_);
    held::use_kernel_walk(true);
    fs::remove_all(dir_);
  }
  Folder root() {
    auto opened = Folder::open_root(dir_ / "kok", Make::No);
    EXPECT_TRUE(opened) << std::strerror(opened.error());
    return std::move(*opened);
  }

  fs::path dir_;
  mode_t old_umask_ = 0;
};

TEST_P(HeldFolder, AWalkRefusesLinksOtherEntriesAndWaysOut) {
  fs::create_directories(dir_ / "kok" / "a" / "b");
  fs::create_directory_symlink(dir_ / "disari", dir_ / "kok" / "a" / "bag");
  fs::create_directory_symlink("b", dir_ / "kok" / "a" / "goreli");
  std::ofstream(dir_ / "kok" / "a" / "dosya") << "x";
  Folder kok = root();
  struct Case {
    const char* rel;
    int error;  // 0: opened
  };
  const Case cases[] = {
      {"a", 0},
      {"a/b", 0},
      {"a/b/", 0},
      {"", 0},
      {"a/bag", ELOOP},
      {"a/bag/x", ELOOP},
      {"a/goreli", ELOOP},
      {"a/dosya", ENOTDIR},
      {"a/dosya/x", ENOTDIR},
      {"a/yok", ENOENT},
      {"a/../a", EINVAL},
      {"a/./b", EINVAL},
      {"/etc", EINVAL},
  };
  for (const auto& c : cases) {
    auto opened = kok.open_below(c.rel, Make::No);
    if (c.error == 0) {
      EXPECT_TRUE(opened) << c.rel << ": " << std::strerror(opened.error());
    } else {
      ASSERT_FALSE(opened) << c.rel;
      EXPECT_EQ(opened.error(), c.error) << c.rel << ": " << std::strerror(opened.error());
    }
  }
  // Making what is missing makes nothing through a link.
  auto through = kok.open_below("a/bag/yeni", Make::Missing);
  ASSERT_FALSE(through);
  EXPECT_EQ(through.error(), ELOOP);
  EXPECT_FALSE(fs::exists(dir_ / "disari" / "yeni"));
}

TEST_P(HeldFolder, FoldersAreMadeWithTheirModeUnderAnOpenUmask) {
  Folder kok = root();
  auto made = kok.open_below("x/y/z", Make::Missing);
  ASSERT_TRUE(made) << std::strerror(made.error());
  for (const char* rel : {"x", "x/y", "x/y/z"}) EXPECT_EQ(held_mode(dir_ / "kok" / rel), 0755u) << rel;
  ASSERT_TRUE(kok.make_folder("w"));
  EXPECT_EQ(held_mode(dir_ / "kok" / "w"), 0755u);
  auto file = made->create_file("f.txt");
  ASSERT_TRUE(file);
  EXPECT_EQ(held_mode(dir_ / "kok" / "x/y/z/f.txt"), 0666u) << "files take the umask, as any program's do";

  auto new_root = Folder::open_root(dir_ / "yeni" / "kok", Make::Missing);
  ASSERT_TRUE(new_root) << std::strerror(new_root.error());
  EXPECT_EQ(held_mode(dir_ / "yeni"), 0755u);
  EXPECT_EQ(held_mode(dir_ / "yeni" / "kok"), 0755u);
  EXPECT_FALSE(Folder::open_root(dir_ / "hic", Make::No));
}

// The attack this type exists for: after the folder was reached, another user swaps it for a link to a
// folder of the victim's. Whatever is then made, renamed or removed through the held folder stays in the
// folder that was reached.
TEST_P(HeldFolder, EntriesStayInTheHeldFolderWhenItsPathBecomesALink) {
  Folder kok = root();
  auto alt = kok.open_below("alt", Make::Missing);
  ASSERT_TRUE(alt);
  std::ofstream(dir_ / "disari" / "gizli.txt") << "kurbanın";
  fs::rename(dir_ / "kok" / "alt", dir_ / "kok" / "alt-eski");
  fs::create_directory_symlink(dir_ / "disari", dir_ / "kok" / "alt");

  auto temp = alt->create_file("gizli.txt.zemlor-tmp");
  ASSERT_TRUE(temp);
  ASSERT_EQ(::write(temp->get(), "yeni", 4), 4);
  temp->reset();
  ASSERT_TRUE(alt->rename("gizli.txt.zemlor-tmp", *alt, "gizli.txt", held::Replace::Yes));
  EXPECT_EQ(held_contents(dir_ / "kok" / "alt-eski" / "gizli.txt"), "yeni");
  EXPECT_EQ(held_contents(dir_ / "disari" / "gizli.txt"), "kurbanın");
  ASSERT_TRUE(alt->remove_file("gizli.txt"));
  EXPECT_TRUE(fs::exists(dir_ / "disari" / "gizli.txt"));
  EXPECT_EQ(std::distance(fs::directory_iterator(dir_ / "disari"), fs::directory_iterator()), 1);

  // A walk that starts again from the root meets the link and stops.
  auto again = kok.open_below("alt", Make::Missing);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), ELOOP);
}

TEST_P(HeldFolder, EntriesLooksRenamesAndRemovals) {
  Folder kok = root();
  std::ofstream(dir_ / "kok" / "f") << "bir";
  std::ofstream(dir_ / "kok" / "g") << "iki";
  fs::create_directory(dir_ / "kok" / "d");
  fs::create_symlink("f", dir_ / "kok" / "l");
  auto listed = kok.entries();
  ASSERT_TRUE(listed);
  std::map<std::string, held::Entry::Kind> kinds;
  for (const auto& e : *listed) kinds[e.name] = e.kind;
  const std::map<std::string, held::Entry::Kind> expected = {{"f", held::Entry::Kind::File},
                                                             {"g", held::Entry::Kind::File},
                                                             {"d", held::Entry::Kind::Folder},
                                                             {"l", held::Entry::Kind::Link}};
  EXPECT_EQ(kinds, expected);

  EXPECT_TRUE(S_ISLNK(kok.look("l")->st_mode));
  EXPECT_EQ(kok.look("yok").error(), ENOENT);
  EXPECT_EQ(kok.open_file("l").error(), ELOOP) << "a link is never read through";
  EXPECT_EQ(kok.create_file("l").error(), ELOOP) << "nor written through";
  EXPECT_EQ(held_contents(dir_ / "kok" / "f"), "bir");

  EXPECT_EQ(kok.rename("f", kok, "g", held::Replace::No).error(), EEXIST);
  EXPECT_EQ(held_contents(dir_ / "kok" / "g"), "iki");
  auto d = kok.open_below("d", Make::No);
  ASSERT_TRUE(d);
  ASSERT_TRUE(kok.rename("f", *d, "f2", held::Replace::No));
  EXPECT_EQ(held_contents(dir_ / "kok" / "d" / "f2"), "bir");
  EXPECT_EQ(kok.remove_folder("d").error(), ENOTEMPTY);
  ASSERT_TRUE(d->remove_file("f2"));
  ASSERT_TRUE(kok.remove_folder("d"));
  EXPECT_FALSE(fs::exists(dir_ / "kok" / "d"));
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_EQ(kok.look(bad).error(), EINVAL) << bad;
}

// A chosen folder's way is followed through the user's own links, and through none in a folder that
// others may write in; a folder is found by what it is (device and inode), whatever way led there.
TEST_P(HeldFolder, AChosenFolderFollowsOnlyLinksNoOneElseCouldHavePut) {
  fs::create_directories(dir_ / "kok" / "own" / "in");
  fs::create_directories(dir_ / "kok" / "shared" / "real");
  fs::permissions(dir_ / "kok" / "shared", fs::perms::all);
  fs::create_directory_symlink(dir_ / "kok" / "own", dir_ / "kok" / "mine");
  fs::create_directory_symlink("../own", dir_ / "kok" / "shared" / "planted");
  fs::create_directory_symlink("own/in", dir_ / "kok" / "relative");
  auto same = [](const Folder& folder, const fs::path& path) {
    struct stat a {
    }, b{};
    return ::fstat(folder.fd(), &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
  };
  struct Case {
    fs::path path;
    int error;         // 0: opened
    fs::path is = {};  // what it must be then
  } cases[] = {
      {dir_ / "kok/mine/in", 0, dir_ / "kok/own/in"},
      {dir_ / "kok/relative", 0, dir_ / "kok/own/in"},
      {dir_ / "kok/own/in/../../shared/real", 0, dir_ / "kok/shared/real"},
      {dir_ / "kok/shared/real", 0, dir_ / "kok/shared/real"},
      {dir_ / "kok/shared/planted", ELOOP},
      {dir_ / "kok/shared/planted/in", ELOOP},
      {dir_ / "kok/nothing", ENOENT},
      {"relative/path", EINVAL},
  };
  for (const auto& c : cases) {
    auto opened = Folder::open_chosen(c.path, Make::No);
    if (c.error == 0) {
      ASSERT_TRUE(opened) << c.path << ": " << std::strerror(opened.error());
      EXPECT_TRUE(same(*opened, c.is)) << c.path;
    } else {
      ASSERT_FALSE(opened) << c.path;
      EXPECT_EQ(opened.error(), c.error) << c.path;
    }
  }
  auto made = Folder::open_chosen(dir_ / "kok/mine/new/deeper", Make::Missing);
  ASSERT_TRUE(made);
  EXPECT_TRUE(same(*made, dir_ / "kok/own/new/deeper"));
  EXPECT_EQ(held_mode(dir_ / "kok/own/new"), held::kFolderMode);
  EXPECT_EQ(Folder::open_chosen(dir_ / "kok/shared/planted/new", Make::Missing).error(), ELOOP);
  EXPECT_FALSE(fs::exists(dir_ / "kok/own/new2"));
}

INSTANTIATE_TEST_SUITE_P(Walks, HeldFolder, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "KernelWalk" : "NameByName";
                         });

}  // namespace
}  // namespace ostrel
