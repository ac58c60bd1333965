/*
 * Checks the client's text helpers against tables, then sends one request through a real client.
 * The first two tests build their errors and addresses by hand and need no server. The last one
 * asks the plain-HTTP peer that the test environment has started and searches the headers it
 * echoes.
 */
#include "net/client.h"

#include "net/environment.h"

#include <gtest/gtest.h>

namespace ostrel::net {
namespace {

TEST(NetClient, ErrorTextsNameTheKindAndTheAddress) {
  struct Case {
    http::Error error;
    std::string text;
  };
  const Case cases[] = {
      {{http::ErrorKind::Connect, "Couldn't connect", "http://127.0.0.1:1/x", false},
       "error sending request for url (http://127.0.0.1:1/x)"},
      {{http::ErrorKind::Timeout, "timed out", "https://Example.test", false},
       "error sending request for url (https://example.test/)"},
      {{http::ErrorKind::Tls, "bad certificate", "https://example.test/a", false},
       "error sending request for url (https://example.test/a)"},
      {{http::ErrorKind::Redirect, "too many redirects", "https://example.test/r", false},
       "error following redirect for url (https://example.test/r)"},
      {{http::ErrorKind::Transfer, "connection reset", "https://example.test/", true},
       "request or response body error"},
      {{http::ErrorKind::Timeout, "timed out", "https://example.test/", true}, "request or response body error"},
      {{http::ErrorKind::InvalidRequest, "URL rejected", "https://[bad", false}, "builder error"},
      {{http::ErrorKind::InvalidRequest, "invalid HTTP method", "https://example.test/", false}, "invalid HTTP method"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_text(c.error), c.text) << c.error.message;
}

// Encoding works byte by byte, so the two UTF-8 bytes c3 a9 become %C3%A9. An existing %41 stays
// as it is and is not encoded twice.
TEST(NetClient, EncodesOnlyWhatCannotStandInAnAddress) {
  EXPECT_EQ(encode_unsafe("https://h/a b/json/"), "https://h/a%20b/json/");
  EXPECT_EQ(encode_unsafe("https://h/caf\xc3\xa9"), "https://h/caf%C3%A9");
  EXPECT_EQ(encode_unsafe("https://h/<x>\"{`}"), "https://h/%3Cx%3E%22%7B%60%7D");
  EXPECT_EQ(encode_unsafe("https://h/p?q=1&r=%41#f"), "https://h/p?q=1&r=%41#f");
}

TEST(NetClient, SendsTheToolsUserAgent) {
  auto& service = net_testing::plain_service();
  http::Client client;
  auto echo = client.send(request(service.url("/echo")));
  ASSERT_TRUE(echo) << echo.error().message;
  auto record = nlohmann::json::parse(echo->body);
  // Stays false when the header is missing, so absence fails like a wrong value.
  bool found = false;
  for (const auto& h : record["headers"])
    if (h[0] == "User-Agent") found = h[1] == "ZemlorOstrel/1.0";
  EXPECT_TRUE(found) << record.dump();
}

}  // namespace
}  // namespace ostrel::net
