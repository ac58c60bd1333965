/*
 * Checks how Redis reply values become text, JSON, flat string lists and scores. Small helpers
 * build the values by hand, so no server is needed, and tables compare each result with its exact
 * text. The tests are independent of each other.
 */
#include "redisdb/convert.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace ostrel::redisdb {
namespace {

using K = Value::Kind;

Value dbl(double d) {
  Value v;
  v.kind = K::Double;
  v.number = d;
  return v;
}
Value boolean(bool b) {
  Value v;
  v.kind = K::Boolean;
  v.boolean = b;
  return v;
}
Value bulk(std::string s) { return Value::of_text(K::Bulk, std::move(s)); }

TEST(Convert, TextOfEachKind) {
  // Doubles are written out in full without an exponent, so 1.5e-7 gives "0.00000015", and a whole
  // number has no fraction. Kinds without a plain text form give nullopt, which differs from an
  // empty string.
  const std::pair<Value, std::optional<std::string>> cases[] = {
      {Value::nil(), std::nullopt},
      {Value::of_integer(-5), "-5"},
      {bulk("a\xff"
            "b"),
       "a\xEF\xBF\xBD"
       "b"},
      {Value::of_text(K::Simple, "OK"), "OK"},
      {dbl(2.5), "2.5"},
      {dbl(3), "3"},
      {dbl(1e21), "1000000000000000000000"},
      {dbl(0.1), "0.1"},
      {dbl(1.5e-7), "0.00000015"},
      {dbl(-0.25), "-0.25"},
      {dbl(std::numeric_limits<double>::quiet_NaN()), "NaN"},
      {dbl(INFINITY), "inf"},
      {dbl(-INFINITY), "-inf"},
      {boolean(true), std::nullopt},
      {Value::of_text(K::Verbatim, "txt:x"), std::nullopt},
      {Value::of_text(K::BigNumber, "123"), std::nullopt},
      {Value::of_elems(K::Array, {bulk("a")}), std::nullopt},
      {Value::of_text(K::Error, "ERR"), std::nullopt},
  };
  for (const auto& [v, expected] : cases) EXPECT_EQ(rv_str(v), expected) << rv_to_json(v).dump();
}

TEST(Convert, JsonOfEachKind) {
  // The smallest 64-bit integer is written as a subtraction because its digits without the sign do
  // not fit a long long. A verbatim text loses its format prefix, "mkd:", and a big number stays a
  // string so that no digit is lost.
  const std::pair<Value, std::string> cases[] = {
      {Value::nil(), "null"},
      {Value::of_integer(-9223372036854775807LL - 1), "-9223372036854775808"},
      {bulk("\xc3\xa7"
            "\xc3"),
       "\"\xc3\xa7\xEF\xBF\xBD\""},
      {dbl(2.5), "2.5"},
      {dbl(NAN), "null"},
      {boolean(false), "false"},
      {Value::of_text(K::Verbatim, "mkd:# t"), R"("# t")"},
      {Value::of_text(K::BigNumber, "-99999999999999999999"), R"("-99999999999999999999")"},
      {Value::of_elems(K::Set, {Value::of_integer(1), bulk("x")}), R"([1,"x"])"},
      {Value::of_elems(K::Push, {bulk("message")}), "null"},
      {Value::of_elems(K::Attribute, {bulk("k"), bulk("v"), Value::of_integer(1)}), "null"},
      {Value::of_text(K::Error, "ERR x"), "null"},
  };
  for (const auto& [v, expected] : cases) EXPECT_EQ(rv_to_json(v).dump(), expected);
}

TEST(Convert, MapMembersAreNamedByTextOrByJson) {
  // The integer 1 and the bulk string "1" name the same member: it keeps the first place, takes the
  // later value.
  Value m =
      Value::of_elems(K::Map, {Value::of_integer(1), bulk("first"), bulk("z"), bulk("zz"), bulk("1"), bulk("second")});
  EXPECT_EQ(rv_to_json(m).dump(), R"({"1":"second","z":"zz"})");

  // A name is the key's plain text where it has one, as with 1.5; otherwise it is the key's JSON.
  // That is why the verbatim "v" keeps its quotes in the name and the array becomes ["a",3].
  Value odd = Value::of_elems(
      K::Map, {Value::nil(), Value::of_integer(1), boolean(true), Value::of_integer(2),
               Value::of_elems(K::Array, {bulk("a"), Value::of_integer(3)}), Value::of_integer(4),
               Value::of_text(K::Verbatim, "txt:v"), Value::of_integer(5), dbl(1.5), Value::of_integer(6)});
  EXPECT_EQ(rv_to_json(odd).dump(), R"({"null":1,"true":2,"[\"a\",3]":4,"\"v\"":5,"1.5":6})");
}

TEST(Convert, FlatStringsOfArraysAndSetsOnly) {
  // Elements without a text, here nil and the nested array, become empty strings rather than being
  // dropped, so the others keep their positions.
  Value a = Value::of_elems(K::Array,
                            {bulk("a"), Value::of_integer(2), Value::nil(), Value::of_elems(K::Array, {}), dbl(0.5)});
  EXPECT_EQ(flat_strings(a), (std::vector<std::string>{"a", "2", "", "", "0.5"}));
  EXPECT_EQ(flat_strings(Value::of_elems(K::Set, {bulk("s")})), (std::vector<std::string>{"s"}));
  EXPECT_TRUE(flat_strings(Value::of_elems(K::Map, {bulk("k"), bulk("v")})).empty());
  EXPECT_TRUE(flat_strings(bulk("x")).empty());
}

TEST(Convert, ScoresReadAsDoublesOrStayTexts) {
  // Infinities and NaN have no JSON number and become null, as does 1e999, which overflows; 1e-999
  // underflows to 0.0. Forms that strtod would accept, such as "0x10", " 1" and "nan(1)", stay
  // texts.
  const std::pair<std::string, std::string> cases[] = {
      {"2.5", "2.5"},
      {"-3", "-3.0"},
      {"+1e2", "100.0"},
      {".5", "0.5"},
      {"5.", "5.0"},
      {"inf", "null"},
      {"-Infinity", "null"},
      {"NaN", "null"},
      {"+INF", "null"},
      {"1e999", "null"},
      {"1e-999", "0.0"},
      {"abc", R"("abc")"},
      {"", R"("")"},
      {"0x10", R"("0x10")"},
      {" 1", R"(" 1")"},
      {"1e", R"("1e")"},
      {"nan(1)", R"x("nan(1)")x"},
      {"--1", R"("--1")"},
  };
  // Comparing the dump tells a double from an integer: "-3" has to come out as -3.0.
  for (const auto& [text, expected] : cases) EXPECT_EQ(score_json(text).dump(), expected) << text;
}

}  // namespace
}  // namespace ostrel::redisdb
