// Archives unpacked into and packed from a folder that another local user may change: the other user
// swaps a subfolder for a link to the user's private folder again and again, or plants links before
// the program comes. Nothing is written behind the link, and nothing behind a link in the shared folder
// is packed.

#include "archive_fixture.h"
#include "swapper.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>

#include <set>

namespace ostrel::archive {
namespace {

using namespace testing;

void write_text_made(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  write_text(path, text);
}

std::vector<std::string> entries_in(const fs::path& folder) {
  std::vector<std::string> out;
  for (const auto& e : fs::directory_iterator(folder)) out.push_back(e.path().filename());
  return out;
}

std::set<std::string> names_packed_in(const fs::path& archive) {
  std::set<std::string> names;
  auto rows = dispatch("archive_list", {{"path", archive.string()}});
  EXPECT_TRUE(rows) << rows.error();
  if (rows)
    for (const auto& row : *rows) names.insert(row.at("name").get<std::string>());
  return names;
}

// Ten extractions of each kind while the destination's subfolder "sub" changes places with a link to
// the private folder: some stop with the refusal, none leaves a file behind the link.
TEST(SharedFolder, ExtractionThroughASwappedSubfolderWritesNothingBehindIt) {
  TempDir dir;
  fs::create_directories(dir / "tree/sub");
  for (int i = 0; i < 200; ++i) write_text(dir / "tree/sub" / ("f" + std::to_string(i) + ".txt"), "bytes");
  ASSERT_EQ(run("cd '" + (dir / "tree").string() + "' && tar cf ../a.tar sub && zip -qr ../a.zip sub"), 0);
  fs::create_directories(dir / "private");
  for (const char* archive : {"a.tar", "a.zip"}) {
    for (int round = 0; round < 10; ++round) {
      const fs::path shared = dir / ("shared-" + std::string(archive) + "-" + std::to_string(round));
      fs::create_directories(shared);
      fs::permissions(shared, fs::perms::all);
      {
        ostrel::testing::Swapper swapper(shared / "sub", dir / "private");
        (void)extract(dir / archive, shared);
      }
      auto landed = entries_in(dir / "private");
      EXPECT_TRUE(landed.empty()) << archive << " round " << round << ": " << landed.size()
                                  << " files behind the link, the first " << landed.front();
      for (const auto& name : landed) fs::remove_all(dir / "private" / name);
    }
  }
}

// Held folders are descriptors: an archive of more folders than the process may hold open at once
// still unpacks whole.
TEST(SharedFolder, AnArchiveOfManyFoldersUnpacksWithFewDescriptors) {
  TempDir dir;
  for (int i = 0; i < 300; ++i) write_text_made(dir / "tree" / ("d" + std::to_string(i)) / "deeper" / "f.txt", "x");
  ASSERT_EQ(run("cd '" + (dir / "tree").string() + "' && tar cf ../many.tar . && zip -qr ../many.zip ."), 0);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit few = before;
  // What the process holds already, and room for the folders the destination keeps and a few more.
  few.rlim_cur = static_cast<rlim_t>(std::distance(fs::directory_iterator("/proc/self/fd"), {})) + 80;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
  auto tar = extract(dir / "many.tar", dir / "out-tar");
  auto zip = extract(dir / "many.zip", dir / "out-zip");
  ::setrlimit(RLIMIT_NOFILE, &before);
  ASSERT_TRUE(tar) << tar.error();
  ASSERT_TRUE(zip) << zip.error();
  EXPECT_EQ(tree_difference(dir / "tree", dir / "out-tar"), "");
  EXPECT_EQ(tree_difference(dir / "tree", dir / "out-zip"), "");
}

// A link planted in the shared folder before packing is passed over, in the folder and as a folder;
// while a subfolder changes places with a link to the private folder, no archive holds its file.
TEST(SharedFolder, PackingPassesOverLinksOthersCouldHavePlanted) {
  TempDir dir;
  const fs::path shared = dir / "shared";
  fs::create_directories(shared / "sub");
  fs::create_directories(dir / "private");
  fs::permissions(shared, fs::perms::all);
  write_text(shared / "a.txt", "a");
  write_text(dir / "private/id_ed25519", "private key");
  fs::create_symlink(dir / "private/id_ed25519", shared / "notes.txt");
  fs::create_directory_symlink(dir / "private", shared / "photos");
  for (const char* format : {"zip", "tar.gz"}) {
    const fs::path out = dir / (std::string("planted.") + format);
    auto made =
        dispatch("archive_create", {{"format", format}, {"output", out.string()}, {"items", {shared.string()}}});
    ASSERT_TRUE(made) << made.error();
    auto names = names_packed_in(out);
    EXPECT_TRUE(names.contains("shared/a.txt")) << format;
    EXPECT_FALSE(names.contains("shared/notes.txt")) << format;
    EXPECT_FALSE(names.contains("shared/photos/id_ed25519")) << format;
  }
  fs::remove(shared / "notes.txt");
  fs::remove(shared / "photos");
  write_text(shared / "sub/own.txt", "own");
  {
    ostrel::testing::Swapper swapper(shared / "sub", dir / "private");
    for (int round = 0; round < 40; ++round) {
      const char* format = round % 2 ? "zip" : "tar.gz";
      const fs::path out = dir / ("swapped-" + std::to_string(round) + "." + format);
      auto made =
          dispatch("archive_create", {{"format", format}, {"output", out.string()}, {"items", {shared.string()}}});
      ASSERT_TRUE(made) << made.error();
      const auto names = names_packed_in(out);
      EXPECT_TRUE(names.contains("shared/a.txt")) << "round " << round;
      for (const auto& name : names) EXPECT_FALSE(name.ends_with("id_ed25519")) << "round " << round << ": " << name;
    }
  }
}

}  // namespace
}  // namespace ostrel::archive
