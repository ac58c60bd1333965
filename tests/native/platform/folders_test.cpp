/*
 * Runs make_folders against real directories and checks which mode new folders get under a given
 * umask, what becomes of entries already on the path, and which error comes back when something
 * else is in the way. Each test works below a new mkdtemp directory that the fixture makes and
 * removes, and reads results back from the file system with mode_of. make_folders answers with an
 * error code, so ASSERT_FALSE on it means success.
 */
#include "platform/folders.h"

#include "file_modes.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace ostrel::files {
namespace {

namespace fs = std::filesystem;
using ostrel::testing::ScopedUmask;

// Follows links, as stat does. A failed stat gives 0, which none of these tests expects, so a
// missing folder shows up as a wrong mode.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
}

class MakeFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/ostrel-folders-XXXXXX";
    root = ::mkdtemp(pattern);
  }
  void TearDown() override {
    // The overload with an error code keeps a failed removal from throwing out of the teardown.
    std::error_code ec;
    fs::remove_all(root, ec);
  }
  fs::path root;
};

// Every folder made gets the mode less the umask: a umask that takes nothing away opens nothing more.
TEST_F(MakeFolders, EachMissingFolderGetsTheModeLessTheUmask) {
  struct Case {
    const char* name;
    FolderMode mode;
    mode_t umask;
    mode_t expected;
  } cases[] = {
      {"private, umask 000", FolderMode::Private, 0, 0700},
      {"shared, umask 000", FolderMode::Shared, 0, 0755},
      {"shared, umask 022", FolderMode::Shared, 022, 0755},
      {"shared, umask 077 takes more away", FolderMode::Shared, 077, 0700},
      {"private, umask 002", FolderMode::Private, 002, 0700},
  };
  // Shared under umask 077 gives 0755 & ~077 = 0700; under 022 nothing is lost, as 0755 has
  // neither of those bits.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path top = root / c.name;
    {
      ScopedUmask mask(c.umask);
      ASSERT_FALSE(make_folders(top / "a" / "b", c.mode));
    }
    // top is missing at first too, so three levels are made by one call.
    for (const auto& made : {top, top / "a", top / "a" / "b"}) EXPECT_EQ(mode_of(made), c.expected) << made;
  }
}

TEST_F(MakeFolders, WhatIsThereStaysAsItIs) {
  ScopedUmask mask(0);
  fs::create_directories(root / "open");
  fs::permissions(root / "open", fs::perms::all);
  fs::create_directories(root / "elsewhere");
  fs::create_directory_symlink(root / "elsewhere", root / "link");
  ASSERT_FALSE(make_folders(root / "open" / "new", FolderMode::Private));
  EXPECT_EQ(mode_of(root / "open"), 0777u);  // not this function's to change
  EXPECT_EQ(mode_of(root / "open" / "new"), 0700u);
  // A link to a folder on the way is followed, as a path is.
  ASSERT_FALSE(make_folders(root / "link" / "in", FolderMode::Shared));
  EXPECT_TRUE(fs::is_directory(root / "elsewhere" / "in"));
  ASSERT_FALSE(make_folders(root / "link", FolderMode::Private));
  EXPECT_TRUE(fs::is_symlink(root / "link"));
  // A trailing "/" names the same folder.
  ASSERT_FALSE(make_folders((root / "trailing").string() + "/", FolderMode::Private));
  EXPECT_EQ(mode_of(root / "trailing"), 0700u);
}

TEST_F(MakeFolders, SomethingElseInTheWayIsNotAFolder) {
  { std::ofstream(root / "file") << "x"; }
  EXPECT_EQ(make_folders(root / "file", FolderMode::Private), std::errc::not_a_directory);
  EXPECT_EQ(make_folders(root / "file" / "below", FolderMode::Private), std::errc::not_a_directory);
  EXPECT_EQ(make_folders("", FolderMode::Private), std::errc::no_such_file_or_directory);
}

}  // namespace
}  // namespace ostrel::files
