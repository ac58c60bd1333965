/*
 * Runs clean_host over one table, each input once with the port kept and once with it cut.
 */
#include "net/host.h"

#include <gtest/gtest.h>

namespace ostrel::net {
namespace {

TEST(CleanHost, TrimsSchemesPathsAndPorts) {
  struct Case {
    std::string input;
    std::string keep_port;
    std::string cut_port;
  };
  const Case cases[] = {
      {"example.com", "example.com", "example.com"},
      {"  example.com\t\n", "example.com", "example.com"},
      {"\u00a0example.com\u3000", "example.com", "example.com"},  // Unicode white space
      {"https://example.com:8443/path/x", "example.com:8443", "example.com"},
      {"http://http://example.com/", "example.com", "example.com"},
      {"http://https://https://example.com", "example.com", "example.com"},
      {"https://http://example.com", "http:", "http"},  // https first, so the inner http:// stays
      {"HTTPS://example.com/a", "HTTPS:", "HTTPS"},     // the scheme test is case-sensitive
      {"2001:db8::1", "2001:db8::1", "2001"},
      {"[::1]:80", "[::1]:80", "["},
      {"   ", "", ""},
      {"/only/a/path", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(clean_host(c.input, Port::Keep), c.keep_port) << c.input;
    EXPECT_EQ(clean_host(c.input, Port::Cut), c.cut_port) << c.input;
  }
}

}  // namespace
}  // namespace ostrel::net
