// The page's file access below its roots: every call walks below the root through held folders, so a
// link planted inside a root (by another user of a shared download folder) never carries a read or a
// write to another place, in the root or outside it, and a folder swapped for a link while the calls run
// sends nothing behind the link.

#include "platform/held_folder.h"
#include "shell/services/scoped_files.h"
#include "swapper.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fs = std::filesystem;

namespace ostrel::shell {
namespace {

std::string scoped_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

void scoped_put(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

bool scoped_write(ScopedFiles& files, const std::string& path, OpenMode mode, const std::string& text) {
  auto fd = files.open(path, mode);
  return fd && ::write(fd->get(), text.data(), text.size()) == static_cast<ssize_t>(text.size());
}

// home/ is the root; home/team is the folder another user may change; home/.config/autostart and
// home/.bashrc are the user's own, in the same root, and outside/ lies beyond it.
struct ScopedHome : ::testing::Test {
  fs::path base, home, team, outside;
  std::unique_ptr<ScopedFiles> files;

  void SetUp() override {
    char pattern[] = "/tmp/ostrel-scoped-XXXXXX";
    base = ::mkdtemp(pattern);
    home = base / "home";
    team = home / "Downloads" / "team";
    outside = base / "outside";
    fs::create_directories(team);
    fs::create_directories(home / ".config" / "autostart");
    fs::create_directories(outside);
    scoped_put(home / ".bashrc", "alias ll='ls -l'\n");
    scoped_put(outside / "secret", "key");
    files = std::make_unique<ScopedFiles>(std::vector<fs::path>{home, home / "Downloads"});
  }
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(base, ec);
  }
  std::string at(const std::string& rel) const { return (team / rel).string(); }
};

TEST_F(ScopedHome, TheUsualCallsWorkBelowARoot) {
  ASSERT_TRUE(files->make_folder(at("a/b"), Recursive::Yes));
  EXPECT_EQ(files->make_folder(at("a"), Recursive::No).error(), at("a") + ": File exists");
  ASSERT_TRUE(files->write(at("a/b/f.txt"), "one"));
  ::chmod((team / "a/b/f.txt").c_str(), 0640);
  ASSERT_TRUE(files->write(at("a/b/f.txt"), "two"));
  EXPECT_EQ(fs::status(team / "a/b/f.txt").permissions(), static_cast<fs::perms>(0640)) << "a rewrite keeps the mode";
  EXPECT_EQ(files->read(at("a/b/f.txt")).value(), "two");
  ASSERT_TRUE(scoped_write(*files, at("a/b/f.txt"), OpenMode{.append = true}, "+"));
  auto st = files->stat(at("a/b/f.txt"));
  ASSERT_TRUE(st);
  EXPECT_TRUE(st->is_file);
  EXPECT_FALSE(st->is_symlink);
  EXPECT_EQ(st->size, 4u);
  EXPECT_TRUE(files->stat(at("a"))->is_directory);
  EXPECT_TRUE(files->stat(home.string())->is_directory) << "a root itself";
  EXPECT_TRUE(files->exists(at("a/b/f.txt")).value());
  EXPECT_FALSE(files->exists(at("a/nothing/f.txt")).value());
  EXPECT_FALSE(files->open(at("a/b/f.txt"), OpenMode{.create_new = true}));
  ASSERT_TRUE(files->rename(at("a/b/f.txt"), at("g.txt")));
  scoped_put(team / "taken", "");
  EXPECT_EQ(files->rename(at("g.txt"), at("taken")).error(), at("taken") + ": File exists");
  ASSERT_TRUE(files->remove(at("a"), Recursive::Yes));
  EXPECT_FALSE(fs::exists(team / "a"));
  EXPECT_FALSE(files->remove(at("a"), Recursive::No));
  // ".." folds in the text; what it names must still lie below a root.
  EXPECT_EQ(files->read(at("../team/g.txt")).value(), "two+");
  for (auto path : {(outside / "secret").string(), at("../../../outside/secret"), std::string("relative/x")})
    EXPECT_EQ(files->read(path).error(), "forbidden path: " + path) << path;
}

// Each row plants links in the team folder before the call; the call is refused and nothing the link
// points at changes, whether the link leads to another place in the same root or out of it.
TEST_F(ScopedHome, APlantedLinkNeverLeadsAnywhere) {
  fs::create_symlink(home / ".config" / "autostart", team / "report");
  fs::create_symlink(home / ".bashrc", team / "movie.mkv.part");
  fs::create_symlink(outside / "secret", team / "notes.txt");
  fs::create_symlink(outside, team / "out");
  const std::string bashrc = scoped_text(home / ".bashrc");

  EXPECT_FALSE(files->open(at("report/run.desktop"), OpenMode{.truncate = true}));
  EXPECT_FALSE(files->write(at("report/run.desktop"), "[Desktop Entry]"));
  EXPECT_FALSE(files->make_folder(at("report/sub"), Recursive::Yes));
  EXPECT_FALSE(files->make_folder(at("report/sub"), Recursive::No));
  EXPECT_FALSE(fs::exists(home / ".config/autostart/run.desktop"));
  EXPECT_FALSE(fs::exists(home / ".config/autostart/sub"));

  // The paused part file: its size is the link's own, and neither resuming nor starting over reaches
  // .bashrc.
  auto part = files->stat(at("movie.mkv.part"));
  ASSERT_TRUE(part);
  EXPECT_TRUE(part->is_symlink);
  EXPECT_FALSE(part->is_file);
  auto append = files->open(at("movie.mkv.part"), OpenMode{.append = true});
  ASSERT_FALSE(append);
  EXPECT_EQ(append.error(), "forbidden path: " + at("movie.mkv.part"));
  EXPECT_FALSE(files->open(at("movie.mkv.part"), OpenMode{.truncate = true}));
  EXPECT_FALSE(files->write(at("movie.mkv.part"), "")) << "a whole write onto a link's name";
  EXPECT_EQ(scoped_text(home / ".bashrc"), bashrc);

  EXPECT_FALSE(files->read(at("notes.txt")));
  EXPECT_FALSE(files->read(at("out/secret")));
  scoped_put(home / "keep", "k");
  EXPECT_FALSE(files->rename(at("report"), (home / "keep").string())) << "a rename onto a taken name";
  EXPECT_EQ(scoped_text(home / "keep"), "k");
  scoped_put(home / ".config/autostart/old.desktop", "x");
  EXPECT_FALSE(files->remove(at("report/old.desktop"), Recursive::No));
  ASSERT_TRUE(files->remove(at("report"), Recursive::Yes)) << "the link itself goes";
  EXPECT_TRUE(fs::exists(home / ".config/autostart/old.desktop"));
  EXPECT_EQ(scoped_text(outside / "secret"), "key");
}

// A pipe, a folder or a file of another user where a file is written: refused with the user's text, and
// a pipe never blocks the call.
TEST_F(ScopedHome, OnlyTheUsersOwnRegularFileIsWritten) {
  ASSERT_EQ(::mkfifo((team / "pipe").c_str(), 0600), 0);
  fs::create_directories(team / "folder");
  scoped_put(team / "theirs.part", "their bytes");
  const bool as_root = ::geteuid() == 0;
  if (as_root) ASSERT_EQ(::chown((team / "theirs.part").c_str(), 54321, 54321), 0);
  for (const char* name : {"pipe", "folder", "theirs.part"}) {
    if (std::string(name) == "theirs.part" && !as_root) continue;  // only root can give a file away
    for (OpenMode mode : {OpenMode{.append = true}, OpenMode{.truncate = true}}) {
      auto opened = files->open(at(name), mode);
      ASSERT_FALSE(opened) << name;
      EXPECT_EQ(opened.error(), held::not_own_file_text(at(name))) << name;
    }
    EXPECT_EQ(files->write(at(name), "x").error(), held::not_own_file_text(at(name))) << name;
  }
  EXPECT_EQ(files->read(at("pipe")).error(), held::not_own_file_text(at("pipe")));
  EXPECT_EQ(scoped_text(team / "theirs.part"), "their bytes");
}

// The other user swaps team/report between a folder and a link to the autostart folder while the
// download writes into it: thousands of writes and folder makes, none of which lands behind the link.
TEST_F(ScopedHome, AFolderSwappedForALinkWhileWritingSendsNothingBehindIt) {
  const fs::path autostart = home / ".config" / "autostart";
  {
    testing::Swapper swapper(team / "report", autostart);
    for (int i = 0; i < 3000; ++i) {
      const std::string name = "run" + std::to_string(i % 50) + ".desktop";
      (void)scoped_write(*files, at("report/" + name), OpenMode{.truncate = true}, "[Desktop Entry]");
      (void)files->write(at("report/w" + name), "[Desktop Entry]");
      (void)files->make_folder(at("report/d" + std::to_string(i % 50) + "/x"), Recursive::Yes);
      (void)files->rename(at("report/" + name), at("report/r" + name));
    }
    EXPECT_GT(swapper.swaps(), 1000u);
  }
  std::vector<std::string> landed;
  for (const auto& entry : fs::directory_iterator(autostart)) landed.push_back(entry.path().filename());
  EXPECT_TRUE(landed.empty()) << landed.size() << " entries behind the link, the first " << landed.front();
}

}  // namespace
}  // namespace ostrel::shell
