// Sessions on the run's real three-master cluster: routing by slot, listings, and redirections while
// the test migrates a slot from one master to another.

#include "redis_env.h"
#include "redisdb/cluster.h"
#include "redisdb/convert.h"
#include "redisdb/keys.h"
#include "redisdb/link.h"
#include "redisdb/session.h"
#include "wait.h"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>
#include <thread>

namespace ostrel::redisdb::testing {
namespace {

// Gives each test two ways into the same cluster: the session named "cluster", which is under test
// and goes through dispatch, and one direct link per master, with which a test prepares data, asks
// the servers for the truth or moves slots behind the session's back.
class RealCluster : public ::testing::Test {
 protected:
  void SetUp() override {
    ports_ = cluster_ports();
    // The tests index ports_ from 0 to 2 and expect keys on three masters, so another number of
    // ports does not do.
    OSTREL_NEED_SERVERS(ports_.size() == 3);
    for (auto p : ports_) {
      auto link = Link::open("127.0.0.1", p, {});
      ASSERT_TRUE(link.has_value()) << link.error();
      auto id = (*link)->call({"CLUSTER", "MYID"});
      ASSERT_TRUE(id.has_value());
      ids_[p] = id->text;
      links_[p] = *link;
    }
    json args = {
        {"sessionId", "cluster"},
        {"host", "127.0.0.1"},
        {"port", ports_[0]},
        {"cluster", true},
        {"nodes", {"127.0.0.1:" + std::to_string(ports_[1]), " redis://127.0.0.1:" + std::to_string(ports_[2])}}};
    auto r = dispatch("redis_connect", args);
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  // This also runs when SetUp stopped at a failed assertion, so there may be no session to close
  // and the answer is not looked at.
  void TearDown() override { dispatch("redis_close", {{"sessionId", "cluster"}}); }

  // The port of the master that serves the slot, as the cluster itself says.
  std::uint16_t owner(int slot) {
    // Asked anew at each call, so the answer stays right after a slot has moved. Each range in the
    // reply holds its first slot, its last slot and then its nodes, the master first, each node as
    // address, port and id; hence elems[2].elems[1] for the port. A slot in no range gives 0.
    auto r = links_[ports_[0]]->call({"CLUSTER", "SLOTS"});
    EXPECT_TRUE(r.has_value());
    for (const auto& range : r->elems)
      if (range.elems[0].integer <= slot && slot <= range.elems[1].integer)
        return static_cast<std::uint16_t>(range.elems[2].elems[1].integer);
    return 0;
  }
  // A hash tag whose slot the given master serves.
  std::string tag_on(std::uint16_t port, const std::string& stem) {
    // Tries stem0, stem1 and so on until one hashes to a slot of that master, so the port must
    // belong to a master that serves slots. Callers put the result in braces: a key such as
    // "{many0}:7" is hashed by "many0" alone and lands in the same slot.
    for (int i = 0;; ++i) {
      std::string tag = stem + std::to_string(i);
      if (owner(key_slot(tag)) == port) return tag;
    }
  }
  // Runs a command in the fixture's session and expects it to succeed. On an error the failure is
  // recorded with the command and its arguments, and the text "failed" is returned in place of the
  // absent result.
  json ok(const std::string& name, json args) {
    args["sessionId"] = "cluster";
    auto r = dispatch(name, args);
    EXPECT_TRUE(r.has_value()) << name << " " << args.dump() << ": " << r.error();
    return r ? *r : json("failed");
  }

  std::vector<std::uint16_t> ports_;
  // Node ids by port; CLUSTER SETSLOT names masters by id, not by address.
  std::map<std::uint16_t, std::string> ids_;
  std::map<std::uint16_t, std::shared_ptr<Link>> links_;
};

TEST_F(RealCluster, SlotsAgreeWithTheServer) {
  // The keys cover the hash tag rules: "{user1000}.following" hashes "user1000", the empty tag in
  // "foo{}{bar}" makes the whole key count, "foo{{bar}}zap" hashes "{bar", and in "a{b}c{d}" the
  // first tag, "b", decides.
  for (std::string key : {"foo", "{user1000}.following", "foo{}{bar}", "foo{{bar}}zap", "ключ", "a{b}c{d}"}) {
    EXPECT_EQ(ok("redis_command", {{"args", {"CLUSTER", "KEYSLOT", key}}}), key_slot(key)) << key;
  }
}

TEST_F(RealCluster, ReadsEveryTypeAcrossTheNodes) {
  // Leftovers would make RPUSH append to an old list or fail on a key of another type. The keys go
  // one by one because they lie in different slots, and a cluster refuses one DEL across slots.
  for (std::string k : {"c:str", "c:list", "c:set", "c:hash", "c:zset", "c:stream"})
    ok("redis_command", {{"args", {"DEL", k}}});
  ok("redis_set", {{"key", "c:str"}, {"value", "v"}, {"ttl", 60}});
  ok("redis_command", {{"args", {"RPUSH", "c:list", "x", "y"}}});
  ok("redis_command", {{"args", {"SADD", "c:set", "m"}}});
  ok("redis_command", {{"args", {"HSET", "c:hash", "f", "v"}}});
  ok("redis_command", {{"args", {"ZADD", "c:zset", "-inf", "bottom", "1.5", "mid"}}});
  ok("redis_command", {{"args", {"XADD", "c:stream", "*", "f", "v"}}});
  std::set<std::uint16_t> nodes;
  for (std::string k : {"c:str", "c:list", "c:set", "c:hash", "c:zset", "c:stream"}) nodes.insert(owner(key_slot(k)));
  EXPECT_GE(nodes.size(), 2u) << "the keys should lie on more than one master";

  auto str = ok("redis_get", {{"key", "c:str"}});
  EXPECT_EQ(str["keyType"], "string");
  EXPECT_EQ(str["value"], "v");
  // Time passes between the write and the read, so the remaining seconds are checked as a range.
  EXPECT_GE(str["ttl"].get<int>(), 0);
  EXPECT_LE(str["ttl"].get<int>(), 60);
  EXPECT_EQ(ok("redis_get", {{"key", "c:list"}}).dump(), R"({"keyType":"list","ttl":-1,"value":["x","y"]})");
  EXPECT_EQ(ok("redis_get", {{"key", "c:set"}}).dump(), R"({"keyType":"set","ttl":-1,"value":["m"]})");
  EXPECT_EQ(ok("redis_get", {{"key", "c:hash"}}).dump(), R"({"keyType":"hash","ttl":-1,"value":{"f":"v"}})");
  // JSON has no infinity, so the score -inf is read back as null while 1.5 stays a number.
  EXPECT_EQ(ok("redis_get", {{"key", "c:zset"}}).dump(),
            R"({"keyType":"zset","ttl":-1,"value":[{"member":"bottom","score":null},{"member":"mid","score":1.5}]})");
  EXPECT_EQ(ok("redis_get", {{"key", "c:stream"}}).dump(), R"({"keyType":"stream","ttl":-1,"value":null})");
  // A ttl of 0 takes the expiry off and keeps the key: afterwards it reads -1, no expiry. A plain
  // EXPIRE with 0 would delete it.
  ok("redis_expire", {{"key", "c:str"}, {"ttl", 0}});
  EXPECT_EQ(ok("redis_get", {{"key", "c:str"}})["ttl"], -1);

  auto types = ok("redis_types", {{"keys", {"c:str", "c:list", "c:hash", "c:nothing"}}});
  EXPECT_EQ(types, json::parse(R"({"c:str":"string","c:list":"list","c:hash":"hash","c:nothing":"none"})"));
}

TEST_F(RealCluster, ListsTheKeysOfOneCrowdedMasterUpToTheLimit) {
  // All the matching keys on one master: its batches alone reach the limit while the others have none.
  const auto home = owner(0);
  // Both tags lie on the same master, so the 20 keys of the second listing have to be found among
  // the 3600 of the first.
  const std::string many = tag_on(home, "many"), few = tag_on(home, "few");
  std::vector<Command> fill;
  for (int i = 0; i < 3600; ++i) fill.push_back({"SET", "{" + many + "}:" + std::to_string(i), "x"});
  for (int i = 0; i < 20; ++i) fill.push_back({"SET", "{" + few + "}:" + std::to_string(i), "x"});
  // All these keys belong to one master, so they can go to it in a single pipeline over its direct
  // link, with no routing.
  ASSERT_TRUE(links_[home]->pipeline(fill).has_value());

  auto listed = ok("redis_keys", {{"pattern", "{" + many + "}:*"}}).get<std::vector<std::string>>();
  // The limit ends the scan but does not cut the result: the listing may run past it, yet must
  // stop before all 3600 keys are collected.
  EXPECT_GE(listed.size(), kScanLimit);
  EXPECT_LT(listed.size(), 3600u);
  EXPECT_TRUE(std::is_sorted(listed.begin(), listed.end()));
  // SCAN may return a key more than once. In a sorted list doubles are neighbours, so finding no
  // equal pair shows that each key is listed once.
  EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());

  auto twenty = ok("redis_keys", {{"pattern", "{" + few + "}:*"}});
  EXPECT_EQ(twenty.size(), 20u);
}

TEST_F(RealCluster, ListsTheKeysOfEveryMaster) {
  std::vector<std::string> keys;
  std::set<std::uint16_t> owners;
  for (int i = 0; i < 30; ++i) {
    keys.push_back("every:" + std::to_string(i));
    owners.insert(owner(key_slot(keys.back())));
    ok("redis_set", {{"key", keys.back()}, {"value", "x"}});
  }
  // Without a key on each master the listing below could pass although a master was left out.
  ASSERT_EQ(owners.size(), 3u) << "the keys should lie on all three masters";
  // The listing comes sorted as text, where "every:10" stands before "every:2", so the expected
  // keys are put in that order too.
  std::sort(keys.begin(), keys.end());
  EXPECT_EQ(ok("redis_keys", {{"pattern", "every:*"}}), json(keys));
  for (const auto& k : keys) ok("redis_command", {{"args", {"DEL", k}}});
}

TEST_F(RealCluster, NamesAKeyThatIsNotUtf8ByItsBytesOnItsMaster) {
  // The byte c3 opens a two-byte character but 28, "(", cannot continue it. The readable name
  // therefore shows one replacement character and then "(", while keyRaw carries all eight bytes
  // in hex.
  const std::string raw("bytes:\xc3\x28", 8);
  ASSERT_TRUE(links_[owner(key_slot(raw))]->call({"SET", raw, "v"}).has_value());
  auto listed = ok("redis_keys", {{"pattern", "bytes:*"}});
  ASSERT_EQ(listed.dump(), R"([{"key":"bytes:�(","keyRaw":"62797465733ac328"}])");
  const json key = listed[0]["key"], hex = listed[0]["keyRaw"];
  // The readable key is the name of a different key, since the replacement character has bytes of
  // its own. The value is found only because keyRaw takes precedence.
  EXPECT_EQ(ok("redis_get", {{"key", key}, {"keyRaw", hex}})["value"], "v");
  ok("redis_del", {{"key", key}, {"keyRaw", hex}});
  // In a console command keyRaw stands in for the key among the arguments as well; 0 confirms that
  // the delete hit the raw key.
  EXPECT_EQ(ok("redis_command", {{"args", {"EXISTS", key}}, {"keyRaw", hex}}), 0);
}

TEST_F(RealCluster, TheConsoleRefusesTransactionsItCannotMakeAtomic) {
  ok("redis_command", {{"args", {"DEL", "tx:a"}}});
  for (std::string word : {"MULTI", "multi"}) {
    auto refused = dispatch("redis_command", {{"sessionId", "cluster"}, {"args", {word}}});
    ASSERT_FALSE(refused.has_value()) << word;
    EXPECT_TRUE(refused.error().starts_with("Bu komut cluster konsolunda çalıştırılamaz")) << refused.error();
  }
  // What would have been queued runs at once, on its own, as typed; EXEC has nothing to run.
  ok("redis_command", {{"args", {"SET", "tx:a", "1"}}});
  // EXEC is not held back like MULTI: it reaches a server, whose error reply comes out as a failed
  // dispatch.
  auto exec = dispatch("redis_command", {{"sessionId", "cluster"}, {"args", {"EXEC"}}});
  ASSERT_FALSE(exec.has_value()) << "EXEC answered " << exec->dump();
  EXPECT_NE(exec.error().find("EXEC without MULTI"), std::string::npos) << exec.error();
  ok("redis_command", {{"args", {"DEL", "tx:a"}}});
}

// The session's connections closed from another thread, as for an agent job past its deadline: the
// commands blocked on them end at once, on the cluster's connection and on the console's; the server drops
// them, so an element pushed afterwards stays in its list; later commands fail without connecting again.
TEST_F(RealCluster, ClosedConnectionsEndTheCommandsBlockedOnThem) {
  const std::uint16_t master = ports_[1];
  const std::string key = "{" + tag_on(master, "closing") + "}:queue";
  // Counts the connections that this master lists as waiting in BLPOP. It asks over the direct
  // link, which the session's closing leaves open.
  auto blocked = [&] {
    auto list = links_[master]->call({"CLIENT", "LIST"});
    if (!list) return 0;
    int n = 0;
    for (auto at = list->text.find(" cmd=blpop "); at != std::string::npos; at = list->text.find(" cmd=blpop ", at + 1))
      ++n;
    return n;
  };
  auto conn = get_conn(app_state(), "cluster");
  ASSERT_TRUE(conn.has_value()) << conn.error();
  // A timeout of 0 makes BLPOP wait without limit, so nothing but the closing or a pushed element
  // can end it.
  auto on_cluster = std::async(std::launch::async, [&] { return run(**conn, {"BLPOP", key, "0"}); });
  auto on_console = std::async(std::launch::async, [&] {
    return redis_command(app_state(), "cluster", {"BLPOP", key, "0"});
  });
  // Closing earlier could catch a command before it was sent, and the test would not show that a
  // blocked one ends.
  ASSERT_TRUE(ostrel::testing::waited_for(
      "both commands to wait on the server", [&] { return blocked() >= 2; }, std::chrono::seconds(10)));

  close_connections(**conn);
  const bool ended = on_cluster.wait_for(std::chrono::seconds(10)) == std::future_status::ready &&
                     on_console.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
  // Left blocked, the commands would hold the test at its end: two elements let them go.
  if (!ended) links_[master]->call({"RPUSH", key, "release", "release"});
  ASSERT_TRUE(ended) << "the commands blocked on the closed connections did not end";
  EXPECT_FALSE(on_cluster.get().has_value());
  EXPECT_FALSE(on_console.get().has_value());
  // The push below has to wait for this: while a BLPOP is still registered, the server would hand
  // it the new element and the list would stay empty.
  EXPECT_TRUE(ostrel::testing::waited_for(
      "the server to drop both", [&] { return blocked() == 0; }, std::chrono::seconds(10)));
  EXPECT_FALSE(run(**conn, {"GET", key}).has_value());
  EXPECT_FALSE(redis_command(app_state(), "cluster", {"GET", key}).has_value());

  ASSERT_TRUE(links_[master]->call({"RPUSH", key, "kept"}).has_value());
  auto length = links_[master]->call({"LLEN", key});
  ASSERT_TRUE(length.has_value());
  EXPECT_EQ(length->integer, 1);
  links_[master]->call({"DEL", key});
}

TEST_F(RealCluster, FollowsAskAndMovedDuringAMigration) {
  const int slot = key_slot("migrating");
  const std::uint16_t from = owner(slot);
  std::uint16_t to = 0;
  for (auto p : ports_)
    if (p != from) to = p;
  ASSERT_NE(from, 0);
  // The shared tag puts both keys in the slot of "migrating". The first exists before the
  // migration begins, the second is first written while it runs.
  const std::string here = "{migrating}here", later = "{migrating}later";
  ok("redis_command", {{"args", {"DEL", here}}});
  ok("redis_command", {{"args", {"DEL", later}}});
  ok("redis_set", {{"key", here}, {"value", "moved-by-migrate"}});

  auto& src = *links_[from];
  auto& dst = *links_[to];
  // A refusal by Redis arrives as a reply that has a value and is marked as an error, so both are
  // checked. A failed assertion here leaves only the lambda, and the test goes on.
  auto must = [](Link::Reply r) {
    ASSERT_TRUE(r.has_value()) << r.error();
    ASSERT_FALSE(r->is_error()) << r->text;
  };
  // The new master must be importing before the old one is migrating. The other way round, the old
  // one could already send clients on with ASK to a master that would turn them away with MOVED.
  must(dst.call({"CLUSTER", "SETSLOT", std::to_string(slot), "IMPORTING", ids_[from]}));
  must(src.call({"CLUSTER", "SETSLOT", std::to_string(slot), "MIGRATING", ids_[to]}));

  // During the migration: keys still on the old master answer there; new keys are asked for at the new one.
  EXPECT_EQ(ok("redis_get", {{"key", here}})["value"], "moved-by-migrate");
  ok("redis_set", {{"key", later}, {"value", "written-during"}});
  // ASKING holds for just the next command on the same connection, so the two travel together.
  // Without it the new master, not yet the owner, would answer GET with MOVED.
  auto on_dst = dst.pipeline({{"ASKING"}, {"GET", later}});
  ASSERT_TRUE(on_dst.has_value());
  EXPECT_EQ(on_dst->back().text, "written-during") << "the ASK redirection wrote the key at the new master";
  // The empty argument stands where a single key would go, since the keys follow KEYS; then come
  // database 0 and a timeout of 5000 milliseconds. The key leaves the old master, which from then
  // on answers ASK for it.
  must(src.call({"MIGRATE", "127.0.0.1", std::to_string(to), "", "0", "5000", "KEYS", here}));
  EXPECT_EQ(ok("redis_get", {{"key", here}})["value"], "moved-by-migrate") << "after MIGRATE: ASK to the new master";
  EXPECT_EQ(ok("redis_command", {{"args", {"GET", here}}}), "moved-by-migrate");

  // The slot changes hands: the session's map is stale and MOVED takes it to the new owner.
  for (auto p : ports_) must(links_[p]->call({"CLUSTER", "SETSLOT", std::to_string(slot), "NODE", ids_[to]}));
  EXPECT_EQ(owner(slot), to);
  EXPECT_EQ(ok("redis_get", {{"key", later}})["value"], "written-during");
  EXPECT_EQ(ok("redis_get", {{"key", here}})["value"], "moved-by-migrate");
  EXPECT_EQ(ok("redis_types", {{"keys", {here, later}}}),
            json::parse(R"({"{migrating}here":"string","{migrating}later":"string"})"));

  // Back where it was, the same way, so that the cluster is as the run made it.
  must(src.call({"CLUSTER", "SETSLOT", std::to_string(slot), "IMPORTING", ids_[to]}));
  must(dst.call({"CLUSTER", "SETSLOT", std::to_string(slot), "MIGRATING", ids_[from]}));
  // Both keys have to go back before the slot is assigned, because a master refuses to give a slot
  // away while it still holds keys of it.
  must(dst.call({"MIGRATE", "127.0.0.1", std::to_string(from), "", "0", "5000", "KEYS", here, later}));
  for (auto p : ports_) must(links_[p]->call({"CLUSTER", "SETSLOT", std::to_string(slot), "NODE", ids_[from]}));
  EXPECT_EQ(ok("redis_get", {{"key", later}})["value"], "written-during");
}

}  // namespace
}  // namespace ostrel::redisdb::testing
