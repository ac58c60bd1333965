/*
 * Checks the record codec, which reads and writes plain structs through a tuple of field
 * descriptions instead of hand-written code per struct. record::read takes JSON, such a tuple and
 * optional Rules, and gives either the struct or a refusal text; record::write goes the other way
 * with the same tuple. Part is nested in Sample, so its own table is reached through Decode<Part>
 * when reading and to_json when writing. The tests vary the rules, the field kinds and whether the
 * written record is given up.
 */
#include "base/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace ostrel {
namespace {

// Defaulted equality lets the tests compare whole records, including the Parts inside a Sample.
struct Part {
  std::string name;
  std::int64_t count = 0;
  bool operator==(const Part&) const = default;
};

// The initialisers (0 and false) differ on purpose from the defaults in sample_fields (20 and
// true), so a result shows which of the two was applied.
struct Sample {
  std::string title;
  std::uint32_t limit = 0;
  bool on = false;
  std::optional<std::string> note;
  std::vector<Part> parts;
  bool operator==(const Sample&) const = default;
};

// Shared by to_json and Decode<Part>, so the keys written and the keys read can't drift apart.
const auto& part_fields() {
  static const auto fields = std::tuple{record::required("name", &Part::name), record::required("count", &Part::count)};
  return fields;
}

json to_json(const Part& p) { return record::write(p, part_fields()); }

// The tuple's order matters: it decides which failure is reported first, which array position
// fills which member, and the order of the written keys. Reordering it breaks tests of all three.
// The note and parts fields name no default and fall back to an empty optional and an empty
// vector.
const auto& sample_fields() {
  static const auto fields =
      std::tuple{record::required("title", &Sample::title), record::defaulted("limit", &Sample::limit, 20),
                 record::defaulted("on", &Sample::on, true), record::defaulted("note", &Sample::note),
                 record::defaulted("parts", &Sample::parts)};
  return fields;
}

// Receives the number of elements found, so ["a"] gives "length 1".
std::string length_text(std::size_t n) { return "length " + std::to_string(n); }

}  // namespace

// Sits outside the unnamed namespace because a specialization has to be declared in a namespace
// that encloses its primary template.
template <>
struct Decode<Part> {
  // A refusal from here is wrapped by the outer record: a Part without count gives "missing field
  // `count`", which Sample reports as "field `parts`: missing field `count`".
  static std::expected<Part, std::string> from(const json& v) { return record::read<Part>(v, part_fields()); }
};

namespace {

TEST(RecordCodec, ReadsDefaultsAndRefusalsByTheTable) {
  struct Case {
    const char* what;
    std::string text;
    bool null_is_absent;
    std::expected<Sample, std::string> expected;
  };
  // In the case {"on":1,"limit":"x"} all of title, limit and on are at fault, yet only the missing
  // title is reported, since it comes first in the table. The null cases run in pairs: the same
  // "on":null is a type error under one rule and the default true under the other.
  const std::vector<Case> cases = {
      {"absent keys take their defaults", R"({"title":"a"})", false, Sample{"a", 20, true, std::nullopt, {}}},
      {"present keys are read as given",
       R"({"title":"a","limit":0,"on":false,"note":"n","parts":[{"name":"p","count":-2}]})", false,
       Sample{"a", 0, false, "n", {{"p", -2}}}},
      {"unknown keys are ignored", R"({"title":"a","later":{"x":1}})", false, Sample{"a", 20, true, std::nullopt, {}}},
      {"a required key missing", R"({"limit":1})", false, std::unexpected("missing field `title`")},
      {"the first failure in the described order", R"({"on":1,"limit":"x"})", false,
       std::unexpected("missing field `title`")},
      {"a value of the wrong type", R"({"title":"a","on":1})", false,
       std::unexpected("field `on`: type must be boolean, but is number")},
      {"out of range", R"({"title":"a","limit":-1})", false,
       std::unexpected("field `limit`: invalid value: integer `-1`, expected u32")},
      {"a nested record's own refusal", R"({"title":"a","parts":[{"name":"p"}]})", false,
       std::unexpected("field `parts`: missing field `count`")},
      {"null is a value: an optional takes it", R"({"title":"a","note":null})", false,
       Sample{"a", 20, true, std::nullopt, {}}},
      {"null is a value: a flag refuses it", R"({"title":"a","on":null})", false,
       std::unexpected("field `on`: type must be boolean, but is null")},
      {"null as absent: a flag takes its default", R"({"title":"a","on":null})", true,
       Sample{"a", 20, true, std::nullopt, {}}},
      {"null as absent: a required key is missing", R"({"title":null})", true,
       std::unexpected("missing field `title`")},
      {"not an object", "[1]", false, std::unexpected("type must be object, but is array")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    record::Rules rules;
    rules.null_is_absent = c.null_is_absent;
    auto got = record::read<Sample>(json::parse(c.text), sample_fields(), rules);
    // Compares value with value or text with text; a success where a refusal was expected also
    // fails.
    EXPECT_EQ(got, c.expected);
  }
}

TEST(RecordCodec, ArraysByPositionOnlyWhereTheRulesAllowThem) {
  record::Rules rules;
  // Setting wrong_length is what admits arrays: without it, the test above has [1] refused as not
  // being an object.
  rules.wrong_length = length_text;
  auto got = record::read<Sample>(json::parse(R"(["a",3,false,null,[]])"), sample_fields(), rules);
  EXPECT_EQ(got, (Sample{"a", 3, false, std::nullopt, {}}));
  // Five fields are described and one value is given; without short_array that is a refusal, even
  // though the other four have defaults.
  EXPECT_EQ(record::read<Sample>(json::parse(R"(["a"])"), sample_fields(), rules), std::unexpected("length 1"));
  // Errors name the field even when the input had only positions.
  EXPECT_EQ(record::read<Sample>(json::parse(R"([1,3,false,null,[]])"), sample_fields(), rules),
            std::unexpected("field `title`: type must be string, but is number"));
}

TEST(RecordCodec, AShortArrayLeavesItsLastValuesAbsentWhereTheRulesSaySo) {
  record::Rules rules;
  rules.wrong_length = length_text;
  // Positions past the end now count as absent keys: ["a"] takes 20 and true from the table, while
  // [] still fails because title is required. A null in place is present, not absent, and an array
  // longer than the table is still refused.
  rules.short_array = true;
  struct Case {
    const char* text;
    std::expected<Sample, std::string> expected;
  };
  const Case cases[] = {
      {R"(["a"])", Sample{"a", 20, true, std::nullopt, {}}},
      {R"(["a",3])", Sample{"a", 3, true, std::nullopt, {}}},
      {R"(["a",3,false,"n",[]])", Sample{"a", 3, false, "n", {}}},
      {R"([])", std::unexpected("missing field `title`")},
      {R"([null])", std::unexpected("field `title`: type must be string, but is null")},
      {R"(["a",3,false,"n",[],6])", std::unexpected("length 6")},
  };
  for (const auto& c : cases)
    EXPECT_EQ(record::read<Sample>(json::parse(c.text), sample_fields(), rules), c.expected) << c.text;
}

// A reader of the record's own words: a count given as a text of digits, refused in its own terms.
std::expected<std::uint32_t, std::string> digits(const json& v) {
  // The order of the tests matters: get_ref throws on a value that is not a string, and an empty
  // string contains no wrong character, so without the empty check it would reach stoul, which
  // throws.
  if (!v.is_string() || v.get_ref<const std::string&>().empty() ||
      v.get_ref<const std::string&>().find_first_not_of("0123456789") != std::string::npos)
    return std::unexpected("not digits");
  return static_cast<std::uint32_t>(std::stoul(v.get<std::string>()));
}

TEST(RecordCodec, AFieldMayBeReadByItsOwnReader) {
  // Only two of Sample's members are described. The rest keep their initialisers, which is why on
  // is expected false here and not true.
  static const auto fields =
      std::tuple{record::required("title", &Sample::title), record::defaulted("limit", &Sample::limit, 7, digits)};
  struct Case {
    const char* text;
    std::expected<Sample, std::string> expected;
  };
  // The default 7 is used as it stands, without passing through digits, which accepts only
  // strings. The number 42 is refused in the reader's words, after the codec's field prefix.
  const Case cases[] = {
      {R"({"title":"a","limit":"42"})", Sample{"a", 42, false, std::nullopt, {}}},
      {R"({"title":"a"})", Sample{"a", 7, false, std::nullopt, {}}},
      {R"({"title":"a","limit":42})", std::unexpected("field `limit`: not digits")},
      {R"({"limit":"42"})", std::unexpected("missing field `title`")},
  };
  for (const auto& c : cases) EXPECT_EQ(record::read<Sample>(json::parse(c.text), fields), c.expected) << c.text;
  // Writing does not involve the reader.
  EXPECT_EQ(record::write(Sample{"a", 42, false, std::nullopt, {}}, fields).dump(), R"({"title":"a","limit":42})");
}

TEST(RecordCodec, WritesEveryKeyInOrderAndReadsItsOwnTextBack) {
  // The values are the limits of their types: 4294967295 is the uint32 maximum, and the int64
  // minimum is spelled as a subtraction because 9223372036854775808 alone doesn't fit a signed
  // 64-bit literal.
  const Sample full{"ba\xc5\x9fl\xc4\xb1k", 4294967295u, false, "not", {{"a", 1}, {"b", -9223372036854775807 - 1}}};
  const std::string text = record::write(full, sample_fields()).dump();
  // Texts are written as they are (UTF-8, not escaped); numbers keep their full range.
  EXPECT_EQ(text,
            "{\"title\":\"ba\xc5\x9fl\xc4\xb1k\",\"limit\":4294967295,\"on\":false,\"note\":\"not\","
            "\"parts\":[{\"name\":\"a\",\"count\":1},{\"name\":\"b\",\"count\":-9223372036854775808}]}");
  auto back = record::read<Sample>(json::parse(text), sample_fields());
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(*back, full);
  // Writing the record read back must reproduce the text byte for byte, key order included.
  EXPECT_EQ(record::write(*back, sample_fields()).dump(), text);
  // An empty optional is written as null, not left out.
  EXPECT_EQ(record::write(Sample{"t", 0, true, std::nullopt, {}}, sample_fields()).dump(),
            R"({"title":"t","limit":0,"on":true,"note":null,"parts":[]})");
}

// Its raw member tests the other way to write an empty optional: no key at all, where Sample's
// note is written as null.
struct Listed {
  std::string name;
  std::optional<std::string> raw;
  bool operator==(const Listed&) const = default;
};

TEST(RecordCodec, AKeyLeftOutWhenEmptyIsWrittenOnlyWithAValue) {
  static const auto fields =
      std::tuple{record::required("name", &Listed::name), record::left_out_when_empty("raw", &Listed::raw)};
  EXPECT_EQ(record::write(Listed{"a", std::nullopt}, fields).dump(), R"({"name":"a"})");
  EXPECT_EQ(record::write(Listed{"a", "ff"}, fields).dump(), R"({"name":"a","raw":"ff"})");
  struct Case {
    const char* text;
    Listed expected;
  };
  // Reading accepts both a missing key and null as empty, so a text holding "raw":null is not
  // reproduced when written again.
  const Case cases[] = {{R"({"name":"a"})", {"a", std::nullopt}},
                        {R"({"name":"a","raw":null})", {"a", std::nullopt}},
                        {R"({"name":"a","raw":"ff"})", {"a", "ff"}}};
  for (const auto& c : cases) EXPECT_EQ(record::read<Listed>(json::parse(c.text), fields), c.expected) << c.text;
}

// Holds json values because a moved-from one is visibly null, which lets the test tell a move from
// a copy.
struct Page {
  std::vector<json> rows;
  std::optional<json> extra;
};

TEST(RecordCodec, ARecordGivenUpHasItsMembersMovedNotCopied) {
  static const auto fields = std::tuple{record::required("rows", &Page::rows), record::required("extra", &Page::extra)};
  Page page{{json::parse(R"({"id":1})"), json::parse(R"({"id":2})")}, json::array({1, 2})};
  const std::string text = R"({"rows":[{"id":1},{"id":2}],"extra":[1,2]})";
  // Passed as an lvalue, so the page must still hold its values afterwards.
  EXPECT_EQ(record::write(page, fields).dump(), text);
  EXPECT_EQ(page.rows[1], json::parse(R"({"id":2})")) << "a record the caller keeps is copied";
  // Gives the same text, but takes the values out of page. It is read afterwards on purpose, to
  // see what the move left behind.
  EXPECT_EQ(record::write(std::move(page), fields).dump(), text);
  // A moved nlohmann value is left null.
  EXPECT_TRUE(page.rows[0].is_null());
  // Indexing still works because the elements are moved one by one; the vector itself keeps its
  // two entries.
  EXPECT_TRUE(page.rows[1].is_null());
  // Likewise the optional stays engaged, and only the value inside it is null.
  ASSERT_TRUE(page.extra);
  EXPECT_TRUE(page.extra->is_null());
}

}  // namespace
}  // namespace ostrel
