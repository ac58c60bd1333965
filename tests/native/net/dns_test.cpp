#include "net/dns.h"

#include "net/environment.h"

#include <gtest/gtest.h>

namespace ostrel::net {
namespace {

json records(std::initializer_list<std::pair<const char*, const char*>> list) {
  json out = json::array();
  for (auto [type, value] : list) out.push_back({{"type", type}, {"value", value}});
  return out;
}

TEST(NetDns, QueriesEveryTypeInOrderThroughTheResolver) {
  struct Case {
    std::string name;
    json expected;
  };
  // What the test resolver holds for example.test.
  const json example = records({{"A", "192.0.2.10"},
                                {"A", "192.0.2.11"},
                                {"AAAA", "2001:db8::10"},
                                {"MX", "10 mail.example.test."},
                                {"TXT", "\"v=spf1 -all\""},
                                {"NS", "ns1.example.test."},
                                {"NS", "ns2.example.test."}});
  const Case cases[] = {
      {"example.test", example},
      // Written with a scheme, a port-less path and white space: the bare name is asked for.
      {"  https://example.test/some/page ", example},
      // A CNAME chain answered for an A query is reported under the queried type.
      {"alias.test", records({{"A", "target.test."}, {"A", "192.0.2.20"}, {"CNAME", "target.test."}})},
      // The A answer is not JSON and one MX datum is a number: both are skipped, the rest is kept.
      {"broken.test", records({{"MX", "kept.test."}})},
      {"nothing.test", json::array()},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto answer = net_testing::dispatch("net_dns", {{"name", c.name}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ(*answer, c.expected);
  }
}

TEST(NetDns, AsksForTheJsonFormWithNameAndType) {
  auto& service = net_testing::secure_service();
  ASSERT_TRUE(net_testing::dispatch("net_dns", {{"name", "asked.test"}}));
  http::Client client;
  http::Request requests;
  requests.url = service.url("/_requests");
  auto seen = client.send(requests);
  ASSERT_TRUE(seen) << seen.error().message;
  std::vector<std::string> paths;
  for (const auto& r : json::parse(seen->body)) {
    std::string path = r["path"];
    if (path.find("name=asked.test") == std::string::npos) continue;
    paths.push_back(path);
    bool accept = false;
    for (const auto& h : r["headers"]) accept = accept || (h[0] == "Accept" && h[1] == "application/dns-json");
    EXPECT_TRUE(accept) << path;
  }
  std::vector<std::string> expected;
  for (auto type : kRecordTypes) expected.push_back("/dns-query?name=asked.test&type=" + std::string(type));
  EXPECT_EQ(paths, expected);
}

TEST(NetDns, AnUnreachableResolverGivesNoRecords) {
  http::Client client;
  auto found = lookup(client, "http://127.0.0.1:" + std::to_string(ostrel::testing::closed_port()), "example.test");
  EXPECT_TRUE(found.empty());
}

TEST(NetDns, ReadsOnlyTextDataOfAnswerArrays) {
  struct Case {
    const char* document;
    std::size_t count;
  };
  const Case cases[] = {
      {R"({"Answer":[{"data":"a"},{"data":"b"}]})", 2},
      {R"({"Answer":[{"data":1},{"nodata":"x"},"text",{"data":"c"}]})", 1},
      {R"({"Answer":{"data":"a"}})", 0},
      {R"({"Status":3})", 0},
      {R"([{"data":"a"}])", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(answer_records(json::parse(c.document), "TXT").size(), c.count) << c.document;
}

}  // namespace
}  // namespace ostrel::net
