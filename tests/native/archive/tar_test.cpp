/*
 * Has Python's tarfile write small TAR archives, then lists them through the archive_list command
 * and unpacks them with extract. The rows of a test become Python source, Python writes the
 * archive into the test's own temporary folder, and the checks read the answer and the files on
 * disk. Harmless trees must come back with their times, modes and links, while names and links
 * that lead out are skipped or stop the run. A hostile case is checked both at the destination and
 * in the folder it aims for.
 */
#include "archive_fixture.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace ostrel::archive {
namespace {

using namespace testing;

// Builds a TAR from (name, kind, data) rows: kind f = file, d = folder, l = symlink, h = hard link.
std::string tar_program(const std::string& archive, const std::string& mode, const std::string& rows) {
  // The arguments are pasted in as Python source: rows may hold expressions, while archive and
  // mode land between single quotes and so must not contain one. The raw string opens with the
  // quote that closes mode. Each result is a whole program ending in a newline that sets rows
  // anew, so callers can join several with +.
  return "rows = " + rows + "\nwith tarfile.open('" + archive + "', '" + mode + R"py(', format=tarfile.GNU_FORMAT) as t:
    for name, kind, data in rows:
        i = tarfile.TarInfo(name); i.mtime = 1_600_000_000
        if kind == 'f':
            i.size = len(data); i.mode = 0o640; t.addfile(i, io.BytesIO(data)); continue
        if kind == 'd': i.type = tarfile.DIRTYPE; i.mode = 0o755
        if kind == 'l': i.type = tarfile.SYMTYPE; i.linkname = data
        if kind == 'h': i.type = tarfile.LNKTYPE; i.linkname = data
        t.addfile(i)
)py";
}

// The order matters: the tests address rows by index, and the hard link follows the file it names.
// The long name has 4 + 200 + 4 = 208 characters, more than the 100 bytes of a TAR header's name
// field, so GNU format stores it in an extra record.
const std::string kTree = R"py([
  ('top/', 'd', None),
  ('top/a.txt', 'f', b'alpha'),
  ('top/' + 'long-name-' * 20 + '.txt', 'f', b'long'),
  ('top/link', 'l', 'a.txt'),
  ('top/hard', 'h', 'top/a.txt'),
  ('top/empty/', 'd', None),
])py";

TEST(TarFormats, ListAndExtractPlainAndGzippedArchives) {
  TempDir dir;
  python(dir.path(), tar_program("t.tar", "w", kTree) + tar_program("t.TGZ", "w:gz", kTree) +
                         tar_program("t.tar.gz", "w:gz", kTree));
  const std::string long_name = "top/" + [] {
    std::string s;
    for (int i = 0; i < 20; ++i) s += "long-name-";
    return s;
  }() + ".txt";
  // The upper-case TGZ checks that the ending is matched without regard to case.
  for (const char* archive : {"t.tar", "t.TGZ", "t.tar.gz"}) {
    SCOPED_TRACE(archive);
    auto rows = dispatch("archive_list", {{"path", (dir / archive).string()}});
    ASSERT_TRUE(rows) << rows.error();
    // One row for each entry of kTree: the extra record that carries the long name is not listed
    // as an entry.
    ASSERT_EQ(rows->size(), 6u);
    EXPECT_EQ((*rows)[0], json::parse(R"({"name": "top/", "size": 0, "isDir": true})"));
    EXPECT_EQ((*rows)[1], json::parse(R"({"name": "top/a.txt", "size": 5, "isDir": false})"));
    EXPECT_EQ((*rows)[2]["name"], long_name);
    EXPECT_EQ((*rows)[5]["isDir"], true);

    // None of these three folders exists yet, so extract has to create the whole path.
    fs::path out = dir / (std::string("out-") + archive) / "not" / "there";
    auto count = extract(dir / archive, out);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(*count, 0);
    EXPECT_EQ(read_text(out / "top/a.txt"), "alpha");
    EXPECT_EQ(read_text(out / long_name), "long");
    EXPECT_EQ(fs::read_symlink(out / "top/link"), "a.txt");
    EXPECT_EQ(read_text(out / "top/hard"), "alpha");
    // Two names for one file: the entry was recreated as a hard link and not as a copy with equal
    // text.
    EXPECT_EQ(fs::hard_link_count(out / "top/a.txt"), 2u);
    EXPECT_TRUE(fs::is_directory(out / "top/empty"));
    struct stat st {};
    ASSERT_EQ(::stat((out / "top/a.txt").c_str(), &st), 0);
    EXPECT_EQ(st.st_mtime, 1'600'000'000);  // stored times are kept
    EXPECT_EQ(st.st_mode & 0777, 0640u);
  }
}

TEST(TarFormats, TakeTheFormatFromTheNameNotTheContent) {
  TempDir dir;
  // Each file holds the opposite of what its ending says, and both lists must fail instead of
  // falling back to the other format.
  python(dir.path(), tar_program("gzipped.tar", "w:gz", kTree) + tar_program("plain.tar.gz", "w", kTree));
  auto gz_named_tar = dispatch("archive_list", {{"path", (dir / "gzipped.tar").string()}});
  EXPECT_FALSE(gz_named_tar);
  auto tar_named_gz = dispatch("archive_list", {{"path", (dir / "plain.tar.gz").string()}});
  EXPECT_FALSE(tar_named_gz);
}

TEST(TarExtract, KeepsEveryEntryInsideTheDestination) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  const std::string outside = (dir / "outside").string();
  python(dir.path(), tar_program("climb.tar", "w", R"py([
    ('../escape.txt', 'f', b'x'), ('a/../../escape2.txt', 'f', b'x'),
    ('ok.txt', 'f', b'ok'), ('a/../inside.txt', 'f', b'in'), ('/abs.txt', 'f', b'abs'), ('./dot/x.txt', 'f', b'dot')])py") +
                         tar_program("link-out.tar", "w", "[('l', 'l', '" + outside + "'), ('l/x.txt', 'f', b'x')]") +
                         tar_program("rel-link-out.tar", "w", "[('d/', 'd', None), ('d/up', 'l', '../../outside')]") +
                         tar_program("hard-out.tar", "w", "[('h', 'h', '../outside/secret'), ('ok.txt', 'f', b'ok')]") +
                         tar_program("through-trap.tar", "w", "[('ok.txt', 'f', b'ok'), ('trap/x.txt', 'f', b'x')]"));
  write_text(dir / "outside" / "secret", "secret");

  // Names with a ".." part are skipped without error, also one that would stay inside; "/" and "."
  // parts are dropped.
  auto climb = extract(dir / "climb.tar", dir / "d1");
  ASSERT_TRUE(climb) << climb.error();
  EXPECT_EQ(read_text(dir / "d1/ok.txt"), "ok");
  EXPECT_FALSE(fs::exists(dir / "d1/inside.txt"));
  // The skipped a/../inside.txt must not leave even its first folder behind.
  EXPECT_FALSE(fs::exists(dir / "d1/a"));
  EXPECT_EQ(read_text(dir / "d1/abs.txt"), "abs");
  EXPECT_EQ(read_text(dir / "d1/dot/x.txt"), "dot");
  EXPECT_FALSE(fs::exists(dir / "escape.txt"));
  EXPECT_FALSE(fs::exists(dir / "escape2.txt"));

  // Links that lead out are skipped and the rest is unpacked; a hard link with ".." is skipped like a name.
  struct Skipped {
    const char* archive;
    const char* link;
  } skipped[] = {{"link-out.tar", "l"}, {"rel-link-out.tar", "d/up"}, {"hard-out.tar", "h"}};
  for (const auto& c : skipped) {
    SCOPED_TRACE(c.archive);
    fs::path dest = dir / (std::string("dest-") + c.archive);
    auto r = extract(dir / c.archive, dest);
    ASSERT_TRUE(r) << r.error();
    // For link-out.tar the path does exist, as a plain folder made for l/x.txt, so the check is
    // for a link and not for absence.
    EXPECT_FALSE(fs::is_symlink(dest / c.link));
    // A hard link is no symlink, so it is recognised by being the same file as the secret. The
    // exists check comes first because equivalent throws for a missing path.
    EXPECT_FALSE(fs::exists(dest / c.link) && fs::equivalent(dest / c.link, dir / "outside/secret"));
  }
  EXPECT_EQ(read_text(dir / "dest-link-out.tar/l/x.txt"), "x");
  EXPECT_EQ(read_text(dir / "dest-hard-out.tar/ok.txt"), "ok");

  // An entry that would be written through a link leading outside stops the extraction.
  fs::path trapped = dir / "trapped";
  fs::create_directories(trapped);
  fs::create_directory_symlink(dir / "outside", trapped / "trap");
  auto through = extract(dir / "through-trap.tar", trapped);
  ASSERT_FALSE(through) << "answered " << through->dump();
  // The text names the resolved destination, not the refused entry, hence canonical.
  EXPECT_EQ(through.error(), "trying to unpack outside of destination path: " + fs::canonical(trapped).string());
  EXPECT_EQ(read_text(trapped / "ok.txt"), "ok");

  // Covers all the extractions above: outside still holds the secret and nothing else.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir / "outside"), fs::directory_iterator()), 1);
  EXPECT_EQ(read_text(dir / "outside" / "secret"), "secret");
}

TEST(TarList, ReportsTheReadersErrorForABrokenArchive) {
  TempDir dir;
  // TAR works in blocks of 512 bytes, so 700 bytes keep the header of top/ and cut the next header
  // after 188 bytes.
  python(dir.path(), tar_program("t.tar", "w", kTree) +
                         "d = open('t.tar','rb').read(); open('cut.tar','wb').write(d[:700])\n"
                         "open('junk.tar.gz','wb').write(b'not gzip at all' * 10)\n");
  auto cut = extract(dir / "cut.tar", dir / "out");
  ASSERT_FALSE(cut);
  EXPECT_FALSE(cut.error().empty());
  auto junk = dispatch("archive_list", {{"path", (dir / "junk.tar.gz").string()}});
  ASSERT_FALSE(junk);
  EXPECT_FALSE(junk.error().empty());
}

}  // namespace
}  // namespace ostrel::archive
