// The change feed's page as the puller reads it: the reasons a refused page gives, word for word (they
// end up in the sync status and the log), and the order in which its keys and its changes are looked at.

#include "sync/node_change.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace ostrel::sync {
namespace {

// A page of the given changes, whose own members are fine.
std::string page_of(const std::string& changes) { return R"({"changes":[)" + changes + R"(],"more":false,"seq":3})"; }

// Most bodies have one fault, and those with several show which is reported. The page's keys are
// taken as changes, more, seq, whatever their order in the text: {"seq":"x","more":"no"} has two
// bad members, yet the missing changes is the reason given. The changes are decoded in full before
// more is looked at, so [7] beside "more":"no" is refused for the 7.
TEST(ChangePageRecord, RefusalsInTheirOwnWordsAndKeyOrder) {
  // The smallest change that can be read, with just the five required members. Put before a bad
  // one, it shows that a good first change does not end the checking.
  const std::string ok = R"({"id":1,"deviceId":2,"path":"p","kind":"file","seq":3})";
  // Each row pairs a body with its reason, without the prefix common to them all. Integers must
  // fit i64 exactly: 9223372036854775808 is one past the largest and is refused rather than
  // wrapped, and 3.5 is refused rather than cut to 3. A null counts as a wrong type, not as a
  // missing field, for the required members and for isDeleted. A key given twice is refused too,
  // so neither value silently wins.
  const std::pair<std::string, std::string> cases[] = {
      {R"({"more":false,"seq":3})", "missing field `changes`"},
      {R"({"changes":[],"seq":3})", "missing field `more`"},
      {R"({"changes":[],"more":false})", "missing field `seq`"},
      {R"({"seq":"x","more":"no"})", "missing field `changes`"},
      {R"({"changes":{},"more":false,"seq":3})", "field `changes`: type must be array, but is object"},
      {R"({"changes":null,"more":false,"seq":3})", "field `changes`: type must be array, but is null"},
      {R"({"seq":"x","more":"no","changes":{}})", "field `changes`: type must be array, but is object"},
      {R"({"changes":[],"more":"no","seq":3})", "field `more`: type must be boolean, but is string"},
      {R"({"changes":[],"more":null,"seq":3})", "field `more`: type must be boolean, but is null"},
      {R"({"seq":"x","changes":[],"more":"no"})", "field `more`: type must be boolean, but is string"},
      {R"({"changes":[],"more":false,"seq":3.5})", "field `seq`: invalid type: floating point `3.5`, expected i64"},
      {R"({"changes":[],"more":false,"seq":9223372036854775808})",
       "field `seq`: invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"changes":[],"more":false,"seq":null})", "field `seq`: type must be number, but is null"},
      {R"({"changes":[],"more":false,"more":true,"seq":3})", "duplicate field `more`"},
      {R"([])", "the page is not an object"},
      {R"(7)", "the page is not an object"},
      {page_of("7"), "a change is not an object"},
      {page_of("[1,2,\"p\",\"file\",null,null,null,false,false,null,3]"), "a change is not an object"},
      {page_of(ok + ",null"), "a change is not an object"},
      {R"({"changes":[7],"more":"no","seq":3})", "a change is not an object"},
      {page_of("{}"), "missing field `id`"},
      {page_of(R"({"deviceId":2,"path":"p","kind":"file","seq":3})"), "missing field `id`"},
      {page_of(R"({"id":1,"path":"p","kind":"file","seq":3})"), "missing field `deviceId`"},
      {page_of(R"({"id":1,"deviceId":2,"kind":"file","seq":3})"), "missing field `path`"},
      {page_of(R"({"id":1,"deviceId":2,"path":"p","seq":3})"), "missing field `kind`"},
      {page_of(R"({"id":1,"deviceId":2,"path":"p","kind":"file"})"), "missing field `seq`"},
      {page_of(R"({"id":"1","deviceId":2,"path":"p","kind":"file","seq":3})"),
       "field `id`: type must be number, but is string"},
      {page_of(R"({"id":null,"deviceId":2,"path":"p","kind":"file","seq":3})"),
       "field `id`: type must be number, but is null"},
      {page_of(R"({"id":1,"deviceId":-2.5,"path":"p","kind":"file","seq":3})"),
       "field `deviceId`: invalid type: floating point `-2.5`, expected i64"},
      {page_of(R"({"id":1,"deviceId":2,"path":7,"kind":"file","seq":3})"),
       "field `path`: type must be string, but is number"},
      {page_of(R"({"id":1,"deviceId":2,"path":"p","kind":null,"seq":3})"),
       "field `kind`: type must be string, but is null"},
      {page_of(R"({"id":1,"deviceId":2,"path":"p","kind":"file","versionId":1.5,"seq":3})"),
       "field `versionId`: invalid type: floating point `1.5`, expected i64"},
      {page_of(R"({"id":1,"deviceId":2,"path":"p","kind":"file","size":18446744073709551615,"seq":3})"),
       "field `size`: invalid value: integer `18446744073709551615`, expected i64"},
      {page_of(R"({"id":1,"deviceId":2,"path":"p","kind":"file","hash":5,"seq":3})"),
       "field `hash`: type must be string, but is number"},
      {page_of(R"({"id":1,"deviceId":2,"path":"p","kind":"file","isDeleted":null,"seq":3})"),
       "field `isDeleted`: type must be boolean, but is null"},
      {page_of(R"({"id":1,"deviceId":2,"path":"p","kind":"file","hasConflict":1,"seq":3})"),
       "field `hasConflict`: type must be boolean, but is number"},
      {page_of(R"({"id":1,"deviceId":2,"path":"p","kind":"file","authorDeviceId":"4","seq":3})"),
       "field `authorDeviceId`: type must be number, but is string"},
      {page_of(R"({"id":1,"deviceId":2,"path":"p","kind":"file","seq":"3"})"),
       "field `seq`: type must be number, but is string"},
      // Within a change the first key in order that cannot be read speaks, whatever order the change has.
      {page_of(R"({"seq":"3","authorDeviceId":"4","isDeleted":null,"kind":"file","path":"p","deviceId":2,"id":1})"),
       "field `isDeleted`: type must be boolean, but is null"},
      {page_of(R"({"seq":"3","hasConflict":1,"size":"s","path":7,"id":1})"), "missing field `deviceId`"},
      {page_of(R"({"seq":"3","hasConflict":1,"size":"s","path":"p","kind":"dir","deviceId":2,"id":1})"),
       "field `size`: type must be number, but is string"},
      // The first change that cannot be read speaks, before the page's later members.
      {page_of(ok + R"(,{"id":"x"})"), "field `id`: type must be number, but is string"},
      {R"({"changes":[{"id":"x"}],"more":"no","seq":"x"})", "field `id`: type must be number, but is string"},
      {page_of(R"({"id":1,"id":1,"deviceId":2,"path":"p","kind":"file","seq":3})"), "duplicate field `id`"},
  };
  // The prefix is added here once, and the whole text is compared, so a change of wording in the
  // decoder or in the JSON library's type names shows up as a failing row.
  for (const auto& [body, reason] : cases) {
    auto page = decode_changes(body);
    // A body that decodes has no reason to compare, so it ends the test at once, with the body
    // printed to tell which row it was.
    ASSERT_FALSE(page.has_value()) << body;
    EXPECT_EQ(page.error(), "error decoding response body: " + reason) << body;
  }
}

// The counterpart of the refusals: the loosest pages that must still be read. The optional members
// take null or absence alike, while the flags have a default only when their key is left out; a
// null flag is refused, as the isDeleted row above shows.
TEST(ChangePageRecord, OptionalMembersMayBeAbsentOrNullAndTheFlagsOnlyAbsent) {
  // The first change gives its four optional members as null and leaves both flags out; the second
  // leaves the optional members out and sets isDeleted. The second also has a negative id, device
  // 0, an empty path and a negative seq, all of which must pass: decoding checks types and the i64
  // range, not whether a value makes sense.
  auto page = decode_changes(page_of(
      R"({"id":1,"deviceId":2,"path":"p","kind":"file","versionId":null,"size":null,"hash":null,)"
      R"("authorDeviceId":null,"seq":3},{"id":-4,"deviceId":0,"path":"","kind":"dir","seq":-1,"isDeleted":true})"));
  ASSERT_TRUE(page.has_value()) << page.error();
  // Must hold before the two elements are indexed below.
  ASSERT_EQ(page->changes.size(), 2u);
  const auto& a = page->changes[0];
  // A null has to arrive as no value, not as 0 or an empty string, which a reader could take for
  // real data.
  EXPECT_FALSE(a.version_id || a.size || a.hash || a.author_device_id);
  EXPECT_FALSE(a.is_deleted || a.has_conflict);
  const auto& b = page->changes[1];
  // One comparison of tuples covers six members. The kind is checked through is_dir(), which has
  // to be true for "dir".
  EXPECT_EQ(std::make_tuple(b.id, b.device_id, b.path, b.seq, b.is_deleted, b.is_dir()),
            std::make_tuple(-4, 0, std::string(), -1, true, true));
  EXPECT_FALSE(page->more);
  // This is the page's own seq as page_of writes it, not that of the last change, which is -1.
  EXPECT_EQ(page->seq, 3);
  // An unknown member is skipped, the keys may come in another order, and an empty list may go
  // with more set to true. With no changes to take a position from, the seq of -9 can come only
  // from the page itself.
  auto empty = decode_changes(R"({"other":{"x":1},"seq":-9,"more":true,"changes":[]})");
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_TRUE(empty->changes.empty());
  EXPECT_TRUE(empty->more);
  EXPECT_EQ(empty->seq, -9);
}

}  // namespace
}  // namespace ostrel::sync
