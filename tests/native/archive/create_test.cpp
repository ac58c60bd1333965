/*
 * Packs small trees through the archive_create command and checks the result by listing it,
 * extracting it or reading it with other tools. The Create fixture lays out a fresh folder per
 * test, and create and names_of turn paths into JSON arguments and rows back into names. Many
 * tests run the same steps for zip and tar.gz, because the two formats differ on duplicate names,
 * backslashes and the number that extraction answers. The refusal tests also check that no output
 * and no dot-named temporary file remains. The last test leaves the command out and drives
 * ZipWriter directly, as it needs lowered ZIP64 thresholds.
 */
#include "archive/output_file.h"
#include "archive/zip_reader.h"
#include "archive/zip_writer.h"
#include "archive_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ostrel::archive {
namespace {

using namespace testing;

Result create(const std::string& format, const fs::path& output, const std::vector<fs::path>& items) {
  // Started as an explicit array so that an empty item list is sent as [] and not as null.
  json list = json::array();
  for (const auto& item : items) list.push_back(item.string());
  return dispatch("archive_create", {{"format", format}, {"output", output.string()}, {"items", list}});
}

std::vector<std::string> names_of(const json& rows) {
  std::vector<std::string> out;
  for (const auto& r : rows) out.push_back(r["name"]);
  return out;
}

// Only the temporary-file naming pattern of the writer leaves names starting with a dot here.
bool has_leftovers(const fs::path& folder) {
  // Looks at the folder's own entries without going into subfolders, so it fits outputs written
  // directly into that folder.
  for (const auto& e : fs::directory_iterator(folder))
    if (e.path().filename().string().starts_with(".")) return true;
  return false;
}

class Create : public ::testing::Test {
 protected:
  // The tree covers the cases a packer can get wrong: bytes that do not compress, bytes that do, a
  // name outside ASCII, an empty file and an empty folder. Tests add to it, and their counts and
  // names rest on this layout.
  void SetUp() override {
    write_text(dir / "photos/a.jpg", random_bytes(200'000, 1));
    write_text(dir / "photos/sub/b.txt", patterned_bytes(500'000));
    write_text(dir / "photos/sub/deeper/ç.txt", "unicode name");
    write_text(dir / "photos/empty.txt", "");
    fs::create_directories(dir / "photos/nothing");
    write_text(dir / "single.txt", "single");
  }
  TempDir dir;
};

TEST_F(Create, RoundTripsZipAndTarGzByteForByte) {
  for (const char* format : {"zip", "tar.gz"}) {
    SCOPED_TRACE(format);
    fs::path archive = dir / (std::string("out.") + format);
    auto made = create(format, archive, {dir / "photos", dir / "single.txt"});
    ASSERT_TRUE(made) << made.error();
    // Success answers JSON null, not a count or a path.
    EXPECT_EQ(*made, nullptr);
    fs::path out = dir / (std::string("x-") + format);
    auto n = extract(archive, out);
    ASSERT_TRUE(n) << n.error();
    EXPECT_EQ(tree_difference(dir / "photos", out / "photos"), "");
    EXPECT_EQ(read_text(out / "single.txt"), "single");
    auto rows = dispatch("archive_list", {{"path", archive.string()}});
    ASSERT_TRUE(rows) << rows.error();
    auto names = names_of(*rows);
    // Each item's own name comes first, a folder before what it holds.
    ASSERT_EQ(names.size(), 9u);
    // Nine entries are photos, sub, deeper and nothing as folders, four files below photos, and
    // single.txt. The items keep the order they were given in, so photos/ opens the list and
    // single.txt ends it.
    EXPECT_EQ(names.front(), "photos/");
    EXPECT_EQ(names.back(), "single.txt");
    auto at = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) - names.begin(); };
    EXPECT_LT(at("photos/sub/"), at("photos/sub/b.txt"));
    EXPECT_LT(at("photos/sub/deeper/"), at("photos/sub/deeper/ç.txt"));
    // The number answered by extraction depends on the format: for zip it counts all nine entries,
    // folders included, while for tar.gz it is 0 even though the same tree came out.
    if (std::string(format) == "zip") {
      EXPECT_EQ(*n, 9);
    } else {
      EXPECT_EQ(*n, 0);
    }
    EXPECT_FALSE(has_leftovers(dir.path()));
  }
}

// The upper 16 bits of external_attr hold the Unix mode, so folders must show 0o40755 and files
// 0o100644. The empty file and the random bytes must be deflated too, since the check makes no
// exception for files that gain nothing. The time may be up to two minutes off the clock, which
// leaves room for a slow run and for ZIP's two-second steps.
TEST_F(Create, WritesZipEntriesThatOtherToolsRead) {
  fs::path archive = dir / "out.zip";
  ASSERT_TRUE(create("zip", archive, {dir / "photos"}));
  // Methods, permissions and one time for all entries, as Python sees them; unzip -t checks every CRC.
  python(dir.path(), R"py(
z = zipfile.ZipFile('out.zip')
assert z.testzip() is None
infos = z.infolist()
for i in infos:
    if i.filename.endswith('/'):
        assert i.compress_type == zipfile.ZIP_STORED and i.external_attr >> 16 == 0o40755, i
    else:
        assert i.compress_type == zipfile.ZIP_DEFLATED and i.external_attr >> 16 == 0o100644, i
assert len({i.date_time for i in infos}) == 1
assert abs(time.mktime(infos[0].date_time + (0, 0, -1)) - time.time()) < 120
assert 'photos/sub/deeper/ç.txt' in z.namelist()
)py");
  // Skipped where unzip is not installed; Python's testzip has already checked the CRCs.
  if (have_program("unzip")) EXPECT_EQ(run("unzip -tqq '" + archive.string() + "'"), 0);
}

// An item is stored under its own last name, without the folder it came from, so single.txt and
// other/single.txt both become "single.txt". Zip refuses the second one and leaves no file, while
// tar.gz lists both.
TEST_F(Create, SameNamesFailInZipButNotInTarGz) {
  write_text(dir / "other/single.txt", "second");
  auto zip = create("zip", dir / "dup.zip", {dir / "single.txt", dir / "other/single.txt"});
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error(), "invalid Zip archive: Duplicate filename");
  EXPECT_FALSE(fs::exists(dir / "dup.zip"));
  EXPECT_FALSE(has_leftovers(dir.path()));

  ASSERT_TRUE(create("tar.gz", dir / "dup.tar.gz", {dir / "single.txt", dir / "other/single.txt"}));
  auto rows = dispatch("archive_list", {{"path", (dir / "dup.tar.gz").string()}});
  ASSERT_TRUE(rows);
  EXPECT_EQ(names_of(*rows), (std::vector<std::string>{"single.txt", "single.txt"}));
}

TEST_F(Create, AnEmptyFolderGivesOneDirectoryEntry) {
  for (const char* format : {"zip", "tar.gz"}) {
    fs::path archive = dir / (std::string("empty.") + format);
    ASSERT_TRUE(create(format, archive, {dir / "photos/nothing"}));
    auto rows = dispatch("archive_list", {{"path", archive.string()}});
    ASSERT_TRUE(rows) << rows.error();
    ASSERT_EQ(rows->size(), 1u) << format;
    EXPECT_EQ((*rows)[0]["isDir"], true) << format;
    // The entry is "nothing/" and not "photos/nothing/", since a folder given as an item starts
    // its own names.
    EXPECT_EQ((*rows)[0]["name"], "nothing/") << format;
  }
}

TEST_F(Create, AFailureLeavesAnExistingArchiveUntouched) {
  write_text(dir / "keep.zip", "the old archive");
  write_text(dir / "keep.tar.gz", "the old archive");
  for (const char* name : {"keep.zip", "keep.tar.gz"}) {
    SCOPED_TRACE(name);
    std::string format = std::string(name).ends_with(".zip") ? "zip" : "tar.gz";
    // A valid folder stands before the missing item, so the call fails although part of its input
    // could be packed. The old text must still be there afterwards, which rules out writing
    // straight into the output path.
    auto r = create(format, dir / name, {dir / "photos", dir / "does-not-exist"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory: " + (dir / "does-not-exist").string());
    EXPECT_EQ(read_text(dir / name), "the old archive");
    EXPECT_FALSE(has_leftovers(dir.path()));
  }
  // A link deep in a folder whose target is gone is named, so the user can find it among thousands.
  fs::create_symlink(dir / "gone.txt", dir / "photos/sub/dangling");
  for (const char* format : {"zip", "tar.gz"}) {
    SCOPED_TRACE(format);
    fs::path output = dir / (std::string("dangling.") + format);
    auto r = create(format, output, {dir / "photos"});
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "No such file or directory: " + (dir / "photos/sub/dangling").string());
    EXPECT_FALSE(fs::exists(output));
    EXPECT_FALSE(has_leftovers(dir.path()));
  }
  // The output folder must exist; the system says why not.
  auto r = create("zip", dir / "no/such/folder/a.zip", {dir / "single.txt"});
  ASSERT_FALSE(r);
  // This message carries no path, unlike the ones for missing items above.
  EXPECT_EQ(r.error(), "No such file or directory");
}

TEST_F(Create, FollowsLinksWithoutLoopsAndPacksOnlyRegularFiles) {
  fs::create_directory_symlink(dir / "photos/sub", dir / "photos/link-to-sub");
  fs::create_symlink(dir / "single.txt", dir / "photos/link-to-file");
  // Opening a pipe for reading waits until someone writes to it, so a packer that did not skip it
  // would hang here instead of failing.
  ASSERT_EQ(::mkfifo((dir / "photos/pipe").c_str(), 0644), 0);
  for (const char* format : {"zip", "tar.gz"}) {
    SCOPED_TRACE(format);
    fs::path archive = dir / (std::string("links.") + format);
    auto made = create(format, archive, {dir / "photos"});
    ASSERT_TRUE(made) << made.error();
    fs::path out = dir / (std::string("links-") + format);
    ASSERT_TRUE(extract(archive, out));
    // The link is followed while packing, so its target's files are stored a second time under the
    // link's name and come out as a real folder.
    EXPECT_FALSE(fs::is_symlink(out / "photos/link-to-sub"));
    EXPECT_EQ(read_text(out / "photos/link-to-sub/b.txt"), read_text(dir / "photos/sub/b.txt"));
    EXPECT_EQ(read_text(out / "photos/link-to-file"), "single");
    EXPECT_FALSE(fs::exists(out / "photos/pipe"));
  }
  // A link back up to a folder on the path would never end.
  fs::create_directory_symlink(dir / "photos", dir / "photos/sub/loop");
  for (const char* format : {"zip", "tar.gz"}) {
    auto r = create(format, dir / (std::string("loop.") + format), {dir / "photos"});
    ASSERT_FALSE(r) << format;
    EXPECT_TRUE(r.error().starts_with("Klasör bağlantısı döngü oluşturuyor: ")) << r.error();
    EXPECT_FALSE(has_leftovers(dir.path()));
  }
}

// One output exists before packing and the other does not, and both lie inside the folder being
// packed. In the second round previous.zip may rightly be listed, so just the archive's own name
// is looked for.
TEST_F(Create, NeverPacksTheArchiveIntoItself) {
  write_text(dir / "photos/previous.zip", "an older archive of the same name");
  for (const char* name : {"photos/previous.zip", "photos/new.tar.gz"}) {
    SCOPED_TRACE(name);
    std::string format = std::string(name).ends_with(".zip") ? "zip" : "tar.gz";
    ASSERT_TRUE(create(format, dir / name, {dir / "photos"}));
    auto rows = dispatch("archive_list", {{"path", (dir / name).string()}});
    ASSERT_TRUE(rows) << rows.error();
    const std::string own = fs::path(name).filename().string();
    for (const auto& n : names_of(*rows)) EXPECT_FALSE(n.ends_with(own)) << n;
  }
}

// Read with "/" for each backslash, x\..\..\evil.txt climbs one folder above the destination,
// photos/..\..\..\evil.txt climbs two, and \etc\evil.txt becomes absolute. The folder
// photos/sub/..\.. climbs back to the destination itself and is refused all the same.
TEST_F(Create, RefusesANameWhoseBackslashesLeaveTheFolderInZip) {
  // "\\" is an ordinary byte of a Linux file name, but ZIP names separate with "/", and "\\" becomes one.
  struct Case {
    const char* what;
    fs::path item;
    fs::path named;  // the item the refusal names
  } cases[] = {
      {"a file given as item", dir / "x\\..\\..\\evil.txt", dir / "x\\..\\..\\evil.txt"},
      {"a file inside a folder", dir / "photos", dir / "photos/..\\..\\..\\evil.txt"},
      {"a name that becomes absolute", dir / "\\etc\\evil.txt", dir / "\\etc\\evil.txt"},
      {"a folder", dir / "photos", dir / "photos/sub/..\\.."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The word "evil" in the name tells files from folders here, so a new file case must contain
    // it. Backslashes do not split a Linux path, so filename() returns the whole odd name.
    if (c.named.filename().string().find("evil") != std::string::npos) write_text(c.named, "x");
    else fs::create_directories(c.named);
    auto r = create("zip", dir / "bad.zip", {dir / "single.txt", c.item});
    ASSERT_FALSE(r) << "answered " << r->dump();
    // The refusal names the path on disk, also when the item given was a folder around it, so the
    // user can find the file to rename.
    EXPECT_EQ(r.error(), "Bu öğenin ZIP arşivindeki adı hedef klasörün dışına çıkar, eklenmedi: " + c.named.string());
    EXPECT_FALSE(fs::exists(dir / "bad.zip"));
    EXPECT_FALSE(has_leftovers(dir.path()));
    // Two cases pack photos, and so does the archive made after the loop; a bad name left behind
    // would make them fail for the wrong reason.
    fs::remove_all(c.named);
  }
  // A backslash that makes no ".." part is kept as a folder separator, and TAR.GZ names keep it as it is.
  write_text(dir / "photos/a\\b.txt", "ab");
  ASSERT_TRUE(create("zip", dir / "ok.zip", {dir / "photos"}));
  auto rows = dispatch("archive_list", {{"path", (dir / "ok.zip").string()}});
  ASSERT_TRUE(rows) << rows.error();
  auto names = names_of(*rows);
  EXPECT_NE(std::find(names.begin(), names.end(), "photos/a/b.txt"), names.end());
  // This name starts with a dot, so has_leftovers would report it from here on.
  write_text(dir / "..\\x.txt", "x");
  ASSERT_TRUE(create("tar.gz", dir / "ok.tar.gz", {dir / "..\\x.txt"}));
  auto tar_rows = dispatch("archive_list", {{"path", (dir / "ok.tar.gz").string()}});
  ASSERT_TRUE(tar_rows) << tar_rows.error();
  EXPECT_EQ(names_of(*tar_rows), (std::vector<std::string>{"..\\x.txt"}));
}

TEST_F(Create, RefusesAZipEntryOver4GiBBeforeWritingIt) {
  // A sparse file: 5 GiB long, no data blocks on disk.
  fs::path big = dir / "big.bin";
  {
    int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    // 5 << 30 is 5,368,709,120, past the 4,294,967,295 that a 32-bit size field can hold. The LL
    // is needed because the shifted value does not fit an int either.
    ASSERT_EQ(::ftruncate(fd, 5LL << 30), 0);
    ::close(fd);
  }
  auto zip = create("zip", dir / "big.zip", {big});
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error(), "Large file option has not been set");
  EXPECT_FALSE(fs::exists(dir / "big.zip"));
  EXPECT_FALSE(has_leftovers(dir.path()));
}

// Six entries pass the limit of 3, and a later file's offset passes 100, so a few kilobytes take
// the paths that would otherwise need a huge archive.
TEST(ZipWriter, SwitchesToZip64RecordsPastItsThresholds) {
  TempDir dir;
  fs::path path = dir / "z64.zip";
  {
    auto out = OutputFile::create(path);
    ASSERT_TRUE(out) << out.error();
    // Thresholds lowered so that a few small entries reach the ZIP64 forms of offsets and counts.
    ZipWriter writer(*out, 0, (1 << 5) | 1, Zip64Thresholds{.offset = 100, .entries = 3});
    ASSERT_TRUE(writer.add_directory("d/"));
    for (int i = 0; i < 5; ++i) {
      // Hands out the text in pieces as large as the caller's buffer; once at reaches the end, n
      // is 0 and nothing is copied. A new object is made per round, so at starts from 0 for every
      // file.
      struct Text final : ByteSource {
        std::string data;
        std::size_t at = 0;
        ReadResult read(std::span<std::uint8_t> o) override {
          std::size_t n = std::min(o.size(), data.size() - at);
          std::copy_n(data.data() + at, n, o.data());
          at += n;
          return n;
        }
      } text;
      text.data = patterned_bytes(1000 + i);
      ASSERT_TRUE(writer.add_file("d/f" + std::to_string(i), text));
    }
    // finish comes before commit, and the block ends before the file is opened by its final path,
    // so the readers below see a completed archive.
    ASSERT_TRUE(writer.finish());
    ASSERT_TRUE(out->commit());
  }
  // PK\x06\x06 marks the ZIP64 end record and PK\x06\x07 its locator. Finding both shows that the
  // ZIP64 form was written, which a successful read alone would not prove.
  python(dir.path(), R"py(
z = zipfile.ZipFile('z64.zip'); assert z.testzip() is None and len(z.namelist()) == 6
data = open('z64.zip', 'rb').read()
assert data.find(b'PK\x06\x06') > 0 and data.find(b'PK\x06\x07') > 0
)py");
  auto reader = ZipReader::open(path);
  ASSERT_TRUE(reader) << reader.error();
  ASSERT_EQ(reader->entries().size(), 6u);
  // Shows that the last entry lies past the lowered threshold; if the test data became too small,
  // the offset case would no longer be exercised.
  EXPECT_GT(reader->entries().back().local_header_offset, 100u);
  if (have_program("unzip")) EXPECT_EQ(run("unzip -tqq '" + path.string() + "'"), 0);
}

}  // namespace
}  // namespace ostrel::archive
