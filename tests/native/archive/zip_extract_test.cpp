/*
 * Unpacks and lists ZIP archives that Python writes into a temporary folder, and checks answers,
 * error texts and the disk. Ordinary archives come from zipfile; those with an encryption flag or
 * a name of raw bytes come from zip_raw. The error texts are compared word for word, so changing
 * one in the program means changing it here. Refused archives are also checked for what was
 * unpacked before the refusal, because extraction goes entry by entry and keeps what it has
 * written.
 */
#include "archive_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ostrel::archive {
namespace {

using namespace testing;

mode_t mode_of(const fs::path& p) {
  // Zeroed first, so a path that lstat cannot read gives mode 0, which matches no mode expected
  // below.
  struct stat st {};
  ::lstat(p.c_str(), &st);
  // Drops the file type and keeps the permission bits with setuid, setgid and sticky.
  return st.st_mode & 07777;
}

TEST(ZipExtract, AnswersTheDirectoryCountAndRecreatesModesAndLinks) {
  TempDir dir;
  // The upper 16 bits of external_attr carry the Unix mode: 0o100750 is a file with mode 750, and
  // 0o120777 a symlink whose content is its target. The read-only folder ro/ comes before the file
  // in it, so for an ordinary user its mode has to wait until that file is written.
  python(dir.path(), R"py(
with zipfile.ZipFile('t.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('docs/', b'')
    z.writestr('docs/a.txt', b'alpha')
    info = zipfile.ZipInfo('docs/sub/run.sh'); info.external_attr = 0o100750 << 16
    z.writestr(info, b'#!/bin/sh\n')
    z.writestr('top.txt', b'top')
    link = zipfile.ZipInfo('docs/to-top'); link.external_attr = 0o120777 << 16
    z.writestr(link, b'../top.txt')
    z.writestr('x/../y.txt', b'stays inside')
    ro = zipfile.ZipInfo('ro/'); ro.external_attr = (0o40555 << 16) | 0x10
    z.writestr(ro, b'')
    z.writestr('ro/f.txt', b'in a read-only folder')
)py");
  auto count = extract(dir / "t.zip", dir / "out" / "new");
  ASSERT_TRUE(count) << count.error();
  EXPECT_EQ(*count, 8);  // every directory entry, the folder entries included
  const fs::path out = dir / "out" / "new";
  EXPECT_EQ(read_text(out / "docs/a.txt"), "alpha");
  EXPECT_EQ(read_text(out / "docs/sub/run.sh"), "#!/bin/sh\n");
  EXPECT_EQ(mode_of(out / "docs/sub/run.sh"), 0750u);
  ASSERT_TRUE(fs::is_symlink(out / "docs/to-top"));
  EXPECT_EQ(fs::read_symlink(out / "docs/to-top"), "../top.txt");
  EXPECT_EQ(read_text(out / "docs/to-top"), "top");
  EXPECT_EQ(read_text(out / "y.txt"), "stays inside");
  // The name x/../y.txt is resolved to y.txt before anything is created, so no folder x appears.
  // TAR skips such a name and 7z stops at it.
  EXPECT_FALSE(fs::exists(out / "x"));
  EXPECT_EQ(read_text(out / "ro/f.txt"), "in a read-only folder");
  EXPECT_EQ(mode_of(out / "ro"), 0555u);

  // A second extraction overwrites what is there.
  fs::permissions(out / "ro", fs::perms::owner_all, fs::perm_options::add);
  write_text(out / "top.txt", "changed");
  // This run meets its own folders, files and the symlink docs/to-top, and none of them may make
  // it fail.
  ASSERT_TRUE(extract(dir / "t.zip", out));
  EXPECT_EQ(read_text(out / "top.txt"), "top");
}

TEST(ZipExtract, NeverWritesOutsideTheDestination) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  const std::string outside = (dir / "outside").string();
  // The raw string opens with the quote that closes the path. In deep-climb, a/b goes two folders
  // down and three ".." parts go up, which ends one above the destination, at escape.txt in the
  // temporary folder.
  python(dir.path(), "outside = '" + outside + R"py('
cases = {
  'absolute': [('ok.txt', b'1'), (outside + '/abs.txt', b'x')],
  'climb': [('ok.txt', b'1'), ('../escape.txt', b'x')],
  'deep-climb': [('a/b/../../../escape.txt', b'x')],
}
for name, entries in cases.items():
    with zipfile.ZipFile(name + '.zip', 'w') as z:
        for info, data in entries: z.writestr(info, data)
)py");
  for (const char* name : {"absolute", "climb", "deep-climb"}) {
    SCOPED_TRACE(name);
    fs::path dest = dir / (std::string("dest-") + name);
    auto r = extract(dir / (std::string(name) + ".zip"), dest);
    ASSERT_FALSE(r) << "answered " << r->dump();
    EXPECT_EQ(r.error(), "invalid Zip archive: Invalid file path");
    EXPECT_TRUE(fs::is_empty(dir / "outside")) << "something was written outside";
    EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  }
  // What was extracted before the refused entry stays.
  EXPECT_EQ(read_text(dir / "dest-climb" / "ok.txt"), "1");
}

TEST(ZipExtract, FileSystemFailuresCarryTheIoForm) {
  TempDir dir;
  python(dir.path(), R"py(
with zipfile.ZipFile('folder-for-file.zip', 'w') as z:
    z.writestr('x/', b''); z.writestr('x', b'a file where a folder is')
with zipfile.ZipFile('file-for-folder.zip', 'w') as z:
    z.writestr('f', b'a file'); z.writestr('f/g.txt', b'below a file')
)py");
  // The text after the prefix is the system's message for the failed call.
  struct Case {
    const char* archive;
    const char* error;
  } cases[] = {
      {"folder-for-file.zip", "i/o error: Is a directory"},
      {"file-for-folder.zip", "i/o error: Not a directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.archive);
    auto r = extract(dir / c.archive, dir / (std::string("out-") + c.archive));
    ASSERT_FALSE(r) << "answered " << r->dump();
    EXPECT_EQ(r.error(), c.error);
  }
}

TEST(ZipExtract, RefusesToWriteThroughALinkAlreadyInTheDestination) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  fs::create_directories(dir / "dest");
  // The link is made before the extraction, so looking at the entry name alone cannot find the way
  // out; the folders on disk have to be checked too.
  fs::create_directory_symlink(dir / "outside", dir / "dest" / "trap");
  python(dir.path(), R"py(
with zipfile.ZipFile('t.zip', 'w') as z: z.writestr('trap/x.txt', b'x')
)py");
  auto r = extract(dir / "t.zip", dir / "dest");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "invalid Zip archive: Invalid file path");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));
}

TEST(ZipExtract, StopsAtAnEncryptedEntry) {
  TempDir dir;
  // Bit 0 of the flags marks an entry as encrypted. The flag alone has to stop the reader, as the
  // four bytes are not really encrypted.
  python(dir.path(), R"py(
zip_raw('e.zip', [('first.txt', 0, b'plain', b'plain', {}), ('secret.txt', 0, b'xxxx', b'xxxx', {'flags': 1})])
)py");
  auto r = extract(dir / "e.zip", dir / "out");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "unsupported Zip archive: Password required to decrypt file");
  EXPECT_EQ(read_text(dir / "out" / "first.txt"), "plain");
  // Listing fails as a whole, although the first entry is readable and no content is asked for.
  auto listed = dispatch("archive_list", {{"path", (dir / "e.zip").string()}});
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error(), "unsupported Zip archive: Password required to decrypt file");
}

TEST(ZipList, AnswersNameSizeAndKindInArchiveOrder) {
  TempDir dir;
  python(dir.path(), R"py(
with zipfile.ZipFile('t.zip', 'w', zipfile.ZIP_DEFLATED) as z:
    z.writestr('z-last-name-first/', b'')
    z.writestr('z-last-name-first/b.txt', b'x' * 1000)
    z.writestr('a.txt', b'hello')
    z.writestr('çalışma/ğ.txt', b'')
zip_raw('raw.zip', [(b'bad\xffname', 0, b'', b'', {})])
)py");
  auto rows = dispatch("archive_list", {{"path", (dir / "t.zip").string()}});
  ASSERT_TRUE(rows) << rows.error();
  // The rows keep the archive's order, not the alphabet's, and size is the unpacked size: 1000 for
  // the compressed run of x.
  EXPECT_EQ(*rows, json::parse(R"([
    {"name": "z-last-name-first/", "size": 0, "isDir": true},
    {"name": "z-last-name-first/b.txt", "size": 1000, "isDir": false},
    {"name": "a.txt", "size": 5, "isDir": false},
    {"name": "çalışma/ğ.txt", "size": 0, "isDir": false}])"));
  auto raw = dispatch("archive_list", {{"path", (dir / "raw.zip").string()}});
  ASSERT_TRUE(raw) << raw.error();
  // The byte 0xff cannot occur in UTF-8, so it is replaced by U+FFFD, the three bytes EF BF BD,
  // and the name can go into JSON.
  EXPECT_EQ((*raw)[0]["name"], "bad\xEF\xBF\xBDname");
}

}  // namespace
}  // namespace ostrel::archive
