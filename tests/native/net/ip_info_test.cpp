/*
 * Tests the IP-information lookup in three ways: through the command against the HTTPS peer, by
 * its error texts, and by the address it builds.
 */
#include "net/ip_info.h"

#include "net/environment.h"

#include <gtest/gtest.h>

namespace ostrel::net {
namespace {

TEST(NetIpInfo, AsksAboutTheOwnOrTheGivenAddress) {
  struct Case {
    std::string query;
    std::string ip;
    // The query comes back trimmed, so a blank one is echoed as an empty text.
    std::string echoed_query;
  };
  const Case cases[] = {
      {"", "198.51.100.7", ""},
      {" \t ", "198.51.100.7", ""},  // white space only: the machine's own address
      {" 203.0.113.9 ", "203.0.113.9", "203.0.113.9"},
      {"example.test", "example.test", "example.test"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    auto answer = net_testing::dispatch("net_ip_info", {{"query", c.query}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["ip"], c.ip);
    EXPECT_EQ((*answer)["query"], c.echoed_query);
  }
}

TEST(NetIpInfo, FailuresAreTheClientsTexts) {
  auto not_json = net_testing::dispatch("net_ip_info", {{"query", "bad"}});
  ASSERT_FALSE(not_json);
  EXPECT_EQ(not_json.error(), "error decoding response body");

  // Calls ip_info directly, because the command takes its service from the environment, where a
  // working peer is set.
  http::Client client;
  const std::string service = "http://127.0.0.1:" + std::to_string(ostrel::testing::closed_port());
  auto unreachable = ip_info(client, service, "");
  ASSERT_FALSE(unreachable);
  EXPECT_EQ(unreachable.error(), "error sending request for url (" + service + "/json/)");
}

// The trimmed query becomes a path segment before /json/; a blank one adds no segment, so no
// double slash appears.
TEST(NetIpInfo, BuildsTheServiceAddress) {
  EXPECT_EQ(ip_info_url("https://ip.test", ""), "https://ip.test/json/");
  EXPECT_EQ(ip_info_url("https://ip.test", "  "), "https://ip.test/json/");
  EXPECT_EQ(ip_info_url("https://ip.test", " 1.2.3.4\n"), "https://ip.test/1.2.3.4/json/");
}

}  // namespace
}  // namespace ostrel::net
