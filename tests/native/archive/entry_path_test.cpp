/*
 * Checks that splitting an entry name drops empty and "." parts, lets ".." remove the part before
 * it, and reports an absolute start or a climb above the top as flags.
 */
#include "archive/entry_path.h"

#include <gtest/gtest.h>

namespace ostrel::archive {
namespace {

TEST(SplitEntryName, ResolvesDotsAndRecordsEscapes) {
  struct Case {
    const char* name;
    const char* parts;
    bool absolute;
    bool climbs;
  } cases[] = {
      {"a/b/c.txt", "a/b/c.txt", false, false},
      {"a//b/./c", "a/b/c", false, false},
      {"a/../b", "b", false, false},
      {"dir/", "dir", false, false},
      {"./x", "x", false, false},
      {"/etc/passwd", "etc/passwd", true, false},
      {"../x", "x", false, true},
      {"a/../../x", "x", false, true},
      {"a/b/../../..", "", false, true},
      {"..", "", false, true},
      {"", "", false, false},
  };
  for (const auto& c : cases) {
    EntryPath p = split_entry_name(c.name);
    EXPECT_EQ(join_parts(p.parts), c.parts) << c.name;
    EXPECT_EQ(p.absolute, c.absolute) << c.name;
    EXPECT_EQ(p.climbs, c.climbs) << c.name;
    EXPECT_FALSE(p.has_nul) << c.name;
  }
  // The explicit length keeps the NUL inside the name; built from the bare literal, the string
  // would end after "a".
  EXPECT_TRUE(split_entry_name(std::string("a\0b", 3)).has_nul);
}

}  // namespace
}  // namespace ostrel::archive
