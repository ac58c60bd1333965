// Names as the archive stores them: an entry named in decomposed form (what macOS writes) keeps that
// form when it is listed and extracted, and an archive holding one name in both forms yields two files.

#include "archive_fixture.h"

#include <gtest/gtest.h>

#include <clocale>

namespace ostrel::archive {
namespace {

using namespace testing;

// "café.txt" with a precomposed é, and with e followed by the combining acute accent.
const std::string kComposed = "caf\xc3\xa9.txt";
const std::string kDecomposed = "cafe\xcc\x81.txt";

// The program reads names in a UTF-8 character type (see startup), where a reader's charset conversion
// would fold the two forms into one; the tests read in the same.
class StoredNames : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_ = std::setlocale(LC_CTYPE, nullptr);
    ASSERT_NE(std::setlocale(LC_CTYPE, "C.UTF-8"), nullptr);
  }
  void TearDown() override { std::setlocale(LC_CTYPE, saved_.c_str()); }

  // Both forms side by side in src/, with contents that tell them apart.
  void write_both_forms() {
    write_text(dir / "src" / kComposed, "composed");
    write_text(dir / "src" / kDecomposed, "decomposed, and longer");
  }
  void expect_both_extracted(const fs::path& archive, const std::string& prefix = "") {
    fs::path out = dir / ("out-" + archive.filename().string());
    auto count = extract(archive, out);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(read_text(out / prefix / kComposed), "composed");
    EXPECT_EQ(read_text(out / prefix / kDecomposed), "decomposed, and longer");
    std::size_t files = 0;
    for (const auto& e : fs::recursive_directory_iterator(out)) files += e.is_regular_file();
    EXPECT_EQ(files, 2u);
  }

  TempDir dir;
  std::string saved_;
};

std::vector<std::string> listed_names(const fs::path& archive) {
  auto rows = dispatch("archive_list", {{"path", archive.string()}});
  EXPECT_TRUE(rows) << rows.error();
  std::vector<std::string> names;
  if (rows)
    for (const auto& row : *rows) names.push_back(row["name"]);
  return names;
}

TEST_F(StoredNames, PaxTarKeepsBothFormsApartInTheListAndOnDisk) {
  // Python's tarfile writes non-ASCII names into pax "path" records, as GNU tar and bsdtar do.
  python(dir.path(), R"py(
for archive, mode in (('both.tar', 'w'), ('both.tar.gz', 'w:gz')):
    with tarfile.open(archive, mode, format=tarfile.PAX_FORMAT) as t:
        for name, data in ((b'caf\xc3\xa9.txt', b'composed'), (b'cafe\xcc\x81.txt', b'decomposed, and longer')):
            info = tarfile.TarInfo(name.decode()); info.size = len(data)
            t.addfile(info, io.BytesIO(data))
)py");
  for (const char* name : {"both.tar", "both.tar.gz"}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(listed_names(dir / name), (std::vector<std::string>{kComposed, kDecomposed}));
    expect_both_extracted(dir / name);
  }
}

TEST_F(StoredNames, SevenZipKeepsBothFormsApart) {
  ASSERT_TRUE(have_program("7z")) << "7z is missing: scripts/setup installs p7zip-full";
  write_both_forms();
  write_text(dir / "src/plain/ascii.txt", "ascii");
  // 7-Zip compresses the header by default; -mhc=off leaves it plain. Both are read.
  ASSERT_EQ(run("cd '" + (dir / "src").string() + "' && 7z a -bd ../packed.7z . >/dev/null"), 0);
  ASSERT_EQ(run("cd '" + (dir / "src").string() + "' && 7z a -bd -mhc=off ../plain.7z . >/dev/null"), 0);
  for (const char* name : {"packed.7z", "plain.7z"}) {
    SCOPED_TRACE(name);
    fs::path out = dir / (std::string("out-") + name);
    auto count = extract(dir / name, out);
    ASSERT_TRUE(count) << count.error();
    EXPECT_EQ(read_text(out / kComposed), "composed");
    EXPECT_EQ(read_text(out / kDecomposed), "decomposed, and longer");
    EXPECT_EQ(read_text(out / "plain/ascii.txt"), "ascii");
    EXPECT_EQ(tree_difference(dir / "src", out), "");
  }
}

TEST_F(StoredNames, ZipKeepsBothFormsApart) {
  python(dir.path(), R"py(
zip_raw('both.zip', [(b'caf\xc3\xa9.txt', 0, b'composed', b'composed', {'flags': 0x800}),
                     (b'cafe\xcc\x81.txt', 0, b'decomposed, and longer', b'decomposed, and longer', {'flags': 0x800})])
)py");
  EXPECT_EQ(listed_names(dir / "both.zip"), (std::vector<std::string>{kComposed, kDecomposed}));
  expect_both_extracted(dir / "both.zip");
}

TEST_F(StoredNames, ArchivesThisProgramMakesKeepTheForms) {
  write_both_forms();
  for (const char* format : {"zip", "tar.gz"}) {
    SCOPED_TRACE(format);
    fs::path archive = dir / (std::string("made.") + format);
    auto made = dispatch("archive_create",
                         {{"format", format}, {"output", archive.string()}, {"items", {(dir / "src").string()}}});
    ASSERT_TRUE(made) << made.error();
    EXPECT_EQ(listed_names(archive).size(), 3u);
    expect_both_extracted(archive, "src");
  }
}

}  // namespace
}  // namespace ostrel::archive
