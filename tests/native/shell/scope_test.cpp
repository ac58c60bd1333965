// The scopes of the page's services: hosts matched by labels, schemes, and paths judged after links.

#include "shell/services/scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace fs = std::filesystem;
using namespace ostrel::shell;

namespace {

struct UrlCase {
  const char* url;
  bool allowed;
};

TEST(HttpScope, AdmitsHttpsToTheApiHostAndHostsBelowTheMakersDomainOnly) {
  scope::HttpScope scope("https://api.zemlor.com", "zemlor.com");
  // Host case, an explicit default port 443 and a trailing dot make no difference. Port 8443 is
  // refused on the API host and below the domain alike. The parsed host decides, so the domain's
  // name in user info, query or fragment counts for nothing.
  const UrlCase cases[] = {
      {"https://api.zemlor.com/api/auth/me", true},
      {"https://API.Zemlor.COM/x", true},
      {"https://api.zemlor.com:443/x", true},
      {"https://cdn.zemlor.com/file.bin", true},
      {"https://a.b.zemlor.com/", true},
      {"https://api.zemlor.com./x", true},
      {"http://api.zemlor.com/x", false},  // not HTTPS
      {"wss://api.zemlor.com/hub", false},
      {"https://api.zemlor.com:8443/x", false},  // another port of the API host
      {"https://cdn.zemlor.com:8443/x", false},
      {"https://zemlor.com/", false},      // the domain itself is not below it
      {"https://evilzemlor.com/", false},  // ends with the text, not with the labels
      {"https://zemlor.com.evil.net/", false},
      {"https://api.zemlor.com.evil.net/", false},
      {"https://api.zemlor.com@evil.net/", false},  // user info, the host is evil.net
      {"https://evil.net/?https://api.zemlor.com/", false},
      {"https://evil.net/#.zemlor.com", false},
      {"not a url", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope.allows(c.url), c.allowed) << c.url;
}

TEST(HttpScope, TheApiHostMayBeALoopbackStandInWithItsPort) {
  scope::HttpScope scope("https://127.0.0.1:45123", "zemlor.com");
  EXPECT_TRUE(scope.allows("https://127.0.0.1:45123/api/app-modules"));
  EXPECT_FALSE(scope.allows("https://127.0.0.1:45124/api/app-modules"));
  EXPECT_FALSE(scope.allows("http://127.0.0.1:45123/api/app-modules"));
  EXPECT_FALSE(scope.allows("https://127.0.0.2:45123/"));
}

TEST(HttpScope, APlainHttpStandInOnLoopbackIsAdmittedExactly) {
  scope::HttpScope scope("http://127.0.0.1:45123", "zemlor.com");
  EXPECT_TRUE(scope.allows("http://127.0.0.1:45123/api/auth/login"));
  EXPECT_FALSE(scope.allows("http://127.0.0.1:45124/api/auth/login"));  // another port
  EXPECT_FALSE(scope.allows("http://localhost:45123/api/auth/login"));  // another host name
  EXPECT_FALSE(scope.allows("http://a.zemlor.com/"));                   // plain HTTP elsewhere stays refused

  // Any address of 127.0.0.0/8 is this machine; look-alikes are not.
  scope::HttpScope other_loopback("http://127.0.42.7:45123", "zemlor.com");
  EXPECT_TRUE(other_loopback.allows("http://127.0.42.7:45123/api/auth/login"));
  EXPECT_FALSE(other_loopback.allows("http://127.0.0.1:45123/api/auth/login"));
  for (const char* host : {"127.0.0.1", "127.255.3.4", "::1", "[::1]", "localhost"})
    EXPECT_TRUE(scope::is_loopback(host)) << host;
  for (const char* host : {"128.0.0.1", "127.0.0.1.example.net", "127.1", "0.0.0.0", "10.127.0.1", ""})
    EXPECT_FALSE(scope::is_loopback(host)) << host;

  scope::HttpScope remote("http://api.example.net:8080", "zemlor.com");
  EXPECT_FALSE(remote.allows("http://api.example.net:8080/api/x"));  // only loopback may be plain HTTP
}

TEST(HostLabels, BelowDomainComparesWholeLabels) {
  EXPECT_TRUE(scope::is_below_domain("a.zemlor.com", "zemlor.com"));
  EXPECT_FALSE(scope::is_below_domain("zemlor.com", "zemlor.com"));
  EXPECT_FALSE(scope::is_below_domain("xzemlor.com", "zemlor.com"));
  // The label before the domain would be empty, so this names no host below it.
  EXPECT_FALSE(scope::is_below_domain(".zemlor.com", "zemlor.com"));
  // Every text ends in the empty text, so a bare suffix test would put all hosts below an empty
  // domain.
  EXPECT_FALSE(scope::is_below_domain("a.zemlor.com", ""));
}

TEST(OpenerScope, OnlyHttpAndHttpsUrls) {
  const UrlCase cases[] = {
      {"https://zemlor.com/indir", true},
      {"http://example.org/", true},
      {"HTTPS://example.org/", true},
      {"mailto:destek@zemlor.com", false},
      {"tel:+905551112233", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"zemlor://share/abc", false},
      {"ftp://example.org/", false},
      {"/relative/path", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(scope::opener_url_allowed(c.url), c.allowed) << c.url;
}

class PathScope : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("ostrel-scope-" + std::to_string(::getpid()));
    // A tree left over from an aborted run with the same process id would make the symlink calls
    // throw, since they do not replace an existing name.
    fs::remove_all(root_);
    home_ = root_ / "home";
    outside_ = root_ / "etc";
    fs::create_directories(home_ / "docs");
    fs::create_directories(outside_);
    // The two links differ in where they lead: escape leaves home, inner stays in it. A check that
    // refuses all links, or ignores where they point, fails one of the rows below.
    fs::create_directory_symlink(outside_, home_ / "escape");
    fs::create_directory_symlink(home_ / "docs", home_ / "inner");
  }
  void TearDown() override { fs::remove_all(root_); }

  fs::path root_, home_, outside_;
};

TEST_F(PathScope, AdmitsPathsAtOrBelowARootAfterResolvingLinks) {
  const fs::path roots[] = {home_};
  struct Case {
    fs::path path;
    bool allowed;
  };
  const Case cases[] = {
      {home_, true},
      {home_ / "docs" / "a.txt", true},
      {home_ / "new" / "deeper" / "file", true},  // not there yet
      {home_ / "inner" / "a.txt", true},          // a link that stays inside
      {home_ / ".." / "etc" / "passwd", false},
      {home_ / "docs" / ".." / ".." / "etc", false},
      {home_ / "escape" / "passwd", false},  // a link out of home
      {home_ / "escape", false},
      {root_ / "homework", false},  // shares the text, not the folder
      {"relative/path", false},
      {"/", false},
  };
  // root_/homework begins with the text of root_/home, so whole path components have to be
  // compared. home/escape/passwd resolves to etc/passwd beside home and is refused, although that
  // file was never created.
  for (const auto& c : cases) EXPECT_EQ(scope::contained(c.path, roots).has_value(), c.allowed) << c.path;
}

TEST_F(PathScope, GivesTheResolvedPath) {
  const fs::path roots[] = {home_};
  // inner leads to docs, then ".." cancels the missing x, which leaves docs/a.txt.
  auto resolved = scope::contained(home_ / "inner" / "x" / ".." / "a.txt", roots);
  ASSERT_TRUE(resolved);
  // a.txt does not exist and canonical fails on a missing path, so only its folder goes through
  // it. That also covers a temporary folder that is itself reached by a link.
  EXPECT_EQ(*resolved, fs::canonical(home_ / "docs") / "a.txt");
}

TEST_F(PathScope, ASecondRootAdmitsWhatTheFirstRefuses) {
  const fs::path roots[] = {home_, outside_};
  // The target counts, not the root the path was spelled under: the link resolves to etc/passwd,
  // which the second root contains.
  EXPECT_TRUE(scope::contained(home_ / "escape" / "passwd", roots));
}

}  // namespace
