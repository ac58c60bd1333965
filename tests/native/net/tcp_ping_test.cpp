#include "net/tcp_ping.h"
#include "test_paths.h"

#include "net/environment.h"

#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>
#include <fstream>

namespace ostrel::net {
namespace {

// A loopback port with a listener whose backlog takes the test's connects without accepting them.
class Listener {
 public:
  Listener() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 64);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
  }
  ~Listener() { close(fd_); }
  std::uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  std::uint16_t port_ = 0;
};

TEST(TcpPing, RoundsHalfAwayFromZero) {
  const std::pair<double, double> cases[] = {{1.236, 1.24},   {2.004, 2.0}, {30.5, 30.5},     {0.125, 0.13},
                                             {-0.125, -0.13}, {0.0, 0.0},   {999.994, 999.99}};
  for (auto [in, out] : cases) EXPECT_DOUBLE_EQ(round2(in), out) << in;
}

TEST(TcpPing, SummarisesTheSuccessfulTimes) {
  auto r = summarise("h", 443, 3, {1.236, 2.004, 30.5});
  EXPECT_EQ(r.received, 3u);
  EXPECT_EQ(r.times_ms, (std::vector<double>{1.24, 2.0, 30.5}));
  EXPECT_EQ(r.avg_ms, 11.25);  // the mean of the unrounded times, 11.24666…
  EXPECT_EQ(r.min_ms, 1.24);
  EXPECT_EQ(r.max_ms, 30.5);
  EXPECT_EQ(to_json(r), json::parse(R"({"host":"h","port":443,"sent":3,"received":3,"timesMs":[1.24,2.0,30.5],
                                         "avgMs":11.25,"minMs":1.24,"maxMs":30.5})"));

  auto none = summarise("h", 1, 2, {});
  EXPECT_EQ(to_json(none), json::parse(R"({"host":"h","port":1,"sent":2,"received":0,"timesMs":[],
                                            "avgMs":null,"minMs":null,"maxMs":null})"));
}

TEST(TcpPing, CountsCleansAndConnects) {
  Listener open;
  const int closed = ostrel::testing::closed_port();
  struct Case {
    std::string host;
    int port;
    std::uint32_t count;
    std::string reported_host;
    std::uint32_t sent;
    std::uint32_t received;
  };
  const Case cases[] = {
      {"127.0.0.1", open.port(), 0, "127.0.0.1", 1, 1},
      {"127.0.0.1", open.port(), 25, "127.0.0.1", 10, 10},
      {"  https://localhost:8443/some/path ", open.port(), 2, "localhost", 2, 2},  // the port argument wins
      {"127.0.0.1", closed, 3, "127.0.0.1", 3, 0},
      {"::1", open.port(), 2, "", 2, 0},  // cut at the first colon: nothing is left to resolve
      {"", open.port(), 2, "", 2, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host + " count " + std::to_string(c.count));
    auto answer = net_testing::dispatch("net_tcp_ping", {{"host", c.host}, {"port", c.port}, {"count", c.count}});
    ASSERT_TRUE(answer) << answer.error();
    const json& j = *answer;
    EXPECT_EQ(j["host"], c.reported_host);
    EXPECT_EQ(j["port"], c.port);
    EXPECT_EQ(j["sent"], c.sent);
    EXPECT_EQ(j["received"], c.received);
    EXPECT_EQ(j["timesMs"].size(), c.received);
    if (c.received == 0) {
      EXPECT_TRUE(j["avgMs"].is_null());
      EXPECT_TRUE(j["minMs"].is_null());
      EXPECT_TRUE(j["maxMs"].is_null());
    } else {
      EXPECT_LE(j["minMs"].get<double>(), j["avgMs"].get<double>());
      EXPECT_LE(j["avgMs"].get<double>(), j["maxMs"].get<double>());
      for (const auto& t : j["timesMs"]) EXPECT_EQ(round2(t.get<double>()), t.get<double>());
    }
  }
}

// Runs the command runner inside a network namespace whose only way out silently drops every packet:
// a connect there (about two minutes of SYN retries) and a name lookup against a resolver behind that
// route (five tries of 30 s) would both outlast the 60 s guard. The runner must answer each ping with a
// lost attempt, which it only does in time when the bound covers resolution and connect.
TEST(TcpPing, GivesUpOnSilentNetworksWithinItsBound) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to create a network namespace";
  const std::string ns = "ostrel-ping-" + std::to_string(getpid());
  const std::string resolv_dir = "/etc/netns/" + ns;
  auto sh = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); };
  const std::string setup = "ip netns add " + ns + " && ip -n " + ns + " link set lo up && ip -n " + ns +
                            " link add v0 type veth peer name v1 && ip -n " + ns + " link set v0 up && ip -n " + ns +
                            " link set v1 up && ip -n " + ns + " addr add 10.99.0.1/24 dev v0 && ip -n " + ns +
                            " neigh add 10.99.0.2 lladdr 02:00:00:00:00:02 dev v0 nud permanent && ip -n " + ns +
                            " route add 192.0.2.0/24 via 10.99.0.2 dev v0";
  if (sh(setup) != 0) {
    sh("ip netns del " + ns);
    GTEST_SKIP() << "this machine cannot create a network namespace with a veth pair";
  }
  std::filesystem::create_directories(resolv_dir);
  std::ofstream(resolv_dir + "/resolv.conf") << "nameserver 192.0.2.53\noptions timeout:30 attempts:5\n";

  const std::string runner = test_paths::binary_dir() + "/tests/command-runner";
  const std::string input = R"({"id":1,"cmd":"net_tcp_ping","args":{"host":"192.0.2.1","port":80,"count":1}})"
                            "\n"
                            R"({"id":2,"cmd":"net_tcp_ping","args":{"host":"slow-name.test","port":80,"count":1}})"
                            "\n";
  // The outer timeout only keeps a broken bound from hanging the suite; it is not what is asserted.
  const std::string command = "printf '%s' '" + input + "' | timeout 60 ip netns exec " + ns + " " + runner;
  std::string output;
  int status = -1;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char buffer[512];
    while (std::size_t n = fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    status = pclose(pipe);
  }
  sh("ip netns del " + ns);
  std::filesystem::remove_all(resolv_dir);

  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "runner status " << status << ": " << output;
  std::map<int, json> answers;
  std::istringstream lines(output);
  for (std::string line; std::getline(lines, line);) {
    auto j = json::parse(line, nullptr, false);
    if (j.is_object() && j.contains("id") && j["id"].is_number()) answers[j["id"].get<int>()] = j;
  }
  ASSERT_EQ(answers.size(), 2u) << output;
  for (int id : {1, 2}) {
    SCOPED_TRACE(id);
    ASSERT_TRUE(answers[id]["ok"].get<bool>()) << answers[id].dump();
    const json& v = answers[id]["value"];
    EXPECT_EQ(v["sent"], 1);
    EXPECT_EQ(v["received"], 0);
    EXPECT_TRUE(v["avgMs"].is_null());
  }
}

}  // namespace
}  // namespace ostrel::net
