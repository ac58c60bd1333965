/*
 * Checks the RESP encoder and the incremental reply reader against literal wire bytes, without a
 * server. Replies go into a Reader whole or in small pieces, and next() gives an error for a
 * broken stream, an empty optional while a reply is incomplete, and a value once it is whole. Many
 * values are compared through their JSON form, so the conversion is tested along with the parsing.
 */
#include "redisdb/convert.h"
#include "redisdb/resp.h"

#include <gtest/gtest.h>

namespace ostrel::redisdb {
namespace {

using K = Value::Kind;

// Reads one whole reply from the bytes, fed in pieces of the given size.
std::expected<std::optional<Value>, std::string> read_in_pieces(const std::string& bytes, std::size_t piece) {
  Reader r;
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    r.feed(std::string_view(bytes).substr(i, piece));
    auto v = r.next();
    if (!v || *v) return v;
  }
  // Reached when the bytes are used up without a whole reply, or when there were none.
  return r.next();
}

TEST(RespWriter, WritesBinarySafeBulkArrays) {
  // The explicit lengths keep the NUL byte, where a plain literal would end. The value is a, NUL,
  // CR, LF, b, hence $5.
  EXPECT_EQ(encode_command({"SET", "k", std::string("a\0\r\nb", 5)}),
            std::string("*3\r\n$3\r\nSET\r\n$1\r\nk\r\n$5\r\na\0\r\nb\r\n", 31));
  EXPECT_EQ(encode_command({"PING"}), "*1\r\n$4\r\nPING\r\n");
  EXPECT_EQ(encode_command({"SET", "", ""}), "*3\r\n$3\r\nSET\r\n$0\r\n\r\n$0\r\n\r\n");
}

// Each reply kind of RESP2 and RESP3 as JSON, read whole and byte by byte.
TEST(RespReader, ReadsEveryKindWhetherWholeOrCut) {
  // Errors, pushes, non-finite doubles and values with an attribute become null in JSON. In the
  // nested attribute case the attribute and the :1 after it fill one array element, which gives
  // [null,2].
  const std::pair<std::string, std::string> cases[] = {
      {"+OK\r\n", R"("OK")"},
      {":-42\r\n", "-42"},
      {":+7\r\n", "7"},
      {"$5\r\nhe\r\nl\r\n", R"("he\r\nl")"},
      {"$0\r\n\r\n", R"("")"},
      {"$-1\r\n", "null"},
      {"*-1\r\n", "null"},
      {"_\r\n", "null"},
      {"*0\r\n", "[]"},
      {"*3\r\n:1\r\n$1\r\na\r\n*1\r\n+x\r\n", R"([1,"a",["x"]])"},
      {"~2\r\n+a\r\n+b\r\n", R"(["a","b"])"},
      {"%2\r\n+a\r\n:1\r\n+b\r\n_\r\n", R"({"a":1,"b":null})"},
      {",2.5\r\n", "2.5"},
      {",-inf\r\n", "null"},
      {",nan\r\n", "null"},
      {",1e3\r\n", "1000.0"},
      {"#t\r\n", "true"},
      {"#f\r\n", "false"},
      {"=15\r\ntxt:Some string\r\n", R"("Some string")"},
      {"(3492890328409238509324850943850943825024385\r\n", R"("3492890328409238509324850943850943825024385")"},
      {"(-12\r\n", R"("-12")"},
      {"|1\r\n+key\r\n+val\r\n:42\r\n", "null"},
      {"*2\r\n|1\r\n+a\r\n+b\r\n:1\r\n:2\r\n", "[null,2]"},
      {">2\r\n+message\r\n+x\r\n", "null"},
      {"-ERR nope\r\n", "null"},
      {"!9\r\nERR b\r\nad\r\n", "null"},
  };
  for (const auto& [bytes, expected] : cases) {
    // Pieces of one byte cut between each CR and LF and inside the lengths; pieces of three move
    // the cuts elsewhere.
    for (std::size_t piece : {bytes.size(), std::size_t{1}, std::size_t{3}}) {
      auto v = read_in_pieces(bytes, piece);
      ASSERT_TRUE(v.has_value()) << bytes << ": " << v.error();
      ASSERT_TRUE(v->has_value()) << bytes << " piece " << piece;
      EXPECT_EQ(rv_to_json(**v).dump(), expected) << bytes << " piece " << piece;
    }
  }
}

TEST(RespReader, KeepsKindsAndTextsOfErrors) {
  // The nine announced bytes include a CR LF, so the text must be taken by its length and not up
  // to a line end.
  auto v = read_in_pieces("!9\r\nERR b\r\nad\r\n", 2);
  ASSERT_TRUE(v && *v);
  EXPECT_EQ((*v)->kind, K::Error);
  EXPECT_EQ((*v)->text, "ERR b\r\nad");
  v = read_in_pieces("*2\r\n:1\r\n*1\r\n-WRONGTYPE x\r\n", 100);
  ASSERT_TRUE(v && *v);
  // The error sits in an array within the array, so the search has to go below the top level.
  const Value* err = find_error(**v);
  ASSERT_NE(err, nullptr);
  EXPECT_EQ(err->text, "WRONGTYPE x");
  v = read_in_pieces("%1\r\n+a\r\n~1\r\n:1\r\n", 100);
  EXPECT_EQ(find_error(**v), nullptr);
}

TEST(RespReader, ReadsSeveralRepliesFromOneBuffer) {
  Reader r;
  // Three whole replies and a cut one: $3 announces three bytes and only two have come.
  r.feed("+A\r\n:1\r\n$2\r\nxy\r\n$3\r\nab");
  std::vector<std::string> got;
  for (;;) {
    auto v = r.next();
    ASSERT_TRUE(v.has_value());
    if (!*v) break;
    got.push_back(rv_to_json(**v).dump());
  }
  EXPECT_EQ(got, (std::vector<std::string>{R"("A")", "1", R"("xy")"}));
  r.feed("c\r\n");
  auto v = r.next();
  ASSERT_TRUE(v && *v);
  EXPECT_EQ((*v)->text, "abc");
  EXPECT_EQ(r.buffered(), 0u);
}

TEST(RespReader, RefusesBrokenStreams) {
  const std::string cases[] = {
      "?x\r\n",            // unknown kind
      ":12a\r\n",          // not an integer
      ":\r\n",             // empty integer
      "$3\r\nabcd\r\n",    // string longer than announced
      "$-2\r\n",           // negative length
      "*-3\r\n",           // negative count
      "#x\r\n",            // not a boolean
      ",1.5x\r\n",         // not a double
      "(12a\r\n",          // not a big number
      "_x\r\n",            // null with a payload
      "$99999999999\r\n",  // beyond the bulk limit
  };
  for (const auto& bytes : cases) {
    auto v = read_in_pieces(bytes, bytes.size());
    EXPECT_FALSE(v.has_value()) << bytes;
  }
  // Once broken, the reader stays broken.
  Reader r;
  // A good reply follows the broken one, so a reader that resumed after its error would succeed on
  // the second next().
  r.feed("?\r\n+OK\r\n");
  EXPECT_FALSE(r.next().has_value());
  EXPECT_FALSE(r.next().has_value());
}

TEST(RespReader, BoundsNestingWithoutRecursion) {
  std::string deep;
  // One stack frame per level could exhaust the stack at this depth; the reader has to stop at its
  // limit instead.
  for (int i = 0; i < 100000; ++i) deep += "*1\r\n";
  Reader r;
  r.feed(deep);
  auto v = r.next();
  ASSERT_FALSE(v.has_value());
  EXPECT_NE(v.error().find("nesting"), std::string::npos);

  std::string ok;
  // Exactly kMaxDepth arrays around an integer are still accepted, so the limit is inclusive.
  for (std::size_t i = 0; i < Reader::kMaxDepth; ++i) ok += "*1\r\n";
  ok += ":1\r\n";
  Reader r2;
  r2.feed(ok);
  auto v2 = r2.next();
  ASSERT_TRUE(v2 && *v2);
}

TEST(RespReader, WaitsForAnIncompleteReply) {
  // The cuts fall before any byte, in a line, between CR and LF, in a bulk string, between array
  // elements, between a map's key and its value, and between an attribute and its value.
  for (std::string partial : {"", "+O", "+OK\r", "$5\r\nab", "*2\r\n:1\r\n", "%1\r\n+a\r\n", "|1\r\n+a\r\n+b\r\n"}) {
    Reader r;
    r.feed(partial);
    auto v = r.next();
    ASSERT_TRUE(v.has_value()) << partial;
    EXPECT_FALSE(v->has_value()) << partial;
  }
}

}  // namespace
}  // namespace ostrel::redisdb
