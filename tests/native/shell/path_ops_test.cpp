// Path text operations of the page's path service.

#include "shell/services/path_ops.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace paths = ostrel::shell::paths;
using paths::is_absolute;
using paths::join;
using paths::normalize;
using paths::resolve;

namespace {

TEST(PathOps, NormalizeJoinAndResolve) {
  // The root swallows a leading "..", so "/../x" becomes "/x". A relative path keeps what it
  // cannot cancel: in "a/../../b" the first ".." removes "a" and the second stays, giving "../b".
  // A trailing slash survives.
  const std::pair<const char*, const char*> normal[] = {
      {"", "."},    {"/a//b/./c/..", "/a/b"}, {"/../x", "/x"},  {"a/../../b", "../b"},
      {"./", "./"}, {"/a/b/", "/a/b/"},       {"a/./b", "a/b"}, {"/", "/"},
  };
  for (auto [in, out] : normal) EXPECT_EQ(normalize(in), out) << in;

  EXPECT_EQ(join(std::vector<std::string>{"/home/u", "Downloads", "../Documents", "a.txt"}), "/home/u/Documents/a.txt");
  EXPECT_EQ(join(std::vector<std::string>{"", ""}), ".");
  // A later piece with a leading slash does not start the path anew here; it is appended and the
  // seam keeps one slash.
  EXPECT_EQ(join(std::vector<std::string>{"a", "/b"}), "a/b");
  // An absolute piece discards what came before it, so "x" and the base "/work" drop out; "y/../z"
  // then folds to "z".
  EXPECT_EQ(resolve(std::vector<std::string>{"x", "/etc", "y/../z"}, "/work"), "/etc/z");
  // Unlike normalize, resolve drops the trailing slash.
  EXPECT_EQ(resolve(std::vector<std::string>{"a", "b/"}, "/srv"), "/srv/a/b");
  EXPECT_EQ(resolve(std::vector<std::string>{}, "/work"), "/work");
}

TEST(PathOps, NamePartsOfAPath) {
  struct Case {
    const char* path;
    const char* base;
    const char* dir;
    const char* ext;
  };
  // A dot that opens the name starts no extension, whereas a final dot gives the extension ".".
  const Case cases[] = {
      {"/home/u/rapor.tar.gz", "rapor.tar.gz", "/home/u", ".gz"},
      {"/home/u/dir/", "dir", "/home/u", ""},
      {".bashrc", ".bashrc", ".", ""},
      {"a.", "a.", ".", "."},
      {"/a", "a", "/", ""},
      {"/", "", "/", ""},
      {"", "", ".", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(paths::basename(c.path), c.base) << c.path;
    EXPECT_EQ(paths::dirname(c.path), c.dir) << c.path;
    EXPECT_EQ(paths::extname(c.path), c.ext) << c.path;
  }
  EXPECT_EQ(paths::basename("/x/rapor.pdf", ".pdf"), "rapor");
  EXPECT_EQ(paths::basename("/x/.pdf", ".pdf"), ".pdf");  // the extension is not the whole name
  EXPECT_EQ(paths::basename("/x/rapor.pdf", ".txt"), "rapor.pdf");
  EXPECT_TRUE(is_absolute("/a"));
  EXPECT_FALSE(is_absolute("a/b"));
}

}  // namespace
