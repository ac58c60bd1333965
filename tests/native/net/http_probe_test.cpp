/*
 * Tests the net_http command from end to end and, at the end, the small text functions it relies
 * on. Most tests dispatch the command against a loopback peer and compare the JSON answer or the
 * exact error text. An HTTP error status such as 404 is still a successful answer with ok set to
 * false; only a request that cannot be built or completed gives an error.
 */
#include "net/http_probe.h"

#include "net/environment.h"

#include <gtest/gtest.h>

namespace ostrel::net {
namespace {

using net_testing::dispatch;

// Methods are accepted in any letter case. The reason phrase comes from the status number and not
// from the server, so 299, which has no standard phrase, gives an empty text while ok is still
// true.
TEST(NetHttp, ReportsTheHeadWithStandardReasonPhrases) {
  auto& plain = net_testing::plain_service();
  struct Case {
    std::string method;
    std::string path;
    bool ok;
    int status;
    std::string status_text;
  };
  const Case cases[] = {
      {"get", "/status/200", true, 200, "OK"},
      {"head", "/status/404", false, 404, "Not Found"},  // the server says "Stand-In Reason"
      {"Post", "/status/201", true, 201, "Created"},
      {"delete", "/status/500", false, 500, "Internal Server Error"},
      {"GET", "/status/299", true, 299, ""},
      {"options", "/status/418", false, 418, "I'm a teapot"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.path);
    auto answer = dispatch("net_http", {{"url", plain.url(c.path)}, {"method", c.method}});
    ASSERT_TRUE(answer) << answer.error();
    EXPECT_EQ((*answer)["ok"], c.ok);
    EXPECT_EQ((*answer)["status"], c.status);
    EXPECT_EQ((*answer)["statusText"], c.status_text);
    EXPECT_EQ((*answer)["finalUrl"], plain.url(c.path));
    EXPECT_EQ((*answer)["serverIp"], "127.0.0.1");
    // The time differs from run to run, so only its type is checked.
    EXPECT_TRUE((*answer)["elapsedMs"].is_number_unsigned());
  }
}

// Comparing whole arrays makes order and repetition count: x-repeat must appear twice and not be
// merged. A value with bytes outside visible ASCII keeps its header but becomes empty, as x-utf8
// shows.
TEST(NetHttp, HeadersAreLowerCasedAndOnlyVisibleAscii) {
  auto answer = dispatch("net_http", {{"url", net_testing::plain_service().url("/headers")}, {"method", "get"}});
  ASSERT_TRUE(answer) << answer.error();
  json expected = json::array({{"x-plain", "visible text"},
                               {"x-tab", "a\tb"},
                               {"x-mixed-case", "Value"},
                               {"x-repeat", "one"},
                               {"x-repeat", "two"},
                               {"x-utf8", ""},
                               {"content-length", "2"}});
  EXPECT_EQ((*answer)["headers"], expected);
}

TEST(NetHttp, FollowsRedirectsToTheLastAddress) {
  auto& plain = net_testing::plain_service();
  auto chain = dispatch("net_http", {{"url", plain.url("/redirect/4")}, {"method", "GET"}});
  ASSERT_TRUE(chain) << chain.error();
  EXPECT_EQ((*chain)["status"], 200);
  EXPECT_EQ((*chain)["finalUrl"], plain.url("/redirect/0"));

  // The peer counts down by one per redirect, so ten hops lead from 11 to 1 and the next one is
  // refused. The error names the address where following stopped, not the one first asked for.
  auto endless = dispatch("net_http", {{"url", plain.url("/redirect/11")}, {"method", "GET"}});
  ASSERT_FALSE(endless);
  EXPECT_EQ(endless.error(), "error following redirect for url (" + plain.url("/redirect/1") + ")");
}

TEST(NetHttp, DoesNotReadTheBody) {
  // 1000 pieces 20 ms apart would outlast the 15 s limit if the body were read.
  auto answer = dispatch(
      "net_http", {{"url", net_testing::plain_service().url("/stream?chunks=1000&delay=20")}, {"method", "GET"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], 200);
}

TEST(NetHttp, AddressesWithoutSchemeGoOverHttps) {
  auto& secure = net_testing::secure_service();
  const std::string bare = "localhost:" + std::to_string(secure.port()) + "/status/204";
  auto answer = dispatch("net_http", {{"url", bare}, {"method", "get"}});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ((*answer)["status"], 204);
  EXPECT_EQ((*answer)["statusText"], "No Content");
  EXPECT_EQ((*answer)["finalUrl"], "https://" + bare);

  // A plain-HTTP server asked over HTTPS: the handshake fails.
  auto& plain = net_testing::plain_service();
  const std::string wrong = "127.0.0.1:" + std::to_string(plain.port()) + "/status/200";
  auto failed = dispatch("net_http", {{"url", wrong}, {"method", "get"}});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error(), "error sending request for url (https://" + wrong + ")");
}

TEST(NetHttp, RefusesBadMethodsAndReportsUnreachableHosts) {
  auto& plain = net_testing::plain_service();
  // The address is reachable, so the error can only come from the method: empty, with a space,
  // with a non-ASCII letter or with parentheses.
  for (const std::string method : {"", "GE T", "G\xc3\x9c", "(GET)"}) {
    auto answer = dispatch("net_http", {{"url", plain.url("/status/200")}, {"method", method}});
    ASSERT_FALSE(answer) << method;
    EXPECT_EQ(answer.error(), "invalid HTTP method") << method;
  }
  // A method need not be a common one; it is enough that its characters are allowed.
  auto custom = dispatch("net_http", {{"url", plain.url("/echo")}, {"method", "propfind"}});
  ASSERT_TRUE(custom) << custom.error();
  EXPECT_EQ((*custom)["status"], 200);

  const std::string closed = "http://127.0.0.1:" + std::to_string(ostrel::testing::closed_port()) + "/x";
  auto refused = dispatch("net_http", {{"url", closed}, {"method", "get"}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "error sending request for url (" + closed + ")");
}

TEST(NetHttp, SchemeAndValueRules) {
  const std::pair<std::string, std::string> schemes[] = {
      {"example.test", "https://example.test"},         {"http://example.test", "http://example.test"},
      {"https://example.test", "https://example.test"}, {"HTTP://example.test", "https://HTTP://example.test"},
      {" example.test", "https:// example.test"},  // not trimmed
  };
  for (const auto& [in, out] : schemes) EXPECT_EQ(with_scheme(in), out) << in;

  // A value passes whole or not at all: one bad byte empties it. Tab is allowed, while other
  // control characters and DEL are not.
  const std::pair<std::string, std::string> values[] = {
      {"plain", "plain"}, {"a\tb", "a\tb"}, {"caf\xc3\xa9", ""}, {"bell\x07", ""}, {"del\x7f", ""}, {"", ""},
  };
  for (const auto& [in, out] : values) EXPECT_EQ(visible_value(in), out) << in;

  EXPECT_EQ(reason_phrase(200), "OK");
  EXPECT_EQ(reason_phrase(308), "Permanent Redirect");
  EXPECT_EQ(reason_phrase(451), "Unavailable For Legal Reasons");
  // Numbers without a standard phrase give an empty text, never a placeholder.
  EXPECT_EQ(reason_phrase(299), "");
  EXPECT_EQ(reason_phrase(0), "");
}

}  // namespace
}  // namespace ostrel::net
