#include "platform/ignore_matcher.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace ostrel::ignore {
namespace {

struct Case {
  std::vector<std::string> lines;
  std::string path;
  Kind kind;
  bool ignored;
};

constexpr Kind F = Kind::File;
constexpr Kind D = Kind::Directory;

TEST(IgnoreMatcher, TableOfLinesAndPaths) {
  const std::vector<Case> cases = {
      // A name without "/" matches at any depth; a directory-only line only directories.
      {{"node_modules/"}, "node_modules", D, true},
      {{"node_modules/"}, "a/b/node_modules", D, true},
      {{"node_modules/"}, "node_modules", F, false},
      {{"node_modules/"}, "a/node_modules/x/y.js", F, true},
      {{"~$*"}, "~$Report.docx", F, true},
      {{"~$*"}, "deep/er/~$Report.docx", F, true},
      {{"~$*"}, "Report~$.docx", F, false},
      {{"*.log"}, "x/y/a.log", F, true},
      {{"*.log"}, "a.logx", F, false},
      {{"*.LOG"}, "a.log", F, false},  // case-sensitive
      {{"Thumbs.db"}, "pics/Thumbs.db", F, true},
      // Anchoring: a leading or inner "/".
      {{"/root.txt"}, "root.txt", F, true},
      {{"/root.txt"}, "sub/root.txt", F, false},
      {{"doc/frotz"}, "doc/frotz", F, true},
      {{"doc/frotz"}, "a/doc/frotz", F, false},
      {{"doc/frotz/"}, "doc/frotz", D, true},
      // "*" and "?" never cross "/".
      {{"a/*.txt"}, "a/b.txt", F, true},
      {{"a/*.txt"}, "a/b/c.txt", F, false},
      {{"x/a?c"}, "x/abc", F, true},
      {{"x/a?c"}, "x/a/c", F, false},
      {{"/a*/c"}, "ab/c", F, true},
      {{"/a*/c"}, "ab/d/c", F, false},
      // The "**" forms.
      {{"**/x"}, "x", F, true},
      {{"**/x"}, "a/b/x", F, true},
      {{"**/x"}, "a/xy", F, false},
      {{"x/**"}, "x/a", F, true},
      {{"x/**"}, "x/a/b", F, true},
      {{"x/**"}, "x", D, false},
      {{"x/**"}, "y/x/a", F, false},
      {{"a/**/b"}, "a/b", F, true},
      {{"a/**/b"}, "a/x/b", F, true},
      {{"a/**/b"}, "a/x/y/b", F, true},
      {{"a/**/b"}, "a/xb", F, false},
      {{"**"}, "any/thing/at.all", F, true},
      {{"/a**b"}, "axyb", F, true},  // not beside "/": a plain "*"
      {{"/a**b"}, "a/b", F, false},
      // Classes.
      {{"[abc].txt"}, "b.txt", F, true},
      {{"[abc].txt"}, "d.txt", F, false},
      {{"[!abc].txt"}, "d.txt", F, true},
      {{"[!abc].txt"}, "a.txt", F, false},
      {{"[^abc].txt"}, "a.txt", F, false},
      {{"[a-c]x"}, "bx", F, true},
      {{"[a-c]x"}, "dx", F, false},
      {{"[[:digit:]]*"}, "1abc", F, true},
      {{"[[:digit:]]*"}, "abc", F, false},
      {{"[]]x"}, "]x", F, true},
      {{"/a[/]b"}, "a/b", F, false},  // a class never matches "/"
      // Comments, escapes and trailing spaces.
      {{"#notes"}, "#notes", F, false},
      {{"\\#notes"}, "#notes", F, true},
      {{"\\!important"}, "!important", F, true},
      {{"foo   "}, "foo", F, true},
      {{"foo\\ "}, "foo ", F, true},
      {{"foo\\ "}, "foo", F, false},
      {{"foo\\  "}, "foo ", F, true},
      {{"*.tmp\r"}, "a.tmp", F, true},
      {{"", "   ", "*.o"}, "x.o", F, true},
      {{"a\\*b"}, "a*b", F, true},
      {{"a\\*b"}, "axb", F, false},
      // Negation: the last matching line decides.
      {{"*.log", "!keep.log"}, "keep.log", F, false},
      {{"*.log", "!keep.log"}, "other.log", F, true},
      {{"!a.txt", "*.txt"}, "a.txt", F, true},
      {{"!a.txt"}, "a.txt", F, false},
      // The path itself first, then its parents nearest first.
      {{"dir/", "!dir/sub/"}, "dir/sub/f.txt", F, false},
      {{"dir/", "!dir/sub/"}, "dir/other/f.txt", F, true},
      {{"dir/", "!*.txt"}, "dir/f.txt", F, false},
      {{"build/"}, "build/keep.txt", F, true},
      // Invalid lines are skipped; the others still apply.
      {{"[abc", "*.o"}, "x.o", F, true},
      {{"[abc", "*.o"}, "[abc", F, false},
      {{"foo\\"}, "foo", F, false},
      {{"foo\\"}, "foo\\", F, false},
      {{"[[:nope:]]", "*.o"}, "n", F, false},
      {{"!"}, "!", F, false},
      {{"/"}, "a", F, false},
  };
  for (const auto& c : cases) {
    Matcher m;
    for (const auto& line : c.lines) m.add_line(line);
    std::string lines;
    for (const auto& line : c.lines) lines += "[" + line + "]";
    EXPECT_EQ(m.ignored(c.path, c.kind), c.ignored) << "lines " << lines << " path " << c.path;
  }
}

TEST(IgnoreMatcher, AddLineReportsWhatIsNoPattern) {
  Matcher m;
  EXPECT_FALSE(m.add_line(""));
  EXPECT_FALSE(m.add_line("   "));
  EXPECT_FALSE(m.add_line("# comment"));
  EXPECT_FALSE(m.add_line("[unclosed"));
  EXPECT_FALSE(m.add_line("dangling\\"));
  EXPECT_TRUE(m.add_line("*.o"));
  EXPECT_TRUE(m.add_line("!keep.o"));
  EXPECT_EQ(m.size(), 2u);
}

TEST(IgnoreMatcher, TextSplitsAtLineEnds) {
  Matcher m;
  m.add_text("# generated\r\n*.bak\r\n\r\nout/\n!out/\nlast");
  EXPECT_TRUE(m.ignored("x/y.bak", Kind::File));
  EXPECT_FALSE(m.ignored("out", Kind::Directory));
  EXPECT_TRUE(m.ignored("last", Kind::File));
  EXPECT_EQ(m.match("nothing", Kind::File), Verdict::None);
}

TEST(IgnoreMatcher, GlobEdgeCases) {
  struct G {
    const char* pattern;
    const char* text;
    bool match;
  };
  const G cases[] = {
      {"*", "", true},
      {"?", "", false},
      {"a*", "a", true},
      {"*a", "bba", true},
      {"*a*b", "xaxxb", true},
      {"*a*b", "xaxx/b", false},
      {"**/", "a/", true},
      {"[a-]", "-", true},
      {"[\\]]", "]", true},
      {"[[:upper:]x]", "Q", true},
      {"[[:upper:]x]", "q", false},
      {"[a[:b]", "[", true},
      {"\\", "\\", false},
      {"[", "[", false},
  };
  for (const auto& c : cases) EXPECT_EQ(glob_match(c.pattern, c.text), c.match) << c.pattern << " ~ " << c.text;
}

TEST(IgnoreMatcher, ManyStarsStayFast) {
  // A pattern of many stars against a long name that fails at the end must not backtrack exponentially.
  std::string pattern;
  for (int i = 0; i < 40; ++i) pattern += "*a";
  pattern += "b";
  std::string text(200, 'a');
  EXPECT_FALSE(glob_match(pattern, text));
  std::string deep;
  for (int i = 0; i < 60; ++i) deep += "d/";
  std::string stars;
  for (int i = 0; i < 30; ++i) stars += "**/";
  EXPECT_FALSE(glob_match(stars + "x", deep + "y"));
  EXPECT_TRUE(glob_match(stars + "y", deep + "y"));
}

// Ten "**" against a path a thousand folders deep, with every parent of it tried: matching is bounded by
// the pattern's length times the path's. Trying every way of cutting the path between the stars takes
// about 27 s for one such path, and the walk below asks at each of the thousand folders on the way.
TEST(IgnoreMatcher, DeepPathsWithManyCrossingStars) {
  std::string deep;  // "d/d/…/d", a thousand folders
  for (int i = 0; i < 1000; ++i) deep += i ? "/d" : "d";
  std::string ten;
  for (int i = 0; i < 10; ++i) ten += "**/";
  std::string below = "d";
  for (int i = 0; i < 10; ++i) below += "/**";
  const std::vector<Case> cases = {
      {{ten + "x"}, deep + "/y", F, false},
      {{ten + "x"}, deep + "/x", F, true},
      {{ten + "d/x"}, deep + "/x", F, true},
      {{ten + "*/x"}, deep + "x", F, false},  // "*" stays within the name "dx"
      {{"d/" + ten + "*/x"}, deep + "/x", F, true},
      {{"/" + ten + "e"}, deep + "/e/f", F, true},  // a parent decides
      {{ten + "e/"}, deep + "/e", F, false},        // only a folder named e
      {{ten + "e/"}, deep + "/e/f", F, true},
      {{ten + "x", "!" + ten + "x"}, deep + "/x", F, false},
      {{below}, deep, D, true},
      {{below}, "d", D, false},
  };
  for (const auto& c : cases) {
    Matcher m;
    for (const auto& line : c.lines) m.add_line(line);
    EXPECT_EQ(m.ignored(c.path, c.kind), c.ignored)
        << "lines [" << c.lines.front() << "] path …" << c.path.substr(1990);
  }

  // A scan asks at every folder on its way down, and for the names in each.
  Matcher m;
  m.add_line(ten + "skip");
  m.add_line("/d/d/d/**/*.tmp");
  std::string path;
  for (int level = 1; level <= 1000; ++level) {
    path += level > 1 ? "/d" : "d";
    ASSERT_FALSE(m.ignored(path, D)) << level;
    ASSERT_TRUE(m.ignored(path + "/skip", F)) << level;
    ASSERT_EQ(m.ignored(path + "/a.tmp", F), level >= 3) << level;
  }
}

}  // namespace
}  // namespace ostrel::ignore
