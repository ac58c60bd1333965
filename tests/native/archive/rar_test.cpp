/*
 * Lists and unpacks RAR 4 and RAR 5 archives and checks rows, file counts, error phrases and where
 * files and links end up. Ordinary archives come from the fixture folder, while the hostile ones
 * are written by a small Python program that puts stored RAR 5 blocks together with their
 * checksums. Tests reach the reader through dispatch for listings and the extract helper for
 * unpacking, so they see the same JSON and texts as a caller.
 */
#include "archive_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::archive {
namespace {

using namespace testing;

fs::path fixture(std::string_view name) { return source_path("tests/fixtures/archive/rar") / name; }

// Writes stored RAR 5 archives: rar5(path, [(name, data or None for a folder, symlink target or None)]).
constexpr std::string_view kRar5Writer = R"py(
def vint(n):
    out = bytearray()
    while True:
        b = n & 0x7f; n >>= 7
        out.append(b | (0x80 if n else 0))
        if not n: return bytes(out)
def block(body):
    size = vint(len(body))
    return struct.pack('<I', zlib.crc32(size + body)) + size + body
def rar5(path, entries):
    out = b'Rar!\x1a\x07\x01\x00' + block(vint(1) + vint(0) + vint(0))
    for name, data, link in entries:
        name = name.encode()
        is_dir = data is None and link is None
        data = data or b''
        extra = b''
        if link is not None:
            target = link.encode()
            record = vint(5) + vint(1) + vint(0) + vint(len(target)) + target
            extra = vint(len(record)) + record
        flags = 0x0002 | (0x0001 if extra else 0)
        file_flags = 0x0004 | (0x0001 if is_dir else 0)
        body = vint(2) + vint(flags) + (vint(len(extra)) if extra else b'') + vint(len(data))
        body += vint(file_flags) + vint(len(data)) + vint(0o40755 if is_dir else (0o120777 if link else 0o100644))
        body += struct.pack('<I', zlib.crc32(data)) + vint(0) + vint(1) + vint(len(name)) + name + extra
        out += block(body) + data
    out += block(vint(5) + vint(0) + vint(0))
    open(path, 'wb').write(out)
)py";

// Folders and links are listed with size 0, and a link is not marked as a folder. The expected
// rows keep the order of the archive, in which testdir comes after the file inside it.
TEST(RarList, AnswersEntriesOfRar4AndRar5) {
  struct Case {
    const char* file;
    const char* rows;
  } cases[] = {
      {"rar.rar", R"([{"name":"test.txt","size":20,"isDir":false},{"name":"testlink","size":0,"isDir":false},
                     {"name":"testdir/test.txt","size":20,"isDir":false},{"name":"testdir","size":0,"isDir":true},
                     {"name":"testemptydir","size":0,"isDir":true}])"},
      {"rar5_stored.rar", R"([{"name":"helloworld.txt","size":29,"isDir":false}])"},
      {"rar5_unicode.rar",
       R"([{"name":"👋🌎.txt","size":13,"isDir":false},{"name":"Ⓗⓐⓡⓓ Ⓛⓘⓝⓚ.txt","size":0,"isDir":false},
                              {"name":"𝒮𝓎𝓂𝒷𝑜𝓁𝒾𝒸 𝐿𝒾𝓃𝓀.txt","size":0,"isDir":false}])"},
  };
  for (const auto& c : cases) {
    auto rows = dispatch("archive_list", {{"path", fixture(c.file).string()}});
    ASSERT_TRUE(rows) << c.file << ": " << rows.error();
    // Both sides are compared as JSON values, so spacing in the table does not matter, but the
    // order of the rows does.
    EXPECT_EQ(*rows, json::parse(c.rows)) << c.file;
  }
}

TEST(RarExtract, CountsFilesAndCreatesOnlyFoldersThatHoldThem) {
  TempDir dir;
  auto count = extract(fixture("rar.rar"), dir / "out");
  ASSERT_TRUE(count) << count.error();
  // Counts test.txt, testlink and testdir/test.txt. Links count as files and folder entries do
  // not, so the five listed rows give 3.
  EXPECT_EQ(*count, 3);
  EXPECT_EQ(read_text(dir / "out/testdir/test.txt"), read_text(dir / "out/test.txt"));
  EXPECT_TRUE(fs::is_symlink(dir / "out/testlink"));
  // testdir exists because a file needs it; the entry for an empty folder creates nothing.
  EXPECT_FALSE(fs::exists(dir / "out/testemptydir"));

  struct Case {
    const char* file;
    std::uint32_t count;
  } cases[] = {{"rar5_solid.rar", 7},
               {"rar5_symlink.rar", 3},
               {"rar5_hardlink.rar", 2},
               {"rar_compress_normal.rar", 4},
               {"rar5_unicode.rar", 3}};
  for (const auto& c : cases) {
    fs::path out = dir / c.file;
    auto n = extract(fixture(c.file), out);
    ASSERT_TRUE(n) << c.file << ": " << n.error();
    EXPECT_EQ(*n, c.count) << c.file;
  }
  // Both names must give the same content, whether the second is a hard link or a symbolic link
  // that is followed on reading.
  EXPECT_EQ(read_text(dir / "rar5_hardlink.rar/hardlink.txt"), read_text(dir / "rar5_hardlink.rar/file.txt"));
  EXPECT_EQ(read_text(dir / "rar5_symlink.rar/symlink.txt"), read_text(dir / "rar5_symlink.rar/file.txt"));
  // 13 is also the size that the listing test expects for this entry.
  EXPECT_EQ(read_text(dir / "rar5_unicode.rar/👋🌎.txt").size(), 13u);
}

// Listing and extraction get an expectation each because they can differ. Where only the file data
// is encrypted, the headers can still be read, so the listing works and the extraction fails. With
// encrypted headers both fail.
TEST(RarErrors, UseTheUnrarPhrases) {
  TempDir dir;
  write_text(dir / "fake.rar", "this is no rar archive at all, only text");
  // A RAR 5 archive whose headers are encrypted: after the main header comes the archive encryption
  // header (type 4: version, flags, KDF count, salt), and nothing after it can be read without the key.
  python(dir.path(), std::string(kRar5Writer) + R"py(
body = vint(4) + vint(0) + vint(0) + vint(1) + vint(15) + bytes(16)
open('headers5.rar', 'wb').write(b'Rar!\x1a\x07\x01\x00' + block(vint(1) + vint(0) + vint(0)) + block(body) + bytes(64))
)py");
  struct Case {
    fs::path file;
    const char* list_error;  // null: the listing works
    const char* extract_error;
  } cases[] = {
      {fixture("rar4_encrypted.rar"), nullptr, "Password for encrypted archive not specified"},
      {fixture("rar_encryption_header.rar"), "Password for encrypted archive not specified",
       "Password for encrypted archive not specified"},
      // RAR 5 marks encrypted data with a record in the file header, which the reader does not look at.
      {fixture("rar5_encrypted.rar"), nullptr, "Password for encrypted archive not specified"},
      {dir / "headers5.rar", "Password for encrypted archive not specified",
       "Password for encrypted archive not specified"},
      {dir / "fake.rar", "Not a RAR archive", "Not a RAR archive"},
      {dir / "missing.rar", "Could not open archive", "Could not open archive"},
      {fixture("rar_invalid1.rar"), "Archive header damaged", "Read error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.file.filename().string());
    auto rows = dispatch("archive_list", {{"path", c.file.string()}});
    if (c.list_error) {
      ASSERT_FALSE(rows);
      EXPECT_EQ(rows.error(), c.list_error);
    } else {
      EXPECT_TRUE(rows) << rows.error();
    }
    // The archive's name is part of the output folder, so no case finds leftovers of another.
    auto n = extract(c.file, dir / ("out-" + c.file.filename().string()));
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), c.extract_error);
  }
}

// Names that climb or start at the root are cut down and still unpacked, while links that lead out
// are skipped. Neither makes the extraction fail.
TEST(RarExtract, NeverWritesOutsideTheDestination) {
  TempDir dir;
  fs::create_directories(dir / "outside");
  const std::string outside = (dir / "outside").string();
  // In link-out.rar the entry l/x.txt would be written into outside if the link l were made first.
  // In rel-link-out.rar the target is read from folder d, so "../../outside" leaves the
  // destination and reaches the same outside folder.
  python(dir.path(), std::string(kRar5Writer) + "outside = '" + outside + R"py('
rar5('names.rar', [('../up.txt', b'up', None), ('/abs.txt', b'abs', None), ('a/../../b.txt', b'b', None)])
rar5('link-out.rar', [('l', None, outside), ('l/x.txt', b'x', None)])
rar5('rel-link-out.rar', [('d', None, None), ('d/up', None, '../../outside')])
rar5('link-in.rar', [('f.txt', b'f', None), ('d', None, None), ('d/to-f', None, '../f.txt')])
)py");
  // Leading separators and climbing parts are dropped, as UnRAR does.
  auto names = extract(dir / "names.rar", dir / "n");
  ASSERT_TRUE(names) << names.error();
  EXPECT_EQ(*names, 3);
  EXPECT_EQ(read_text(dir / "n/up.txt"), "up");
  EXPECT_EQ(read_text(dir / "n/abs.txt"), "abs");
  // 'a/../../b.txt' ends up as b.txt at the top and not in a.
  EXPECT_EQ(read_text(dir / "n/b.txt"), "b");

  // A link that leads out is not made; the rest is unpacked and counted.
  struct Skipped {
    const char* archive;
    const char* link;
    // Neither the skipped link nor the folder entry d is counted, which leaves 1 for l/x.txt and 0
    // for the second archive.
    std::uint32_t count;
  } skipped[] = {{"link-out.rar", "l", 1}, {"rel-link-out.rar", "d/up", 0}};
  for (const auto& c : skipped) {
    SCOPED_TRACE(c.archive);
    fs::path dest = dir / (std::string("dest-") + c.archive);
    auto r = extract(dir / c.archive, dest);
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(*r, c.count);
    // Asks for a link and not for mere existence, because l does exist afterwards as a real folder
    // that holds x.txt.
    EXPECT_FALSE(fs::is_symlink(dest / c.link));
  }
  EXPECT_EQ(read_text(dir / "dest-link-out.rar/l/x.txt"), "x");
  EXPECT_TRUE(fs::is_empty(dir / "outside"));

  // The counterpart that must work: from d, "../f.txt" is f.txt in the destination, so a climb
  // that stays inside is kept.
  auto inside = extract(dir / "link-in.rar", dir / "in");
  ASSERT_TRUE(inside) << inside.error();
  EXPECT_EQ(read_text(dir / "in/d/to-f"), "f");
}

}  // namespace
}  // namespace ostrel::archive
