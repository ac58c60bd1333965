// Sessions on the run's real single Redis server, through the command table.

#include "redis_env.h"
#include "redisdb/convert.h"
#include "redisdb/keys.h"
#include "redisdb/link.h"
#include "redisdb/session.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace ostrel::redisdb::testing {
namespace {

// Holds one session, named "single" unless a test passes another id. The helpers reach it through
// dispatch, while direct() opens a separate link that shows what the server holds whatever the
// session reports.
class SingleServer : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = single_port();
    OSTREL_NEED_SERVERS(port_ != 0);
  }
  // The result is ignored, since a test may have closed the session itself or never opened it.
  void TearDown() override { dispatch("redis_close", {{"sessionId", "single"}}); }

  // A session on database db (tests keep to databases of their own, the server is shared).
  void connect(std::int64_t db, json extra = json::object(), const std::string& id = "single") {
    json args = {{"sessionId", id}, {"host", "127.0.0.1"}, {"port", port_}, {"db", db}};
    // Extra arguments are laid over the defaults, so they can replace the host or port as well as
    // add a user name.
    for (auto& [k, v] : extra.items()) args[k] = v;
    auto r = dispatch("redis_connect", args);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  // A connection of the test's own, for setting data up and looking at it behind the session's back.
  std::shared_ptr<Link> direct(std::int64_t db) {
    Handshake handshake;
    handshake.db = db;
    auto link = Link::open("127.0.0.1", port_, handshake);
    EXPECT_TRUE(link.has_value()) << link.error();
    // Null after a failed open, which is already recorded as a failure; callers check the pointer
    // before they use it.
    return link ? *link : nullptr;
  }
  json cmd(json args, const std::string& id = "single") {
    auto r = dispatch("redis_command", {{"sessionId", id}, {"args", args}});
    EXPECT_TRUE(r.has_value()) << args.dump() << ": " << r.error();
    // The text "failed" differs from the replies the tests expect, so the caller's own comparison
    // fails as well.
    return r ? *r : json("failed");
  }
  json get(const std::string& key, const std::string& id = "single") {
    auto r = dispatch("redis_get", {{"sessionId", id}, {"key", key}});
    EXPECT_TRUE(r.has_value()) << key << ": " << r.error();
    return r ? *r : json();
  }

  std::uint16_t port_ = 0;
};

TEST_F(SingleServer, ReadsEveryTypeOfValue) {
  connect(1);
  auto link = direct(1);
  ASSERT_TRUE(link);
  // ZADD takes the score before the member, and the scores are given out of order so that the
  // sorted reading shows. The list repeats b, and the hash field bin ends in two bytes that are
  // not UTF-8.
  ASSERT_TRUE(link->pipeline({{"FLUSHDB"},
                              {"SET", "str", "héllo"},
                              {"RPUSH", "list", "b", "a", "b"},
                              {"SADD", "set", "only"},
                              {"HSET", "hash", "f", "v", "bin", std::string("a\xff\xfe", 3)},
                              {"ZADD", "zset", "2.5", "half", "inf", "top", "-1", "low"},
                              {"XADD", "stream", "*", "f", "v"}})
                  .has_value());
  // The comparison is on dumped text, so the order of members counts too. Each bad byte becomes
  // one U+FFFD, the infinite score becomes null because JSON has no infinity, and a stream is
  // named without its value. A ttl of -1 means no expiry and -2 no key, as the TTL command has it.
  const std::pair<std::string, std::string> cases[] = {
      {"str", R"({"keyType":"string","ttl":-1,"value":"héllo"})"},
      {"list", R"({"keyType":"list","ttl":-1,"value":["b","a","b"]})"},
      {"set", R"({"keyType":"set","ttl":-1,"value":["only"]})"},
      {"hash", R"({"keyType":"hash","ttl":-1,"value":{"f":"v","bin":"a��"}})"},
      {"zset",
       R"({"keyType":"zset","ttl":-1,"value":[{"member":"low","score":-1.0},{"member":"half","score":2.5},{"member":"top","score":null}]})"},
      {"stream", R"({"keyType":"stream","ttl":-1,"value":null})"},
      {"missing", R"({"keyType":"none","ttl":-2,"value":null})"},
  };
  for (const auto& [key, expected] : cases) EXPECT_EQ(get(key).dump(), expected) << key;

  auto types =
      dispatch("redis_types", {{"sessionId", "single"}, {"keys", {"str", "list", "zset", "stream", "missing"}}});
  // A missing key gets the type "none" instead of being left out of the answer.
  ASSERT_TRUE(types.has_value()) << types.error();
  EXPECT_EQ(*types, json::parse(R"({"str":"string","list":"list","zset":"zset","stream":"stream","missing":"none"})"));
}

TEST_F(SingleServer, ReadsBigHashesAndSortedSetsInTheServersOrder) {
  connect(2);
  auto link = direct(2);
  ASSERT_TRUE(link);
  // Big enough that the server keeps both in hash tables, whose order is neither insertion nor name order.
  constexpr int kEntries = 5000;
  std::vector<Command> fill{{"FLUSHDB"}};
  // Ten rounds of 500 entries split each big key over several commands of moderate size.
  for (int i = 0; i < kEntries; i += 500) {
    Command h{"HSET", "big:hash"}, z{"ZADD", "big:zset"};
    for (int j = i; j < i + 500; ++j) {
      h.insert(h.end(), {"f" + std::to_string(j), "v" + std::to_string(j * 3)});
      // 7919 and 5000 share no factor, so each entry gets a score of its own, in an order unlike
      // that of insertion: j = 1 gives 2919.25 and j = 2 gives 838.25.
      z.insert(z.end(), {std::to_string((j * 7919) % kEntries) + ".25", "m" + std::to_string(j)});
    }
    fill.push_back(std::move(h));
    fill.push_back(std::move(z));
  }
  // Two fields whose bytes differ only where they are not UTF-8: both read as "x" and U+FFFD: one member.
  fill.push_back(
      {"HSET", "lossy:hash", "a", "1", std::string("x\xff", 2), "2", "b", "3", std::string("x\xfe", 2), "4"});
  ASSERT_TRUE(link->pipeline(fill).has_value());

  // The order of a big hash cannot be known beforehand, so the server's own answer on the direct
  // link serves as the expected one. Nothing may write to the key between this read and the
  // session's.
  auto raw_hash = link->call({"HGETALL", "big:hash"});
  auto raw_zset = link->call({"ZRANGE", "big:zset", "0", "-1", "WITHSCORES"});
  ASSERT_TRUE(raw_hash && raw_zset);
  // The reply is flat, a field and then its value, so 5000 fields make 10000 elements. The loops
  // below step by two for the same reason.
  ASSERT_EQ(raw_hash->elems.size(), 2u * kEntries);
  // The expected JSON is put together as text because the order of its members is what is being
  // tested.
  std::string expected_hash = R"({"keyType":"hash","ttl":-1,"value":{)";
  for (std::size_t i = 0; i < raw_hash->elems.size(); i += 2)
    expected_hash +=
        (i ? "," : "") + json(raw_hash->elems[i].text).dump() + ":" + json(raw_hash->elems[i + 1].text).dump();
  EXPECT_EQ(get("big:hash").dump(), expected_hash + "}}");

  std::string expected_zset = R"({"keyType":"zset","ttl":-1,"value":[)";
  // Scores arrive as text here and pass through a double, so that they print the way a JSON number
  // does.
  for (std::size_t i = 0; i < raw_zset->elems.size(); i += 2)
    expected_zset += (i ? "," : "") + std::string(R"({"member":)") + json(raw_zset->elems[i].text).dump() +
                     R"(,"score":)" + json(std::stod(raw_zset->elems[i + 1].text)).dump() + "}";
  EXPECT_EQ(get("big:zset").dump(), expected_zset + "]}");

  // A hash this small keeps its insertion order on the server. The second field that reads as x
  // and U+FFFD overwrites the value 2 with 4 but keeps the first one's place, between a and b.
  EXPECT_EQ(get("lossy:hash").dump(), R"({"keyType":"hash","ttl":-1,"value":{"a":"1","x�":"4","b":"3"}})");
}

TEST_F(SingleServer, SetsAndClearsExpiries) {
  connect(1);
  ASSERT_TRUE(dispatch("redis_set", {{"sessionId", "single"}, {"key", "t"}, {"value", "v"}, {"ttl", 60}}).has_value());
  auto kv = get("t");
  EXPECT_EQ(kv["keyType"], "string");
  EXPECT_EQ(kv["value"], "v");
  // The server counts down while the test runs, so only a range can be asserted.
  EXPECT_GE(kv["ttl"].get<int>(), 0);
  EXPECT_LE(kv["ttl"].get<int>(), 60);

  // A ttl of 0 takes the expiry away and keeps the key, whereas a plain EXPIRE with 0 would delete
  // it.
  ASSERT_TRUE(dispatch("redis_expire", {{"sessionId", "single"}, {"key", "t"}, {"ttl", 0}}).has_value());
  EXPECT_EQ(get("t")["ttl"], -1);
  ASSERT_TRUE(dispatch("redis_expire", {{"sessionId", "single"}, {"key", "t"}, {"ttl", 500}}).has_value());
  EXPECT_GT(get("t")["ttl"].get<int>(), 400);
  // A negative ttl counts as no expiry; passed on as EX -5, the server would refuse it. The key
  // still had up to 500 seconds from the step before, so -1 shows that they were dropped.
  ASSERT_TRUE(dispatch("redis_set", {{"sessionId", "single"}, {"key", "t"}, {"value", "w"}, {"ttl", -5}}).has_value());
  EXPECT_EQ(get("t")["ttl"], -1) << "SET without EX drops the expiry";
  // A missing key is no error for an expiry; a delete that removed nothing says so.
  ASSERT_TRUE(dispatch("redis_expire", {{"sessionId", "single"}, {"key", "nope"}, {"ttl", 5}}).has_value());
  ASSERT_TRUE(dispatch("redis_del", {{"sessionId", "single"}, {"key", "t"}}).has_value());
  auto again = dispatch("redis_del", {{"sessionId", "single"}, {"key", "t"}});
  ASSERT_FALSE(again.has_value());
  EXPECT_EQ(again.error(), kNothingDeleted);
  EXPECT_EQ(get("t")["keyType"], "none");
}

TEST_F(SingleServer, KeysThatAreNotUtf8RoundTripByTheirBytes) {
  connect(3);
  auto link = direct(3);
  ASSERT_TRUE(link);
  // The lengths are spelled out: "bin:" is four bytes, followed by two bytes in raw and one in
  // other.
  const std::string raw("bin:\xff\xfe", 6), other("bin:\xfe", 5);
  ASSERT_TRUE(
      link->pipeline({{"FLUSHDB"}, {"SET", raw, "v"}, {"SET", other, "w"}, {"SET", "bin:ok", "x"}}).has_value());

  // The listing shows each key as text and gives the bytes of those that are not UTF-8.
  auto listed = dispatch("redis_keys", {{"sessionId", "single"}, {"pattern", "bin:*"}});
  ASSERT_TRUE(listed.has_value()) << listed.error();
  // 62696e3a is "bin:" in hex, followed by fe or fffe. The entries stand in byte order, with the
  // 6f of "ok" first, then fe, then ff.
  EXPECT_EQ(listed->dump(),
            R"(["bin:ok",{"key":"bin:�","keyRaw":"62696e3afe"},{"key":"bin:��","keyRaw":"62696e3afffe"}])");
  // Entry 2 is the key raw; its text and hex are handed back as the listing gave them.
  const json shown = (*listed)[2]["key"], hex = (*listed)[2]["keyRaw"];

  auto call = [&](const std::string& name, json args) {
    args["sessionId"] = "single";
    return dispatch(name, std::move(args));
  };
  auto kv = call("redis_get", {{"key", shown}, {"keyRaw", hex}});
  ASSERT_TRUE(kv.has_value()) << kv.error();
  EXPECT_EQ(kv->dump(), R"({"keyType":"string","ttl":-1,"value":"v"})");
  ASSERT_TRUE(call("redis_expire", {{"key", shown}, {"keyRaw", hex}, {"ttl", 100}}).has_value());
  // Asked with the real bytes on the separate link, so the check does not rest on the keyRaw
  // handling under test.
  EXPECT_GT(link->call({"TTL", raw})->integer, 0);
  ASSERT_TRUE(call("redis_set", {{"key", shown}, {"keyRaw", hex}, {"value", "v2"}}).has_value());
  EXPECT_EQ(link->call({"GET", raw})->text, "v2");

  // The text alone names no key: nothing is found, and a delete says that it removed nothing.
  EXPECT_EQ((*call("redis_get", {{"key", shown}}))["keyType"], "none");
  auto missed = call("redis_del", {{"key", shown}});
  ASSERT_FALSE(missed.has_value());
  EXPECT_EQ(missed.error(), kNothingDeleted);
  // The delete by text must also have left the real key alone.
  EXPECT_EQ(link->call({"EXISTS", raw})->integer, 1);

  // Here keyRaw stands in for the key among the raw command's arguments: the shown text alone
  // names no key, yet the rename finds its source.
  auto renamed = call("redis_command", {{"args", {"RENAME", shown, "bin:renamed"}}, {"keyRaw", hex}});
  ASSERT_TRUE(renamed.has_value()) << renamed.error();
  EXPECT_EQ(link->call({"EXISTS", raw})->integer, 0);
  EXPECT_EQ(link->call({"GET", "bin:renamed"})->text, "v2");
  auto rename_missing = call("redis_command", {{"args", {"RENAME", shown, "bin:again"}}, {"keyRaw", hex}});
  EXPECT_FALSE(rename_missing.has_value()) << "a rename of a key that is gone is the server's error";

  // Upper-case hex digits are accepted as well; the listing wrote the same key in lower case.
  ASSERT_TRUE(call("redis_del", {{"key", "bin:�"}, {"keyRaw", "62696E3AFE"}}).has_value());
  EXPECT_EQ(link->call({"EXISTS", other})->integer, 0);

  // One text has an odd number of digits and the other has letters that are not hex. Both get the
  // same error, which names the argument and the command.
  for (json bad : {json{{"key", "k"}, {"keyRaw", "6"}}, json{{"key", "k"}, {"keyRaw", "zz"}}}) {
    auto refused = call("redis_get", bad);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error(), "invalid args `keyRaw` for command `redis_get`: not a hex text");
  }
}

TEST_F(SingleServer, ListsKeysUpToAndPastTheLimit) {
  connect(2);
  auto link = direct(2);
  ASSERT_TRUE(link);
  std::vector<Command> fill{{"FLUSHDB"}};
  // The count has to stay above kScanLimit plus one batch, or the scan could reach its end and the
  // upper bound below would fail.
  for (int i = 0; i < 3600; ++i) fill.push_back({"SET", "many:" + std::to_string(i), "x"});
  for (int i = 0; i < 20; ++i) fill.push_back({"SET", "few:" + std::to_string(i), "x"});
  ASSERT_TRUE(link->pipeline(fill).has_value());

  auto many = dispatch("redis_keys", {{"sessionId", "single"}, {"pattern", "many:*"}});
  ASSERT_TRUE(many.has_value()) << many.error();
  auto keys = many->get<std::vector<std::string>>();
  // SCAN returns batches of uneven size and may repeat a key, so the exact count is open and only
  // bounds, order and uniqueness are checked.
  EXPECT_GE(keys.size(), kScanLimit);
  EXPECT_LT(keys.size(), 3600u) << "the listing stops after the batch that reaches the limit";
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end()));
  // Equal keys are neighbours in a sorted list, so finding no equal pair proves that there are no
  // duplicates.
  EXPECT_EQ(std::adjacent_find(keys.begin(), keys.end()), keys.end());
  for (const auto& k : keys) ASSERT_TRUE(k.starts_with("many:")) << k;

  auto few = dispatch("redis_keys", {{"sessionId", "single"}, {"pattern", "few:*"}});
  ASSERT_TRUE(few.has_value());
  std::vector<std::string> expected;
  for (int i = 0; i < 20; ++i) expected.push_back("few:" + std::to_string(i));
  // Sorted as text, few:10 comes before few:2, unlike the counting order above.
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(*few, json(expected));

  auto all = dispatch("redis_keys", {{"sessionId", "single"}, {"pattern", "  "}});
  ASSERT_TRUE(all.has_value());
  // A pattern of blanks alone counts as no pattern, so the listing runs over the whole database
  // and reaches the limit.
  EXPECT_GE(all->size(), kScanLimit);
  auto none = dispatch("redis_keys", {{"sessionId", "single"}, {"pattern", " few:1 "}});
  // A pattern without a match is a success with an empty array, not an error.
  EXPECT_EQ(none, Result(json::array())) << "blanks around a pattern are part of it";
}

TEST_F(SingleServer, RawCommandsAnswerInResp2OnTheirOwnConnection) {
  connect(3);
  auto link = direct(3);
  ASSERT_TRUE(link);
  ASSERT_TRUE(link->pipeline({{"FLUSHDB"}, {"HSET", "h", "a", "1", "b", "2"}}).has_value());
  EXPECT_EQ(cmd({"ping"}), "PONG");
  EXPECT_EQ(cmd({"INCR", "n"}), 1);
  // RESP2 has no map type, so the hash arrives as a flat array of fields and values.
  EXPECT_EQ(cmd({"HGETALL", "h"}), json::parse(R"(["a","1","b","2"])"));
  auto wrong = dispatch("redis_command", {{"sessionId", "single"}, {"args", {"GET"}}});
  ASSERT_FALSE(wrong.has_value());
  // The server's error text comes through unchanged, without a prefix.
  EXPECT_EQ(wrong.error(), "ERR wrong number of arguments for 'get' command");

  // What the console switches stays on the console's connection.
  EXPECT_TRUE(cmd({"HELLO", "3"}).is_object());
  // The same command now gives an object, so the switch to RESP3 has lasted from one console call
  // to the next.
  EXPECT_EQ(cmd({"HGETALL", "h"}), json::parse(R"({"a":"1","b":"2"})"));
  EXPECT_EQ(get("h")["value"], json::parse(R"({"a":"1","b":"2"})"));
  EXPECT_EQ(cmd({"SELECT", "4"}), "OK");
  // The key h was written to database 3; finding it shows that the console's SELECT did not move
  // the session's connection.
  EXPECT_EQ(get("h")["keyType"], "hash");
  EXPECT_EQ(cmd({"MULTI"}), "OK");
  // MULTI is still open on the console's connection, where a SET would only be answered with
  // QUEUED and not yet stored.
  ASSERT_TRUE(dispatch("redis_set", {{"sessionId", "single"}, {"key", "m"}, {"value", "now"}}).has_value());
  EXPECT_EQ(get("m")["value"], "now") << "the view's writes are not queued in the console's transaction";
  EXPECT_EQ(cmd({"DISCARD"}), "OK");
  // RESET returns a connection to database 0 and RESP2, which again must touch only the console's.
  EXPECT_EQ(cmd({"RESET"}), "RESET");
  EXPECT_EQ(get("h")["keyType"], "hash");
  // QUIT ends only the console's connection; its next command connects afresh.
  EXPECT_EQ(cmd({"QUIT"}), "OK");
  // A fresh connection starts on database 0, so the count of three also shows that the session's
  // database was selected again.
  EXPECT_EQ(cmd({"DBSIZE"}), 3) << "back on the session's database (h, n, m)";
  EXPECT_EQ(get("h")["keyType"], "hash");
}

TEST_F(SingleServer, SelectsTheDatabaseAndReplacesSessions) {
  auto five = direct(5);
  ASSERT_TRUE(five);
  ASSERT_TRUE(five->pipeline({{"FLUSHDB"}, {"SET", "where", "five"}}).has_value());
  connect(5);
  EXPECT_EQ(get("where")["value"], "five");

  // Replaced under the same id: the old connection goes, the new one answers.
  json args = {{"sessionId", "single"}, {"host", "127.0.0.1"}, {"port", port_}};
  ASSERT_TRUE(dispatch("redis_connect", args).has_value());
  auto zero = direct(0);
  ASSERT_TRUE(zero);
  // This relies on database 0 holding no key named where.
  EXPECT_EQ(get("where")["keyType"], "none") << "database 0 when db is absent";
  // Connections on database 5: the test's own, and the session's until it was replaced.
  auto on_five = [&] {
    // A failed call counts as 0 connections, which matches neither wait below, so the polling goes
    // on.
    auto r = zero->call({"CLIENT", "LIST"});
    std::string text = r ? r->text : "";
    long n = 0;
    // The blanks on both sides keep a client on database 50 from being counted.
    for (std::size_t at = text.find(" db=5 "); at != std::string::npos; at = text.find(" db=5 ", at + 1)) ++n;
    return n;
  };
  // The server notices a closed connection with some delay, so the count is polled; the one that
  // stays is the test's own link.
  EXPECT_TRUE(ostrel::testing::waited_for(
      "the replaced session's connection to close", [&] { return on_five() == 1; }, std::chrono::seconds(10),
      std::chrono::milliseconds(50)))
      << on_five() << " connections on database 5";

  // A failed connect under the id keeps the open session.
  auto refused = dispatch("redis_connect", {{"sessionId", "single"}, {"host", "127.0.0.1"}, {"port", 1}});
  ASSERT_FALSE(refused.has_value());
  // Port 1 is taken to have no listener. The prefix is Turkish for "connection error".
  EXPECT_TRUE(refused.error().starts_with("Bağlantı hatası: ")) << refused.error();
  // Had the failed connect removed the session, this would be an error and not the answer of
  // database 0.
  EXPECT_EQ(get("where")["keyType"], "none");
  connect(5);
  EXPECT_EQ(get("where")["value"], "five");
  EXPECT_TRUE(ostrel::testing::waited_for(
      "the new session's connection", [&] { return on_five() == 2; }, std::chrono::seconds(10),
      std::chrono::milliseconds(50)))
      << on_five() << " connections on database 5";
}

TEST_F(SingleServer, AuthenticatesWithUserAndPassword) {
  auto admin = direct(0);
  ASSERT_TRUE(admin);
  // "reset" clears what an earlier run may have left on the user, "on" enables it, ">" adds the
  // password, and the last two open all keys and commands. The blank in the password shows that it
  // travels as one argument.
  ASSERT_TRUE(admin->call({"ACL", "SETUSER", "ostrel-test", "reset", "on", ">s3cret pw", "~*", "+@all"}).has_value());
  connect(0, {{"username", "ostrel-test"}, {"password", "s3cret pw"}});
  EXPECT_EQ(cmd({"ACL", "WHOAMI"}), "ostrel-test");
  EXPECT_EQ(cmd({"ACL", "WHOAMI"}), "ostrel-test") << "the console authenticates as the session does";

  auto wrong = dispatch("redis_connect", {{"sessionId", "other"},
                                          {"host", "127.0.0.1"},
                                          {"port", port_},
                                          {"username", "ostrel-test"},
                                          {"password", "nope"}});
  ASSERT_FALSE(wrong.has_value());
  // The server's own error follows the prefix, so a wrong password can be told from a server that
  // cannot be reached.
  EXPECT_TRUE(wrong.error().starts_with("Bağlantı hatası: WRONGPASS")) << wrong.error();
  // A user name of blanks is not sent: the password goes to the default user, which has none.
  auto blank = dispatch(
      "redis_connect",
      {{"sessionId", "other"}, {"host", "127.0.0.1"}, {"port", port_}, {"username", "  "}, {"password", "s3cret pw"}});
  ASSERT_FALSE(blank.has_value());
  EXPECT_TRUE(blank.error().starts_with("Bağlantı hatası: ERR AUTH <password> called without any password"))
      << blank.error();
}

TEST_F(SingleServer, ConcurrentOperationsShareOneConnection) {
  connect(6);
  auto link = direct(6);
  ASSERT_TRUE(link && link->call({"FLUSHDB"}).has_value());
  std::vector<std::future<int>> workers;
  // Eight threads of 150 rounds make 1200 set and get pairs. Keys name their thread and round and
  // values repeat the key, so a reply handed to the wrong caller shows: c3:7 has to read "c3:7!".
  for (int t = 0; t < 8; ++t) {
    workers.push_back(std::async(std::launch::async, [t] {
      // Mismatches are counted and returned because a fatal assertion cannot be used in a lambda
      // that returns a value.
      int wrong = 0;
      for (int i = 0; i < 150; ++i) {
        std::string key = "c" + std::to_string(t) + ":" + std::to_string(i);
        auto set = dispatch("redis_set", {{"sessionId", "single"}, {"key", key}, {"value", key + "!"}});
        auto got = dispatch("redis_get", {{"sessionId", "single"}, {"key", key}});
        if (!set || !got || (*got)["value"] != key + "!") ++wrong;
      }
      return wrong;
    }));
  }
  // get() waits for each worker, so the commands are over before the connections are counted.
  for (auto& w : workers) EXPECT_EQ(w.get(), 0);
  auto clients = link->call({"CLIENT", "LIST"});
  ASSERT_TRUE(clients.has_value());
  long on_six = 0;
  for (auto at = clients->text.find(" db=6 "); at != std::string::npos; at = clients->text.find(" db=6 ", at + 1))
    ++on_six;
  // No console command runs in this test, and a count of two shows that connecting alone opens no
  // extra connection for one.
  EXPECT_EQ(on_six, 2) << "the session's connection and the test's";
}

TEST_F(SingleServer, ClosingLetsARunningCommandFinish) {
  connect(7);
  auto link = direct(7);
  // A leftover item would let BLPOP return at once, and the wait for a blocked client would fail.
  ASSERT_TRUE(link && link->call({"DEL", "queue"}).has_value());
  auto conn = get_conn(app_state(), "single");
  ASSERT_TRUE(conn.has_value());
  // The lambda keeps its own copy of the handle, so it can still use the connection after the
  // session is gone from the app's state.
  auto waiting = std::async(std::launch::async, [c = *conn] { return run(*c, {"BLPOP", "queue", "10"}); });
  // The server lists the session's connection as blocked in BLPOP once the command is under way.
  ASSERT_TRUE(ostrel::testing::waited_for(
      "the BLPOP to block",
      [&] {
        auto r = link->call({"CLIENT", "LIST"});
        std::string text = r ? r->text : "";
        for (std::size_t start = 0; start < text.size();) {
          // CLIENT LIST has one line per client. The marks must stand on the same line, because
          // the test's own link is on database 7 too.
          auto end = text.find('\n', start);
          std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
          if (line.find(" db=7 ") != std::string::npos && line.find(" cmd=blpop") != std::string::npos &&
              line.find(" flags=b ") != std::string::npos)
            return true;
          // A last line without a newline has been checked by now, so the search ends.
          if (end == std::string::npos) break;
          start = end + 1;
        }
        return false;
      },
      std::chrono::seconds(10)));
  // The close has to return while BLPOP is still blocked. If it waited for the command, the ten
  // seconds would pass with no item and the reply below would be nil.
  ASSERT_EQ(dispatch("redis_close", {{"sessionId", "single"}}), Result(nullptr));
  auto gone = dispatch("redis_get", {{"sessionId", "single"}, {"key", "queue"}});
  ASSERT_FALSE(gone.has_value());
  EXPECT_EQ(gone.error(), "Redis oturumu bulunamadı");
  // The item comes from the other connection only after the session is closed, so the reply proves
  // that the close did not cut the command off.
  ASSERT_TRUE(link->call({"RPUSH", "queue", "item"}).has_value());
  // Twenty seconds outlast BLPOP's own ten, so a command that times out on the server still ends
  // the wait.
  ASSERT_EQ(waiting.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  auto reply = waiting.get();
  ASSERT_TRUE(reply.has_value()) << reply.error();
  // BLPOP answers with the name of the list and then the item.
  EXPECT_EQ(flat_strings(*reply), (std::vector<std::string>{"queue", "item"}));
}

TEST_F(SingleServer, ABrokenConnectionFailsItsOperations) {
  connect(8);
  auto admin = direct(0);
  ASSERT_TRUE(admin);
  // Kill the session's main connection (not the console's): its operations fail, the session stays.
  auto id = get_conn(app_state(), "single");
  ASSERT_TRUE(id.has_value());
  // CLIENT ID has to run on the session's main connection, so it goes through run(); redis_command
  // would report the console's.
  auto myid = run(**id, {"CLIENT", "ID"});
  ASSERT_TRUE(myid.has_value());
  ASSERT_TRUE(admin->call({"CLIENT", "KILL", "ID", std::to_string(myid->integer)}).has_value());
  auto r = dispatch("redis_get", {{"sessionId", "single"}, {"key", "k"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().find("connection closed by the server"), std::string::npos) << r.error();
  auto again = dispatch("redis_get", {{"sessionId", "single"}, {"key", "k"}});
  ASSERT_FALSE(again.has_value());
  // The session does not reconnect by itself, so the second get fails as well. Its wording is left
  // open, except that it must not be the error for an unknown session.
  EXPECT_NE(again.error(), "Redis oturumu bulunamadı");
}

}  // namespace
}  // namespace ostrel::redisdb::testing
