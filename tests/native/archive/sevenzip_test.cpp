/*
 * Unpacks 7z archives in a fresh temporary folder and compares what lands on disk with what went
 * in. The first test packs a real tree with the 7z program and needs it installed; the second
 * writes its archives from rows through write_7z. Both look at the answer of extract first and at
 * the disk afterwards, since a refusal must also leave nothing outside.
 */
#include "archive_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <memory>

namespace ostrel::archive {
namespace {

using namespace testing;

TEST(SevenZip, ExtractsWithTimesAndAnswersZero) {
  ASSERT_TRUE(have_program("7z")) << "7z is missing: scripts/setup installs p7zip-full";
  TempDir dir;
  write_text(dir / "src/d/a.txt", patterned_bytes(100'000));
  write_text(dir / "src/b.txt", "top");
  fs::create_directories(dir / "src/empty");
  ::utimensat(AT_FDCWD, (dir / "src/b.txt").c_str(),
              std::array<timespec, 2>{{{0, UTIME_OMIT}, {1'400'000'000, 0}}}.data(), 0);
  ASSERT_EQ(run("cd '" + (dir / "src").string() + "' && 7z a -bd ../t.7z d b.txt empty >/dev/null"), 0);
  auto count = extract(dir / "t.7z", dir / "out");
  ASSERT_TRUE(count) << count.error();
  // The answer is 0 although two files and an empty folder were unpacked: it is no entry count.
  EXPECT_EQ(*count, 0);
  EXPECT_EQ(tree_difference(dir / "src", dir / "out"), "");
  struct stat st {};
  ASSERT_EQ(::stat((dir / "out/b.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mtime, 1'400'000'000);
  // Encrypted archives fail with the reader's text; no password is asked for.
  ASSERT_EQ(run("cd '" + (dir / "src").string() + "' && 7z a -bd -pSecret -mhe=on ../enc.7z b.txt >/dev/null"), 0);
  auto encrypted = extract(dir / "enc.7z", dir / "enc");
  ASSERT_FALSE(encrypted);
  EXPECT_FALSE(encrypted.error().empty());
}

TEST(SevenZip, StopsBeforeAnEntryThatWouldLeaveTheDestination) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  const std::string outside = (dir / "outside").string();
  struct Case {
    const char* name;
    std::vector<Row> rows;
    // Expected end of the error text; null where the case leaves the entry name unchecked.
    const char* refused;
  } cases[] = {
      {"climb", {{"ok.txt", "ok", ""}, {"../escape.txt", "x", ""}}, "../escape.txt"},
      {"absolute", {{outside + "/abs.txt", "x", ""}}, nullptr},
      // Any ".." part stops, also one that would stay inside.
      {"dotdot-inside", {{"ok.txt", "ok", ""}, {"a/../b.txt", "b", ""}}, "a/../b.txt"},
      {"through-a-link-already-there", {{"ok.txt", "ok", ""}, {"trap/x.txt", "x", ""}}, "trap/x.txt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path archive = dir / (std::string(c.name) + ".7z");
    write_7z(archive, c.rows);
    fs::path dest = dir / (std::string("dest-") + c.name);
    fs::create_directories(dest);
    // The name trap/x.txt has no ".." part: it leads outside just because this link is there
    // before the extraction.
    fs::create_directory_symlink(dir / "outside", dest / "trap");
    auto r = extract(archive, dest);
    ASSERT_FALSE(r) << "answered " << r->dump();
    EXPECT_TRUE(r.error().starts_with("Arşiv girdisi hedef klasörün dışına çıkıyor: ")) << r.error();
    if (c.refused) { EXPECT_TRUE(r.error().ends_with(c.refused)) << r.error(); }
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
  }
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  // Entries ahead of the refused one stay on disk; nothing is rolled back.
  EXPECT_EQ(read_text(dir / "dest-climb/ok.txt"), "ok");
  // Normalised, a/../b.txt would be b.txt in the destination, so this shows that the name was
  // refused and not tidied up.
  EXPECT_FALSE(fs::exists(dir / "dest-dotdot-inside/b.txt"));
}

}  // namespace
}  // namespace ostrel::archive
