/*
 * Runs tables of inputs against the path checks and the strict JSON reader: which strings count as
 * a path below a folder or as one plain name, and whether an object that names a member twice is
 * refused. The tests share no state and can run in any order.
 */
#include "platform/json_unique.h"
#include "platform/rel_path.h"

#include <gtest/gtest.h>

namespace ostrel {
namespace {

TEST(RelPath, ContainedPaths) {
  struct Case {
    std::string path;
    bool contained;
  };
  // The entries with a zero byte give their length, since a string built from the bare literal
  // would end before that byte: "a\0b" would shrink to "a", which is contained.
  const std::vector<Case> cases = {
      {"a", true},
      {"a/b/c.txt", true},
      {"..a/b..", true},
      {".hidden/x", true},
      {"a b/ç", true},
      {"", false},
      {"/etc/passwd", false},
      {"..", false},
      {"a/../b", false},
      {"a/..", false},
      {".", false},
      {"a/./b", false},
      {"a//b", false},
      {"a/", false},
      {std::string("a/..\0", 5), false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) EXPECT_EQ(rel_path::is_contained(c.path), c.contained) << c.path;
}

TEST(RelPath, SingleNames) {
  for (std::string name : {"pc", "ayse", "device-7", "..x"}) EXPECT_TRUE(rel_path::is_single_name(name)) << name;
  for (const std::string& name : std::vector<std::string>{"", ".", "..", "a/b", "/", std::string("a\0", 2)})
    EXPECT_FALSE(rel_path::is_single_name(name)) << name;
}

TEST(JsonUnique, DoubledMembersAreRefusedAtAnyDepth) {
  EXPECT_TRUE(json_unique::parse(R"({"a":1,"b":{"a":2},"c":[{"a":1},{"a":2}]})"));
  auto top = json_unique::parse(R"({"a":1,"a":1})");
  ASSERT_FALSE(top);
  EXPECT_EQ(top.error(), "duplicate field `a`");
  EXPECT_FALSE(json_unique::parse(R"({"x":[{"k":1,"k":2}]})"));
  EXPECT_FALSE(json_unique::parse(R"({"a":)"));
  // An object sorted by name would begin with "a"; beginning with "z" shows that the members keep
  // the order of the text.
  auto order = json_unique::parse(R"({"z":1,"a":2})");
  EXPECT_EQ(order->begin().key(), "z");
}

}  // namespace
}  // namespace ostrel
