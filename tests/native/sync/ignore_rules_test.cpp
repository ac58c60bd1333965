/*
 * Checks the sync ignore rules in two stages: how an answer from the service becomes a list of
 * patterns, and how that list together with the folder's own .zemlorignore decides what is
 * skipped. The first stage passes status codes, bodies and stub request functions, so it needs
 * neither network nor disk. The second builds a small tree under root_, compiles it with
 * build_ignore and asks the rules about single paths or through walk. The tree has to be written
 * before build_ignore runs, because the .zemlorignore is part of its input.
 */
#include "sync/ignore_rules.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace ostrel::sync {
namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// An owned copy in the type the functions return and take, so it can be compared with a result and
// passed to build_ignore.
const Lines kBuiltins(kBuiltinIgnore.begin(), kBuiltinIgnore.end());

TEST(IgnoreList, AnswerDecidesWhetherTheListIsReplaced) {
  struct Case {
    int status;
    std::string body;
    std::optional<Lines> result;  // nothing: the list in force stays
  };
  // The three lists are joined as defaults, global, device whatever their order in the body: the
  // second case writes d, g, x and gets x, g, d. Entries that are not strings and values that are
  // not arrays are dropped one by one. When nothing is left in a 2xx object, the built-ins take
  // over.
  const std::vector<Case> cases = {
      {200, R"({"defaults":["a"],"global":["b","c"],"device":["d"]})", Lines{"a", "b", "c", "d"}},
      {200, R"({"device":["d"],"global":["g"],"defaults":["x"]})", Lines{"x", "g", "d"}},
      {200, R"({"defaults":[],"global":[],"device":[]})", kBuiltins},
      {200, R"({})", kBuiltins},
      {200, R"({"global":["*.log",5,null,{"a":1}]})", Lines{"*.log"}},
      {200, R"({"global":"*.log","device":["x"]})", Lines{"x"}},
      {201, R"({"device":["only"]})", Lines{"only"}},
      {299, R"({"device":["edge"]})", Lines{"edge"}},
      // Anything but a 2xx JSON object keeps the list: an error body must not bring the built-ins back.
      {401, R"({"error":"Oturum süresi doldu"})", std::nullopt},
      {500, R"({"defaults":["a"]})", std::nullopt},
      {300, R"({"defaults":["a"]})", std::nullopt},
      {199, R"({"defaults":["a"]})", std::nullopt},
      {200, R"(["a","b"])", std::nullopt},
      {200, R"("text")", std::nullopt},
      {200, "<html>gateway</html>", std::nullopt},
      {200, "", std::nullopt},
      {204, "", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ignore_list_from_answer(c.status, c.body), c.result) << c.status << " " << c.body;
  }
}

TEST(IgnoreList, FetchAsksForThisDeviceAndKeepsTheListOnFailure) {
  std::vector<std::string> asked;
  // The stub records the path, so the query string can be checked without a server.
  auto ok = [&](const std::string& path) -> std::expected<IgnoreAnswer, std::string> {
    asked.push_back(path);
    return IgnoreAnswer{200, R"({"global":["*.iso"]})"};
  };
  EXPECT_EQ(fetch_ignore_list(ok, 42), Lines{"*.iso"});
  EXPECT_EQ(asked, Lines{"/api/sync/ignore?deviceId=42"});

  auto unreachable = [](const std::string&) -> std::expected<IgnoreAnswer, std::string> {
    return std::unexpected("bağlantı kurulamadı");
  };
  EXPECT_EQ(fetch_ignore_list(unreachable, 42), std::nullopt);
  auto refused = [](const std::string&) -> std::expected<IgnoreAnswer, std::string> {
    return IgnoreAnswer{403, R"({"error":"yetki yok"})"};
  };
  EXPECT_EQ(fetch_ignore_list(refused, 42), std::nullopt);
}

class IgnoreRulesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process id and the test name keep parallel runs and neighbouring tests in separate
    // folders.
    root_ = fs::temp_directory_path() / ("ostrel-ignore-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Process ids are reused, so a run that died may have left a folder of this name behind.
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }

  void write(const fs::path& rel, const std::string& text) {
    fs::create_directories((root_ / rel).parent_path());
    // The temporary stream is closed at the end of the statement, so the text is on disk before
    // build_ignore looks for it.
    std::ofstream(root_ / rel, std::ios::binary) << text;
  }

  // The files a scan takes: a walk that never enters an ignored folder.
  std::set<std::string> walk(const IgnoreRules& rules) {
    std::set<std::string> taken;
    for (auto it = fs::recursive_directory_iterator(root_); it != fs::recursive_directory_iterator(); ++it) {
      bool dir = it->is_directory();
      if (rules.ignored(it->path(), dir ? ignore::Kind::Directory : ignore::Kind::File)) {
        // Acts on the entry just visited, so it has to come before the next increment.
        if (dir) it.disable_recursion_pending();
        continue;
      }
      if (!dir) taken.insert(fs::relative(it->path(), root_).generic_string());
    }
    return taken;
  }

  fs::path root_;
};

TEST_F(IgnoreRulesTest, BuiltinsExcludeFoldersAndLockFilesAtAnyDepth) {
  write("src/node_modules/lib/index.js", "x");
  write("node_modules", "a file of that name");  // only folders are meant
  write("docs/~$Report.docx", "lock");
  write("docs/Report.docx", "doc");
  write("a/b/.DS_Store", "x");
  write("build.tmp", "x");
  auto rules = build_ignore(root_, kBuiltins);
  EXPECT_EQ(walk(rules), (std::set<std::string>{"node_modules", "docs/Report.docx"}));
}

TEST_F(IgnoreRulesTest, IgnoreFileOverridesTheList) {
  write(".git/config", "x");
  // The first line takes back a built-in, the second adds a pattern of its own. So .git/config is
  // taken and notes.bak is not.
  write(".zemlorignore", "!.git/\n*.bak\n");
  write("notes.bak", "x");
  write("notes.txt", "x");
  write("sub/.zemlorignore", "notes.txt\n");  // only the file at the top of the folder counts
  auto rules = build_ignore(root_, kBuiltins);
  EXPECT_EQ(walk(rules), (std::set<std::string>{".git/config", ".zemlorignore", "notes.txt", "sub/.zemlorignore"}));
}

TEST_F(IgnoreRulesTest, IgnoredFolderIsNeverEntered) {
  write("build/keep.txt", "x");
  write("build/other.o", "x");
  write(".zemlorignore", "!build/keep.txt\n");
  write("main.c", "x");
  // The list excludes the folder while the file re-includes one path inside it, which makes the
  // answer for that path differ from what the walk takes.
  auto rules = build_ignore(root_, Lines{"build/"});
  // The path alone would be re-included; the walk never gets there.
  EXPECT_FALSE(rules.ignored(root_ / "build/keep.txt", ignore::Kind::File));
  EXPECT_EQ(walk(rules), (std::set<std::string>{".zemlorignore", "main.c"}));
}

TEST_F(IgnoreRulesTest, UnreadableIgnoreFileAddsNothingAndBadLinesAreSkipped) {
  fs::create_directories(root_ / ".zemlorignore");  // a folder: opening as a file reads nothing
  write("a.log", "x");
  write("b.txt", "x");
  // The pattern with the open bracket comes first, which shows that the one after it still works.
  auto rules = build_ignore(root_, Lines{"[unclosed", "*.log"});
  EXPECT_EQ(walk(rules), (std::set<std::string>{"b.txt"}));
}

TEST_F(IgnoreRulesTest, FileRootTakesTheRulesOfItsFolder) {
  write("notes.txt", "x");
  write(".zemlorignore", "notes.txt\n");
  fs::path folder = ignore_folder("file", root_ / "notes.txt");
  EXPECT_EQ(folder, root_);
  EXPECT_EQ(ignore_folder("dir", root_), root_);
  // With an empty list, the match below can come only from the .zemlorignore next to the file.
  auto rules = build_ignore(folder, {});
  EXPECT_TRUE(rules.ignored(root_ / "notes.txt", ignore::Kind::File));
}

TEST_F(IgnoreRulesTest, PathsOutsideTheFolderAreNeverIgnored) {
  // This pattern matches anything inside the folder, so a false below means that the path was not
  // considered at all.
  auto rules = build_ignore(root_, Lines{"*"});
  EXPECT_TRUE(rules.ignored(root_ / "x", ignore::Kind::File));
  EXPECT_TRUE(rules.ignored("x/y", ignore::Kind::File));  // relative to the folder
  EXPECT_FALSE(rules.ignored(root_, ignore::Kind::Directory));
  EXPECT_FALSE(rules.ignored(root_.parent_path() / "elsewhere", ignore::Kind::File));
  // A sibling whose name begins with the root's name: a plain comparison of text prefixes would
  // take it for a path inside.
  EXPECT_FALSE(rules.ignored(fs::path(root_.string() + "2") / "x", ignore::Kind::File));
}

}  // namespace
}  // namespace ostrel::sync
