// The cluster layer against fake nodes: slot routing, redirections, retries and their cap, and how the
// node list of a cluster session is built.

#include "fake_server.h"
#include "redis_env.h"
#include "redisdb/cluster.h"
#include "redisdb/session.h"

#include <gtest/gtest.h>

#include <atomic>

namespace ostrel::redisdb::testing {
namespace {

// CLUSTER SLOTS naming one master for every slot.
std::string all_slots(std::uint16_t port) {
  // One entry covers slots 0 to 16383, both ends included, and its third element describes the
  // master as host, port and id.
  return array({array({integer(0), integer(16383), array({bulk("127.0.0.1"), integer(port), bulk("id")})})});
}

TEST(ClusterSlots, Crc16AndHashTags) {
  // 0x31C3 is the published check value of the CRC16 variant that Redis Cluster uses for its
  // slots.
  EXPECT_EQ(crc16("123456789"), 0x31C3);
  // Only the text between the first "{" and the first "}" after it is hashed, so "foo{{bar}}zap"
  // hashes "{bar" and "foo{bar}{zap}" hashes "bar". With an empty tag or an unclosed brace the
  // whole key counts.
  const std::pair<std::string, int> cases[] = {
      {"foo", 12182},
      {"{user1000}.following", key_slot("user1000")},
      {"foo{}{bar}", key_slot("foo{}{bar}")},
      {"foo{{bar}}zap", key_slot("{bar")},
      {"foo{bar}{zap}", key_slot("bar")},
      {"", 0},
      {"{}", key_slot("{}")},
      {"a{b", key_slot("a{b")},
  };
  for (const auto& [key, slot] : cases) EXPECT_EQ(key_slot(key), slot) << key;
  EXPECT_NE(key_slot("foo{}{bar}"), key_slot("bar")) << "an empty tag hashes the whole key";
}

// No key is a valid answer, for commands without one and for a GET that lacks its argument. Some
// keys depend on other arguments: EVAL with a count of 1 yields "key", with 0 the same position is
// a plain argument. BLMPOP has a timeout before its count, and XREAD keys start after the word
// STREAMS, in either case.
TEST(ClusterSlots, RoutingKeys) {
  const std::pair<Command, std::optional<std::string>> cases[] = {
      {{"GET", "k"}, "k"},
      {{"set", "k", "v"}, "k"},
      {{"PING"}, std::nullopt},
      {{"scan", "0"}, std::nullopt},
      {{"EVAL", "return 1", "1", "key", "arg"}, "key"},
      {{"EVAL", "return 1", "0", "arg"}, std::nullopt},
      {{"ZUNION", "2", "a", "b"}, "a"},
      {{"BLMPOP", "0", "1", "l", "LEFT"}, "l"},
      {{"XREAD", "COUNT", "2", "streams", "s1", "0"}, "s1"},
      {{"OBJECT", "ENCODING", "k"}, "k"},
      {{"MEMORY", "USAGE", "k"}, "k"},
      {{"MEMORY", "STATS"}, std::nullopt},
      {{"CLUSTER", "KEYSLOT", "k"}, std::nullopt},
      {{"GET"}, std::nullopt},
  };
  for (const auto& [cmd, key] : cases) {
    auto got = routing_key(cmd);
    EXPECT_EQ(got ? std::optional<std::string>(std::string(*got)) : std::nullopt, key) << cmd[0];
  }
}

TEST(ClusterNodes, NodeListOfACluster) {
  EXPECT_EQ(cluster_node_urls("A", 7000, {"  redis://B:7001 ", "B:7001", "C", "", "A:7000"}),
            (std::vector<std::string>{"redis://A:7000", "redis://B:7001", "redis://C:7000"}));
  EXPECT_EQ(cluster_node_urls("A", 7000, {}), (std::vector<std::string>{"redis://A:7000"}));
  EXPECT_EQ(cluster_node_urls("A", 1, {"redis://redis://D", " \t ", "redis://", "d:2", "D:1"}),
            (std::vector<std::string>{"redis://A:1", "redis://D:1", "redis://d:2"}));
  EXPECT_EQ(cluster_node_urls(" A", 1, {}), (std::vector<std::string>{"redis:// A:1"})) << "host kept as given";

  // A node URL needs the scheme, a host without blanks and a port from 1 to 65535; there is no
  // default port at this stage.
  for (std::string bad :
       {"redis://h:x", "redis://h:", "redis://:1", "redis://h:0", "redis://h:65536", "h:1", "redis://a b:1"})
    EXPECT_FALSE(parse_node_url(bad).has_value()) << bad;
  auto v6 = parse_node_url("redis://[::1]:7000");
  ASSERT_TRUE(v6.has_value());
  EXPECT_EQ(v6->host, "::1");
  EXPECT_EQ(v6->port, 7000);
}

TEST(ClusterNodes, ConnectErrorsAreTold) {
  // The entry is given without a scheme but reported with one, because the list is normalised
  // before its URLs are parsed.
  auto bad = dispatch("redis_connect", {{"sessionId", "c"},
                                        {"host", "127.0.0.1"},
                                        {"port", 7000},
                                        {"cluster", true},
                                        {"nodes", {"127.0.0.1:notaport"}}});
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error(), "Cluster kurulamadı: invalid node URL \"redis://127.0.0.1:notaport\"");

  // Relies on nothing listening on port 1 of the loopback address.
  auto down = dispatch("redis_connect", {{"sessionId", "c"}, {"host", "127.0.0.1"}, {"port", 1}, {"cluster", true}});
  ASSERT_FALSE(down.has_value());
  EXPECT_TRUE(down.error().starts_with("Bağlantı hatası: Connection refused")) << down.error();

  FakeRedis plain([](const Command&, int) { return error("ERR This instance has cluster support disabled"); });
  auto not_cluster =
      dispatch("redis_connect",
               {{"sessionId", "c"}, {"host", "127.0.0.1"}, {"port", plain.port()}, {"cluster", true}, {"db", 4}});
  ASSERT_FALSE(not_cluster.has_value());
  EXPECT_EQ(not_cluster.error(), "Bağlantı hatası: ERR This instance has cluster support disabled");
  EXPECT_EQ(plain.lines(), (std::vector<std::string>{"CLUSTER SLOTS"})) << "no SELECT in cluster mode";

  // A first node that is down: the next listed node gives the slot map.
  std::atomic<std::uint16_t> self{0};
  // The handler has to name its own port, which is known only once the server is constructed. It
  // therefore reads an atomic that is filled in before the first client connects; the handler runs
  // on a server thread.
  FakeRedis node(
      [&](const Command& cmd, int) { return upper(cmd[0]) == "CLUSTER" ? all_slots(self) : simple("PONG"); });
  self = node.port();
  auto ok = dispatch(
      "redis_connect",
      {{"sessionId", "c"}, {"host", "127.0.0.1"}, {"port", 1}, {"cluster", true}, {"nodes", {node.address()}}});
  ASSERT_TRUE(ok.has_value()) << ok.error();
  // The command table keeps its sessions between tests, so each id is released before the next
  // test reuses it.
  dispatch("redis_close", {{"sessionId", "c"}});
}

TEST(ClusterRedirects, TryAgainIsRetriedAndEndlessMovesAreCapped) {
  std::atomic<std::uint16_t> self{0};
  // The counter goes 2, 1, 0: two GETs are answered with TRYAGAIN and the third with the value.
  std::atomic<int> busy{2};
  FakeRedis node([&](const Command& cmd, int) {
    auto name = upper(cmd[0]);
    if (name == "CLUSTER") return all_slots(self);
    if (name == "GET" && cmd[1] == "busy")
      return busy-- > 0 ? error("TRYAGAIN Multiple keys request during rehashing of slot") : bulk("done");
    // The redirection points back at this same node, so only the client's cap can end the
    // exchange.
    if (name == "GET" && cmd[1] == "loop") return error("MOVED 1 127.0.0.1:" + std::to_string(self));
    return nil();
  });
  self = node.port();
  ASSERT_TRUE(dispatch("redis_connect", {{"sessionId", "c"},
                                         {"host", "127.0.0.1"},
                                         {"port", node.port()},
                                         {"cluster", true},
                                         {"password", "pw"},
                                         {"username", "u"}})
                  .has_value());
  auto r = dispatch("redis_command", {{"sessionId", "c"}, {"args", {"GET", "busy"}}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, "done");

  auto loop = dispatch("redis_command", {{"sessionId", "c"}, {"args", {"GET", "loop"}}});
  ASSERT_FALSE(loop.has_value());
  EXPECT_EQ(loop.error(),
            "Too many cluster redirections (last: MOVED 1 127.0.0.1:" + std::to_string(node.port()) + ")");
  auto lines = node.lines();
  // The first send is not a redirection, hence one more than the cap.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "GET loop"), Cluster::kMaxRedirects + 1);
  // Every connection to a node authenticates with the session's credentials.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "AUTH u pw"), node.connections());
  dispatch("redis_close", {{"sessionId", "c"}});
}

TEST(ClusterRedirects, AskGoesOnceWithAskingAndMovedUpdatesTheMap) {
  // Both ports are declared before the servers whose handlers refer to them, so they outlive the
  // server threads, which are joined when the servers are destroyed.
  std::atomic<std::uint16_t> a_port{0}, b_port{0};
  std::atomic<bool> moved{false};
  FakeRedis b([&](const Command& cmd, int) {
    auto name = upper(cmd[0]);
    if (name == "CLUSTER") return all_slots(b_port);
    if (name == "ASKING") return simple("OK");
    if (name == "GET") return bulk("from-b");
    if (name == "SET") return simple("OK");
    return nil();
  });
  b_port = b.port();
  FakeRedis a([&](const Command& cmd, int) {
    auto name = upper(cmd[0]);
    // After the first SET a fresh slot map names b as well, so the map and the MOVED reply agree.
    if (name == "CLUSTER") return all_slots(moved ? b_port.load() : a_port.load());
    if (name == "GET") return error("ASK 7 127.0.0.1:" + std::to_string(b_port));
    if (name == "SET") {
      moved = true;
      return error("MOVED 7 :" + std::to_string(b_port));  // empty host: the host of this node
    }
    return nil();
  });
  a_port = a.port();
  ASSERT_TRUE(
      dispatch("redis_connect", {{"sessionId", "c"}, {"host", "127.0.0.1"}, {"port", a.port()}, {"cluster", true}})
          .has_value());
  // Node a answers TYPE and TTL with nil, so these reads succeed without sending a GET. The single
  // "GET k" counted below comes from the console command.
  for (int i = 0; i < 2; ++i) {
    auto r = dispatch("redis_get", {{"sessionId", "c"}, {"key", "k"}});
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  auto got = dispatch("redis_command", {{"sessionId", "c"}, {"args", {"GET", "k"}}});
  ASSERT_TRUE(got.has_value()) << got.error();
  EXPECT_EQ(*got, "from-b");
  auto a_lines = a.lines();
  auto b_lines = b.lines();
  EXPECT_EQ(std::count(a_lines.begin(), a_lines.end(), "GET k"), 1) << "ASK leaves the map as it was";
  EXPECT_EQ(std::count(b_lines.begin(), b_lines.end(), "ASKING"), 1);
  auto asking = std::find(b_lines.begin(), b_lines.end(), "ASKING");
  // ASKING holds only for the next command on its connection, so the GET has to follow it
  // directly.
  ASSERT_NE(asking, b_lines.end());
  EXPECT_EQ(*(asking + 1), "GET k");

  // The first SET reaches a, is told MOVED and is repeated at b; the other two go straight to b.
  // That makes one SET at a and three at b.
  for (int i = 0; i < 3; ++i) {
    auto r = dispatch("redis_set", {{"sessionId", "c"}, {"key", "k"}, {"value", std::to_string(i)}});
    ASSERT_TRUE(r.has_value()) << r.error();
  }
  a_lines = a.lines();
  b_lines = b.lines();
  EXPECT_EQ(std::count_if(a_lines.begin(), a_lines.end(), [](auto& l) { return l.starts_with("SET"); }), 1)
      << "after MOVED the slot is served by the new node";
  EXPECT_EQ(std::count_if(b_lines.begin(), b_lines.end(), [](auto& l) { return l.starts_with("SET"); }), 3);
  dispatch("redis_close", {{"sessionId", "c"}});
}

TEST(ClusterRedirects, TypesSkipKeysWhoseRequestFails) {
  std::atomic<std::uint16_t> self{0};
  FakeRedis node([&](const Command& cmd, int) {
    auto name = upper(cmd[0]);
    if (name == "CLUSTER") return all_slots(self);
    // A failing key is left out of the result while its neighbours are kept. On a single server,
    // by contrast, one failing TYPE fails the whole call.
    if (cmd[1] == "bad") return error("CLUSTERDOWN The cluster is down");
    return simple("list");
  });
  self = node.port();
  ASSERT_TRUE(
      dispatch("redis_connect", {{"sessionId", "c"}, {"host", "127.0.0.1"}, {"port", node.port()}, {"cluster", true}})
          .has_value());
  auto r = dispatch("redis_types", {{"sessionId", "c"}, {"keys", {"a", "bad", "b"}}});
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(*r, json::parse(R"({"a":"list","b":"list"})"));
  dispatch("redis_close", {{"sessionId", "c"}});
}

}  // namespace
}  // namespace ostrel::redisdb::testing
