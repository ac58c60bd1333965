#include "archive_fixture.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>

#include <array>
#include <memory>

namespace ostrel::archive {
namespace {

using namespace testing;

Result extract(const fs::path& archive, const fs::path& dest) {
  return dispatch("archive_extract", {{"path", archive.string()}, {"dest", dest.string()}});
}

struct Row {
  std::string name;
  std::string data;
  std::string link;  // non-empty: a symbolic link with this target
};

// 7-Zip refuses to store such names itself, so hostile archives are written with libarchive.
void write_7z(const fs::path& path, const std::vector<Row>& rows) {
  std::unique_ptr<struct archive, decltype(&archive_write_free)> a(archive_write_new(), &archive_write_free);
  ASSERT_EQ(archive_write_set_format_7zip(a.get()), ARCHIVE_OK);
  ASSERT_EQ(archive_write_open_filename(a.get(), path.c_str()), ARCHIVE_OK);
  for (const auto& row : rows) {
    std::unique_ptr<archive_entry, decltype(&archive_entry_free)> e(archive_entry_new(), &archive_entry_free);
    archive_entry_set_pathname(e.get(), row.name.c_str());
    if (!row.link.empty()) {
      archive_entry_set_filetype(e.get(), AE_IFLNK);
      archive_entry_set_symlink(e.get(), row.link.c_str());
    } else {
      archive_entry_set_filetype(e.get(), AE_IFREG);
      archive_entry_set_size(e.get(), static_cast<la_int64_t>(row.data.size()));
    }
    archive_entry_set_perm(e.get(), 0644);
    archive_entry_set_mtime(e.get(), 1'500'000'000, 0);
    ASSERT_EQ(archive_write_header(a.get(), e.get()), ARCHIVE_OK) << archive_error_string(a.get());
    if (!row.data.empty()) archive_write_data(a.get(), row.data.data(), row.data.size());
  }
  ASSERT_EQ(archive_write_close(a.get()), ARCHIVE_OK);
}

TEST(SevenZip, ExtractsWithTimesAndAnswersZero) {
  if (!have_program("7z")) GTEST_SKIP() << "7z (p7zip-full) is not installed";
  TempDir dir;
  write_text(dir / "src/d/a.txt", patterned_bytes(100'000));
  write_text(dir / "src/b.txt", "top");
  fs::create_directories(dir / "src/empty");
  ::utimensat(AT_FDCWD, (dir / "src/b.txt").c_str(), std::array<timespec, 2>{{{0, UTIME_OMIT}, {1'400'000'000, 0}}}.data(), 0);
  ASSERT_EQ(run("cd '" + (dir / "src").string() + "' && 7z a -bd ../t.7z d b.txt empty >/dev/null"), 0);
  auto count = extract(dir / "t.7z", dir / "out");
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 0);
  EXPECT_EQ(tree_difference(dir / "src", dir / "out"), "");
  struct stat st{};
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
    const char* refused;
  } cases[] = {
      {"climb", {{"ok.txt", "ok", ""}, {"../escape.txt", "x", ""}}, "../escape.txt"},
      {"absolute", {{outside + "/abs.txt", "x", ""}}, nullptr},
      {"link-out", {{"l", "", outside}, {"l/x.txt", "x", ""}}, "l"},
      {"relative-link-out", {{"d/up", "", "../../outside"}}, "d/up"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::path archive = dir / (std::string(c.name) + ".7z");
    write_7z(archive, c.rows);
    auto r = extract(archive, dir / (std::string("dest-") + c.name));
    ASSERT_FALSE(r) << "answered " << r->dump();
    EXPECT_TRUE(r.error().starts_with("Arşiv girdisi hedef klasörün dışına çıkıyor: ")) << r.error();
    if (c.refused) {
      EXPECT_TRUE(r.error().ends_with(c.refused)) << r.error();
    }
    EXPECT_TRUE(fs::is_empty(dir / "outside"));
  }
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  EXPECT_EQ(read_text(dir / "dest-climb/ok.txt"), "ok");

  // A name that climbs but stays inside is fine.
  write_7z(dir / "inside.7z", {{"a/../b.txt", "b", ""}});
  ASSERT_TRUE(extract(dir / "inside.7z", dir / "in"));
  EXPECT_EQ(read_text(dir / "in/b.txt"), "b");
}

}  // namespace
}  // namespace ostrel::archive
