/*
 * Checks the JSON reader's two entry points, one plain and one keeping member order, against
 * nesting depth and malformed input. Two builders make text of an exact depth, so each limit is
 * tried at its last accepted level and one past it. Failures must come back as error values with a
 * kind and message.
 */
#include "platform/json_read.h"

#include <gtest/gtest.h>

#include <string>

namespace ostrel {
namespace {

std::string nested_arrays(std::size_t depth) { return std::string(depth, '[') + std::string(depth, ']'); }

// Each level opens one object around the next, with 1 innermost: depth 2 gives {"a":{"a":1}}.
std::string nested_objects(std::size_t depth) {
  std::string out;
  for (std::size_t i = 0; i < depth; ++i) out += "{\"a\":";
  out += "1";
  out += std::string(depth, '}');
  return out;
}

TEST(JsonRead, RefusesDocumentsNestedPastTheLimit) {
  struct Case {
    const char* what;
    std::string text;
    bool accepted;
  };
  // The unclosed run is also malformed, yet must report TooDeep, so the depth check has to fire
  // before the end of the text is reached.
  const Case cases[] = {
      {"a flat object", R"({"a":1,"b":[1,2,3]})", true},
      {"arrays exactly at the limit", nested_arrays(json_read::kMaxDepth), true},
      {"arrays one level past the limit", nested_arrays(json_read::kMaxDepth + 1), false},
      {"objects exactly at the limit", nested_objects(json_read::kMaxDepth), true},
      {"objects one level past the limit", nested_objects(json_read::kMaxDepth + 1), false},
      {"300,000 brackets", nested_arrays(300'000), false},
      {"300,000 brackets never closed", std::string(300'000, '['), false},
      {"deep arrays inside a shallow object", R"({"ok":1,"deep":)" + nested_arrays(100'000) + "}", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto plain = json_read::parse(c.text);
    auto ordered = json_read::parse_ordered(c.text);
    EXPECT_EQ(plain.has_value(), c.accepted);
    EXPECT_EQ(ordered.has_value(), c.accepted);
    if (!c.accepted) {
      EXPECT_EQ(plain.error().kind, json_read::ParseError::Kind::TooDeep);
      // The literal 512 is tied to kMaxDepth; changing that constant means changing these strings
      // too.
      EXPECT_EQ(plain.error().message, "JSON nested deeper than 512 levels");
      EXPECT_EQ(ordered.error().message, "JSON nested deeper than 512 levels");
    } else {
      // What was read survives a round trip, whose writing recurses as deep as the document.
      EXPECT_EQ(plain->dump(), nlohmann::json::parse(c.text).dump());
    }
  }
}

TEST(JsonRead, MalformedTextIsAClearErrorNotAnException) {
  for (const char* text : {"", "{", "[1,]", "nul", "{\"a\" 1}", "\"\\ud800\""}) {
    SCOPED_TRACE(text);
    auto parsed = json_read::parse(text);
    ASSERT_FALSE(parsed);
    EXPECT_EQ(parsed.error().kind, json_read::ParseError::Kind::Malformed);
    EXPECT_NE(parsed.error().message.find("parse error"), std::string::npos) << parsed.error().message;
  }
}

TEST(JsonRead, OrderedDocumentsKeepTheirMemberOrder) {
  auto parsed = json_read::parse_ordered(R"({"z":1,"a":{"y":2,"b":3}})");
  ASSERT_TRUE(parsed) << parsed.error().message;
  // Sorted keys, as in nlohmann::json, would give {"a":{"b":3,"y":2},"z":1} instead.
  EXPECT_EQ(parsed->dump(), R"({"z":1,"a":{"y":2,"b":3}})");
  // With limit 0 a single array is already too deep, while a bare number opens no level and
  // passes.
  EXPECT_EQ(json_read::parse("[1]", 0).error().message, "JSON nested deeper than 0 levels");
  EXPECT_TRUE(json_read::parse("7", 0));
}

}  // namespace
}  // namespace ostrel
