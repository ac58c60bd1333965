// Sessions and key operations against the fake server: what exactly goes over the wire, and how the
// replies that real servers seldom give are read.

#include "fake_server.h"
#include "redis_env.h"
#include "redisdb/keys.h"
#include "redisdb/session.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>

namespace ostrel::redisdb::testing {
namespace {

// Entries of extra are added to the defaults and replace those with the same name.
json connect_args(std::uint16_t port, json extra = json::object()) {
  json args = {{"sessionId", "fake"}, {"host", "127.0.0.1"}, {"port", port}};
  for (auto& [k, v] : extra.items()) args[k] = v;
  return args;
}

// A server that accepts AUTH and SELECT and knows no key.
std::string plain_handler(const Command& cmd, int) {
  auto name = upper(cmd[0]);
  if (name == "AUTH" || name == "SELECT" || name == "PING") return simple(name == "PING" ? "PONG" : "OK");
  if (name == "TYPE") return simple("none");
  // Redis answers TTL with -2 for a key that does not exist, which matches the type "none" above.
  if (name == "TTL") return integer(-2);
  return error("ERR unknown command '" + cmd[0] + "'");
}

// Each case gets a fresh server, and its complete command list is compared, so an additional
// command fails the test as surely as a missing one. The key read after connecting also shows that
// the handshake and the key operations share one connection.
TEST(FakeSession, HandshakeSendsOnlyTheCredentialsThatCount) {
  struct Case {
    json extra;
    std::vector<std::string> handshake;
  };
  // AUTH is sent only with a non-empty password. A user name of blanks alone counts as absent, but
  // any other is sent untrimmed: " u" gives "AUTH  u pw" with two blanks. A password of one blank
  // is still a password. SELECT is sent only for a database other than 0, after AUTH, and the node
  // list has no effect when cluster is false.
  const Case cases[] = {
      {{{"username", "   "}, {"password", "pw"}}, {"AUTH pw"}},
      {{{"username", " u"}, {"password", "pw"}}, {"AUTH  u pw"}},
      {{{"username", "u"}, {"password", ""}}, {}},
      {{{"username", "u"}}, {}},
      {{{"password", " "}}, {"AUTH  "}},
      {{{"db", 3}}, {"SELECT 3"}},
      {{{"db", 0}, {"username", nullptr}, {"password", nullptr}}, {}},
      {{{"db", 3}, {"password", "pw"}, {"cluster", false}, {"nodes", {"127.0.0.1:1"}}}, {"AUTH pw", "SELECT 3"}},
  };
  for (const auto& c : cases) {
    FakeRedis server(plain_handler);
    auto r = dispatch("redis_connect", connect_args(server.port(), c.extra));
    ASSERT_TRUE(r.has_value()) << c.extra.dump() << ": " << r.error();
    ASSERT_TRUE(dispatch("redis_get", {{"sessionId", "fake"}, {"key", "k"}}).has_value());
    auto expected = c.handshake;
    expected.push_back("TYPE k");
    expected.push_back("TTL k");
    EXPECT_EQ(server.lines(), expected) << c.extra.dump();
    EXPECT_EQ(server.connections(), 1) << "a session is one connection";
    dispatch("redis_close", {{"sessionId", "fake"}});
  }
}

// A new session takes over an id only after its handshake has succeeded. Two connects with the
// same id fail here, one at AUTH and one at SELECT, and the id must still lead to the first
// server.
TEST(FakeSession, RefusedHandshakeKeepsTheOldSession) {
  FakeRedis good(plain_handler);
  FakeRedis refusing([](const Command& cmd, int) {
    return upper(cmd[0]) == "AUTH" ? error("WRONGPASS invalid username-password pair or user is disabled.")
                                   : simple("OK");
  });
  ASSERT_TRUE(dispatch("redis_connect", connect_args(good.port())).has_value());
  auto r = dispatch("redis_connect", connect_args(refusing.port(), {{"password", "x"}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Bağlantı hatası: WRONGPASS invalid username-password pair or user is disabled.");

  // FakeRedis can be neither copied nor moved; this form works because the object is constructed
  // directly in the variable.
  auto selecting = FakeRedis([](const Command& cmd, int) {
    return upper(cmd[0]) == "SELECT" ? error("ERR DB index is out of range") : simple("OK");
  });
  r = dispatch("redis_connect", connect_args(selecting.port(), {{"db", 99}}));
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "Bağlantı hatası: ERR DB index is out of range");

  auto get = dispatch("redis_get", {{"sessionId", "fake"}, {"key", "k"}});
  ASSERT_TRUE(get.has_value()) << get.error();
  EXPECT_EQ(*get, json::parse(R"({"keyType":"none","ttl":-2,"value":null})"));
  // The two commands are the TYPE and TTL of the read above. The connect itself sent nothing, as
  // it had neither a password nor a database.
  EXPECT_EQ(good.lines().size(), 2u);
  dispatch("redis_close", {{"sessionId", "fake"}});
}

// Replies that only RESP3 or odd servers give, through redis_command.
TEST(FakeSession, RawCommandRepliesBecomeJson) {
  // Raw RESP replies by command name. The lengths count payload bytes, so the 7 of the verbatim
  // string includes its "txt:" prefix. In BYTES the literal is split after \xff because the
  // following b would otherwise be read as another hex digit.
  const std::map<std::string, std::string> replies = {
      {"MAP", "%2\r\n:1\r\n+first\r\n$1\r\n1\r\n+second\r\n"},
      {"KINDS", "*6\r\n,inf\r\n,2.5\r\n#t\r\n=7\r\ntxt:abc\r\n(123456789012345678901234567890\r\n_\r\n"},
      {"ATTR", "*2\r\n|1\r\n+ttl\r\n:3\r\n+annotated\r\n:7\r\n"},
      {"SET3", "~2\r\n+a\r\n:1\r\n"},
      {"NESTED", "*2\r\n+ok\r\n*1\r\n%1\r\n+k\r\n-ERR deep inside\r\n"},
      {"INSET", "~1\r\n!12\r\nERR in a set\r\n"},
      {"INATTR", "|1\r\n+k\r\n-ERR in an attribute\r\n:1\r\n"},
      {"TOP", "-WRONGTYPE Operation against a key holding the wrong kind of value\r\n"},
      {"BYTES",
       "$3\r\na\xff"
       "b\r\n"},
  };
  FakeRedis server([&](const Command& cmd, int) {
    auto it = replies.find(upper(cmd[0]));
    return it == replies.end() ? simple("OK") : it->second;
  });
  ASSERT_TRUE(dispatch("redis_connect", connect_args(server.port())).has_value());
  // In MAP the integer 1 and the text "1" become the same JSON key, and the later value wins.
  // KINDS turns infinity into null, keeps the 30-digit number as text and drops the "txt:" prefix.
  // In ATTR the element that carries an attribute becomes null while its neighbour is kept. In
  // BYTES the byte 0xFF, which is not valid UTF-8, becomes the replacement character U+FFFD.
  const std::pair<std::string, std::string> ok[] = {
      {"MAP", R"({"1":"second"})"},
      {"KINDS", R"([null,2.5,true,"abc","123456789012345678901234567890",null])"},
      {"ATTR", R"([null,7])"},
      {"SET3", R"(["a",1])"},
      {"BYTES",
       "\"a\xEF\xBF\xBD"
       "b\""},
  };
  for (const auto& [name, expected] : ok) {
    auto r = dispatch("redis_command", {{"sessionId", "fake"}, {"args", {name}}});
    ASSERT_TRUE(r.has_value()) << name << ": " << r.error();
    // Comparing the dumped text also pins down the number format and the order of elements.
    EXPECT_EQ(r->dump(), expected) << name;
  }
  // An error at any depth fails the whole command with its own text, without the leading type
  // byte. This holds even inside an attribute whose annotated value is an ordinary integer.
  const std::pair<std::string, std::string> failing[] = {
      {"NESTED", "ERR deep inside"},
      {"INSET", "ERR in a set"},
      {"INATTR", "ERR in an attribute"},
      {"TOP", "WRONGTYPE Operation against a key holding the wrong kind of value"},
  };
  for (const auto& [name, expected] : failing) {
    auto r = dispatch("redis_command", {{"sessionId", "fake"}, {"args", {name}}});
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), expected);
  }
  // The session survives error replies.
  auto again = dispatch("redis_command", {{"sessionId", "fake"}, {"args", {"MAP"}}});
  EXPECT_TRUE(again.has_value());
  dispatch("redis_close", {{"sessionId", "fake"}});
}

// Key operations use connection 0. The console opens connection 1 with its first command and
// repeats the same handshake there, so what a user does in the console cannot change the state
// that key operations rely on.
TEST(FakeSession, ConsoleHasItsOwnConnectionAndRefusesStreams) {
  FakeRedis server(plain_handler);
  ASSERT_TRUE(dispatch("redis_connect", connect_args(server.port(), {{"password", "pw"}, {"db", 2}})).has_value());
  ASSERT_TRUE(dispatch("redis_get", {{"sessionId", "fake"}, {"key", "a"}}).has_value());
  auto r = dispatch("redis_command", {{"sessionId", "fake"}, {"args", {"ping"}}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "PONG");
  // This changes the database of connection 1 only; the read of "b" that follows still goes over
  // connection 0, which stays on database 2.
  ASSERT_TRUE(dispatch("redis_command", {{"sessionId", "fake"}, {"args", {"SELECT", "5"}}}).has_value());
  ASSERT_TRUE(dispatch("redis_get", {{"sessionId", "fake"}, {"key", "b"}}).has_value());

  std::vector<std::pair<int, std::string>> seen;
  // The log is used instead of lines() because the connection number matters. Its order is
  // predictable, since each dispatch has its reply before the next one starts.
  for (const auto& [conn, cmd] : server.log()) {
    std::string line;
    for (const auto& a : cmd) line += (line.empty() ? "" : " ") + a;
    seen.emplace_back(conn, line);
  }
  const std::vector<std::pair<int, std::string>> expected = {
      {0, "AUTH pw"},  {0, "SELECT 2"}, {0, "TYPE a"},   {0, "TTL a"},  {1, "AUTH pw"},
      {1, "SELECT 2"}, {1, "ping"},     {1, "SELECT 5"}, {0, "TYPE b"}, {0, "TTL b"},
  };
  EXPECT_EQ(seen, expected);

  // These commands break the rule of one reply per request: subscriptions and MONITOR push
  // messages unasked, and CLIENT REPLY OFF or SKIP suppresses replies. They are recognised in any
  // letter case, and CLIENT REPLY by its subcommand.
  for (json args : {json{"SUBSCRIBE", "ch"}, json{"psubscribe", "*"}, json{"Monitor"}, json{"SSUBSCRIBE", "s"},
                    json{"unsubscribe"}, json{"CLIENT", "REPLY", "OFF"}, json{"client", "reply", "skip"}}) {
    auto refused = dispatch("redis_command", {{"sessionId", "fake"}, {"args", args}});
    ASSERT_FALSE(refused.has_value()) << args.dump();
    EXPECT_TRUE(refused.error().starts_with("Bu komut konsolda çalıştırılamaz")) << refused.error();
  }
  EXPECT_EQ(server.log().size(), expected.size()) << "refused commands are not sent";
  dispatch("redis_close", {{"sessionId", "fake"}});
}

TEST(FakeSession, WritesSendExactlyTheirCommands) {
  // DEL answers with a count and the other commands with OK, yet the write operations below return
  // null for both.
  FakeRedis server([](const Command& cmd, int) { return upper(cmd[0]) == "DEL" ? integer(1) : simple("OK"); });
  ASSERT_TRUE(dispatch("redis_connect", connect_args(server.port())).has_value());
  // Only a positive ttl adds EX to SET; null, 0 and -5 all give a plain SET. For redis_expire, 0
  // and negative values mean PERSIST. Empty arguments are sent too, which shows as two blanks in
  // "SET k  EX 30". Console arguments go out untrimmed and in their own letter case: " Set ", "a
  // b" and "" join to " Set  a b ".
  const std::pair<json, std::string> cases[] = {
      {json{{"cmd", "redis_set"}, {"key", "k"}, {"value", "v v"}}, "SET k v v"},
      {json{{"cmd", "redis_set"}, {"key", "k"}, {"value", "v"}, {"ttl", nullptr}}, "SET k v"},
      {json{{"cmd", "redis_set"}, {"key", "k"}, {"value", "v"}, {"ttl", 0}}, "SET k v"},
      {json{{"cmd", "redis_set"}, {"key", "k"}, {"value", "v"}, {"ttl", -5}}, "SET k v"},
      {json{{"cmd", "redis_set"}, {"key", "k"}, {"value", ""}, {"ttl", 30}}, "SET k  EX 30"},
      {json{{"cmd", "redis_expire"}, {"key", "k"}, {"ttl", 0}}, "PERSIST k"},
      {json{{"cmd", "redis_expire"}, {"key", "k"}, {"ttl", -3}}, "PERSIST k"},
      {json{{"cmd", "redis_expire"}, {"key", "k"}, {"ttl", 1}}, "EXPIRE k 1"},
      {json{{"cmd", "redis_del"}, {"key", "gone"}}, "DEL gone"},
      {json{{"cmd", "redis_command"}, {"args", {"get"}}}, "get"},
      {json{{"cmd", "redis_command"}, {"args", {" Set ", "a b", ""}}}, " Set  a b "},
  };
  for (const auto& [call, line] : cases) {
    // The table is const, so the call is copied before its command name is taken out and the
    // session id added.
    json args = call;
    std::string name = args["cmd"];
    args.erase("cmd");
    args["sessionId"] = "fake";
    auto before = server.lines().size();
    auto r = dispatch(name, args);
    ASSERT_TRUE(r.has_value()) << call.dump() << ": " << r.error();
    if (name != "redis_command") { EXPECT_EQ(*r, nullptr); }
    auto lines = server.lines();
    // Exactly one command per call holds even when the console opens its connection, because a
    // session without password or database has no handshake to repeat.
    ASSERT_EQ(lines.size(), before + 1) << call.dump();
    EXPECT_EQ(lines.back(), line);
  }
  // Unlike redis_set, redis_expire does not accept a missing ttl, and the error has to name the
  // argument.
  auto missing = dispatch("redis_expire", {{"sessionId", "fake"}, {"key", "k"}});
  ASSERT_FALSE(missing.has_value());
  EXPECT_NE(missing.error().find("ttl"), std::string::npos);
  dispatch("redis_close", {{"sessionId", "fake"}});
}

TEST(FakeSession, UnknownSessionsAndEmptyCommands) {
  const std::pair<std::string, json> calls[] = {
      {"redis_keys", {{"pattern", "*"}}},
      {"redis_types", {{"keys", json::array()}}},
      {"redis_get", {{"key", "k"}}},
      {"redis_set", {{"key", "k"}, {"value", "v"}}},
      {"redis_expire", {{"key", "k"}, {"ttl", 1}}},
      {"redis_del", {{"key", "k"}}},
      {"redis_command", {{"args", {"PING"}}}},
  };
  // The arguments are taken by value because the session id is added to them.
  for (auto [name, args] : calls) {
    args["sessionId"] = "nobody";
    auto r = dispatch(name, args);
    ASSERT_FALSE(r.has_value()) << name;
    EXPECT_EQ(r.error(), "Redis oturumu bulunamadı") << name;
  }
  // An empty command is reported before the session is looked up: the id is unknown here too, but
  // the error is about the command.
  auto empty = dispatch("redis_command", {{"sessionId", "nobody"}, {"args", json::array()}});
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), "Komut yok");
  // Closing an unknown session succeeds, so a close can be repeated without harm.
  EXPECT_EQ(dispatch("redis_close", {{"sessionId", "nobody"}}), Result(nullptr));
  auto refused = dispatch("redis_connect", connect_args(1));
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().starts_with("Bağlantı hatası: Connection refused")) << refused.error();
  // 70000 does not fit a 16-bit port, so it is refused while the arguments are read and no
  // connection is tried.
  auto port = dispatch("redis_connect", {{"sessionId", "x"}, {"host", "127.0.0.1"}, {"port", 70000}});
  ASSERT_FALSE(port.has_value());
  EXPECT_NE(port.error().find("invalid args `port`"), std::string::npos) << port.error();
}

// Each case scripts the replies in order and lists the SCAN commands they should cause. The names
// of all batches come back sorted and without duplicates.
TEST(FakeSession, ScanFollowsTheCursorAndStopsOnOddShapes) {
  struct Case {
    std::string pattern;
    std::vector<std::string> replies;
    std::vector<std::string> sent;
    std::vector<std::string> keys;
  };
  // Builds a well-formed SCAN reply, the cursor as text followed by the array of names.
  auto scan = [](const std::string& cursor, std::vector<std::string> names) {
    std::vector<std::string> items;
    for (auto& n : names) items.push_back(bulk(n));
    return array({bulk(cursor), array(items)});
  };
  // In the first case the cursors 0, 5 and 7 are sent ("+7" reads as 7), and the batches b a, a c
  // and b merge into a, b, c. A blank pattern becomes "*", but " a* " keeps its blanks. The cursor
  // is an unsigned 64-bit number: 18446744073709551615 is followed, while one more does not fit
  // and ends the listing. Integers are accepted for both cursor and names, so the name 4 comes
  // back as "4".
  const Case cases[] = {
      {"",
       {scan("5", {"b", "a"}), scan("+7", {"a", "c"}), scan("0", {"b"})},
       {"SCAN 0 MATCH * COUNT 500", "SCAN 5 MATCH * COUNT 500", "SCAN 7 MATCH * COUNT 500"},
       {"a", "b", "c"}},
      {" \t", {scan("0", {"z"})}, {"SCAN 0 MATCH * COUNT 500"}, {"z"}},
      {" a* ", {scan("0", {})}, {"SCAN 0 MATCH  a*  COUNT 500"}, {}},
      // A cursor that does not read ends the listing with the keys of that batch.
      {"*", {scan("x1", {"k"}), scan("0", {"never"})}, {"SCAN 0 MATCH * COUNT 500"}, {"k"}},
      {"*", {scan("18446744073709551616", {"k"})}, {"SCAN 0 MATCH * COUNT 500"}, {"k"}},
      {"*",
       {array({integer(9), array({bulk("n"), integer(4)})}), scan("0", {"m"})},
       {"SCAN 0 MATCH * COUNT 500", "SCAN 9 MATCH * COUNT 500"},
       {"4", "m", "n"}},
      // A reply that is not a two-element array ends it before its names are taken.
      {"*",
       {scan("3", {"a"}), array({bulk("0"), array({}), bulk("x")})},
       {"SCAN 0 MATCH * COUNT 500", "SCAN 3 MATCH * COUNT 500"},
       {"a"}},
      {"*", {scan("3", {"a"}), bulk("odd")}, {"SCAN 0 MATCH * COUNT 500", "SCAN 3 MATCH * COUNT 500"}, {"a"}},
      {"*",
       {scan("18446744073709551615", {"big"}), scan("0", {})},
       {"SCAN 0 MATCH * COUNT 500", "SCAN 18446744073709551615 MATCH * COUNT 500"},
       {"big"}},
  };
  for (const auto& c : cases) {
    std::atomic<std::size_t> next{0};
    FakeRedis server([&](const Command&, int) {
      auto i = next++;
      // A command beyond the script gets an error, so a scan that runs on too long fails the call
      // instead of waiting for a reply.
      return i < c.replies.size() ? c.replies[i] : error("ERR no more replies scripted");
    });
    ASSERT_TRUE(dispatch("redis_connect", connect_args(server.port())).has_value());
    auto r = dispatch("redis_keys", {{"sessionId", "fake"}, {"pattern", c.pattern}});
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(*r, json(c.keys)) << c.pattern;
    EXPECT_EQ(server.lines(), c.sent);
    dispatch("redis_close", {{"sessionId", "fake"}});
  }

  // The counter lives inside the handler and needs no lock, as a single connection makes all the
  // calls. The first batch succeeds and the second fails.
  FakeRedis failing([n = 0](const Command&, int) mutable {
    return n++ == 0 ? array({bulk("4"), array({bulk("a")})}) : error("ERR scan broke");
  });
  ASSERT_TRUE(dispatch("redis_connect", connect_args(failing.port())).has_value());
  auto r = dispatch("redis_keys", {{"sessionId", "fake"}, {"pattern", "*"}});
  // An error reply discards the names already gathered, whereas an unreadable cursor or an odd
  // shape ends the listing with them.
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "ERR scan broke");
  dispatch("redis_close", {{"sessionId", "fake"}});
}

TEST(FakeSession, TypesOfASingleServerComeFromOnePipeline) {
  FakeRedis server([](const Command& cmd, int) {
    // Reading cmd[1] is possible for each command because this session connects without a
    // handshake, leaving just TYPE requests with a key.
    if (cmd[1] == "bad") return error("ERR type failed");
    if (cmd[1] == "odd") return array({});
    return simple(cmd[1] == "h" ? "hash" : "string");
  });
  ASSERT_TRUE(dispatch("redis_connect", connect_args(server.port())).has_value());
  auto r = dispatch("redis_types", {{"sessionId", "fake"}, {"keys", {"s", "h", "odd", "s"}}});
  ASSERT_TRUE(r.has_value()) << r.error();
  // "s" is asked for twice but can appear only once in the object, so four keys give three
  // entries.
  EXPECT_EQ(r->size(), 3u);
  EXPECT_EQ((*r)["s"], "string");
  EXPECT_EQ((*r)["h"], "hash");
  // A reply that is not text gives an empty type and does not fail the call.
  EXPECT_EQ((*r)["odd"], "");
  auto empty = dispatch("redis_types", {{"sessionId", "fake"}, {"keys", json::array()}});
  EXPECT_EQ(empty, Result(json::object()));
  // The error is the second of three pipelined replies. The one for "h" still has to be read off
  // the connection, or the next call would take it for its own.
  auto bad = dispatch("redis_types", {{"sessionId", "fake"}, {"keys", {"s", "bad", "h"}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "ERR type failed");
  // The connection is still in step: the next reply belongs to the next request.
  auto after = dispatch("redis_types", {{"sessionId", "fake"}, {"keys", {"h"}}});
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ((*after)["h"], "hash");
  dispatch("redis_close", {{"sessionId", "fake"}});
}

TEST(FakeSession, ReadsKeysByTheirType) {
  FakeRedis server([](const Command& cmd, int) {
    auto name = upper(cmd[0]);
    const std::string& key = cmd[1];
    // The key's name doubles as its type, so each case picks the reading path by its key. "weird"
    // answers "String" with a capital, which is not treated as the string type: no value is read.
    if (name == "TYPE") return simple(key == "weird" ? "String" : key);
    // A TTL reply that is not an integer is reported as -1, as the zset case expects.
    if (name == "TTL") return key == "zset" ? bulk("soon") : integer(10);
    // Fields and values alternate, so the last field has no value and is dropped. Bytes that are
    // not valid UTF-8 are replaced in names and values alike.
    if (name == "HGETALL") return array({bulk("f1"), bulk("v1"), bulk("f\xff"), bulk("v\xfe"), bulk("odd")});
    if (name == "ZRANGE")
      return array({bulk("a"), bulk("1"), bulk("b"), bulk("2.5"), bulk("c"), bulk("inf"), bulk("d"), bulk("x"),
                    bulk("dangling")});
    return error("ERR not expected: " + cmd[0]);
  });
  ASSERT_TRUE(dispatch("redis_connect", connect_args(server.port())).has_value());
  // Scores arrive as text and become numbers: "1" gives 1.0, "inf" gives null because JSON has no
  // infinity, and "x" stays text. The trailing member without a score is dropped.
  const std::pair<std::string, std::string> cases[] = {
      {"hash", R"({"keyType":"hash","ttl":10,"value":{"f1":"v1","f�":"v�"}})"},
      {"zset",
       R"({"keyType":"zset","ttl":-1,"value":[{"member":"a","score":1.0},{"member":"b","score":2.5},{"member":"c","score":null},{"member":"d","score":"x"}]})"},
      {"stream", R"({"keyType":"stream","ttl":10,"value":null})"},
      {"weird", R"({"keyType":"String","ttl":10,"value":null})"},
  };
  for (const auto& [key, expected] : cases) {
    auto r = dispatch("redis_get", {{"sessionId", "fake"}, {"key", key}});
    ASSERT_TRUE(r.has_value()) << key << ": " << r.error();
    EXPECT_EQ(r->dump(), expected);
  }
  auto lines = server.lines();
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [](auto& l) { return l.starts_with("TYPE"); }), 4);
  // Four keys with TYPE and TTL make eight commands; HGETALL and ZRANGE add the other two.
  EXPECT_EQ(lines.size(), 4u * 2 + 2) << "stream and unknown types send only TYPE and TTL";
  dispatch("redis_close", {{"sessionId", "fake"}});
}

}  // namespace
}  // namespace ostrel::redisdb::testing
