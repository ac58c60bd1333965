#include "shell/file_drop.h"

#include "platform/fd.h"

#include <glib.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

namespace ostrel {
namespace {

namespace fs = std::filesystem;
using shell::DragSource;
using shell::DroppedFiles;
using shell::local_files_of_uri_list;

std::vector<std::string> strings(const std::vector<fs::path>& paths) {
  std::vector<std::string> out;
  for (const auto& p : paths) out.push_back(p.string());
  return out;
}

std::vector<std::string> names(const std::vector<ChosenFile>& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f.path.string());
  return out;
}

TEST(DroppedUriList, OnlyLocalFilesDecoded) {
  const std::string host = g_get_host_name();
  struct Case {
    std::string list;
    std::vector<std::string> files;
  } cases[] = {
      // What a file manager sends: one URI a line, CRLF, percent-escapes for spaces and non-ASCII bytes.
      {"file:///home/ali/yaz%C4%B1%20notu.txt\r\nfile:///tmp/a%25b.bin\r\n",
       {"/home/ali/yazı notu.txt", "/tmp/a%b.bin"}},
      {"file:///a\nfile:///b", {"/a", "/b"}},
      {"# copied from Files\r\nfile:///x.bin\r\n", {"/x.bin"}},
      {"  file:///trimmed.bin  \r\n", {"/trimmed.bin"}},
      {"file://localhost/l.bin", {"/l.bin"}},
      {"file://" + host + "/own.bin", {"/own.bin"}},
      // Another machine's file, another scheme, nothing that decodes to an absolute path.
      {"file://uzak-makine/x.bin", {}},
      {"https://example.com/x.bin\r\nzemlor://localhost/x\r\nsmb://server/share/x.bin", {}},
      {"file:relative.bin\r\nfile:x/y", {}},
      {"file:///a%2Fb.bin", {}},
      {"file:///a%00b.bin", {}},
      {"/plain/path.bin", {}},
      {"", {}},
      {"\r\n\r\n", {}},
      // Good lines beside bad ones keep their order.
      {"https://x/y\r\nfile:///1\r\nnot a uri\r\nfile:///2", {"/1", "/2"}},
  };
  for (const auto& c : cases) EXPECT_EQ(strings(local_files_of_uri_list(c.list)), c.files) << c.list;
}

class DroppedFilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("ostrel-drop-test-" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "klasör");
    std::ofstream(dir_ / "rapor 1.txt") << "birinci";
    std::ofstream(dir_ / "çizim%.png") << "ikinci";
    ASSERT_EQ(::mkfifo((dir_ / "boru").c_str(), 0600), 0);
    fs::create_symlink(dir_ / "rapor 1.txt", dir_ / "bağ");
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string uri(const std::string& name) const {
    g_autofree char* u = g_filename_to_uri((dir_ / name).c_str(), nullptr, nullptr);
    return u;
  }
  // A list as a file manager writes it: a folder, a pipe, a missing file and a web address among the files.
  std::string list() const {
    return uri("rapor 1.txt") + "\r\n" + uri("klasör") + "\r\n" + uri("boru") + "\r\n" + uri("yok.txt") +
           "\r\nhttps://example.com/x.txt\r\n" + uri("çizim%.png") + "\r\n" + uri("bağ") + "\r\n";
  }
  std::vector<std::string> regular() const {
    return {(dir_ / "rapor 1.txt").string(), (dir_ / "çizim%.png").string(), (dir_ / "bağ").string()};
  }

  fs::path dir_;
};

TEST_F(DroppedFilesTest, RecordsTheRegularFilesOnceDroppedWhicheverComesFirst) {
  for (bool drop_first : {false, true}) {
    SCOPED_TRACE(drop_first ? "dropped, then the list" : "the list, then dropped");
    ChosenFiles table;
    DroppedFiles drag(DragSource::OtherProgram);
    std::vector<ChosenFile> made;
    if (drop_first) {
      EXPECT_TRUE(drag.dropped(table).empty());
      EXPECT_TRUE(table.list().empty());
      made = drag.offered(list(), table);
    } else {
      EXPECT_TRUE(drag.offered(list(), table).empty());
      EXPECT_TRUE(table.list().empty()) << "dragged across the window, not yet dropped";
      made = drag.dropped(table);
    }
    EXPECT_EQ(names(made), regular());
    EXPECT_EQ(names(table.list()), regular());
    EXPECT_EQ(made.at(0).name, "rapor 1.txt");
    EXPECT_EQ(made.at(1).name, "çizim%.png");
    auto opened = table.open(made.at(1).handle);
    ASSERT_TRUE(opened.has_value()) << opened.error();
    EXPECT_EQ(fd::read_all(opened->fd.get()).value(), "ikinci");

    // WebKit may ask for the data again, and a drop is told once: nothing is recorded twice, and a
    // later list does not change what was dropped.
    EXPECT_TRUE(drag.offered(uri("rapor 1.txt"), table).empty());
    EXPECT_TRUE(drag.dropped(table).empty());
    EXPECT_EQ(names(table.list()), regular());
  }
}

TEST_F(DroppedFilesTest, RecordsNothingThatWasNotDroppedFromAnotherProgram) {
  ChosenFiles table;
  // Dragged across the window and taken away again: the data came, no drop.
  DroppedFiles passing(DragSource::OtherProgram);
  passing.offered(list(), table);
  // Dropped without a uri-list (text, or an image): nothing names a file.
  DroppedFiles text(DragSource::OtherProgram);
  text.dropped(table);
  // A drag the page started itself, whose list it wrote: dropped, in both orders.
  for (bool drop_first : {false, true}) {
    DroppedFiles own(DragSource::ThisProgram);
    if (drop_first) own.dropped(table);
    EXPECT_TRUE(own.offered(list(), table).empty());
    EXPECT_TRUE(own.dropped(table).empty());
  }
  // Only folders, pipes, missing files and web addresses.
  DroppedFiles none(DragSource::OtherProgram);
  none.offered(uri("klasör") + "\r\n" + uri("boru") + "\r\n" + uri("yok.txt") + "\r\nhttps://example.com/x\r\n", table);
  EXPECT_TRUE(none.dropped(table).empty());
  EXPECT_TRUE(table.list().empty());
}

TEST_F(DroppedFilesTest, ThePageTakesTheLatestDropsFilesOnce) {
  ChosenFiles table;
  table.chose({dir_ / "çizim%.png"});  // chosen in the chooser: not a drop's
  DroppedFiles first(DragSource::OtherProgram);
  first.offered(list(), table);
  auto made = first.dropped(table);
  EXPECT_EQ(names(table.take_dropped()), regular());
  EXPECT_TRUE(table.take_dropped().empty()) << "taken once";
  EXPECT_EQ(table.list().size(), 1 + made.size()) << "the handles stay";

  // A second drop's files replace the first's; a drop that brings no file (text, a web address, the
  // page's own drag, only folders) leaves none, so that the page never takes an earlier drop's files.
  DroppedFiles second(DragSource::OtherProgram);
  second.offered(uri("rapor 1.txt"), table);
  second.dropped(table);
  DroppedFiles text(DragSource::OtherProgram);
  text.dropped(table);
  EXPECT_TRUE(table.take_dropped().empty());
  for (auto source : {DragSource::OtherProgram, DragSource::ThisProgram}) {
    DroppedFiles before(DragSource::OtherProgram);
    before.offered(uri("rapor 1.txt"), table);
    before.dropped(table);
    DroppedFiles next(source);
    next.dropped(table);
    next.offered(source == DragSource::ThisProgram ? list() : uri("klasör"), table);
    EXPECT_TRUE(table.take_dropped().empty());
  }
  // Dropped before its list came: the files are the latest drop's once the list is in.
  DroppedFiles late(DragSource::OtherProgram);
  late.dropped(table);
  EXPECT_TRUE(table.take_dropped().empty());
  late.offered(uri("rapor 1.txt"), table);
  EXPECT_EQ(names(table.take_dropped()), std::vector<std::string>{(dir_ / "rapor 1.txt").string()});
}

TEST_F(DroppedFilesTest, ADroppedFileChangedSinceIsRefused) {
  ChosenFiles table;
  DroppedFiles drag(DragSource::OtherProgram);
  drag.offered(uri("rapor 1.txt"), table);
  auto made = drag.dropped(table);
  ASSERT_EQ(made.size(), 1u);
  std::ofstream(dir_ / "rapor 1.txt", std::ios::app) << "!";
  auto opened = table.open(made[0].handle);
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error(), changed_choice_text("rapor 1.txt"));
}

}  // namespace
}  // namespace ostrel
