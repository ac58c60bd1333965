/*
 * Checks how a format is picked from a path and which texts the archive commands answer when they
 * refuse a request. Paths go straight to fmt_of, while the command tests send JSON arguments
 * through dispatch and compare the error word for word. Several cases also pin the order of the
 * checks, because the archives they name are not created and the answer is still about something
 * else.
 */
#include "archive/format.h"
#include "archive_fixture.h"

#include <gtest/gtest.h>

namespace ostrel::archive {
namespace {

using testing::dispatch;
using testing::TempDir;

// The last path component decides, without regard to case: "dir.v2/noext" has no format, and the
// slash after "folder.zip/" is ignored. "tar.gz" is the one double ending recognised here, so
// "archive.tar.bz2" gives "bz2". A leading dot alone starts no extension.
TEST(FmtOf, NamesTheFormatFromTheFileNameOnly) {
  struct Case {
    const char* path;
    const char* format;
  } cases[] = {
      {"a.zip", "zip"},
      {"A.ZIP", "zip"},
      {"x/y/backup.TGZ", "tar.gz"},
      {"b.tar.gz", "tar.gz"},
      {"b.TAR.GZ", "tar.gz"},
      {"c.tar", "tar"},
      {"d.gz", "gz"},
      {"e.7z", "7z"},
      {"f.RaR", "rar"},
      {"noext", ""},
      {"dir.v2/noext", ""},
      {"archive.tar.bz2", "bz2"},
      {".hidden", ""},
      {"x/.config.zip", "zip"},
      {"trailing.", ""},
      {"folder.zip/", "zip"},
      {"..", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(fmt_of(c.path), c.format) << c.path;
}

// The format given to archive_create is compared as written, so "ZIP" is refused there although a
// path ending in ".ZIP" counts as zip.
TEST(ArchiveCommands, RefuseFormatsTheyDoNotServe) {
  TempDir dir;
  std::string dest = (dir / "out").string();
  struct Case {
    const char* command;
    ostrel::json args;
    const char* error;
  } cases[] = {
      {"archive_list", {{"path", "x.7z"}}, "7z için önizleme yok — doğrudan çıkarın."},
      {"archive_list", {{"path", "x.gz"}}, "Desteklenmeyen format: gz"},
      {"archive_list", {{"path", "noext"}}, "Desteklenmeyen format: "},
      {"archive_extract", {{"path", "x.gz"}, {"dest", dest}}, "Desteklenmeyen format: gz"},
      {"archive_extract", {{"path", "x.iso"}, {"dest", dest}}, "Desteklenmeyen format: iso"},
      {"archive_create",
       {{"format", "tar"}, {"output", (dir / "o.tar").string()}, {"items", ostrel::json::array()}},
       "Oluşturma için desteklenmeyen format: tar"},
      {"archive_create",
       {{"format", "ZIP"}, {"output", (dir / "o.zip").string()}, {"items", ostrel::json::array()}},
       "Oluşturma için desteklenmeyen format: ZIP"},
  };
  for (const auto& c : cases) {
    auto r = dispatch(c.command, c.args);
    ASSERT_FALSE(r.has_value()) << c.command << " " << c.args.dump();
    EXPECT_EQ(r.error(), c.error) << c.command << " " << c.args.dump();
  }
  // A refused creation writes nothing at all.
  EXPECT_FALSE(std::filesystem::exists(dir / "o.tar"));
  // Both refused extractions share one dest, which is created before the format is refused, so
  // exactly one name is expected here.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1)
      << "only the extraction folder may exist";
}

TEST(ArchiveCommands, AnswerArgumentErrorsWithTheDispatcherTexts) {
  auto missing = dispatch("archive_extract", {{"path", "a.zip"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(),
            "invalid args `dest` for command `archive_extract`: command archive_extract missing required key dest");
  auto wrong = dispatch("archive_create", {{"format", "zip"}, {"output", "o.zip"}, {"items", "a"}});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), "invalid args `items` for command `archive_create`: type must be array, but is string");
}

// ZIP and TAR pass on the system's error text, while RAR answers with a phrase of its own.
TEST(ArchiveCommands, ReportSystemTextsForMissingFiles) {
  TempDir dir;
  auto zip = dispatch("archive_list", {{"path", (dir / "none.zip").string()}});
  ASSERT_FALSE(zip);
  EXPECT_EQ(zip.error(), "No such file or directory");
  auto tar = dispatch("archive_extract", {{"path", (dir / "none.tar").string()}, {"dest", (dir / "x").string()}});
  ASSERT_FALSE(tar);
  EXPECT_EQ(tar.error(), "No such file or directory");
  auto rar = dispatch("archive_list", {{"path", (dir / "none.rar").string()}});
  ASSERT_FALSE(rar);
  EXPECT_EQ(rar.error(), "Could not open archive");
  // dest below a regular file cannot be created.
  testing::write_text(dir / "file", "x");
  // a.zip does not exist either. The answer is about the destination, which shows that the folder
  // is made before the archive is opened.
  auto blocked =
      dispatch("archive_extract", {{"path", (dir / "a.zip").string()}, {"dest", (dir / "file" / "sub").string()}});
  ASSERT_FALSE(blocked);
  EXPECT_EQ(blocked.error(), "Not a directory");
}

}  // namespace
}  // namespace ostrel::archive
